// SPDX-License-Identifier: Apache-2.0
#pragma once
// A running bootloader for tests. It decodes each mailbox command that the
// host writes through the register bus (the header words, then word 0 last),
// checks its length and checksum, records it, and answers from a script:
// the done flag or a device error in byte 0, the reply words and the reply
// payload, left in the registers for the host to read.

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <utility>
#include <vector>

#include "support/fake_bridge.h"

namespace tervane::testing {

struct ReceivedCommand {
    std::uint8_t code;
    std::uint8_t sequence;
    std::vector<std::uint8_t> parameters;  // from byte 8 up to the command length
    std::vector<std::uint8_t> payload;
};

struct Answer {
    std::uint8_t code;                  // the command expected next
    std::int32_t error = 0;             // a device error (BLERR_*), or 0 for a good reply
    std::vector<std::uint8_t> reply;    // reply bytes from offset 8
    std::vector<std::uint8_t> payload;  // reply payload
};

class FakeBootloader : public RegisterDevice {
public:
    FakeBootloader();
    // Fails the test when scripted answers were left unused.
    ~FakeBootloader() override;

    void Expect(Answer answer) { script_.push_back(std::move(answer)); }
    // A mailbox that never shows idle.
    void SetBusy();
    // The next `times` writes that start at address arrive with this bit of
    // their data inverted, as a bus fault would deliver them.
    void DamageWrites(std::uint32_t address, std::uint32_t bit, int times = 1);
    // While the command numbered `command` (from 0) has its reply in the
    // mailbox, the next `reads` reads that cover mailbox byte `offset` return
    // it with bit `bit` (0-7) inverted; with `alternate`, only the first of
    // them and every second one after it, so that no two reads in a row agree.
    void DamageReads(std::size_t command, std::uint32_t offset, std::uint32_t bit, int reads = 1,
                     bool alternate = false);

    // From now on, every read of a reply gives the bits that decide nothing
    // new values: bytes 1 to 7, and the low six bits of byte 0 when the done
    // flag is set without the error flag, as a device may leave anything there.
    void VarySpareBits() { varySpareBits_ = true; }

    std::vector<ReceivedCommand> received;

protected:
    bool OnWrite(std::uint32_t address, const std::uint8_t* data, std::uint32_t count) override;
    bool OnRead(std::uint32_t address, std::uint8_t* data, std::uint32_t count) override;

private:
    void Execute();

    std::vector<std::uint8_t> registers_;
    std::deque<Answer> script_;
    bool varySpareBits_ = false;
    std::uint8_t spareSeed_ = 0;
    std::uint32_t damageAddress_ = 0;
    std::uint32_t damageBit_ = 0;
    int damageTimes_ = 0;
    struct ReadDamage {
        std::size_t command = 0;
        std::uint32_t offset = 0;
        std::uint32_t bit = 0;
        int reads = 0;
        bool alternate = false;
        int seen = 0;
    } readDamage_;
};

// Little-endian fields laid end to end: {value, width in bytes}.
std::vector<std::uint8_t> Fields(std::initializer_list<std::pair<std::uint32_t, int>> fields);

}  // namespace tervane::testing
