// SPDX-License-Identifier: Apache-2.0
#include "support/bus_transcript.h"

#include "bridge/bridge_device.h"
#include "platform/bridge_connection.h"
#include "protocol/dsp_registers.h"

namespace tervane::testing {
namespace {

// Turns raw bridge calls into bus transfers, and transfers into named reads and command codes.
// RecordControl decodes one call's buffers and appends a transfer; Walk follows the transfers
// through the phases and decides what each one means from those before it. ReadsOf and
// CommandsGiven run a fresh Walk over a whole transcript, while ReadNamer keeps one alive between
// calls. Transfers must therefore arrive in bus order, starting before the first reset.
constexpr std::uint32_t kAddressBytes = 2;

// Little-endian: bytes 12 34 give 0x3412. Data shorter than four bytes leaves the upper bytes
// zero, and bytes after the fourth are ignored.
std::uint32_t WordAt(const std::vector<std::uint8_t>& data) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4 && i < data.size(); ++i) word |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    return word;
}

// A walk only moves forward through these, and stays in kFirmware once there.
enum class Phase { kBeforeReset, kBootCode, kBootloader, kFirmware };

}  // namespace

// Each branch compares inSize with the expected buffer size before it looks into the buffer, so a
// call of another shape is never indexed.
void RecordControl(BusTranscript* transcript, std::uint32_t code, const void* in, std::uint32_t inSize,
                   const void* out, bool done) {
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    BusTransfer transfer;
    transfer.done = done;
    if (code == platform::kIoctlGpioWrite && inSize == platform::kGpioBufferSize && bytes[0] == kGpioResetCommand &&
        bytes[1] == kGpioResetLine) {
        transfer.kind = (bytes[2] & kGpioResetLine) != 0 ? BusTransfer::Kind::kResetHigh
                                                          : BusTransfer::Kind::kResetLow;
    } else if (code == platform::kIoctlI2cWrite && inSize == platform::kI2cWriteBufferSize) {
        // The count includes the two address bytes, so 6 means four bytes of data. A count below 2
        // would put the start of the data past its end.
        const std::uint32_t n = bytes[1];
        if (n < kAddressBytes || n > platform::kI2cMaxWriteBytes) return;
        const std::uint8_t* sent = bytes + platform::kI2cWriteDataOffset;
        transfer.kind = BusTransfer::Kind::kWrite;
        // The register address goes high byte first, unlike the little-endian words stored in the
        // registers.
        transfer.address = static_cast<std::uint32_t>(sent[0]) << 8 | sent[1];
        transfer.data.assign(sent + kAddressBytes, sent + n);
    } else if (code == platform::kIoctlI2cRead && inSize == platform::kI2cReadBufferSize && out != nullptr) {
        const std::uint32_t r = bytes[platform::kI2cReadCountOffset];
        if (bytes[1] != kAddressBytes || r > platform::kI2cMaxReadBytes) return;
        transfer.kind = BusTransfer::Kind::kRead;
        transfer.address = static_cast<std::uint32_t>(bytes[platform::kI2cReadAddressOffset]) << 8 |
                           bytes[platform::kI2cReadAddressOffset + 1];
        const auto* received = static_cast<const std::uint8_t*>(out) + platform::kI2cReadDataOffset;
        // A failed read keeps its length as zeros, so ReadInfo still reports how many bytes were
        // asked for without using the output buffer.
        if (done) transfer.data.assign(received, received + r);
        else transfer.data.assign(r, 0);
    } else {
        return;
    }
    transcript->push_back(std::move(transfer));
}

const char* ReadKindName(ReadKind kind) {
    switch (kind) {
        case ReadKind::kBootStatus: return "boot status";
        case ReadKind::kIdlePoll: return "idle poll";
        case ReadKind::kBusyPoll: return "busy poll";
        case ReadKind::kDonePoll: return "done poll";
        case ReadKind::kReply: return "reply";
        case ReadKind::kReplyPayload: return "partition header";
        case ReadKind::kReadBack: return "read-back";
        case ReadKind::kBootSignal: return "boot signal";
        case ReadKind::kVersionStatus: return "version status";
        case ReadKind::kVersionWord: return "version word";
        default: return "other";
    }
}

