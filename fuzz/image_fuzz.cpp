// SPDX-License-Identifier: Apache-2.0
// Any bytes as an SFS image: the validation, then the whole partition update
// (range finding, every page, the commit and the storage erase) against a
// bootloader that answers every command well. The input is handed over in a
// buffer of exactly its size, so any read past the loaded image trips the
// address sanitizer; the results must agree with the bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "fuzz_support.h"
#include "image/partition_update.h"
#include "image/sfs_image.h"
#include "protocol/mailbox.h"
#include "support/virtual_clock.h"

namespace tervane::fuzzing {
namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckValidation(std::span<const std::uint8_t> image) {
    ImageInfo info{};
    info.imageSize = static_cast<std::uint32_t>(image.size());
    const int header = ValidateImage(info, image);
    if (header == kImageInvalid) return;
    Require(header == 0 || header == 1);
    if ((info.flags & IMAGE_FLAG_PADDED) == 0) {
        Require(info.imageSize == image.size());
        return;
    }
    // The effective size of a padded image ends with the "SFSO" page, inside the file.
    Require(image.size() % kPageBytes == 0);
    Require(info.imageSize % kPageBytes == 0 && info.imageSize >= 3 * kPageBytes && info.imageSize <= image.size());
}

void CheckUpdate(std::span<const std::uint8_t> image) {
    testing::VirtualClock clock;
    WellBehavedBootloader bootloader;
    testing::ScopedBridge bridge(bootloader);
    std::uint8_t block[kMailboxContextBlockBytes] = {};
    MailboxContext* context = MailboxContextIn(block);
    ImageInfo info{};
    info.imageSize = static_cast<std::uint32_t>(image.size());
    UpdateStatus status{};
    if (PrepareUpdate(context, image, true, true, info, status) != ZR_OK) return;

    // The range found lies inside the loaded image and is what the bar counts.
    Require(status.firstPage < status.endPage);
    Require(static_cast<std::uint64_t>(status.endPage) * kPageBytes <= image.size());
    Require(status.progressSteps == status.endPage - status.firstPage + 1);
    Require(bootloader.beginRange == (status.endPage - status.firstPage) * kPageBytes);
    for (std::int32_t i = 1; i < status.progressSteps; ++i) Require(SendNextPage(context, status, image) == ZR_OK);
    Require(status.pageCursor == status.endPage);
    Require(bootloader.pagesWritten == static_cast<std::uint32_t>(status.endPage - status.firstPage));
    // Storage pages that would fall on the pages just written are never erased.
    const std::uint32_t boundary = image[kHeaderStorageBoundaryPage] | image[kHeaderStorageBoundaryPage + 1] << 8;
    const std::uint32_t sizePages = image[kHeaderSizePages] | image[kHeaderSizePages + 1] << 8;
    const bool overlaps = boundary + 2 < sizePages &&
                          (boundary + 1 < 2 || (boundary + 1 < status.endPage && status.firstPage < sizePages));
    Require(FinishUpdate(context, status, image, true) == (overlaps ? ZRERR_INVALID_DATA : ZR_OK));
    Require(!overlaps || !status.storageErased);
}

}  // namespace
}  // namespace tervane::fuzzing

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tervane::fuzzing::SilenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> image(data, size);
    tervane::fuzzing::CheckValidation(image);
    tervane::fuzzing::CheckUpdate(image);
    return 0;
}
