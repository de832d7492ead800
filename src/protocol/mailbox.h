// SPDX-License-Identifier: Apache-2.0
#pragma once
// The checksummed mailbox through which the running bootloader takes one
// command at a time at DSP address 0 and leaves its reply in place.

#include <cstdint>

#include "console/result_codes.h"
#include "protocol/dsp_registers.h"

namespace tervane {

struct MailboxContext {
    std::uint8_t command[kMailboxCommandBytes];
    std::uint8_t reply[kMailboxReplyBytes];
    std::uint32_t sequence;
};

// The context lives in a block of this size, at its first 4-byte aligned address.
constexpr std::uint32_t kMailboxContextBlockBytes = 76;
MailboxContext* MailboxContextIn(void* block);

std::uint32_t Fletcher32(const void* data, std::uint32_t length);

// One command/reply exchange. The command area holds the code in byte 0 and
// the parameters from byte 8; this fills bytes 1 to 7 and sends it.
ResultCode MailboxTransaction(MailboxContext* context, std::uint32_t commandLength, std::uint32_t replyLength,
                              const void* payload, std::uint32_t payloadLength, void* replyPayload,
                              std::uint32_t replyPayloadLength);

// The same exchange, without payloads, for a command whose completion
// nothing after it shows (an erase leaves no reply word to check and no CRC
// over what it did): its done flag counts only when a third read shows it
// too, so that the flag set wrongly in a poll and in the reply read after it
// cannot move the run on while the device still works.
ResultCode DoneThriceTransaction(MailboxContext* context, std::uint32_t commandLength, std::uint32_t replyLength);

// The same exchange for a command whose payload no checksum or CRC guards,
// so that the device would act on it as it arrived: the payload is read back
// from the mailbox, and written again when it differs, before the command's
// first word releases it. -102 when it never reads back as sent; then the
// command was not given.
ResultCode CheckedPayloadTransaction(MailboxContext* context, std::uint32_t commandLength,
                                     std::uint32_t replyLength, const void* payload, std::uint32_t payloadLength);
constexpr int kCheckedPayloadAttempts = 3;

// Reply words and reply payloads carry no checksum. For a value that decides,
// these read the last transaction's reply (or its payload) again until two
// reads in a row agree; ZRERR_INVALID_DATA when they never do.
ResultCode ConfirmReply(MailboxContext* context, std::uint32_t replyLength);
ResultCode ConfirmReplyPayload(std::uint32_t replyLength, void* replyPayload, std::uint32_t replyPayloadLength);

ResultCode WaitMailboxIdle();

// How long one command may take before the completion poll gives up.
constexpr std::int32_t kMailboxCommandTimeoutMs = 60000;

}  // namespace tervane
