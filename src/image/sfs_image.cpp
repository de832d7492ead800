// SPDX-License-Identifier: Apache-2.0
#include "image/sfs_image.h"

namespace tervane {
namespace {

constexpr std::uint32_t kChainStart = 2 * kPageBytes;
// The walk keeps room for the two header pages and the next block's first page.
constexpr std::uint64_t kChainSlack = 3 * kPageBytes;

// Little-endian reads that refuse to go past the loaded bytes.
bool ReadU16(std::span<const std::uint8_t> image, std::uint64_t offset, std::uint16_t* value) {
    if (offset + 2 > image.size()) return false;
    *value = static_cast<std::uint16_t>(image[offset] | image[offset + 1] << 8);
    return true;
}

bool ReadU32(std::span<const std::uint8_t> image, std::uint64_t offset, std::uint32_t* value) {
    if (offset + 4 > image.size()) return false;
    *value = static_cast<std::uint32_t>(image[offset]) | static_cast<std::uint32_t>(image[offset + 1]) << 8 |
             static_cast<std::uint32_t>(image[offset + 2]) << 16 |
             static_cast<std::uint32_t>(image[offset + 3]) << 24;
    return true;
}

bool PageTagged(std::span<const std::uint8_t> image, std::uint32_t page, std::uint32_t tag, bool* tagged) {
    std::uint32_t word = 0;
    if (!ReadU32(image, static_cast<std::uint64_t>(page) * kPageBytes, &word)) return false;
    *tagged = word == tag;
    return true;
}

// In a padded image, the offset of the first page after the block chain's
// "SFSO" page, or 0 when the chain leaves the file.
std::uint32_t WalkChain(std::span<const std::uint8_t> image, std::uint32_t length) {
    std::uint64_t position = kChainStart;
    std::uint64_t walked = 0;
    for (;;) {
        std::uint32_t tag = 0;
        std::uint16_t pageCount = 0;
        if (!ReadU32(image, position, &tag)) return 0;
        if (tag == kTagSFSO) return static_cast<std::uint32_t>(walked + kChainSlack);
        if (!ReadU16(image, position + kBlockPageCount, &pageCount)) return 0;
        // A block of no pages would hold the walk in place for ever.
        if (pageCount == 0) return 0;
        position += static_cast<std::uint64_t>(pageCount) * kPageBytes;
        walked += static_cast<std::uint64_t>(pageCount) * kPageBytes;
        if (walked + kChainSlack > length) return 0;
    }
}

}  // namespace

std::uint32_t CountUsedWords(const std::uint8_t* page) {
    for (std::uint32_t word = kPageWords; word > 0; --word) {
        const std::uint8_t* bytes = page + 4 * (word - 1);
        if ((bytes[0] & bytes[1] & bytes[2] & bytes[3]) != 0xFF) return word;
    }
    return kPageWords;
}

bool CarriesFirmwareVersion(std::uint32_t firstVersionWord) { return (firstVersionWord >> 24) != 0xFF; }

int ValidateImage(ImageInfo& info, std::span<const std::uint8_t> image) {
    bool page0Header = false;
    bool page1Header = false;
    if (!PageTagged(image, 0, kTagSFSE, &page0Header)) return kImageInvalid;
    if (!page0Header && !PageTagged(image, 1, kTagSFSE, &page1Header)) return kImageInvalid;
    if (!page0Header && !page1Header) return kImageInvalid;
    const int headerPage = page0Header ? 0 : 1;
    const std::uint64_t header = static_cast<std::uint64_t>(headerPage) * kPageBytes;

    // The version always comes from page 0, even when the header found is page 1.
    std::uint32_t version[4] = {};
    for (int i = 0; i < 4; ++i)
        if (!ReadU32(image, kHeaderFirmwareVersion + 4 * i, &version[i])) return kImageInvalid;
    const bool carriesVersion = CarriesFirmwareVersion(version[0]);
    for (int i = 0; i < 4; ++i)
        info.firmwareVersion[i] = static_cast<std::int32_t>(carriesVersion ? version[i] : kFillWord);

    if (!ReadU32(image, header + kHeaderSfsVersion, &info.sfsVersion)) return kImageInvalid;

    bool dual = false;
    if (!PageTagged(image, 1, kTagSFSE, &dual)) return kImageInvalid;
    info.flags = dual ? info.flags | IMAGE_FLAG_DUAL : info.flags & ~IMAGE_FLAG_DUAL;

    std::uint16_t sizePages = 0;
    if (!ReadU16(image, header + kHeaderSizePages, &sizePages)) return kImageInvalid;
    const std::uint32_t padded = static_cast<std::uint32_t>(sizePages) * kPageBytes;
    const std::uint32_t length = info.imageSize;
    if (length > padded) return kImageInvalid;
    if (length < padded) {
        info.flags &= ~IMAGE_FLAG_PADDED;
        return headerPage;
    }

    info.flags |= IMAGE_FLAG_PADDED;
    const std::uint32_t effective = WalkChain(image, length);
    if (effective == 0) return kImageInvalid;
    info.imageSize = effective;
    return headerPage;
}

}  // namespace tervane
