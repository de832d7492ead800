// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the tool learns from the SFS image.

#include <cstdint>

namespace tervane {

constexpr std::uint32_t IMAGE_FLAG_PADDED = 1;
constexpr std::uint32_t IMAGE_FLAG_DUAL = 2;
constexpr std::uint32_t IMAGE_FLAG_MAGIC_OK = 4;
constexpr std::uint32_t IMAGE_FLAG_STORAGE_OK = 8;

struct ImageInfo {
    std::uint32_t sfsVersion = 0;
    std::int32_t firmwareVersion[4] = {};  // all -1 when the image carries none
    std::uint32_t bootloaderSize = 0;
    std::uint32_t imageSize = 0;  // the loaded length; the effective size once a padded image is validated
    std::uint32_t flags = 0;
};

}  // namespace tervane
