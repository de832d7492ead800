// SPDX-License-Identifier: Apache-2.0
#include "image/partition_update.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "image/sfs_image.h"
#include "image/update_progress.h"
#include "protocol/confirmed_read.h"

namespace tervane {
namespace {

constexpr std::uint16_t kPartitionTagBytes = 4;
// Enough of a partition header to reach sizePages and storageBoundaryPage.
constexpr std::uint16_t kPartitionSizeFieldsBytes = 48;
constexpr std::uint16_t kHeaderBytes = kHeaderWords * 4;
constexpr std::uint32_t kHeaderPageCount = 2;  // pages 0 and 1, written by the commit

std::uint16_t Le16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }

std::uint32_t Le32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(Le16(bytes)) | static_cast<std::uint32_t>(Le16(bytes + 2)) << 16;
}

void Put16(std::uint8_t* bytes, std::uint32_t value) {
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* bytes, std::uint32_t value) {
    Put16(bytes, value);
    Put16(bytes + 2, value >> 16);
}

// Page `page` of the image, or nothing when the loaded file does not hold all of it.
const std::uint8_t* WholePage(ImageBytes image, std::uint32_t page) {
    const std::uint64_t end = (static_cast<std::uint64_t>(page) + 1) * kPageBytes;
    return end <= image.size() ? image.data() + static_cast<std::size_t>(page) * kPageBytes : nullptr;
}

std::uint8_t* StartCommand(MailboxContext* context, std::uint8_t code) {
    context->command[0] = code & kMailboxCodeMask;
    return context->command;
}

StorageFields ReadStorageFields(const std::uint8_t* header) {
    return {Le16(header + kHeaderStorageBoundaryPage), Le16(header + kHeaderSizePages)};
}

// A persistent-storage area counts only when it holds at least two pages.
bool HasStorageArea(std::uint16_t boundaryPage, std::uint16_t sizePages) {
    return static_cast<std::uint32_t>(boundaryPage) + 2 < sizePages;
}

void SetFlag(std::uint32_t& flags, std::uint32_t flag, bool on) { flags = on ? flags | flag : flags & ~flag; }

// A reading of the last partition read that would let the run past a check:
// the words of `payload` at these offsets, as they still lie in the mailbox,
// are read on until they hold beyond a burst, and left as they settled.
ResultCode HoldBeyondBurst(std::uint8_t* payload, std::initializer_list<std::uint32_t> offsets) {
    for (const std::uint32_t offset : offsets) {
        const ResultCode result = ConfirmBeyondBurst(kShortReplyLength + offset, payload + offset, 4);
        if (result != ZR_OK) return result;
    }
    return ZR_OK;
}

// Whether any of the pages first to last - 1 lies in the range just written:
// the header pages and the pages of the update.
bool TouchesWrittenPages(std::uint32_t first, std::uint32_t last, const UpdateStatus& status) {
    const auto overlaps = [&](std::uint32_t begin, std::uint32_t end) { return first < end && begin < last; };
    return overlaps(0, kHeaderPageCount) || overlaps(status.firstPage, status.endPage);
}

}  // namespace

ResultCode FindActivePartition(MailboxContext* context, std::uint16_t* active) {
    std::uint8_t tag[kPartitionTagBytes] = {};
    bool tagged = false;
    for (std::uint16_t partition = 0; partition < kPartitionCount; ++partition) {
        const ResultCode result = ReadPartition(context, partition, sizeof tag, tag);
        if (result != ZR_OK) return result;
        if (Le32(tag) == kTagSFSE) {
            *active = partition;
            tagged = true;
        }
    }
    if (tagged) return ZR_OK;
    // A flash read as untagged has the checks compare the image with
    // partition 0, on a first update an erased one that passes anything: the
    // tag of partition 1, the last one read, must read so beyond a burst.
    const ResultCode result = HoldBeyondBurst(tag, {0});
    if (result != ZR_OK) return result;
    if (Le32(tag) == kTagSFSE) *active = kPartitionCount - 1;
    return ZR_OK;
}

