// SPDX-License-Identifier: Apache-2.0
#include "image_builder.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"
#include "crc32.h"
#include "firmware_check.h"
#include "image/sfs_image.h"

namespace tervane::sim {
namespace {

// Lays out a complete firmware image from a recipe and generates payloads to put into it.
// BuildImage fixes the page numbers first, refuses what cannot be laid out, and then fills the
// blocks before the header, since the header holds the CRC of the finished body. Page counts and
// page numbers are stored in 16 bits, which sets this limit.
constexpr std::uint32_t kMaxPages = 0xFFFF;
constexpr std::uint32_t kSparseCodeBytes = 1024;
constexpr std::uint32_t kSfskPayloadCrc = 12;

}  // namespace

// On failure only error is written; image and layout keep what they held.
bool BuildImage(const ImageRecipe& recipe, std::vector<std::uint8_t>* image, ImageLayout* layout, std::string* error) {
    ImageLayout l;
    // The sum is made in 64 bits so that a huge payload cannot wrap and pass the limit below.
    const std::uint64_t sfsmBytes = std::uint64_t{kSfsmPayload} + recipe.payload.size();
    // Rounds up to whole pages: 4096 bytes take one page, 4097 take two.
    const std::uint64_t sfsmPages = (sfsmBytes + kFlashPageBytes - 1) / kFlashPageBytes;
    if (sfsmPages + kFirstBodyPage + 2 > kMaxPages) {
        *error = "the payload does not fit the 65535 pages an image can have";
        return false;
    }
    l.sfsmPageCount = static_cast<std::uint32_t>(sfsmPages);
    // The blocks follow each other without gaps: "SFSM" at page 2 with 2 pages puts "SFSK" at 4
    // and "SFSO" at 5.
    l.sfskPage = l.sfsmPage + l.sfsmPageCount;
    l.sfsoPage = l.sfskPage + 1;
    l.sizePages = recipe.sizePages.value_or(l.sfsoPage + 1 + kDefaultStoragePages);
    l.storageBoundary = recipe.storageBoundary.value_or(l.sfsoPage);
    if (recipe.magicNumber == 0xFFFFFFFF) {
        *error = "magic number 0xFFFFFFFF reads as fill: the header would end one word early";
        return false;
    }
    if (l.sizePages < l.sfsoPage + 1 || l.sizePages > kMaxPages) {
        *error = "size in pages must be " + std::to_string(l.sfsoPage + 1) + " to 65535 for this payload";
        return false;
    }
    if (l.storageBoundary < l.sfskPage || l.storageBoundary > kMaxPages) {
        *error = "storage boundary must be " + std::to_string(l.sfskPage) +
                 " to 65535: the storage pages would overlap the firmware body";
        return false;
    }
    if (!recipe.padded && l.sizePages == l.sfsoPage + 1) {
        *error = "an unpadded image needs a size in pages above " + std::to_string(l.sfsoPage + 1) +
                 ", or it is as long as a padded one";
        return false;
    }
    // An unpadded image ends after the first "SFSO" page, while its header still states the full
    // size.
    const std::uint32_t pages = recipe.padded ? l.sizePages : l.sfsoPage + 1;
    l.fileBytes = pages * kFlashPageBytes;
    // Whatever is not written below stays 0xFF, the value of erased flash.
    image->assign(l.fileBytes, 0xFF);
    std::uint8_t* bytes = image->data();

    std::uint8_t* sfsm = bytes + l.sfsmPage * kFlashPageBytes;
    PutU32(sfsm, kTagSFSM);
    PutU16(sfsm + kBlockPageCount, static_cast<std::uint16_t>(l.sfsmPageCount));
    PutU16(sfsm + kBlockPageCount + 2, 0);
    PutU32(sfsm + kSfsmPayloadLength, static_cast<std::uint32_t>(recipe.payload.size()));
    std::copy(recipe.payload.begin(), recipe.payload.end(), sfsm + kSfsmPayload);

    std::uint8_t* sfsk = bytes + l.sfskPage * kFlashPageBytes;
    PutU32(sfsk, kTagSFSK);
    PutU16(sfsk + kBlockPageCount, 1);
    PutU16(sfsk + kBlockPageCount + 2, 0);
    PutU32(sfsk + kSfsmPayloadLength, static_cast<std::uint32_t>(recipe.payload.size()));
    PutU32(sfsk + kSfskPayloadCrc, Crc32(recipe.payload.data(), recipe.payload.size()));

    std::uint8_t* sfso = bytes + l.sfsoPage * kFlashPageBytes;
    PutU32(sfso, kTagSFSO);
    // Counts from the "SFSO" page to the stated end: page 5 of 10 gives 5, even when the file
    // itself is cut short.
    PutU16(sfso + kBlockPageCount, static_cast<std::uint16_t>(l.sizePages - l.sfsoPage));
    PutU16(sfso + kBlockPageCount + 2, 0);

    // Must follow the last write to these pages. The range includes the "SFSK" page, as in
    // CheckFirmware.
    l.bodyCrc = Crc32(sfsm, (l.sfskPage + 1 - l.sfsmPage) * kFlashPageBytes);
    std::uint8_t* header = bytes;
    PutU32(header, kTagSFSE);
    PutU16(header + kHeaderSizePages, static_cast<std::uint16_t>(l.sizePages));
    PutU32(header + kHeaderSfsVersion, recipe.sfsVersion);
    // Stored counting from 1; CheckFirmware subtracts the 1 again.
    PutU16(header + kHeaderSfsmPageNumber, static_cast<std::uint16_t>(l.sfsmPage + 1));
    PutU16(header + kHeaderStorageBoundaryPage, static_cast<std::uint16_t>(l.storageBoundary));
    PutU32(header + kHeaderBodyCrc, l.bodyCrc);
    for (int i = 0; i < 4; ++i) PutU32(header + kHeaderFirmwareVersion + 4 * i, recipe.firmwareVersion[i]);
    PutU32(header + kHeaderMagicNumber, recipe.magicNumber);
    // The copy in page 1 is made last so that it has the header's final fields.
    if (recipe.dual) std::memcpy(bytes + kFlashPageBytes, header, kFlashPageBytes);
    *layout = l;
    return true;
}

// The fixed start value makes the same arguments give the same bytes. Sparse payloads have code in
// the first 1024 bytes of an image page and 0xFF in the rest.
std::vector<std::uint8_t> GeneratePayload(std::uint32_t bytes, bool sparse) {
    std::vector<std::uint8_t> payload(bytes, 0xFF);
    // Must not be zero, or the shifts and XORs below would yield zeros for ever.
    std::uint32_t state = 0x9E3779B9;
    for (std::uint32_t i = 0; i < bytes; ++i) {
        // Sparse code is laid out by image page: the payload starts kSfsmPayload bytes into its first page.
        if (sparse && (kSfsmPayload + i) % kFlashPageBytes >= kSparseCodeBytes) continue;
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        payload[i] = static_cast<std::uint8_t>(state);
    }
    return payload;
}

}  // namespace tervane::sim
