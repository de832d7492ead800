// SPDX-License-Identifier: Apache-2.0
#pragma once
// The bootloader files that the simulated board runs: a 16-byte header (our
// signature, format version, body length, zero), the body, and a CRC-32 of
// everything before it. The board starts a downloaded bootloader only when
// the bytes it received are exactly such a file.

#include <cstdint>
#include <span>
#include <vector>

namespace tervane::sim {

constexpr std::uint32_t kBootloaderSignature = 0x4C425654;  // "TVBL"
constexpr std::uint32_t kBootloaderFormatVersion = 1;
constexpr std::uint32_t kBootloaderFileHeaderBytes = 16;
constexpr std::uint32_t kBootloaderFileTrailerBytes = 4;
constexpr std::uint32_t kDefaultBootloaderBodyBytes = 6144;

// A bootloader file with a body of bodyBytes (a multiple of 4) of
// deterministic code-like bytes.
std::vector<std::uint8_t> MakeBootloaderFile(std::uint32_t bodyBytes);

// True when the bytes are one whole file that MakeBootloaderFile could have made.
bool IsBootloaderFile(std::span<const std::uint8_t> bytes);

}  // namespace tervane::sim
