// SPDX-License-Identifier: Apache-2.0
// The downloaded bootloader: the checksummed mailbox at DSP address 0 and the
// commands of the partition update, carried out on the flash with the time
// each operation takes.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "byte_order.h"
#include "crc32.h"
#include "device_timing.h"
#include "firmware_check.h"
#include "image/sfs_image.h"
#include "protocol/dsp_registers.h"
#include "protocol/mailbox.h"
#include "sim_board.h"

namespace tervane::sim {
namespace {

// The bootloader reports every parameter it refuses as a length error.
constexpr std::int32_t kBadParameter = BLERR_LENGTH;
constexpr std::uint32_t kFlashStatusIdle = 0;
constexpr std::uint32_t kFlashManufacturer = 0x5A;
constexpr std::uint32_t kFlashNameBytes = 16;
constexpr std::uint32_t kMailboxChecksumOffset = 4;
// The payload of CMD_BEGIN_UPDATE holds two pieces of this size, the header for page 0 and then
// the one for page 1.
constexpr std::uint32_t kHeaderPageBytes = kHeaderWords * 4;

// Accepts whole words up to one flash page: 4 and 4096 pass, 0, 6 and 4100 do not.
bool ValidPayloadLength(std::uint32_t n) { return n > 0 && n % 4 == 0 && n <= kFlashPageBytes; }

std::vector<std::uint8_t> Word(std::uint32_t value) {
    std::vector<std::uint8_t> bytes(4);
    PutU32(bytes.data(), value);
    return bytes;
}

}  // namespace

// Checks the command in RAM, lets Execute plan the flash work, and posts the reply for the time
// that work ends. busy_ stays set until the reply is written, so the next command finds the flash
// operations of this one done.
void SimBoard::OnCommand(std::uint64_t now) {
    if (busy_) return;
    const std::uint8_t* ram = ram_.data();
    const std::uint8_t first = ram[0];
    if ((first & kMailboxDoneFlag) != 0) return;  // the idle word or a reply, not a command
    const std::uint8_t sequence = ram[1];
    const std::uint32_t length = GetU16(ram + 2);
    const std::uint8_t code = first & kMailboxCodeMask;

    std::int32_t error = 0;
    // The length must be checked before the copy below, which would otherwise run past the local
    // buffer.
    if (length < kMailboxHeaderBytes || length > kMailboxCommandBytes || length % 4 != 0) {
        error = kBadParameter;
    } else {
        std::uint8_t command[kMailboxCommandBytes];
        // The checksum is computed with its own field as zero; working on a copy leaves the host's
        // command in RAM as it was.
        std::memcpy(command, ram, length);
        std::memset(command + kMailboxChecksumOffset, 0, 4);
        const FaultPlan& faults = options_.faults;
        // The checksum comes first because a damaged command's sequence and code mean nothing. A
        // refusal other than a sequence error still uses up a number: the expected value goes from
        // 7 to 8, and from 255 to 0.
        if (Fletcher32(command, length) != GetU32(ram + kMailboxChecksumOffset)) error = BLERR_CHECKSUM;
        else if (sequence != expectedSequence_) error = BLERR_I2C_MESSAGE;
        else if ((first & kMailboxErrorFlag) != 0 || CommandLength(code) == 0) error = BLERR_INVALID_COMMAND;
        else if (length != CommandLength(code)) error = kBadParameter;
        else if (auto injected = faults.commandErrors.find(code); injected != faults.commandErrors.end())
            error = injected->second;
    }
    // After a sequence error the bootloader starts counting again from 1.
    expectedSequence_ = error == BLERR_I2C_MESSAGE ? 1 : static_cast<std::uint8_t>(expectedSequence_ + 1);
    busy_ = true;
    answerAfterPoll_ = true;
    // A hang leaves busy_ set with no reply scheduled, so later commands are ignored too. Commands
    // refused above still get their error reply.
    if (error == 0 && options_.faults.hangCommands.count(code) != 0) return;
    std::uint64_t t = now + Latency(kCommandDecodeNs);
    // Execute moves t forward by the time the command takes, and the reply is posted at the
    // resulting time.
    Reply reply = error != 0 ? Reply{error} : Execute(code, &t);
    PostReply(t, code, sequence, std::move(reply));
}

SimBoard::Reply SimBoard::Execute(std::uint8_t code, std::uint64_t* t) {
    switch (code) {
        case CMD_GET_FLASH_INFO: {
            const std::uint32_t total = flash_->Size();
            // Finds the smallest power of two that holds the flash: 1 MiB gives 20, and the word
            // becomes 0x5A4014.
            std::uint32_t capacityCode = 0;
            while ((1u << capacityCode) < total) ++capacityCode;
            Reply reply{0, kGetFlashInfoReplyLength, Word(kFlashManufacturer << 16 | 0x4000 | capacityCode)};
            // One byte longer than the field, so the terminator has room and unused bytes are
            // zero. 1 MiB gives "SIM25F1M", 512 KiB gives "SIM25F512K".
            char name[kFlashNameBytes + 1] = {};
            if (total % (1u << 20) == 0) std::snprintf(name, sizeof name, "SIM25F%uM", total >> 20);
            else std::snprintf(name, sizeof name, "SIM25F%uK", total >> 10);
            reply.words.insert(reply.words.end(), name, name + kFlashNameBytes);
            return reply;
        }
        // The status can be constant, since a command's reply waits until its flash work is over.
        case CMD_GET_FLASH_STATUS: return Reply{0, kGetFlashStatusReplyLength, Word(kFlashStatusIdle)};
        case CMD_ERASE_PAGE: return ErasePage(t);
        case CMD_READ_PARTITION: return ReadPartition(t);
        case CMD_WRITE_PAGE: return WritePage(t);
        case CMD_BEGIN_UPDATE: return BeginUpdate(t);
        // Takes whatever code is not listed above. That works because OnCommand refuses codes
        // without a CommandLength; a new command needs its own case here.
        default: return VerifyAndCommit(t);
    }
}

// Works on the active partition and needs no open update. Unlike WritePage it also accepts the
// header pages 0 and 1.
SimBoard::Reply SimBoard::ErasePage(std::uint64_t* t) {
    const std::uint32_t page = GetU16(ram_.data() + kMailboxParam0);
    if (GetU16(ram_.data() + kMailboxParam1) != 0 || page >= PartitionPages()) return Reply{kBadParameter};
    // The command names no partition: after a commit the active one is the one just written.
    const int active = sim::ActivePartition(flash_->Bytes(), options_.partitionBytes);
    *t = ScheduleErase(*t, PageOffset(active, page));
    return Reply{0, kShortReplyLength, Word(0)};
}

SimBoard::Reply SimBoard::ReadPartition(std::uint64_t* t) {
    const std::uint32_t partition = GetU16(ram_.data() + kMailboxParam0);
    const std::uint32_t n = GetU16(ram_.data() + kMailboxParam1);
    if (partition >= kPartitionCount || !ValidPayloadLength(n)) return Reply{kBadParameter};
    *t += Latency(n * kFlashReadNsPerByte);
    const std::uint8_t* start = flash_->Bytes().data() + PageOffset(static_cast<int>(partition), 0);
    // Reads from the start of the partition only. The bytes are copied now and reach RAM with the
    // reply.
    return Reply{0, kShortReplyLength, Word(0), std::vector<std::uint8_t>(start, start + n)};
}

// Rewrites one page of the partition chosen by BeginUpdate. The page is erased before it is
// programmed, so a page may be sent twice, and a short payload leaves the rest of it at 0xFF.
SimBoard::Reply SimBoard::WritePage(std::uint64_t* t) {
    if (!updateOpen_) return Reply{BLERR_NOTHING_TO_DO};
    const std::uint32_t page = GetU16(ram_.data() + kMailboxParam0);
    const std::uint32_t n = GetU16(ram_.data() + kMailboxParam1);
    // Pages 0 and 1 hold the headers, which only the commit writes.
    if (page < 2 || page >= PartitionPages() || !ValidPayloadLength(n)) return Reply{kBadParameter};
    const std::uint32_t offset = PageOffset(target_, page);
    *t = ScheduleErase(*t, offset);
    *t = ScheduleProgram(*t, offset, std::span<const std::uint8_t>(ram_).subspan(kWritePageLength, n));
    return Reply{0, kShortReplyLength, Word(0)};
}

// Opens an update of the inactive partition. The range is only checked, not kept: with 128 pages
// in a partition it may be at most 126 pages, 516096 bytes, because two hold headers. A refusal
// comes before target_ or newHeader_ changes, so an update already open stays as it was.
SimBoard::Reply SimBoard::BeginUpdate(std::uint64_t* t) {
    const std::uint32_t rangeBytes = GetU32(ram_.data() + kMailboxParam0);
    const std::uint32_t payloadBytes = GetU32(ram_.data() + kMailboxParam2);
    if (payloadBytes != kBeginUpdatePayloadBytes || rangeBytes == 0 || rangeBytes % kFlashPageBytes != 0 ||
        rangeBytes / kFlashPageBytes > PartitionPages() - 2)
        return Reply{kBadParameter};
    const std::uint8_t* header = ram_.data() + kBeginUpdateLength;
    // A header the boot code would not take must never replace one it takes.
    if (GetU32(header) != kTagSFSE || GetU16(header + kHeaderSizePages) > PartitionPages())
        return Reply{BLERR_INVALID_SFS_HEADER};
    // On a flash without a header the active partition counts as 0, so the first update goes to 1.
    target_ = 1 - sim::ActivePartition(flash_->Bytes(), options_.partitionBytes);
    // The header is kept here until the commit, because later commands overwrite this part of RAM.
    newHeader_.assign(header, header + kBeginUpdatePayloadBytes);
    updateOpen_ = true;
    // The target carries no header while its pages are rewritten, so it is
    // never taken for a bootable partition half way.
    *t = ScheduleErase(*t, PageOffset(target_, 0));
    *t = ScheduleErase(*t, PageOffset(target_, 1));
    return Reply{0, kShortReplyLength, Word(static_cast<std::uint32_t>(target_))};
}

// Checks the written pages against the header from BeginUpdate, then makes the target bootable.
// Bad parameters give an error reply, while a failed check gives a normal reply with the error
// code in its word. Either way the update stays open, so the host can write pages again and retry.
SimBoard::Reply SimBoard::VerifyAndCommit(std::uint64_t* t) {
    if (!updateOpen_) return Reply{BLERR_NOTHING_TO_DO};
    const std::uint8_t* ram = ram_.data();
    const std::uint32_t partition = GetU16(ram + kMailboxParam0);
    const std::uint32_t first = GetU16(ram + kMailboxParam1);
    const std::uint32_t end = GetU16(ram + kMailboxParam2);
    if (partition != static_cast<std::uint32_t>(target_) || first < 2 || first >= end || end > PartitionPages() ||
        GetU16(ram + kMailboxParam3) != 0 || GetU32(ram + kMailboxParam4) != kTagSFSE ||
        GetU32(ram + kMailboxParam5) != kCommitFlag)
        return Reply{kBadParameter};
    const std::uint32_t bodyBytes = (end - first) * kFlashPageBytes;
    *t += Latency(std::uint64_t{bodyBytes} * kFlashReadNsPerByte);
    // Computed at once on the flash as it stands; the replies to the earlier page writes came only
    // after those were finished.
    const std::uint32_t crc = Crc32(flash_->Bytes().data() + PageOffset(target_, first), bodyBytes);
    if (crc != GetU32(newHeader_.data() + kHeaderBodyCrc))
        return Reply{0, kShortReplyLength, Word(static_cast<std::uint32_t>(BLERR_VERIFY))};
    // The header came in unchecked with CMD_BEGIN_UPDATE, and the range just
    // verified is the host's: the old header is cleared only for a header
    // under which the boot code will run what was written.
    const std::span<const std::uint8_t> target =
        flash_->Bytes().subspan(PageOffset(target_, 0), options_.partitionBytes);
    if (!CheckFirmware(target, newHeader_.data()))
        return Reply{0, kShortReplyLength, Word(static_cast<std::uint32_t>(BLERR_INVALID_SFS_HEADER))};

    // The new header's first word goes last and the old header's first word
    // is cleared after it: a power cut anywhere leaves one partition to boot.
    const std::span<const std::uint8_t> header(newHeader_);
    // BeginUpdate erased both header pages, which programming needs, as it can only clear bits.
    const std::uint32_t page0 = PageOffset(target_, 0);
    *t = ScheduleProgram(*t, page0 + 4, header.subspan(4, kHeaderPageBytes - 4));
    *t = ScheduleProgram(*t, PageOffset(target_, 1), header.subspan(kHeaderPageBytes, kHeaderPageBytes));
    *t = ScheduleProgram(*t, page0, header.first(4));
    // For a moment both partitions carry the tag, and ActivePartition then picks 1. With target 0
    // that is still the old firmware, with target 1 already the new one; both are complete.
    const std::uint32_t oldHeader = PageOffset(1 - target_, 0);
    if (GetU32(flash_->Bytes().data() + oldHeader) == kTagSFSE) {
        // Zeros can be programmed over any content without an erase: these 4 bytes count 55600 ns,
        // against 45 ms for a sector.
        const std::uint8_t cleared[4] = {};
        *t = ScheduleProgram(*t, oldHeader, cleared);
    }
    // From here WritePage and a second commit are refused until the next BeginUpdate.
    updateOpen_ = false;
    return Reply{0, kShortReplyLength, Word(0)};
}

// Writes the reply over the command in RAM at the given time and frees the mailbox for the next
// one.
void SimBoard::PostReply(std::uint64_t at, std::uint8_t code, std::uint8_t sequence, Reply reply) {
    Schedule({at, at,
              [this, code, sequence, reply = std::move(reply)] {
                  std::uint8_t* ram = ram_.data();
                  std::uint32_t length = kMailboxHeaderBytes;
                  if (reply.error != 0) {
                      // An error reply is a bare header, with the error number in the bits that
                      // otherwise repeat the command code.
                      ram[0] = static_cast<std::uint8_t>(kMailboxDoneFlag | kMailboxErrorFlag |
                                                         (static_cast<std::uint8_t>(reply.error) & kMailboxCodeMask));
                  } else {
                      length = reply.length;
                      std::copy(reply.words.begin(), reply.words.end(), ram + kMailboxHeaderBytes);
                      // The payload follows the reply proper and lies outside the length, so the
                      // checksum below does not cover it.
                      std::copy(reply.payload.begin(), reply.payload.end(), ram + length);
                      ram[0] = kMailboxDoneFlag | code;
                  }
                  ram[1] = sequence;
                  PutU16(ram + 2, static_cast<std::uint16_t>(length));
                  // The field must be zero while the sum runs, the same rule OnCommand applies to
                  // commands.
                  PutU32(ram + kMailboxChecksumOffset, 0);
                  PutU32(ram + kMailboxChecksumOffset, Fletcher32(ram, length));
                  busy_ = false;
              },
              nullptr, true});
}

// Turns a page within a partition into a flash offset: page 2 of partition 1, with 524288-byte
// partitions, is 532480.
std::uint32_t SimBoard::PageOffset(int partition, std::uint32_t page) const {
    return static_cast<std::uint32_t>(partition) * options_.partitionBytes + page * kFlashPageBytes;
}

// Returns the end time, which the caller passes on as the start of the next operation, so that the
// operations follow one another. The second callback is the state after a cut during the erase.
std::uint64_t SimBoard::ScheduleErase(std::uint64_t at, std::uint32_t offset) {
    const std::uint64_t end = at + Latency(kSectorEraseNs);
    Schedule({at, end, [this, offset] { flash_->Erase(offset, kFlashPageBytes); },
              [this, offset] { flash_->EraseHalf(offset, kFlashPageBytes); }});
    return end;
}

// Splits the data at program page boundaries and schedules the pieces back to back. Empty data
// schedules nothing and returns the start time.
std::uint64_t SimBoard::ScheduleProgram(std::uint64_t at, std::uint32_t offset, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        // 256 bytes at offset 4 become a piece of 252 bytes up to the boundary and one of 4 bytes.
        const std::size_t size = std::min<std::size_t>(kProgramPageBytes - offset % kProgramPageBytes, data.size());
        // The callbacks run after this function has returned, when the caller's buffer may be gone
        // or rewritten, so they share a copy of their own.
        auto chunk = std::make_shared<const std::vector<std::uint8_t>>(data.begin(), data.begin() + size);
        const std::uint64_t end = at + Latency(kProgramSetupNs + size * kProgramNsPerByte);
        Schedule({at, end, [this, offset, chunk] { flash_->Program(offset, *chunk); },
                  [this, offset, chunk] { flash_->ProgramHalf(offset, *chunk); }});
        at = end;
        offset += static_cast<std::uint32_t>(size);
        data = data.subspan(size);
    }
    return at;
}

}  // namespace tervane::sim
