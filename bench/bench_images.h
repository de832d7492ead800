// SPDX-License-Identifier: Apache-2.0
#pragma once
// The images the benchmark sends, made by the board's image builder, and the
// bytes of them that must cross the bus at all.

#include <cstdint>
#include <string>

namespace tervane::bench {

struct BenchImage {
    std::string label;  // "dense 1 MiB"
    std::string path;
    std::uint64_t fileBytes = 0;
    std::uint32_t partitionBytes = 0;  // the smallest power of two it fits in, at least the board's default
    std::uint32_t pagesSent = 0;       // from the "SFSM" page to the "SFSK" page
    std::uint64_t pageBytesSent = 0;   // those pages, each without its trailing fill
};

// Writes an image with a generated payload of payloadBytes (sparse: 1 KiB of
// code and 3 KiB of fill per page) to path.
bool WriteBenchImage(const std::string& path, std::uint32_t payloadBytes, bool sparse, BenchImage* image,
                     std::string* error);

// The bytes of a 4096-byte page that go on the bus: all but its trailing fill
// words. The "SFSK" page, and a page of nothing but fill, go whole.
std::uint32_t PageBytesSent(const std::uint8_t* page);

}  // namespace tervane::bench