// Walks the transcript as the board's phases go: reset, download, mailbox,
// reset, firmware.
class ReadNamer::Walk {
public:
    // Either output may be null. Without reads, Read is not called and replyLength_ is not
    // learned, which does no harm to the commands because Write does not depend on it.
    void Take(const BusTransfer& t, std::vector<ReadInfo>* reads, std::vector<std::uint8_t>* commands) {
        switch (t.kind) {
            case BusTransfer::Kind::kResetLow:
                // The first successful pull to low starts the boot code, and a later one starts
                // the firmware. A failed call leaves the phase alone.
                if (t.done) phase_ = phase_ == Phase::kBeforeReset ? Phase::kBootCode : Phase::kFirmware;
                return;
            case BusTransfer::Kind::kResetHigh: return;
            case BusTransfer::Kind::kWrite: Write(t, commands); return;
            case BusTransfer::Kind::kRead:
                if (reads != nullptr) reads->push_back(Read(t, static_cast<std::uint64_t>(reads->size()) + 1));
                return;
        }
    }

private:
    void Write(const BusTransfer& t, std::vector<std::uint8_t>* commands) {
        // This write hands over to the bootloader and is no mailbox command, so it returns before
        // anything is recorded as one.
        if (phase_ == Phase::kBootCode && t.address == kRegMailbox && WordAt(t.data) == kStatusDone) {
            phase_ = Phase::kBootloader;
            return;
        }
        if (phase_ != Phase::kBootloader) return;
        // The rest of a command goes out before its first word, because the write to the mailbox
        // register is what gives the command. Reads until then are read-backs.
        if (t.address != kRegMailbox) {
            composing_ = true;
            return;
        }
        if (t.data.empty()) return;
        composing_ = false;
        outstanding_ = true;
        command_ = t.data[0] & kMailboxCodeMask;
        // Forgets the previous reply, so that the next reads of the first word count as polls
        // again.
        replyLength_ = 0;
        if (commands != nullptr) commands->push_back(command_);
    }

    ReadInfo Read(const BusTransfer& t, std::uint64_t number) {
        ReadInfo info;
        info.number = number;
        info.address = t.address;
        info.bytes = static_cast<std::uint32_t>(t.data.size());
        info.command = command_;
        // Polls are four-byte reads of the mailbox register; a read of another size there is not
        // taken for one.
        const bool word0 = t.address == kRegMailbox && t.data.size() == 4;
        switch (phase_) {
            case Phase::kBootCode:
                if (word0) info.kind = ReadKind::kBootStatus;
                return info;
            case Phase::kFirmware:
                if (t.data.size() != 4) return info;
                if (t.address == kRegBootSignal) info.kind = ReadKind::kBootSignal;
                else if (t.address == kRegMailbox) info.kind = ReadKind::kVersionStatus;
                else if (t.address >= kRegVersionWords[0] && t.address <= kRegVersionWords[3])
                    info.kind = ReadKind::kVersionWord;
                return info;
            case Phase::kBootloader: break;
            default: return info;
        }
        // Tested first because replyLength_ may still hold the previous command's value while the
        // next command is being written.
        if (composing_) {
            info.kind = ReadKind::kReadBack;
        } else if (word0 && !outstanding_) {
            info.kind = ReadKind::kIdlePoll;
        } else if (word0 && outstanding_ && replyLength_ == 0) {
            // A failed read was recorded as zeros, so it has no done flag and counts as a busy
            // poll.
            const bool doneFlag = (t.data[0] & kMailboxDoneFlag) != 0;
            info.kind = doneFlag ? ReadKind::kDonePoll : ReadKind::kBusyPoll;
            // The board puts the reply's length into bytes 2 and 3 of its header.
            if (doneFlag) replyLength_ = static_cast<std::uint32_t>(t.data[2]) | t.data[3] << 8;
        } else if (replyLength_ != 0 && t.address >= replyLength_) {
            // With a reply length of 12, a read at 12 has payload offset 0 and one at 44 has
            // offset 32. A read that starts below 12 stays a reply even if it runs past it.
            info.kind = ReadKind::kReplyPayload;
            info.payloadOffset = t.address - replyLength_;
        } else if (replyLength_ != 0) {
            info.kind = ReadKind::kReply;
        }
        return info;
    }

    Phase phase_ = Phase::kBeforeReset;
    bool composing_ = false;    // command words are going out, the first word not yet
    bool outstanding_ = false;  // a command has been given since the bootloader started
    std::uint8_t command_ = 0;
    std::uint32_t replyLength_ = 0;  // 0 until the done flag of the outstanding command is seen
};

ReadNamer::ReadNamer() : walk_(std::make_unique<Walk>()) {}
// Defined here because destroying the unique_ptr needs the complete Walk, which the header only
// declares.
ReadNamer::~ReadNamer() = default;

ReadInfo ReadNamer::Take(const BusTransfer& transfer) {
    // Only a read makes reads_ grow, so the size tells whether this transfer was one. The earlier
    // reads are kept because their count gives the next number.
    const std::size_t before = reads_.size();
    walk_->Take(transfer, &reads_, nullptr);
    return reads_.size() > before ? reads_.back() : ReadInfo{};
}

std::vector<ReadInfo> ReadsOf(const BusTranscript& transcript) {
    std::vector<ReadInfo> reads;
    ReadNamer::Walk walk;
    for (const BusTransfer& t : transcript) walk.Take(t, &reads, nullptr);
    return reads;
}

std::vector<std::uint8_t> CommandsGiven(const BusTranscript& transcript) {
    std::vector<std::uint8_t> commands;
    ReadNamer::Walk walk;
    for (const BusTransfer& t : transcript) walk.Take(t, nullptr, &commands);
    return commands;
}

}  // namespace tervane::testing
