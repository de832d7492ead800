// SPDX-License-Identifier: Apache-2.0
#include "campaign/read_faults.h"

#include <algorithm>

#include "bridge/register_bus.h"
#include "image/sfs_image.h"
#include "protocol/dsp_registers.h"

namespace tervane::testing {
namespace {

// Turns the reads of one update into the faults to try on it. FlipsOf picks single bits by the
// kind of each read, with the header bits taken from kHeaderFields, and adds one mixed bit from
// FlipBit. BurstsOf makes ready fault plans that span several reads, and calls FlipsOf read by
// read for the bits to flip twice. A fault names its read by ReadInfo::number; the place in the
// list serves only to see which reads are neighbours. Nothing is kept between calls, so the same
// list gives the same faults in the same order.
struct Field {
    const char* name;
    std::uint32_t offset;  // in the partition header
    std::vector<std::uint32_t> bits;
};

// The fields of a partition header the tool decides on, with the bits whose
// flip turns them into another answer: "SFSE" into "RFSE"; a storage range
// into none (28 ^ 16 = 12 pages) or another; a magic number into another;
// and the old firmware's size and magic number into those of the images the
// checks must refuse (28 ^ 2 = 30 pages, bit 16 of the magic number).
const Field kHeaderFields[] = {
    {"partition tag", 0, {0, 30}},
    {"sizePages", kHeaderSizePages, {0, 1, 4, 15}},
    {"storageBoundaryPage", kHeaderStorageBoundaryPage, {0, 3, 15}},
    {"magicNumber", kHeaderMagicNumber, {0, 16, 31}},
};

// A poll of a wait: one of many reads alike, until the wait ends.
bool WaitPoll(const ReadInfo& read) {
    // A done poll does not count, so it breaks the run of polls that BurstsOf looks for around a
    // read.
    return read.kind == ReadKind::kIdlePoll || read.kind == ReadKind::kBusyPoll || read.kind == ReadKind::kBootSignal;
}

bool MailboxRead(const ReadInfo& read) {
    // Written as a list of exceptions: a kind added to ReadKind counts as a mailbox read, and gets
    // a command in its text, until it is named here.
    return read.kind != ReadKind::kBootStatus && read.kind != ReadKind::kBootSignal &&
           read.kind != ReadKind::kVersionStatus && read.kind != ReadKind::kVersionWord &&
           read.kind != ReadKind::kOther;
}

std::string CommandName(std::uint8_t command) {
    switch (command) {
        case CMD_GET_FLASH_INFO: return "CMD_GET_FLASH_INFO";
        case CMD_GET_FLASH_STATUS: return "CMD_GET_FLASH_STATUS";
        case CMD_ERASE_PAGE: return "CMD_ERASE_PAGE";
        case CMD_READ_PARTITION: return "CMD_READ_PARTITION";
        case CMD_WRITE_PAGE: return "CMD_WRITE_PAGE";
        case CMD_BEGIN_UPDATE: return "CMD_BEGIN_UPDATE";
        case CMD_VERIFY_AND_COMMIT: return "CMD_VERIFY_AND_COMMIT";
        default: return "command " + std::to_string(command);
    }
}

// "done poll of CMD_ERASE_PAGE"
std::string KindOf(const ReadInfo& read) {
    return std::string(ReadKindName(read.kind)) + (MailboxRead(read) ? " of " + CommandName(read.command) : "");
}

// " of read N (kind, command C, address A)"
std::string Where(const ReadInfo& read) {
    const bool mailbox = MailboxRead(read);
    return " of read " + std::to_string(read.number) + " (" + ReadKindName(read.kind) +
           (mailbox ? ", command " + std::to_string(read.command) : "") + ", address " +
           std::to_string(read.address) + ")";
}

}  // namespace

std::uint32_t FlipBit(std::uint64_t transfer) {
    std::uint64_t x = transfer * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<std::uint32_t>(x % (8 * kWriteBlockPieceBytes));
}

std::vector<ReadFlip> FlipsOf(const std::vector<ReadInfo>& reads) {
    std::vector<ReadFlip> flips;
    for (const ReadInfo& read : reads) {
        const std::string where = Where(read);
        std::vector<std::uint32_t> bits;
        const auto add = [&](std::uint32_t bit, const std::string& what, bool poll = false) {
            // Keeps each bit once per read, under the first name it was given, and drops bits past
            // the end of a short read. A one-byte boot status already has bits 0 to 7 as status
            // letters, so the "other" flip, a number modulo 8, adds nothing to it.
            if (bit >= 8 * read.bytes || std::find(bits.begin(), bits.end(), bit) != bits.end()) return;
            bits.push_back(bit);
            flips.push_back({read.number, bit, "bit " + std::to_string(bit) + " (" + what + ")" + where, poll});
        };
        switch (read.kind) {
            case ReadKind::kBootStatus:
                for (std::uint32_t bit = 0; bit < 8; ++bit) add(bit, "status letter");
                break;
            case ReadKind::kIdlePoll:
                add(7, "done flag", true);
                add(0, "idle word", true);
                break;
            case ReadKind::kBusyPoll: add(7, "done flag set too early", true); break;
            case ReadKind::kDonePoll:
                add(6, "error flag");
                add(7, "done flag");
                break;
            case ReadKind::kReply:
                if (read.address == kRegMailbox) {
                    add(6, "error flag");
                    add(7, "done flag");
                }
                // The whole reply word must lie in this read. Testing the address first keeps the
                // subtraction below from going under zero. For a read that starts 4 bytes before
                // kReplyWord, at is 32 and the flips hit bits 32, 33 and 63.
                if (read.address <= kReplyWord && read.address + read.bytes >= kReplyWord + 4) {
                    const std::uint32_t at = 8 * (kReplyWord - read.address);
                    for (std::uint32_t bit : {0u, 1u, 31u}) add(at + bit, "reply word");
                }
                break;
            case ReadKind::kReplyPayload:
                for (const Field& field : kHeaderFields) {
                    // Only the field's first byte has to lie in this piece of the payload; add
                    // drops the bits beyond its end. A field at offset 16 in a piece with
                    // payloadOffset 8 starts at bit 64, so its bit 3 is bit 67 of the read.
                    if (field.offset < read.payloadOffset || field.offset >= read.payloadOffset + read.bytes) continue;
                    for (std::uint32_t bit : field.bits) add(8 * (field.offset - read.payloadOffset) + bit, field.name);
                }
                break;
            case ReadKind::kBootSignal:
                add(0, "boot signal", true);
                add(31, "boot signal", true);
                break;
            case ReadKind::kVersionStatus:
                add(31, "version ready bit");
                add(2, "version reply length");
                break;
            case ReadKind::kVersionWord:
                add(0, "version word");
                add(31, "version word");
                break;
            default: break;
        }
        // A busy poll gets no flip but its done flag. The size check also keeps the modulo from
        // dividing by zero.
        if (read.kind != ReadKind::kBusyPoll && read.bytes > 0) add(FlipBit(read.number) % (8 * read.bytes), "other");
    }
    return flips;
}

const char* BurstModelName(BurstModel model) {
    switch (model) {
        case BurstModel::kStuckLow: return "stuck_low";
        case BurstModel::kStuckHigh: return "stuck_high";
        case BurstModel::kStale: return "stale";
        case BurstModel::kFlipTwice: return "flip_twice";
    }
    return "?";
}

std::vector<Burst> BurstsOf(const std::vector<ReadInfo>& reads) {
    std::vector<Burst> bursts;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const ReadInfo& read = reads[i];
        // A window that reaches the read that ends the wait, or the first
        // poll after what came before it, is where a burst can decide.
        bool midWait = WaitPoll(read) && i > 0 && WaitPoll(reads[i - 1]);
        // Looks kMaxStuckReads ahead, one read past the widest burst, and so gives one answer for
        // every burst from this read, narrow ones too. With a maximum of 4, a burst at index 10
        // covers 10 to 13, and index 14 must be a poll as well. The end of the list does not clear
        // the flag.
        for (std::size_t j = i + 1; midWait && j <= i + sim::kMaxStuckReads && j < reads.size(); ++j)
            midWait = WaitPoll(reads[j]);
        const auto add = [&](BurstModel model, sim::FaultPlan faults, std::string what) {
            bursts.push_back({model, std::move(faults), std::move(what) + Where(read), read.number, KindOf(read), midWait});
        };
        for (std::uint8_t level : {0x00, 0xFF}) {
            for (std::uint32_t width = sim::kMinStuckReads; width <= sim::kMaxStuckReads; ++width) {
                sim::FaultPlan faults;
                faults.stuckReads[read.number] = {width, level};
                add(level == 0 ? BurstModel::kStuckLow : BurstModel::kStuckHigh, std::move(faults),
                    std::to_string(width) + " reads stuck at " + (level == 0 ? "0x00" : "0xFF") + " from the start");
            }
        }
        sim::FaultPlan stale;
        stale.staleReads.insert(read.number);
        add(BurstModel::kStale, std::move(stale), "the previous read's bytes instead");
        for (const ReadFlip& flip : FlipsOf({read})) {
            sim::FaultPlan faults;
            faults.flipReadsTwice[flip.read] = flip.bit;
            // Built without add, since flip.what already ends in Where(read). The cut at the first
            // ')' turns "bit 7 (done flag) of read 12 (...)" into "bit 7 (done flag)", so a flip's
            // name must hold no ')' of its own.
            bursts.push_back({BurstModel::kFlipTwice, std::move(faults), "twice: " + flip.what, read.number,
                              KindOf(read) + ", " + flip.what.substr(0, flip.what.find(')') + 1), midWait});
        }
    }
    return bursts;
}

}  // namespace tervane::testing