// The pages written run from the "SFSM" page to the first "SFSK" page of its block.
ResultCode FindPageRange(ImageBytes image, std::uint16_t* first, std::uint16_t* last) {
    const std::uint8_t* page0 = WholePage(image, 0);
    if (page0 == nullptr) return ZRERR_INVALID_IMAGE;
    // A page number of 0 stands for page 65535, which no loaded image holds.
    const auto sfsmPage = static_cast<std::uint16_t>(Le16(page0 + kHeaderSfsmPageNumber) - 1);
    const std::uint8_t* block = WholePage(image, sfsmPage);
    if (block == nullptr || Le32(block) != kTagSFSM) return ZRERR_INVALID_IMAGE;
    // A block that wraps past page 65535 leaves nothing to search.
    const auto blockEnd = static_cast<std::uint16_t>(sfsmPage + Le16(block + kBlockPageCount));
    for (std::uint32_t page = sfsmPage; page <= blockEnd; ++page) {
        const std::uint8_t* bytes = WholePage(image, page);
        if (bytes == nullptr) return ZRERR_INVALID_IMAGE;
        if (Le32(bytes) == kTagSFSK) {
            *first = sfsmPage;
            *last = static_cast<std::uint16_t>(page);
            return ZR_OK;
        }
    }
    return ZRERR_INVALID_IMAGE;
}

ResultCode GetFlashInfo(MailboxContext* context, std::uint32_t* flashId, char* flashName) {
    if (flashId == nullptr || flashName == nullptr) return ZRERR_NULL_POINTER;
    StartCommand(context, CMD_GET_FLASH_INFO);
    ResultCode result =
        MailboxTransaction(context, kGetFlashInfoLength, kGetFlashInfoReplyLength, nullptr, 0, nullptr, 0);
    // What the tool prints and tervane-info reports of the flash.
    if (result == ZR_OK) result = ConfirmReply(context, kGetFlashInfoReplyLength);
    if (result != ZR_OK) return result;
    *flashId = Le32(context->reply + kReplyWord);
    std::memcpy(flashName, context->reply + kReplyFlashName, kFlashNameLength);
    return ZR_OK;
}

ResultCode GetFlashStatus(MailboxContext* context, std::uint32_t* flashStatus) {
    if (flashStatus == nullptr) return ZRERR_NULL_POINTER;
    StartCommand(context, CMD_GET_FLASH_STATUS);
    ResultCode result =
        MailboxTransaction(context, kGetFlashStatusLength, kGetFlashStatusReplyLength, nullptr, 0, nullptr, 0);
    if (result == ZR_OK) result = ConfirmReply(context, kGetFlashStatusReplyLength);
    if (result != ZR_OK) return result;
    *flashStatus = Le32(context->reply + kReplyWord);
    return ZR_OK;
}

ResultCode ReadPartition(MailboxContext* context, std::uint16_t partition, std::uint16_t count, void* destination) {
    std::uint8_t* command = StartCommand(context, CMD_READ_PARTITION);
    Put16(command + kMailboxParam0, partition);
    Put16(command + kMailboxParam1, count);
    const ResultCode result =
        MailboxTransaction(context, kReadPartitionLength, kShortReplyLength, nullptr, 0, destination, count);
    // Every caller decides on the header it reads.
    if (result != ZR_OK) return result;
    return ConfirmReplyPayload(kShortReplyLength, destination, count);
}

ResultCode CheckMagicNumber(MailboxContext* context, ImageBytes image, std::uint16_t partition, bool* passed,
                            StorageFields* fields) {
    *passed = false;
    const std::uint8_t* page0 = WholePage(image, 0);
    if (page0 == nullptr) return ZRERR_INVALID_IMAGE;
    std::uint8_t header[kHeaderBytes] = {};
    const ResultCode result = ReadPartition(context, partition, sizeof header, header);
    if (result != ZR_OK) return result;
    *fields = ReadStorageFields(header);
    // An erased partition has no magic number to keep.
    const auto passes = [&] {
        const std::uint32_t magic = Le32(header + kHeaderMagicNumber);
        return magic == kFillWord || magic == Le32(page0 + kHeaderMagicNumber);
    };
    if (passes()) {
        const ResultCode settled = HoldBeyondBurst(header, {kHeaderMagicNumber});
        if (settled != ZR_OK) return settled;
    }
    *passed = passes();
    return ZR_OK;
}

