// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the boot code reads from flash: which partition is active and whether
// the firmware in it may run.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tervane::sim {

constexpr std::uint32_t kFlashPageBytes = 4096;
constexpr int kPartitionCount = 2;

// The last of partitions 0 and 1 whose first word is "SFSE"; 0 when neither.
int ActivePartition(std::span<const std::uint8_t> flash, std::uint32_t partitionBytes);

struct FirmwareInfo {
    std::uint32_t firstPage = 0;  // the "SFSM" page
    std::uint32_t endPage = 0;    // one past the "SFSK" page
    std::array<std::uint32_t, 4> version{};
};

// A partition's firmware runs when its header carries "SFSE", its body range
// ("SFSM" page to the first "SFSK" page of that block) lies inside the
// partition, and the CRC-32 of those pages equals the header's body CRC.
std::optional<FirmwareInfo> CheckFirmware(std::span<const std::uint8_t> partition);
// The same for the partition as it would stand with this header (at least
// the header's 65 words) in place of its own.
std::optional<FirmwareInfo> CheckFirmware(std::span<const std::uint8_t> partition, const std::uint8_t* header);

}  // namespace tervane::sim
