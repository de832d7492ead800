// SPDX-License-Identifier: Apache-2.0
#include "firmware_check.h"

#include <algorithm>

#include "byte_order.h"
#include "crc32.h"
#include "image/sfs_image.h"

namespace tervane::sim {

// Decides from flash content alone which partition counts and whether its firmware may run.
// ActivePartition looks just at the first word of each partition, and the later match wins, so a
// result of 0 does not prove that a header exists. CheckFirmware then follows the header to the
// body and checks its CRC.
int ActivePartition(std::span<const std::uint8_t> flash, std::uint32_t partitionBytes) {
    int active = 0;
    for (int p = 0; p < kPartitionCount; ++p)
        if (GetU32(flash.data() + p * partitionBytes) == kTagSFSE) active = p;
    return active;
}

std::optional<FirmwareInfo> CheckFirmware(std::span<const std::uint8_t> partition) {
    return CheckFirmware(partition, partition.data());
}

std::optional<FirmwareInfo> CheckFirmware(std::span<const std::uint8_t> partition, const std::uint8_t* header) {
    const std::uint32_t pages = static_cast<std::uint32_t>(partition.size() / kFlashPageBytes);
    if (GetU32(header) != kTagSFSE) return std::nullopt;
    // The header counts pages from 1: a stored 3 means page 2. A stored 0 becomes 65535 through
    // the cast.
    const std::uint32_t first = static_cast<std::uint16_t>(GetU16(header + kHeaderSfsmPageNumber) - 1);
    if (first < 2 || first >= pages) return std::nullopt;
    const std::uint8_t* sfsm = partition.data() + first * kFlashPageBytes;
    if (GetU32(sfsm) != kTagSFSM) return std::nullopt;
    // The "SFSK" page may come right after the block: first page 2 with 8 pages allows a search up
    // to page 10, or to the partition's last page if that is nearer.
    const std::uint32_t last = std::min(first + GetU16(sfsm + kBlockPageCount), pages - 1);
    std::uint32_t key = first;
    while (key <= last && GetU32(partition.data() + key * kFlashPageBytes) != kTagSFSK) ++key;
    if (key > last) return std::nullopt;
    const std::uint32_t bodyBytes = (key + 1 - first) * kFlashPageBytes;
    if (Crc32(sfsm, bodyBytes) != GetU32(header + kHeaderBodyCrc)) return std::nullopt;
    FirmwareInfo info;
    info.firstPage = first;
    info.endPage = key + 1;
    for (int i = 0; i < 4; ++i) info.version[i] = GetU32(header + kHeaderFirmwareVersion + 4 * i);
    return info;
}

}  // namespace tervane::sim