ResultCode CheckStorageSize(MailboxContext* context, ImageBytes image, std::uint16_t partition, bool* passed,
                            StorageFields* fields) {
    *passed = false;
    const std::uint8_t* page0 = WholePage(image, 0);
    if (page0 == nullptr) return ZRERR_INVALID_IMAGE;
    std::uint8_t header[kPartitionSizeFieldsBytes] = {};
    const ResultCode result = ReadPartition(context, partition, sizeof header, header);
    if (result != ZR_OK) return result;
    const auto passes = [&] {
        *fields = ReadStorageFields(header);
        return !HasStorageArea(fields->boundaryPage, fields->sizePages) || *fields == ReadStorageFields(page0);
    };
    // The words that hold the two fields.
    if (passes()) {
        const ResultCode settled = HoldBeyondBurst(header, {kHeaderSizePages & ~3u, kHeaderStorageBoundaryPage & ~3u});
        if (settled != ZR_OK) return settled;
    }
    *passed = passes();
    return ZR_OK;
}

ResultCode CheckHeaderWords(ImageBytes image) {
    const std::uint8_t* page0 = WholePage(image, 0);
    if (page0 == nullptr) return ZRERR_INVALID_IMAGE;
    // The device takes exactly 65 header words from each of pages 0 and 1.
    if (CountUsedWords(page0) != kHeaderWords) return ZRERR_IMAGE_HEADERSIZE_MISMATCH;
    if (image.size() < kPageBytes + kHeaderBytes) return ZRERR_INVALID_IMAGE;
    return ZR_OK;
}

ResultCode BeginUpdate(MailboxContext* context, ImageBytes image, std::uint32_t pageCount,
                       std::uint32_t* targetPartition) {
    const ResultCode headers = CheckHeaderWords(image);
    if (headers != ZR_OK) return headers;

    const std::uint8_t* page0 = image.data();
    std::uint8_t payload[kBeginUpdatePayloadBytes];
    std::memcpy(payload, page0, kHeaderBytes);
    std::memcpy(payload + kHeaderBytes, image.data() + kPageBytes, kHeaderBytes);
    std::uint8_t* command = StartCommand(context, CMD_BEGIN_UPDATE);
    Put32(command + kMailboxParam0, pageCount * kPageBytes);
    Put32(command + kMailboxParam2, kBeginUpdatePayloadBytes);
    // The header words are the one payload that no checksum or CRC covers:
    // the commit writes them as they arrived.
    ResultCode result =
        CheckedPayloadTransaction(context, kBeginUpdateLength, kShortReplyLength, payload, kBeginUpdatePayloadBytes);
    // The target names the partition that the commit makes active.
    if (result == ZR_OK) result = ConfirmReply(context, kShortReplyLength);
    *targetPartition = Le32(context->reply + kReplyWord);
    return result;
}

ResultCode ErasePersistentStorage(MailboxContext* context, ImageBytes image, std::uint16_t partition,
                                  UpdateStatus& status) {
    const std::uint8_t* page0 = WholePage(image, 0);
    if (page0 == nullptr) return ZRERR_INVALID_IMAGE;
    std::uint8_t header[kPartitionSizeFieldsBytes] = {};
    ResultCode result = ReadPartition(context, partition, sizeof header, header);
    if (result != ZR_OK) return result;
    const StorageFields range = ReadStorageFields(header);
    // The partition has just been committed with the image's header: a range
    // that reads otherwise is a damaged read or a foreign header, and erasing
    // by it could wipe the firmware just written.
    if (range != ReadStorageFields(page0)) return ZRERR_INVALID_DATA;
    if (!HasStorageArea(range.boundaryPage, range.sizePages)) return ZR_OK;
    if (TouchesWrittenPages(range.boundaryPage + 1u, range.sizePages, status)) return ZRERR_INVALID_DATA;
    for (std::uint32_t page = range.boundaryPage + 1u; page < range.sizePages; ++page) {
        std::uint8_t* command = StartCommand(context, CMD_ERASE_PAGE);
        Put16(command + kMailboxParam0, page);
        Put16(command + kMailboxParam1, 0);
        result = DoneThriceTransaction(context, kErasePageLength, kShortReplyLength);
        if (result != ZR_OK) return result;
        status.storageErased = true;
    }
    return ZR_OK;
}

