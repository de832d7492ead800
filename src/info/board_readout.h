// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the board's flash holds, read through the running bootloader without
// writing anything, and what an update with a given image would make of it.

#include <cstdint>
#include <optional>

#include "console/result_codes.h"
#include "image/image_info.h"
#include "image/partition_update.h"
#include "image/sfs_image.h"
#include "image/update_status.h"
#include "protocol/mailbox.h"

namespace tervane {

// The partition header bytes read: words 0 to 64, up to the magic number.
constexpr std::uint16_t kPartitionHeaderReadBytes = kHeaderWords * 4;

struct PartitionReadout {
    std::uint16_t index = 0;
    bool valid = false;   // the header begins with "SFSE"
    bool active = false;  // by the update's own rule
    bool carriesFirmwareVersion = false;
    std::int32_t firmwareVersion[4] = {};
    std::uint32_t sfsVersion = 0;  // 0xFFFFFFFF: none
    std::uint32_t magic = 0;
    std::uint16_t sizePages = 0;
    std::uint16_t storageBoundaryPage = 0;
};

// Whether tervane, run with this image and without -w or -f, would update the board.
struct ImageVerdict {
    ImageInfo info;                  // as the validation filled it
    ResultCode refusal = ZR_OK;      // why the image itself would be refused: -114 or -148
    bool compared = false;           // the header was found, so the partition checks ran
    bool magicMatches = false;       // otherwise tervane needs -w
    bool storageSizeMatches = false; // otherwise tervane needs -f
    std::uint16_t targetPartition = 0;

    bool WouldUpdate() const { return refusal == ZR_OK && magicMatches && storageSizeMatches; }
};

struct BoardReadout {
    UpdateStatus status;  // flash ID, name and status, the active partition, the running firmware
    PartitionReadout partitions[kPartitionCount];
    std::optional<ImageVerdict> image;
    ResultCode bootResult = ZR_OK;  // why the firmware did not boot or answer; 0 when it did
};

// The fields of a partition header as read.
PartitionReadout ParsePartitionHeader(std::uint16_t index, const std::uint8_t* header);

// The flash, the active partition and both partition headers, on a mailbox
// whose bootloader has just started.
ResultCode ReadBoard(MailboxContext* context, BoardReadout* readout);

// The image checks of an update against the active partition; info holds the
// image's loaded length. Only a failed device read is returned.
ResultCode CheckImageAgainstBoard(MailboxContext* context, ImageBytes image, const ImageInfo& info,
                                  std::uint16_t activePartition, ImageVerdict* verdict);

}  // namespace tervane
