// SPDX-License-Identifier: Apache-2.0
#pragma once
// After the reboot: the firmware's boot signal, the reboot time and the
// firmware version read back and compared with the image's.

#include <cstdint>

#include "console/result_codes.h"
#include "image/image_info.h"
#include "image/update_status.h"

namespace tervane {

ResultCode WaitFirmwareBoot(UpdateStatus& status, const ImageInfo& info, bool manualReset);
ResultCode ReadFirmwareVersion(std::int32_t* version);

}  // namespace tervane
