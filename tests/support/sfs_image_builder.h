// SPDX-License-Identifier: Apache-2.0
#pragma once
// SFS images for tests: pages of fill with header fields and block tags put
// where a test wants them, and a heap copy of exactly the file's length so
// that AddressSanitizer stops any read past its end.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tervane::testing {

struct HeaderFields {
    std::uint16_t sizePages = 0;
    std::uint32_t sfsVersion = 0x01020304;
    std::uint16_t sfsmPageNumber = 3;
    std::uint16_t storageBoundaryPage = 0xFFFF;
    std::uint32_t firmwareVersion[4] = {1, 2, 3, 4};
    std::uint32_t magicNumber = 0x1234ABCD;
};

class SfsImageBuilder {
public:
    explicit SfsImageBuilder(std::uint32_t pages);

    // Tag "SFSE" and the fields; every other byte of the page stays fill.
    SfsImageBuilder& Header(std::uint32_t page, const HeaderFields& fields);
    // A block's first page: its tag and page count.
    SfsImageBuilder& Block(std::uint32_t page, std::uint32_t tag, std::uint16_t pageCount);
    SfsImageBuilder& Word(std::uint32_t page, std::uint32_t index, std::uint32_t value);
    SfsImageBuilder& U16(std::uint32_t offset, std::uint16_t value);
    SfsImageBuilder& U32(std::uint32_t offset, std::uint32_t value);
    SfsImageBuilder& Byte(std::uint32_t offset, std::uint8_t value);
    // Cuts the file, or lengthens it with fill.
    SfsImageBuilder& Resize(std::uint32_t bytes);

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    std::vector<std::uint8_t> Page(std::uint32_t page) const;

private:
    std::vector<std::uint8_t> bytes_;
};

class ExactBuffer {
public:
    explicit ExactBuffer(const std::vector<std::uint8_t>& bytes);
    std::span<const std::uint8_t> Span() const { return {data_.get(), size_}; }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(size_); }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_;
};

}  // namespace tervane::testing