ResultCode PrepareUpdate(MailboxContext* context, ImageBytes image, bool checkMagic, bool checkStorageSize,
                         ImageInfo& info, UpdateStatus& status) {
    context->sequence = 0;
    status.flashName[0] = '\0';
    status.activePartition = 0;
    if (ValidateImage(info, image) == kImageInvalid) return ZRERR_INVALID_IMAGE;

    ResultCode result = WaitMailboxIdle();
    if (result != ZR_OK) return result;
    result = GetFlashInfo(context, &status.flashId, status.flashName);
    if (result != ZR_OK) return result;
    result = GetFlashStatus(context, &status.flashStatus);
    if (result != ZR_OK) return result;
    result = FindActivePartition(context, &status.activePartition);
    if (result != ZR_OK) return result;

    // Both checks read the storage fields of the same header; a damaged
    // read shows as the two disagreeing.
    std::optional<StorageFields> headerFields;
    if (checkMagic) {
        bool passed = false;
        StorageFields fields;
        result = CheckMagicNumber(context, image, status.activePartition, &passed, &fields);
        SetFlag(info.flags, IMAGE_FLAG_MAGIC_OK, passed);
        if (result != ZR_OK) return result;
        headerFields = fields;
        if (!passed) return ZRERR_MAGIC_MISMATCH;
    }
    if (checkStorageSize) {
        bool passed = false;
        StorageFields fields;
        result = CheckStorageSize(context, image, status.activePartition, &passed, &fields);
        SetFlag(info.flags, IMAGE_FLAG_STORAGE_OK, passed);
        if (result != ZR_OK) return result;
        if (headerFields && *headerFields != fields) return ZRERR_INVALID_DATA;
        if (!passed) return ZRERR_PARTITION_SIZE_MISMATCH;
    }

    std::uint16_t first = 0;
    std::uint16_t last = 0;
    result = FindPageRange(image, &first, &last);
    if (result != ZR_OK) return result;
    std::uint32_t target = status.targetPartition;
    BeginUpdateStep(UpdateStep::kBegin);
    result = BeginUpdate(context, image, last + 1u - first, &target);
    status.firstPage = first;
    status.endPage = static_cast<std::uint16_t>(last + 1);
    status.progressSteps = static_cast<std::uint16_t>(last - first + 2);
    status.pageCursor = first;
    status.targetPartition = static_cast<std::uint16_t>(target);
    // Writing over the firmware that runs now would leave nothing to fall
    // back on; on a flash without a tagged partition the device must still
    // name partition 1, as the active one is taken to be 0.
    if (result == ZR_OK && status.targetPartition == status.activePartition)
        return ZRERR_INVALID_DATA;
    return result;
}

ResultCode SendNextPage(MailboxContext* context, UpdateStatus& status, ImageBytes image) {
    const std::uint16_t pageIndex = status.pageCursor;
    const std::uint8_t* page = WholePage(image, pageIndex);
    if (page == nullptr) return ZRERR_INVALID_IMAGE;
    // The "SFSK" page goes whole; any other loses its trailing fill, and a
    // page of fill only goes whole rather than empty.
    const std::uint32_t length = Le32(page) == kTagSFSK ? kPageBytes : 4 * CountUsedWords(page);
    std::uint8_t* command = StartCommand(context, CMD_WRITE_PAGE);
    Put16(command + kMailboxParam0, pageIndex);
    Put16(command + kMailboxParam1, length);
    const ResultCode result =
        MailboxTransaction(context, kWritePageLength, kShortReplyLength, page, length, nullptr, 0);
    status.pageCursor = static_cast<std::uint16_t>(pageIndex + 1);
    return result;
}

ResultCode FinishUpdate(MailboxContext* context, UpdateStatus& status, ImageBytes image, bool erase) {
    std::uint8_t* command = StartCommand(context, CMD_VERIFY_AND_COMMIT);
    Put16(command + kMailboxParam0, status.targetPartition);
    Put16(command + kMailboxParam1, status.firstPage);
    Put16(command + kMailboxParam2, status.endPage);
    Put16(command + kMailboxParam3, 0);
    Put32(command + kMailboxParam4, kTagSFSE);
    Put32(command + kMailboxParam5, kCommitFlag);
    ResultCode result =
        MailboxTransaction(context, kVerifyAndCommitLength, kShortReplyLength, nullptr, 0, nullptr, 0);
    // A failed transaction leaves an earlier reply in place, which is no verdict.
    if (result != ZR_OK) return result;
    result = ConfirmReply(context, kShortReplyLength);
    if (result != ZR_OK) return result;
    if (Le32(context->reply + kReplyWord) != 0) return ZRERR_CRC;
    if (!erase) {
        status.storageErased = false;
        return ZR_OK;
    }
    BeginUpdateStep(UpdateStep::kErase);
    return ErasePersistentStorage(context, image, status.targetPartition, status);
}

}  // namespace tervane
