// SPDX-License-Identifier: Apache-2.0
#pragma once
// A DSP that follows a script: each step is a register write the host must
// make (these words at this address), a read it must make (answered with
// these words), or a transfer that fails. The steps are checked in order and
// must all be used by the end of the test, so a test states both what the
// host sent and what the device answered.
//
// A step of several words takes as many consecutive transfers as the host
// splits it into, each starting where the one before ended. Anything off
// script fails the test at once and stops the code under test with an
// exception, so that no unbounded wait can hang on an exhausted script.

#include <cstdint>
#include <string>
#include <vector>

#include "support/fake_bridge.h"

namespace tervane::testing {

struct DspStep {
    enum Kind { kWrite, kRead, kFailWrite, kFailRead } kind;
    std::uint32_t address;
    std::vector<std::uint32_t> words;
    std::uint32_t times = 1;  // the words are read this many times over
};

// The host writes these words from address on.
DspStep Write(std::uint32_t address, std::vector<std::uint32_t> words);
// The host reads these words from address on.
DspStep Read(std::uint32_t address, std::vector<std::uint32_t> words);
// The host reads one word at address, times times, and gets word each time.
DspStep Poll(std::uint32_t address, std::uint32_t word, std::uint32_t times = 1);
// The next transfer is a write (read) at address, and the driver call fails.
DspStep FailWrite(std::uint32_t address);
DspStep FailRead(std::uint32_t address);

class ScriptedDsp : public RegisterDevice {
public:
    ScriptedDsp() = default;
    ~ScriptedDsp() override;

    // Appends steps to the script.
    void Expect(std::vector<DspStep> steps);
    // Every transfer lets this much time pass on the platform clock.
    void SetWireTimeNs(std::uint64_t nanoseconds) { wireTimeNs_ = nanoseconds; }
    // The steps not yet used, described; empty when the script is done.
    std::string Remaining() const;

protected:
    bool OnWrite(std::uint32_t address, const std::uint8_t* data, std::uint32_t count) override;
    bool OnRead(std::uint32_t address, std::uint8_t* data, std::uint32_t count) override;

private:
    // The step the next transfer must match, or a failure describing the transfer.
    DspStep& Next(DspStep::Kind kind, std::uint32_t address, std::uint32_t words);
    void Use(std::uint32_t words);
    [[noreturn]] void Fail(const std::string& message);

    std::vector<DspStep> script_;
    std::size_t step_ = 0;
    std::uint32_t position_ = 0;  // words of the current step used so far
    std::uint64_t wireTimeNs_ = 0;
    bool offScript_ = false;
};

}  // namespace tervane::testing
