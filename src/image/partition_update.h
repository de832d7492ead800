// SPDX-License-Identifier: Apache-2.0
#pragma once
// The update of the inactive flash partition through mailbox commands.

#include <cstdint>
#include <span>

#include "console/result_codes.h"
#include "image/image_info.h"
#include "image/update_status.h"
#include "protocol/mailbox.h"

namespace tervane {

using ImageBytes = std::span<const std::uint8_t>;

constexpr std::uint16_t kPartitionCount = 2;

// The partition an update writes: the device names the one that is not active.
constexpr std::uint16_t UpdateTargetPartition(std::uint16_t activePartition) {
    return static_cast<std::uint16_t>(kPartitionCount - 1 - activePartition);
}

ResultCode PrepareUpdate(MailboxContext* context, ImageBytes image, bool checkMagic, bool checkStorageSize,
                         ImageInfo& info, UpdateStatus& status);
ResultCode SendNextPage(MailboxContext* context, UpdateStatus& status, ImageBytes image);
ResultCode FinishUpdate(MailboxContext* context, UpdateStatus& status, ImageBytes image, bool erase);

// The command wrappers.
ResultCode GetFlashInfo(MailboxContext* context, std::uint32_t* flashId, char* flashName);
ResultCode GetFlashStatus(MailboxContext* context, std::uint32_t* flashStatus);
ResultCode ReadPartition(MailboxContext* context, std::uint16_t partition, std::uint16_t count, void* destination);
// The active partition is the last of the two whose header begins with
// "SFSE", 0 when neither does (that reading taken only beyond a burst).
ResultCode FindActivePartition(MailboxContext* context, std::uint16_t* active);

// The persistent-storage fields of a partition or image header.
struct StorageFields {
    std::uint16_t boundaryPage = 0;
    std::uint16_t sizePages = 0;
    bool operator==(const StorageFields&) const = default;
};

// The checks of the image against a partition's header give their verdict in
// passed, and the header's storage fields as read in fields; a failed read of
// that header is returned and passes nothing. A pass rests on the deciding
// bytes read alike beyond a burst.
ResultCode CheckMagicNumber(MailboxContext* context, ImageBytes image, std::uint16_t partition, bool* passed,
                            StorageFields* fields);
ResultCode CheckStorageSize(MailboxContext* context, ImageBytes image, std::uint16_t partition, bool* passed,
                            StorageFields* fields);
ResultCode BeginUpdate(MailboxContext* context, ImageBytes image, std::uint32_t pageCount,
                       std::uint32_t* targetPartition);
// The pages written: from the "SFSM" page to the first "SFSK" page of its block.
ResultCode FindPageRange(ImageBytes image, std::uint16_t* first, std::uint16_t* last);
// The header words that CMD_BEGIN_UPDATE carries: 65 used words in page 0, and page 1's 65 loaded.
ResultCode CheckHeaderWords(ImageBytes image);
// Erases the persistent-storage pages of the partition just committed, by the
// range its header gives, which must be the image's own.
ResultCode ErasePersistentStorage(MailboxContext* context, ImageBytes image, std::uint16_t partition,
                                  UpdateStatus& status);

}  // namespace tervane
