// SPDX-License-Identifier: Apache-2.0
#include "support/sfs_image_builder.h"

#include <algorithm>

#include "image/sfs_image.h"

namespace tervane::testing {

// Builds an image in memory that starts as 0xFF fill, where the field setters overwrite only the
// bytes they name and return the builder for chaining. They all end in Byte, whose at() throws
// past the end and does not grow the image, so a Resize to make room must come first. ExactBuffer
// then holds a heap copy of the same length.
SfsImageBuilder::SfsImageBuilder(std::uint32_t pages) : bytes_(pages * kPageBytes, 0xFF) {}

SfsImageBuilder& SfsImageBuilder::Header(std::uint32_t page, const HeaderFields& fields) {
    const std::uint32_t base = page * kPageBytes;
    U32(base, kTagSFSE);
    U16(base + kHeaderSizePages, fields.sizePages);
    U32(base + kHeaderSfsVersion, fields.sfsVersion);
    U16(base + kHeaderSfsmPageNumber, fields.sfsmPageNumber);
    U16(base + kHeaderStorageBoundaryPage, fields.storageBoundaryPage);
    for (std::uint32_t i = 0; i < 4; ++i) U32(base + kHeaderFirmwareVersion + 4 * i, fields.firmwareVersion[i]);
    return U32(base + kHeaderMagicNumber, fields.magicNumber);
}

SfsImageBuilder& SfsImageBuilder::Block(std::uint32_t page, std::uint32_t tag, std::uint16_t pageCount) {
    U32(page * kPageBytes, tag);
    return U16(page * kPageBytes + kBlockPageCount, pageCount);
}

SfsImageBuilder& SfsImageBuilder::Word(std::uint32_t page, std::uint32_t index, std::uint32_t value) {
    // The index counts 32-bit words from the page's start: index 3 lies 12 bytes in.
    return U32(page * kPageBytes + 4 * index, value);
}

SfsImageBuilder& SfsImageBuilder::U16(std::uint32_t offset, std::uint16_t value) {
    Byte(offset, static_cast<std::uint8_t>(value));
    return Byte(offset + 1, static_cast<std::uint8_t>(value >> 8));
}

SfsImageBuilder& SfsImageBuilder::U32(std::uint32_t offset, std::uint32_t value) {
    // Low half first, and U16 puts the low byte first, so 0x01020304 is stored as 04 03 02 01.
    U16(offset, static_cast<std::uint16_t>(value));
    return U16(offset + 2, static_cast<std::uint16_t>(value >> 16));
}

SfsImageBuilder& SfsImageBuilder::Byte(std::uint32_t offset, std::uint8_t value) {
    bytes_.at(offset) = value;
    return *this;
}

SfsImageBuilder& SfsImageBuilder::Resize(std::uint32_t bytes) {
    // Bytes cut off are gone: lengthening again brings fill, not the old content.
    bytes_.resize(bytes, 0xFF);
    return *this;
}

std::vector<std::uint8_t> SfsImageBuilder::Page(std::uint32_t page) const {
    // The whole page must lie within the image as it is now sized.
    const auto begin = bytes_.begin() + page * kPageBytes;
    return {begin, begin + kPageBytes};
}

ExactBuffer::ExactBuffer(const std::vector<std::uint8_t>& bytes)
    : data_(new std::uint8_t[bytes.size()]), size_(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), data_.get());
}

}  // namespace tervane::testing
