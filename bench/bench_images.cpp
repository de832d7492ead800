// SPDX-License-Identifier: Apache-2.0
#include "bench_images.h"

#include <fstream>
#include <vector>

#include "board_options.h"
#include "image/sfs_image.h"
#include "image_builder.h"

namespace tervane::bench {
namespace {

// Builds an image in memory, writes it to a file and works out how many of its bytes the bus must
// carry. WriteBenchImage fills the BenchImage only once the file has closed without error, then
// adds up PageBytesSent over the pages it counts. Words are put together byte by byte, lowest
// first, so neither the host's byte order nor alignment matters.
std::uint32_t WordAt(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::string SizeLabel(std::uint32_t bytes) {
    // 1048576 gives "1 MiB", while 393216 is no whole MiB and gives "384 KiB".
    if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes >> 10) + " KiB";
}

}  // namespace

std::uint32_t PageBytesSent(const std::uint8_t* page) {
    if (WordAt(page) == kTagSFSK) return kPageBytes;
    // Only fill at the end is cut, a word at a time: 1024 bytes of code and 3072 of fill give
    // 1024.
    std::uint32_t bytes = kPageBytes;
    while (bytes > 0 && WordAt(page + bytes - 4) == kFillWord) bytes -= 4;
    return bytes == 0 ? kPageBytes : bytes;
}

bool WriteBenchImage(const std::string& path, std::uint32_t payloadBytes, bool sparse, BenchImage* image,
                     std::string* error) {
    sim::ImageRecipe recipe;
    recipe.payload = sim::GeneratePayload(payloadBytes, sparse);
    std::vector<std::uint8_t> bytes;
    sim::ImageLayout layout;
    if (!sim::BuildImage(recipe, &bytes, &layout, error)) return false;

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the stream, so a write that fails only then still shows in the check below.
    out.close();
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }

    *image = BenchImage{};
    image->label = std::string(sparse ? "sparse " : "dense ") + SizeLabel(payloadBytes);
    image->path = path;
    image->fileBytes = bytes.size();
    image->partitionBytes = sim::kDefaultPartitionBytes;
    while (image->partitionBytes < bytes.size()) image->partitionBytes *= 2;
    // Both end pages count: pages 2 to 5 are 4.
    image->pagesSent = layout.sfskPage + 1 - layout.sfsmPage;
    for (std::uint32_t page = layout.sfsmPage; page <= layout.sfskPage; ++page)
        image->pageBytesSent += PageBytesSent(bytes.data() + static_cast<std::size_t>(page) * kPageBytes);
    return true;
}

}  // namespace tervane::bench
