// SPDX-License-Identifier: Apache-2.0
#pragma once
// The board's SPI NOR flash, kept in memory and written through to a file at
// every program or erase, so that a process killed at any point leaves the
// file as a power cut would leave the chip.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tervane::sim {

constexpr std::uint8_t kErasedByte = 0xFF;

class FlashFile {
public:
    // Opens the file, or creates it erased when it is missing. An existing
    // file must hold exactly totalBytes. On failure returns null and says why.
    // An exclusive flash is held by this process alone until it is closed,
    // as a run holds its board; one that another holds is refused, untouched.
    // Without load the content is not read until Load: a board out of its
    // slot has no use for it, and a prober opens it several times a second.
    static std::unique_ptr<FlashFile> Open(const std::string& path, std::uint32_t totalBytes, std::string* error,
                                           bool exclusive = false, bool load = true);
    ~FlashFile();
    FlashFile(const FlashFile&) = delete;
    FlashFile& operator=(const FlashFile&) = delete;

    // Empty until the content is loaded.
    std::span<const std::uint8_t> Bytes() const { return bytes_; }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(bytes_.size()); }
    bool Loaded() const { return !bytes_.empty(); }
    // Reads the content from the file again, as the chip holds it now.
    bool Load(std::string* error);

    // Sets the range to 0xFF.
    void Erase(std::uint32_t offset, std::uint32_t length);
    // NOR programming: each bit can only go from 1 to 0, so the result is the
    // old content AND the data.
    void Program(std::uint32_t offset, std::span<const std::uint8_t> data);
    // An operation cut off half way leaves its range partly changed all
    // through: here every other byte.
    void EraseHalf(std::uint32_t offset, std::uint32_t length);
    void ProgramHalf(std::uint32_t offset, std::span<const std::uint8_t> data);

private:
    FlashFile(std::FILE* file, std::string path, std::uint32_t totalBytes)
        : file_(file), path_(std::move(path)), totalBytes_(totalBytes) {}
    void WriteThrough(std::uint32_t offset, std::uint32_t length);

    std::FILE* file_;
    std::string path_;
    std::uint32_t totalBytes_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tervane::sim
