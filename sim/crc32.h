// SPDX-License-Identifier: Apache-2.0
#pragma once
// CRC-32 with the zlib polynomial (reflected 0xEDB88320, initial and final
// value inverted): the board checks firmware bodies and bootloader files with it.

#include <cstddef>
#include <cstdint>

namespace tervane::sim {

// Continues a running CRC: pass the previous result to checksum data in pieces.
std::uint32_t Crc32(const void* data, std::size_t length, std::uint32_t crc = 0);

}  // namespace tervane::sim
