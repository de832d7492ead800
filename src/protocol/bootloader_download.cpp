// SPDX-License-Identifier: Apache-2.0
#include "protocol/bootloader_download.h"

#include <optional>

#include "bridge/register_bus.h"
#include "platform/clock.h"
#include "protocol/confirmed_read.h"
#include "protocol/dsp_registers.h"

namespace tervane {
namespace {

struct BootloaderBlockHeader {
    std::uint32_t tag = kStatusBlockTag;
    std::uint32_t blockIndex = 0;
    std::uint32_t checksum = 0;
    std::uint32_t wordCount = 0;
};

std::uint32_t LoadWord(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void StoreWord(std::uint32_t word, std::uint8_t* bytes) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// The block as it crosses the bus: where its data lies in the image, and its
// header, kept unchanged for resends.
struct Block {
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::uint8_t header[kBootloaderHeaderBytes] = {};
};

// The DSP checks that header and data words add up to 0xFFFFFFFF.
Block MakeBlock(const std::uint8_t* data, std::uint32_t length, std::uint32_t blockIndex) {
    BootloaderBlockHeader header;
    header.blockIndex = blockIndex;
    header.wordCount = length / 4;
    std::uint32_t sum = header.tag + header.blockIndex + header.wordCount;
    for (std::uint32_t offset = 0; offset < length; offset += 4) sum += LoadWord(data + offset);
    header.checksum = ~sum;

    Block block;
    block.data = data;
    block.length = length;
    StoreWord(header.tag, block.header);
    StoreWord(header.blockIndex, block.header + 4);
    StoreWord(header.checksum, block.header + 8);
    StoreWord(header.wordCount, block.header + 12);
    return block;
}

ResultCode WriteBlockMessage(const Block& block) {
    return WriteMessage(block.header, kBootloaderHeaderBytes, block.data, block.length);
}

void WriteStatus(std::uint32_t word) { WriteRegisters(kRegMailbox, &word, 1); }

// Whether this status would end the transfer with a failure.
bool FailsTheDownload(std::uint32_t status, bool blockSent, std::uint32_t retries) {
    switch (status) {
        case kStatusDone:
        case kStatusBlockTag:
        case kStatusSent:
        case kStatusSentAlt:
        case kStatusOk: return false;
        case kStatusResend: return !blockSent || retries >= kBootloaderMaxResends;
        default: return true;
    }
}

}  // namespace

ResultCode DownloadBootloader(const std::uint8_t* bootloader, std::uint32_t size, bool manualReset) {
    for (int missed = 0;;) {
        std::uint32_t status = 0;
        if (ReadRegisters(kRegMailbox, &status, 1) >= 0 && status == kStatusReady) break;
        DelayMicroseconds(kPollPauseUs);
        // A board reset by hand may take the user any time.
        if (!manualReset && ++missed >= kReadyPollLimit) return ZRERR_RESET_TIMEOUT;
    }
    WriteStatus(kDownloadStart);
    return TransferBootloaderBlocks(bootloader, size);
}

ResultCode TransferBootloaderBlocks(const std::uint8_t* bootloader, std::uint32_t size) {
    std::optional<Block> block;  // none until the first block has gone out
    std::uint32_t nextOffset = 0;
    std::uint32_t blockIndex = 0;
    std::uint32_t retries = 0;

    // A DSP that keeps showing the same waiting status is given up on after a
    // while; any new status starts the wait afresh.
    std::optional<std::uint32_t> lastStatus;
    std::int32_t unchangedSince = 0;

    for (;;) {
        std::uint32_t status = 0;
        if (ReadRegisters(kRegMailbox, &status, 1) < 0) return ZRERR_I2C_ERROR;
        // No checksum covers the status: one that would end the run is read
        // again, and the agreed value is acted on.
        if (FailsTheDownload(status, block.has_value(), retries)) {
            const ResultCode confirmed = ConfirmRegister(kRegMailbox, &status);
            if (confirmed != ZR_OK) return confirmed;
        }
        const std::int32_t now = platform::ProcessClockMs();
        if (lastStatus != status) {
            lastStatus = status;
            unchangedSince = now;
        }

        switch (status) {
            case kStatusDone:
            case kStatusBlockTag:
                if (now - unchangedSince >= kDownloadStatusTimeoutMs)
                    return ZRERR_DEVICE_TIMEOUT;
                break;

            case kStatusSent:
            case kStatusSentAlt: {
                retries = 0;
                if (block) {
                    ++blockIndex;
                    nextOffset += block->length;
                }
                const std::uint32_t remaining = size - nextOffset;
                if (remaining == 0) {
                    WriteStatus(kStatusDone);
                    return ZR_OK;
                }
                const std::uint32_t length = remaining < kBootloaderBlockBytes ? remaining : kBootloaderBlockBytes;
                if (length % 4 != 0) return ZRERR_WRITE_SIZE_ALIGN;
                block = MakeBlock(bootloader + nextOffset, length, blockIndex);
                const ResultCode sent = WriteBlockMessage(*block);
                if (sent != ZR_OK) return sent;
                break;
            }

            case kStatusResend:
                // Nothing has gone out that could be sent again.
                if (!block) return ZRERR_FAILED;
                if (retries >= kBootloaderMaxResends) {
                    WriteStatus(kStatusAbort);
                    return ZRERR_RETRIES_EXCEEDED;
                }
                // A resend that fails on the bus shows in the DSP's next status.
                WriteBlockMessage(*block);
                ++retries;
                break;

            case kStatusFatal: return ZRERR_FATAL;
            case kStatusOk: return ZR_OK;
            default: return ZRERR_FAILED;
        }
    }
}

}  // namespace tervane
