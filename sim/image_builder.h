// SPDX-License-Identifier: Apache-2.0
#pragma once
// Builds SFS images the way the firmware build would: header in page 0 (and
// page 1 in a dual image), the "SFSM" block with the firmware body from page
// 2, an "SFSK" page, an "SFSO" page, then the persistent-storage pages. The
// CRC-32 of the pages from "SFSM" to "SFSK" goes to header offset 0x30, where
// the board looks for it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tervane::sim {

constexpr std::uint32_t kFirstBodyPage = 2;
constexpr std::uint32_t kDefaultStoragePages = 4;
constexpr std::uint32_t kDefaultMagicNumber = 0x4D565454;  // "TTVM"
constexpr std::uint32_t kDefaultSfsVersion = 0x01000000;   // 1.0.0.0
constexpr std::uint32_t kNoVersionWord = 0xFFFFFFFF;
// Offsets in the "SFSM" page: payload length, then the payload.
constexpr std::uint32_t kSfsmPayloadLength = 8;
constexpr std::uint32_t kSfsmPayload = 12;

struct ImageRecipe {
    std::vector<std::uint8_t> payload;
    // All four kNoVersionWord: the image carries no firmware version.
    std::array<std::uint32_t, 4> firmwareVersion = {1, 0, 0, 0};
    std::uint32_t sfsVersion = kDefaultSfsVersion;
    std::uint32_t magicNumber = kDefaultMagicNumber;
    std::optional<std::uint32_t> sizePages;        // default: the "SFSO" page plus kDefaultStoragePages
    std::optional<std::uint32_t> storageBoundary;  // default: the "SFSO" page
    bool dual = true;
    bool padded = true;
};

struct ImageLayout {
    std::uint32_t sfsmPage = kFirstBodyPage;
    std::uint32_t sfsmPageCount = 0;
    std::uint32_t sfskPage = 0;
    std::uint32_t sfsoPage = 0;
    std::uint32_t sizePages = 0;
    std::uint32_t storageBoundary = 0;
    std::uint32_t bodyCrc = 0;
    std::uint32_t fileBytes = 0;
};

// Refuses, with the reason, parameters that cannot make a valid image.
bool BuildImage(const ImageRecipe& recipe, std::vector<std::uint8_t>* image, ImageLayout* layout, std::string* error);

// A payload of the given size: dense code-like bytes, or sparse, where each
// image page holds 1024 bytes of code followed by fill.
std::vector<std::uint8_t> GeneratePayload(std::uint32_t bytes, bool sparse);

}  // namespace tervane::sim
