// SPDX-License-Identifier: Apache-2.0
#include "flash_file.h"

#include <cerrno>
#include <cstring>

#include "platform/bridge_connection.h"
#include "platform/file_lock.h"

namespace tervane::sim {
namespace {

// Keeps a flash image in memory and mirrors changes to a file. Open settles the file's size, and
// Load fills bytes_, which the erase and program methods change before WriteThrough copies the
// same range to disk. Those methods do not check their range: the content must be loaded and the
// range must lie inside it.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

std::unique_ptr<FlashFile> FlashFile::Open(const std::string& path, std::uint32_t totalBytes, std::string* error,
                                           bool exclusive, bool load) {
    std::FILE* file = nullptr;
    if (exclusive) {
        std::string why;
        switch (platform::OpenLockedFile(path, &file, &why)) {
            case platform::FileLock::kTaken: break;
            case platform::FileLock::kHeld:
                *error = "flash file " + Quoted(path) + " " + platform::kInUseByAnotherRun;
                return nullptr;
            case platform::FileLock::kFailed:
                *error = "cannot create flash file " + Quoted(path) + ": " + why;
                return nullptr;
        }
    } else {
        // "w+b" empties a file, so it is tried only after opening an existing one has failed.
        file = std::fopen(path.c_str(), "r+b");
        if (file == nullptr) file = std::fopen(path.c_str(), "w+b");
        if (file == nullptr) {
            *error = "cannot create flash file " + Quoted(path) + ": " + std::strerror(errno);
            return nullptr;
        }
    }
    if (std::fseek(file, 0, SEEK_END) != 0) {
        *error = "cannot read flash file " + Quoted(path);
        std::fclose(file);
        return nullptr;
    }
    // If ftell fails, its -1 is not 0, so the file is refused below as having the wrong size and
    // is not overwritten.
    const long size = std::ftell(file);
    // An empty file is a new one: the exclusive open creates it so, and
    // fills it only once it holds the lock.
    if (size == 0) {
        const std::vector<std::uint8_t> erased(totalBytes, kErasedByte);
        if (std::fwrite(erased.data(), 1, erased.size(), file) != erased.size() || std::fflush(file) != 0) {
            *error = "cannot write flash file " + Quoted(path) + ": " + std::strerror(errno);
            std::fclose(file);
            return nullptr;
        }
    } else if (size != static_cast<long>(totalBytes)) {
        *error = "flash file " + Quoted(path) + " does not hold " + std::to_string(totalBytes) +
                 " bytes (two partitions of the size asked for)";
        std::fclose(file);
        return nullptr;
    }
    // The object owns the file from here on, so a failed Load closes it through the destructor.
    std::unique_ptr<FlashFile> flash(new FlashFile(file, path, totalBytes));
    if (load && !flash->Load(error)) return nullptr;
    return flash;
}

bool FlashFile::Load(std::string* error) {
    bytes_.resize(totalBytes_);
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fread(bytes_.data(), 1, bytes_.size(), file_) != bytes_.size()) {
        // Dropping a partial read keeps Loaded() false after a failure.
        bytes_.clear();
        *error = "cannot read flash file " + Quoted(path_);
        return false;
    }
    return true;
}

FlashFile::~FlashFile() { std::fclose(file_); }

void FlashFile::Erase(std::uint32_t offset, std::uint32_t length) {
    std::memset(bytes_.data() + offset, kErasedByte, length);
    WriteThrough(offset, length);
}

void FlashFile::Program(std::uint32_t offset, std::span<const std::uint8_t> data) {
    // Old content 0xF0 programmed with 0x3C becomes 0x30. To store data exactly, the range must be
    // erased first.
    for (std::size_t i = 0; i < data.size(); ++i) bytes_[offset + i] &= data[i];
    WriteThrough(offset, static_cast<std::uint32_t>(data.size()));
}

void FlashFile::EraseHalf(std::uint32_t offset, std::uint32_t length) {
    // Bytes at odd distances from the offset keep their old value, so the sector is neither old
    // nor erased.
    for (std::uint32_t i = 0; i < length; i += 2) bytes_[offset + i] = kErasedByte;
    WriteThrough(offset, length);
}

void FlashFile::ProgramHalf(std::uint32_t offset, std::span<const std::uint8_t> data) {
    for (std::size_t i = 0; i < data.size(); i += 2) bytes_[offset + i] &= data[i];
    WriteThrough(offset, static_cast<std::uint32_t>(data.size()));
}

void FlashFile::WriteThrough(std::uint32_t offset, std::uint32_t length) {
    // A failed write leaves the file behind the chip; the board has no one to
    // tell, and the next successful write of the range repairs it.
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0) {
        std::fwrite(bytes_.data() + offset, 1, length, file_);
        // Flushing after each operation hands the bytes to the system, so they outlive a killed
        // process.
        std::fflush(file_);
    }
}

}  // namespace tervane::sim
