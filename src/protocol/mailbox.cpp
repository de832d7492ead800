// SPDX-License-Identifier: Apache-2.0
#include "protocol/mailbox.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "bridge/register_bus.h"
#include "platform/clock.h"
#include "protocol/confirmed_read.h"

namespace tervane {
namespace {

constexpr std::uint32_t kFletcherBlockWords = 359;

std::uint32_t Fold(std::uint32_t sum) { return (sum & 0xFFFF) + (sum >> 16); }

}  // namespace

MailboxContext* MailboxContextIn(void* block) {
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    return reinterpret_cast<MailboxContext*>((address + 3) & ~static_cast<std::uintptr_t>(3));
}

std::uint32_t Fletcher32(const void* data, std::uint32_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t words = length / 2;
    std::uint32_t sum1 = 0xFFFF;
    std::uint32_t sum2 = 0xFFFF;
    while (words > 0) {
        const std::uint32_t block = words < kFletcherBlockWords ? words : kFletcherBlockWords;
        words -= block;
        for (std::uint32_t i = 0; i < block; ++i, bytes += 2) {
            sum1 += static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8;
            sum2 += sum1;
        }
        sum1 = Fold(sum1);
        sum2 = Fold(sum2);
    }
    sum1 = Fold(sum1);
    sum2 = Fold(sum2);
    return sum2 << 16 | sum1;
}

namespace {

ResultCode DeviceErrorResult(std::int32_t code, std::uint32_t* sequence) {
    switch (code) {
        case BLERR_I2C_MESSAGE:
            *sequence = 1;
            return ZRERR_I2C_MESSAGE;
        case BLERR_UNSUPPORTED_FLASH: return ZRERR_UNSUPPORTED_FLASH;
        case BLERR_CHECKSUM: return ZRERR_DEVICE_REJECTED;
        default: return ZRERR_SEND_I2C_ERROR;
    }
}

void FillCommandHeader(MailboxContext* context, std::uint32_t commandLength) {
    std::uint8_t* command = context->command;
    command[1] = static_cast<std::uint8_t>(context->sequence);
    command[2] = static_cast<std::uint8_t>(commandLength);
    command[3] = static_cast<std::uint8_t>(commandLength >> 8);
    std::memset(command + 4, 0, 4);
    const std::uint32_t checksum = Fletcher32(command, commandLength);
    for (int i = 0; i < 4; ++i) command[4 + i] = static_cast<std::uint8_t>(checksum >> (8 * i));
}

// A good reply's code bits are the device's own; only the flags decide.
// After an error, the code bits are the error.
std::uint8_t DecidingStatusBits(std::uint8_t status) {
    return status & kMailboxErrorFlag ? 0xFF : kMailboxDoneFlag | kMailboxErrorFlag;
}

// Of a reply, the flags of byte 0 and the reply parameters from byte 8
// decide; bytes 1 to 7 are the device's own.
constexpr auto kReplyDecidingBits = [] {
    std::array<std::uint8_t, kMailboxReplyBytes> bits{};
    bits[0] = kMailboxDoneFlag | kMailboxErrorFlag;
    for (std::uint32_t i = kMailboxHeaderBytes; i < kMailboxReplyBytes; ++i) bits[i] = 0xFF;
    return bits;
}();

// How many reads must show a done flag before the command counts as done.
enum class DoneReads { kTwo, kThree };

ResultCode AwaitReply(MailboxContext* context, std::uint32_t replyLength, void* replyPayload,
                      std::uint32_t replyPayloadLength, DoneReads doneReads) {
    // The bootloader marks the command done in byte 0 of register 0. A device
    // that never does is given up on, so that a dead board cannot hang the run.
    // Neither that byte nor the reply carries a checksum, so a done flag counts
    // only when the next read shows the same status: the reply read after a
    // good one, the word read again after an error; with kThree, a good one
    // also in the word read after the reply.
    const std::int32_t start = platform::ProcessClockMs();
    std::uint8_t status = 0;
    for (int disagreements = 0;;) {
        std::uint32_t first = 0;
        if (ReadRegisters(kRegMailbox, &first, 1) < 0) return ZRERR_I2C_ERROR;
        std::memcpy(context->reply, &first, 4);
        status = context->reply[0];
        if (status & kMailboxDoneFlag) {
            std::uint8_t again = 0;
            bool read = false;
            if (status & kMailboxErrorFlag) {
                std::uint32_t word = 0;
                read = ReadRegisters(kRegMailbox, &word, 1) >= 0;
                again = static_cast<std::uint8_t>(word);
            } else {
                read = ReadBlock(kRegMailbox, context->reply, replyLength) == ZR_OK;
                again = context->reply[0];
            }
            bool agree = read && ((again ^ status) & DecidingStatusBits(status)) == 0;
            if (agree && doneReads == DoneReads::kThree && !(status & kMailboxErrorFlag)) {
                std::uint32_t word = 0;
                read = ReadRegisters(kRegMailbox, &word, 1) >= 0;
                agree = read && ((word ^ status) & DecidingStatusBits(status)) == 0;
            }
            // The command counts as done once its flag was seen, whatever the bus does after.
            if (!read) {
                context->sequence += 1;
                return ZRERR_I2C_ERROR;
            }
            if (agree) break;
            if (++disagreements >= kConfirmReadAttempts) return ZRERR_INVALID_DATA;
        }
        if (static_cast<std::uint32_t>(platform::ProcessClockMs() - start) >= kMailboxCommandTimeoutMs)
            return ZRERR_DEVICE_TIMEOUT;
    }

    context->sequence += 1;
    if (status & kMailboxErrorFlag) {
        // Bits 0-5 hold the device's error as a 6-bit two's-complement number.
        std::int32_t code = status & kMailboxCodeMask;
        if (code & kMailboxCodeSignBit) code -= kMailboxCodeMask + 1;
        return DeviceErrorResult(code, &context->sequence);
    }
    if (replyPayloadLength != 0) return ReadBlock(replyLength, replyPayload, replyPayloadLength);
    return ZR_OK;
}

// Writes the payload at address and reads it back, until the mailbox holds
// it as sent or the attempts run out.
ResultCode PlaceCheckedPayload(std::uint32_t address, const void* payload, std::uint32_t payloadLength) {
    if (payload == nullptr) return ZRERR_NULL_POINTER;
    if (payloadLength % 4 != 0) return ZRERR_WRITE_SIZE_ALIGN;
    const auto* bytes = static_cast<const std::uint8_t*>(payload);
    for (int attempt = 0; attempt < kCheckedPayloadAttempts; ++attempt) {
        const ResultCode written = WriteBlock(address, payload, payloadLength);
        if (written != ZR_OK) return written;
        bool same = true;
        for (std::uint32_t offset = 0; offset < payloadLength && same; offset += kReadBlockPieceBytes) {
            const std::uint32_t piece = std::min(kReadBlockPieceBytes, payloadLength - offset);
            std::uint8_t back[kReadBlockPieceBytes];
            const ResultCode read = ReadBlock(address + offset, back, piece);
            if (read != ZR_OK) return read;
            same = std::memcmp(back, bytes + offset, piece) == 0;
        }
        if (same) return ZR_OK;
    }
    return ZRERR_WRITE_FAILED;
}

ResultCode Exchange(MailboxContext* context, std::uint32_t commandLength, std::uint32_t replyLength,
                    const void* payload, std::uint32_t payloadLength, void* replyPayload,
                    std::uint32_t replyPayloadLength, DoneReads doneReads) {
    FillCommandHeader(context, commandLength);
    const ResultCode written = WriteMessage(context->command, commandLength, payload, payloadLength);
    if (written != ZR_OK) return written;
    return AwaitReply(context, replyLength, replyPayload, replyPayloadLength, doneReads);
}

}  // namespace

ResultCode MailboxTransaction(MailboxContext* context, std::uint32_t commandLength, std::uint32_t replyLength,
                              const void* payload, std::uint32_t payloadLength, void* replyPayload,
                              std::uint32_t replyPayloadLength) {
    return Exchange(context, commandLength, replyLength, payload, payloadLength, replyPayload, replyPayloadLength,
                    DoneReads::kTwo);
}

ResultCode DoneThriceTransaction(MailboxContext* context, std::uint32_t commandLength, std::uint32_t replyLength) {
    return Exchange(context, commandLength, replyLength, nullptr, 0, nullptr, 0, DoneReads::kThree);
}

ResultCode CheckedPayloadTransaction(MailboxContext* context, std::uint32_t commandLength,
                                     std::uint32_t replyLength, const void* payload, std::uint32_t payloadLength) {
    FillCommandHeader(context, commandLength);
    const ResultCode placed = PlaceCheckedPayload(commandLength, payload, payloadLength);
    if (placed != ZR_OK) return placed;
    const ResultCode written = WriteMessage(context->command, commandLength, nullptr, 0);
    if (written != ZR_OK) return written;
    return AwaitReply(context, replyLength, nullptr, 0, DoneReads::kTwo);
}

ResultCode ConfirmReply(MailboxContext* context, std::uint32_t replyLength) {
    return ConfirmBlock(kRegMailbox, context->reply, replyLength,
                        std::span(kReplyDecidingBits).first(replyLength));
}

ResultCode ConfirmReplyPayload(std::uint32_t replyLength, void* replyPayload, std::uint32_t replyPayloadLength) {
    if (replyPayloadLength == 0) return ZR_OK;
    return ConfirmBlock(replyLength, replyPayload, replyPayloadLength);
}

ResultCode WaitMailboxIdle() {
    for (int poll = 0; poll < kMailboxIdlePollLimit; ++poll) {
        std::uint32_t word = 0;
        if (ReadRegisters(kRegMailbox, &word, 1) >= 0 && word == kMailboxIdle) return ZR_OK;
        DelayMicroseconds(kPollPauseUs);
    }
    return ZRERR_DEVICE_TIMEOUT;
}

}  // namespace tervane
