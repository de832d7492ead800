// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the device reported and where the page transfer stands.

#include <cstdint>

namespace tervane {

constexpr int kFlashNameLength = 16;

struct UpdateStatus {
    std::uint32_t flashId = 0;
    std::uint32_t flashStatus = 0;
    std::uint16_t activePartition = 0;
    std::uint16_t targetPartition = 0;
    std::uint16_t firstPage = 0;
    std::uint16_t endPage = 0;
    std::uint16_t progressSteps = 0;
    std::uint16_t pageCursor = 0;
    std::int32_t firmwareVersionRead[4] = {};
    bool storageErased = false;
    std::int32_t rebootTimeMs = 0;
    char flashName[kFlashNameLength] = {};  // NUL-padded, not terminated when all 16 are used
};

}  // namespace tervane
