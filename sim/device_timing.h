// SPDX-License-Identifier: Apache-2.0
#pragma once
// How long the DSP and its SPI NOR flash take, in nanoseconds: figures of a
// typical quad-SPI NOR part and a DSP running from internal memory.

#include <cstdint>

namespace tervane::sim {

constexpr std::uint64_t kCommandDecodeNs = 20000;
constexpr std::uint64_t kFlashReadNsPerByte = 25;
constexpr std::uint64_t kSectorEraseNs = 45000000;  // one 4096-byte sector
constexpr std::uint32_t kProgramPageBytes = 256;    // one program operation reaches this far at most
constexpr std::uint64_t kProgramSetupNs = 50000;
constexpr std::uint64_t kProgramNsPerByte = 1400;
constexpr std::uint64_t kBlockCheckNsPerByte = 10;
constexpr std::uint64_t kBootloaderStartNs = 2000000;
constexpr std::uint64_t kFirmwareInitNs = 5000000;
constexpr std::uint64_t kVersionReplyNs = 100000;

}  // namespace tervane::sim
