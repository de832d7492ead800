// SPDX-License-Identifier: Apache-2.0
#include "info/board_readout.h"

#include "image/sfs_image.h"

namespace tervane {
namespace {

// Reads the flash facts and partition headers through the mailbox, then judges an image against
// them with the update's checks. ReadBoard has to come first, because the active partition it
// finds decides the target in CheckImageAgainstBoard. Both fill the caller's structure and return
// failed reads as the result code, whereas a refused image is a finding stored in the verdict and
// returns ZR_OK.
std::uint16_t Le16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }

// Built from two 16-bit halves, low half first, so the buffer needs no alignment: bytes 78 56 34
// 12 give 0x5678 and 0x1234, hence 0x12345678.
std::uint32_t Le32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(Le16(bytes)) | static_cast<std::uint32_t>(Le16(bytes + 2)) << 16;
}

}  // namespace

// The caller must supply kPartitionHeaderReadBytes bytes, as no length is passed. Fields are
// filled even without the tag, so look at valid before relying on them.
PartitionReadout ParsePartitionHeader(std::uint16_t index, const std::uint8_t* header) {
    PartitionReadout partition;
    partition.index = index;
    partition.valid = Le32(header) == kTagSFSE;
    partition.carriesFirmwareVersion = CarriesFirmwareVersion(Le32(header + kHeaderFirmwareVersion));
    for (int i = 0; i < 4; ++i)
        partition.firmwareVersion[i] = static_cast<std::int32_t>(Le32(header + kHeaderFirmwareVersion + 4 * i));
    partition.sfsVersion = Le32(header + kHeaderSfsVersion);
    partition.magic = Le32(header + kHeaderMagicNumber);
    partition.sizePages = Le16(header + kHeaderSizePages);
    partition.storageBoundaryPage = Le16(header + kHeaderStorageBoundaryPage);
    return partition;
}

ResultCode ReadBoard(MailboxContext* context, BoardReadout* readout) {
    UpdateStatus& status = readout->status;
    // The first command of a bootloader just started carries sequence 0.
    context->sequence = 0;
    ResultCode result = WaitMailboxIdle();
    // Each read runs only while the result is ZR_OK, so the first failure is the one returned.
    if (result == ZR_OK) result = GetFlashInfo(context, &status.flashId, status.flashName);
    if (result == ZR_OK) result = GetFlashStatus(context, &status.flashStatus);
    if (result == ZR_OK) result = FindActivePartition(context, &status.activePartition);
    for (std::uint16_t index = 0; index < kPartitionCount && result == ZR_OK; ++index) {
        std::uint8_t header[kPartitionHeaderReadBytes] = {};
        result = ReadPartition(context, index, sizeof header, header);
        readout->partitions[index] = ParsePartitionHeader(index, header);
        readout->partitions[index].active = index == status.activePartition;
    }
    return result;
}

ResultCode CheckImageAgainstBoard(MailboxContext* context, ImageBytes image, const ImageInfo& info,
                                  std::uint16_t activePartition, ImageVerdict* verdict) {
    // Validation works on this copy, so the caller's info stays as loaded.
    verdict->info = info;
    verdict->targetPartition = UpdateTargetPartition(activePartition);
    if (ValidateImage(verdict->info, image) == kImageInvalid) {
        // compared stays false, which tells an image rejected here from one measured against the
        // board.
        verdict->refusal = ZRERR_INVALID_IMAGE;
        return ZR_OK;
    }
    verdict->compared = true;
    StorageFields headerFields;
    StorageFields sizeFields;
    ResultCode result = CheckMagicNumber(context, image, activePartition, &verdict->magicMatches, &headerFields);
    if (result == ZR_OK)
        result = CheckStorageSize(context, image, activePartition, &verdict->storageSizeMatches, &sizeFields);
    if (result != ZR_OK) return result;
    // The two reads of the same header fields must agree, as in the update.
    if (headerFields != sizeFields) return ZRERR_INVALID_DATA;

    // The refusals that would come once the checks passed, in the update's order.
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    // The page range is judged first, so an image failing both tests carries the range error.
    verdict->refusal = FindPageRange(image, &first, &last);
    if (verdict->refusal == ZR_OK) verdict->refusal = CheckHeaderWords(image);
    return ZR_OK;
}

}  // namespace tervane
