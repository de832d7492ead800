// SPDX-License-Identifier: Apache-2.0
#include "support/fake_bootloader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/dsp_registers.h"
#include "protocol/mailbox.h"
#include "support/spare_bits.h"

namespace tervane::testing {
namespace {

// Plays the bootloader over a flat register space, following a script of expected commands. Writes
// land in registers_; one that starts at the mailbox register runs Execute, which checks the
// command, records it in received and puts the next scripted answer where later reads find it. A
// command's parameters and payload must therefore be in place before its first word is written.
// Damage can be set to flip bits on the way in or out, and the destructor fails the test if
// scripted answers are left over.
constexpr std::uint32_t kRegisterSpaceBytes = 0x10000;

// Goes from the highest byte down, so bytes 34 12 with width 2 give 0x1234.
std::uint32_t Le(const std::vector<std::uint8_t>& bytes, std::uint32_t offset, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[offset + i];
    return value;
}

}  // namespace

// Packs each value's low bytes in order: {0x1234, 2} and {5, 1} give 34 12 05.
std::vector<std::uint8_t> Fields(std::initializer_list<std::pair<std::uint32_t, int>> fields) {
    std::vector<std::uint8_t> bytes;
    for (const auto& [value, width] : fields)
        for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return bytes;
}

FakeBootloader::FakeBootloader() : registers_(kRegisterSpaceBytes, 0) { registers_[0] = kMailboxIdle; }

FakeBootloader::~FakeBootloader() {
    if (!script_.empty())
        ADD_FAILURE() << script_.size() << " scripted answers unused, next for command " << int(script_.front().code);
}

void FakeBootloader::SetBusy() { registers_[0] = 0; }

void FakeBootloader::DamageWrites(std::uint32_t address, std::uint32_t bit, int times) {
    damageAddress_ = address;
    damageBit_ = bit;
    damageTimes_ = times;
}

// The command is an index into received, from 0; the final 0 restarts the count of reads seen.
void FakeBootloader::DamageReads(std::size_t command, std::uint32_t offset, std::uint32_t bit, int reads,
                                 bool alternate) {
    readDamage_ = {command, offset, bit, reads, alternate, 0};
}

bool FakeBootloader::OnWrite(std::uint32_t address, const std::uint8_t* data, std::uint32_t count) {
    if (address + count > registers_.size()) return false;
    std::copy(data, data + count, registers_.begin() + address);
    // The bit is counted from the start of the write: bit 13 is bit 5 of byte 1. A write that
    // starts elsewhere or is too short to hold it uses up none of the times.
    if (damageTimes_ > 0 && address == damageAddress_ && damageBit_ < 8 * count) {
        registers_[address + damageBit_ / 8] ^= static_cast<std::uint8_t>(1u << (damageBit_ % 8));
        --damageTimes_;
    }
    // Runs after the damage, so a command is checked and recorded as the damaged registers show
    // it.
    if (address == kRegMailbox) Execute();
    return true;
}

bool FakeBootloader::OnRead(std::uint32_t address, std::uint8_t* data, std::uint32_t count) {
    if (address + count > registers_.size()) return false;
    std::copy(registers_.begin() + address, registers_.begin() + address + count, data);
    if (varySpareBits_ && !received.empty() && address < kMailboxHeaderBytes) {
        // Consecutive reads differ in every spare byte: the seed steps by 7, prime to 256.
        spareSeed_ = static_cast<std::uint8_t>(spareSeed_ + 7);
        VaryReplySpareBits(address, data, count, spareSeed_);
    }
    ReadDamage& damage = readDamage_;
    // For command 2 this holds while exactly three commands have been received, so the damage
    // stops when the next one arrives. Reads that miss the offset are not counted.
    if (damage.seen < damage.reads && received.size() == damage.command + 1 && damage.offset >= address &&
        damage.offset < address + count) {
        // When alternating, the first, third and fifth matching reads are flipped and those
        // between pass unchanged, but all count: reads = 4 gives two flips. Only the returned copy
        // changes, not the register.
        if (!damage.alternate || damage.seen % 2 == 0)
            data[damage.offset - address] ^= static_cast<std::uint8_t>(1u << damage.bit);
        ++damage.seen;
    }
    return true;
}

void FakeBootloader::Execute() {
    ReceivedCommand command;
    command.code = registers_[0] & kMailboxCodeMask;
    command.sequence = registers_[1];
    const std::uint32_t length = Le(registers_, 2, 2);
    EXPECT_EQ(registers_[0] & ~kMailboxCodeMask, 0) << "flag bits set in command " << int(command.code);
    EXPECT_EQ(length, CommandLength(command.code)) << "length of command " << int(command.code);
    std::vector<std::uint8_t> header(registers_.begin(), registers_.begin() + length);
    // The checksum is taken with its own field, bytes 4 to 7, as zero, so the field is cleared in
    // a copy before comparing.
    std::fill(header.begin() + 4, header.begin() + 8, 0);
    EXPECT_EQ(Le(registers_, 4, 4), Fletcher32(header.data(), length)) << "checksum of command " << int(command.code);
    command.parameters.assign(registers_.begin() + kMailboxHeaderBytes, registers_.begin() + length);

    std::uint32_t payloadLength = 0;
    // The two commands that carry a payload state its length in different parameters and widths;
    // for others it stays 0. The payload starts right after the command's own length.
    if (command.code == CMD_WRITE_PAGE) payloadLength = Le(registers_, kMailboxParam1, 2);
    if (command.code == CMD_BEGIN_UPDATE) payloadLength = Le(registers_, kMailboxParam2, 4);
    command.payload.assign(registers_.begin() + length, registers_.begin() + length + payloadLength);
    // Recorded before the script is consulted, so the index in the failure message below is that
    // of this command.
    received.push_back(command);

    Answer answer{command.code};
    if (script_.empty()) {
        // The test fails here, but Execute goes on to put a reply in the registers, so the host
        // still finds the done flag.
        ADD_FAILURE() << "unscripted command " << int(command.code);
    } else {
        answer = script_.front();
        script_.pop_front();
        EXPECT_EQ(command.code, answer.code) << "command " << received.size() - 1;
    }
    // Clears the command's words so that they do not show through where the answer sets nothing.
    std::fill(registers_.begin(), registers_.begin() + kMailboxReplyBytes, 0);
    // An error replaces the command code in the low bits and adds the error flag; the done flag is
    // set either way.
    const std::uint8_t outcome = answer.error != 0 ? kMailboxErrorFlag | (answer.error & kMailboxCodeMask) : command.code;
    registers_[0] = kMailboxDoneFlag | outcome;
    std::copy(answer.reply.begin(), answer.reply.end(), registers_.begin() + kReplyWord);
    const std::uint32_t replyLength =
        command.code == CMD_GET_FLASH_INFO ? kGetFlashInfoReplyLength : kShortReplyLength;
    // The payload follows the reply directly, so its address depends on the command: the flash
    // info reply has a length of its own.
    std::copy(answer.payload.begin(), answer.payload.end(), registers_.begin() + replyLength);
}

}  // namespace tervane::testing
