// SPDX-License-Identifier: Apache-2.0
#include "bootloader_file.h"

#include "byte_order.h"
#include "crc32.h"

namespace tervane::sim {

// Builds and recognises the files a download must deliver. The CRC is computed last, over the
// finished header and body, and IsBootloaderFile repeats that sum over the same bytes. The body is
// filled a word at a time, so bodyBytes must be a multiple of 4 or the last word would run into
// the trailer.
std::vector<std::uint8_t> MakeBootloaderFile(std::uint32_t bodyBytes) {
    std::vector<std::uint8_t> file(kBootloaderFileHeaderBytes + bodyBytes + kBootloaderFileTrailerBytes);
    PutU32(file.data(), kBootloaderSignature);
    PutU32(file.data() + 4, kBootloaderFormatVersion);
    PutU32(file.data() + 8, bodyBytes);
    PutU32(file.data() + 12, 0);
    // A xorshift sequence: no runs of fill, so every block checksum is exercised.
    std::uint32_t state = 0x2545F491;
    for (std::uint32_t i = 0; i < bodyBytes; i += 4) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        PutU32(file.data() + kBootloaderFileHeaderBytes + i, state);
    }
    const std::uint32_t crcAt = kBootloaderFileHeaderBytes + bodyBytes;
    PutU32(file.data() + crcAt, Crc32(file.data(), crcAt));
    return file;
}

// The minimum size is tested before the header is read, and the total in 64 bits, so a huge body
// length cannot wrap round to a matching size. Only then is the CRC's position known to lie inside
// the bytes.
bool IsBootloaderFile(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kBootloaderFileHeaderBytes + kBootloaderFileTrailerBytes) return false;
    const std::uint32_t bodyBytes = GetU32(bytes.data() + 8);
    if (GetU32(bytes.data()) != kBootloaderSignature || GetU32(bytes.data() + 4) != kBootloaderFormatVersion ||
        GetU32(bytes.data() + 12) != 0 || bodyBytes % 4 != 0 ||
        bytes.size() != std::uint64_t{kBootloaderFileHeaderBytes} + bodyBytes + kBootloaderFileTrailerBytes)
        return false;
    const std::uint32_t crcAt = kBootloaderFileHeaderBytes + bodyBytes;
    return GetU32(bytes.data() + crcAt) == Crc32(bytes.data(), crcAt);
}

}  // namespace tervane::sim
