// SPDX-License-Identifier: Apache-2.0
#pragma once
// The message of each result code, printed on standard error.

#include <cstdint>

#include "console/result_codes.h"

namespace tervane {

// The message of a result code as printed; null for a code without one.
const char* ResultMessage(ResultCode code);
// The message of a result code; nothing for 0; a number for a code without one.
void PrintResult(ResultCode code);
// The message of a code in the bootloader's own numbering; nothing for others.
void PrintBootloaderResult(std::int32_t code);

}  // namespace tervane
