// SPDX-License-Identifier: Apache-2.0
#include "support/scripted_dsp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "platform/clock.h"

namespace tervane::testing {
namespace {

// Checks the host's register transfers against a list of expected steps. OnWrite and OnRead ask
// Next for the step the transfer must match, compare or supply its words, then call Use to move
// position_ within the step and step_ along the script. A mismatch goes to Fail, which records the
// test failure and throws this exception to unwind the code under test. The destructor reports
// steps left over.
class OffScript : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::string Describe(const DspStep& step, std::uint32_t position) {
    // Indexed by DspStep::Kind, so the order must follow that enum.
    static const char* const kNames[] = {"write", "read", "failing write", "failing read"};
    // Position counts words and addresses count bytes: position 3 in a step at 0x100 shows as
    // 0x10C.
    std::string text = std::string(kNames[step.kind]) + " at " + Hex(step.address + 4 * position);
    if (step.kind == DspStep::kWrite || step.kind == DspStep::kRead) {
        text += " of";
        // Shows at most four words from position on. A step of 10 words at position 2 lists four
        // and then "(8 words)", the number still unused.
        for (std::size_t i = position; i < step.words.size() && i < position + 4; ++i)
            text += " " + Hex(step.words[i]);
        if (step.words.size() > position + 4) text += " ... (" + std::to_string(step.words.size() - position) + " words)";
        if (step.times > 1) text += " x" + std::to_string(step.times);
    }
    return text;
}

std::string DescribeTransfer(bool write, std::uint32_t address, const std::vector<std::uint32_t>& words,
                             std::uint32_t count) {
    std::string text = std::string(write ? "write" : "read") + " at " + Hex(address) + " of " +
                       std::to_string(count) + " words";
    if (write) {
        text += ":";
        for (std::size_t i = 0; i < words.size() && i < 4; ++i) text += " " + Hex(words[i]);
        if (words.size() > 4) text += " ...";
    }
    return text;
}

std::vector<std::uint32_t> LittleEndianWords(const std::uint8_t* data, std::uint32_t count) {
    // The count is in bytes; bytes after the last whole word are dropped.
    std::vector<std::uint32_t> words(count / 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::uint32_t>(data[4 * i]) | static_cast<std::uint32_t>(data[4 * i + 1]) << 8 |
                   static_cast<std::uint32_t>(data[4 * i + 2]) << 16 |
                   static_cast<std::uint32_t>(data[4 * i + 3]) << 24;
    return words;
}

}  // namespace

DspStep Write(std::uint32_t address, std::vector<std::uint32_t> words) {
    return {DspStep::kWrite, address, std::move(words)};
}

DspStep Read(std::uint32_t address, std::vector<std::uint32_t> words) {
    return {DspStep::kRead, address, std::move(words)};
}

DspStep Poll(std::uint32_t address, std::uint32_t word, std::uint32_t times) {
    // Stays a single step however often it is read. Times must be at least 1, because Use counts
    // it down before testing for zero.
    return {DspStep::kRead, address, {word}, times};
}

DspStep FailWrite(std::uint32_t address) { return {DspStep::kFailWrite, address, {}}; }

DspStep FailRead(std::uint32_t address) { return {DspStep::kFailRead, address, {}}; }

ScriptedDsp::~ScriptedDsp() {
    const std::string remaining = Remaining();
    // Once the script was left, Fail has already reported it, and the leftover steps are only a
    // consequence.
    if (!offScript_ && !remaining.empty()) ADD_FAILURE() << "script not used up; next: " << remaining;
}

void ScriptedDsp::Fail(const std::string& message) {
    offScript_ = true;
    ADD_FAILURE() << message;
    throw OffScript("the host left the DSP script");
}

void ScriptedDsp::Expect(std::vector<DspStep> steps) {
    for (auto& step : steps) script_.push_back(std::move(step));
}

std::string ScriptedDsp::Remaining() const {
    if (step_ >= script_.size()) return {};
    std::string text = Describe(script_[step_], position_);
    if (script_.size() - step_ > 1) text += ", and " + std::to_string(script_.size() - step_ - 1) + " more steps";
    return text;
}

DspStep& ScriptedDsp::Next(DspStep::Kind kind, std::uint32_t address, std::uint32_t words) {
    // Time passes before any check, so a transfer scripted to fail takes as long as one that
    // works.
    platform::PassTime(wireTimeNs_);
    const bool write = kind == DspStep::kWrite;
    if (step_ >= script_.size()) Fail("after the end of the script: " + DescribeTransfer(write, address, {}, words));
    DspStep& step = script_[step_];
    const bool kindMatches = write ? (step.kind == DspStep::kWrite || step.kind == DspStep::kFailWrite)
                                   : (step.kind == DspStep::kRead || step.kind == DspStep::kFailRead);
    // Failing steps carry no words, so a transfer of any length fits them. Otherwise it must end
    // within the step: with 4 of 6 words used, at most 2 more fit. The subtraction cannot wrap, as
    // position_ never passes the step's end.
    const bool fits = step.kind == DspStep::kFailWrite || step.kind == DspStep::kFailRead ||
                      words <= step.words.size() - position_;
    if (!kindMatches || address != step.address + 4 * position_ || !fits)
        Fail("expected " + Describe(step, position_) + ", got " + DescribeTransfer(write, address, {}, words));
    return step;
}

void ScriptedDsp::Use(std::uint32_t words) {
    DspStep& step = script_[step_];
    position_ += words;
    // With words left over, the next transfer must start where this one ended.
    if (position_ < step.words.size()) return;
    position_ = 0;
    // One pass over the words is complete. The step starts again from its first word until its
    // times run out, so no transfer can span two passes.
    if (--step.times == 0) ++step_;
}

bool ScriptedDsp::OnWrite(std::uint32_t address, const std::uint8_t* data, std::uint32_t count) {
    const std::vector<std::uint32_t> words = LittleEndianWords(data, count);
    const auto n = static_cast<std::uint32_t>(words.size());
    DspStep& step = Next(DspStep::kWrite, address, n);
    if (step.kind == DspStep::kFailWrite) {
        // A failing step is used up by one transfer, without going through Use.
        ++step_;
        return false;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        // Compared before Use moves position_, so the message still describes the step from this
        // transfer's start.
        if (words[i] != step.words[position_ + i])
            Fail("expected " + Describe(step, position_) + ", got " + DescribeTransfer(true, address, words, n) +
                 "; word " + std::to_string(position_ + i) + " differs");
    }
    Use(n);
    return true;
}

bool ScriptedDsp::OnRead(std::uint32_t address, std::uint8_t* data, std::uint32_t count) {
    const std::uint32_t n = count / 4;
    DspStep& step = Next(DspStep::kRead, address, n);
    if (step.kind == DspStep::kFailRead) {
        ++step_;
        return false;
    }
    // Each word goes out low byte first, the order LittleEndianWords reads.
    for (std::uint32_t i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b) data[4 * i + b] = static_cast<std::uint8_t>(step.words[position_ + i] >> (8 * b));
    Use(n);
    return true;
}

}  // namespace tervane::testing
