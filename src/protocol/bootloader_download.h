// SPDX-License-Identifier: Apache-2.0
#pragma once
// The download of the bootloader into a freshly reset DSP, block by block,
// through the status-letter handshake on register 0.

#include <cstdint>

#include "console/result_codes.h"

namespace tervane {

ResultCode DownloadBootloader(const std::uint8_t* bootloader, std::uint32_t size, bool manualReset);
ResultCode TransferBootloaderBlocks(const std::uint8_t* bootloader, std::uint32_t size);

// How long the status may stay unchanged during the block transfer.
constexpr std::int32_t kDownloadStatusTimeoutMs = 10000;

}  // namespace tervane
