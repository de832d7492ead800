// SPDX-License-Identifier: Apache-2.0
#pragma once
// The SFS image: 4096-byte pages laid out like a flash partition, a header in
// page 0 (and page 1 in a dual image), then a chain of tagged blocks.

#include <cstdint>
#include <span>

#include "image/image_info.h"

namespace tervane {

constexpr std::uint32_t kPageBytes = 4096;
constexpr std::uint32_t kPageWords = kPageBytes / 4;
constexpr std::uint32_t kFillWord = 0xFFFFFFFF;

// Tags: four ASCII characters read as a little-endian word.
constexpr std::uint32_t kTagSFSE = 0x45534653;
constexpr std::uint32_t kTagSFSM = 0x4D534653;
constexpr std::uint32_t kTagSFSK = 0x4B534653;
constexpr std::uint32_t kTagSFSO = 0x4F534653;

// Header fields (offsets in the header page).
constexpr std::uint32_t kHeaderSizePages = 0x06;           // u16
constexpr std::uint32_t kHeaderSfsVersion = 0x1C;          // u32
constexpr std::uint32_t kHeaderBodyCrc = 0x30;             // u32, written by sfsimage, checked by the board
constexpr std::uint32_t kHeaderSfsmPageNumber = 0x2C;      // u16
constexpr std::uint32_t kHeaderStorageBoundaryPage = 0x2E; // u16
constexpr std::uint32_t kHeaderFirmwareVersion = 0x40;     // 4 x u32
constexpr std::uint32_t kHeaderMagicNumber = 0x100;        // u32, word 64
constexpr std::uint32_t kHeaderWords = 65;                 // words 0 to 64
constexpr std::uint32_t kBlockPageCount = 0x04;            // u16 in a block's first page

// The words of a page up to its last one that is not fill; 1024 for a page of fill.
std::uint32_t CountUsedWords(const std::uint8_t* page);

// Whether a header's firmware version field holds a version, from its first word.
bool CarriesFirmwareVersion(std::uint32_t firstVersionWord);

constexpr int kImageInvalid = -1;

// Finds the header (page 0 or 1) and fills info. info.imageSize holds the
// image's length on entry. Returns the header's page, or kImageInvalid.
int ValidateImage(ImageInfo& info, std::span<const std::uint8_t> image);

}  // namespace tervane
