// SPDX-License-Identifier: Apache-2.0
#pragma once
// The I2C transfers and reset-line changes of one run, as the bridge passed
// them between the tool and the board, and what they meant: which mailbox
// commands the host gave, and what each read carried. Read from the host's
// side of the wire, without the tool's protocol code, so that the campaign
// can aim its read faults at the bits that decide.

#include <cstdint>
#include <memory>
#include <vector>

namespace tervane::testing {

struct BusTransfer {
    enum class Kind { kWrite, kRead, kResetLow, kResetHigh };
    Kind kind = Kind::kWrite;
    bool done = false;  // the bridge call succeeded
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;  // written, or read as the host received it
};
using BusTranscript = std::vector<BusTransfer>;

// Adds one bridge control call to the transcript (calls that are no I2C
// transfer or reset-line change add nothing).
void RecordControl(BusTranscript* transcript, std::uint32_t code, const void* in, std::uint32_t inSize,
                   const void* out, bool done);

enum class ReadKind {
    kBootStatus,     // register 0 from the reset to the 'D': 'C' and the download status letters
    kIdlePoll,       // register 0 in the bootloader with no command outstanding
    kBusyPoll,       // register 0 after a command, still holding the command
    kDonePoll,       // register 0 after a command, showing the done flag
    kReply,          // the reply block from address 0 up to the reply length
    kReplyPayload,   // from the reply length on: a partition's header bytes
    kReadBack,       // a command's words read back before its first word goes
    kBootSignal,     // register 4 after the second reset
    kVersionStatus,  // register 0 after the second reset
    kVersionWord,    // registers 8 to 20 after the second reset
    kOther,
};
const char* ReadKindName(ReadKind kind);

struct ReadInfo {
    std::uint64_t number = 0;  // among read transfers, from 1
    ReadKind kind = ReadKind::kOther;
    std::uint32_t address = 0;
    std::uint32_t bytes = 0;
    std::uint8_t command = 0;         // the mailbox command outstanding or last answered
    std::uint32_t payloadOffset = 0;  // kReplyPayload: where the read starts in the payload
};

std::vector<ReadInfo> ReadsOf(const BusTranscript& transcript);

// The same naming, one transfer at a time as a run makes them, for a bridge
// that acts on each read as it passes.
class ReadNamer {
public:
    ReadNamer();
    ~ReadNamer();
    ReadNamer(const ReadNamer&) = delete;
    ReadNamer& operator=(const ReadNamer&) = delete;
    // What the transfer carried when it is a read; kOther for any other transfer.
    ReadInfo Take(const BusTransfer& transfer);

    class Walk;  // the walk through the board's phases that both namings share

private:
    std::unique_ptr<Walk> walk_;
    std::vector<ReadInfo> reads_;
};
// The codes of the mailbox commands the host gave, in order.
std::vector<std::uint8_t> CommandsGiven(const BusTranscript& transcript);

}  // namespace tervane::testing
