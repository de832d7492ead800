// SPDX-License-Identifier: Apache-2.0
#include "info/presence_watch.h"

#include <cstdint>

#include "bridge/bridge_device.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "protocol/dsp_registers.h"

namespace tervane {
namespace {

// What the bridge modules print at every look ("I2c read failed.", the
// bridge's own complaints) would fill the watcher's output several times a
// second: it is kept back, and the last line to standard error serves as
// the reason a bridge could not be opened.
class HeldBack : public platform::ConsoleBackend {
public:
    HeldBack() : console_(platform::InstallConsole(this)) {}
    ~HeldBack() override { platform::InstallConsole(console_); }
    HeldBack(const HeldBack&) = delete;
    HeldBack& operator=(const HeldBack&) = delete;

    platform::ConsoleHandle GetStdOutputHandle() override { return console_->GetStdOutputHandle(); }
    // False tells callers that there is no screen buffer to work with while output is held back.
    bool GetScreenBufferInfo(platform::ConsoleHandle, platform::ScreenBufferInfo*) override { return false; }
    bool SetCursorPosition(platform::ConsoleHandle, platform::Coord) override { return false; }
    bool SetTextAttribute(platform::ConsoleHandle, std::uint16_t) override { return false; }
    void PutConsoleChar(char) override {}
    void WriteStdout(const char*, std::size_t) override {}
    void WriteStderr(const char* data, std::size_t size) override {
        // Text may arrive in pieces, so a line gathers in partial_ until its newline. Empty lines
        // do not replace the last one: "\n\nERROR: x\n" leaves "ERROR: x".
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == '\n') {
                if (!partial_.empty()) lastLine_ = std::move(partial_);
                // A moved-from string has an unspecified value, so it is emptied before the next
                // line.
                partial_.clear();
            } else {
                partial_ += data[i];
            }
        }
    }
    int ReadStdinChar() override { return -1; }

    std::string TakeLastLine() {
        // Unfinished text is newer than the last complete line and wins. Both are then emptied, so
        // a second call returns nothing old.
        std::string line = partial_.empty() ? std::move(lastLine_) : std::move(partial_);
        lastLine_.clear();
        partial_.clear();
        return line;
    }
    platform::ConsoleBackend& Real() { return *console_; }

private:
    platform::ConsoleBackend* console_;
    std::string partial_;
    std::string lastLine_;
};

std::int64_t NowMs() {
    const std::int64_t counter = platform::QueryPerformanceCounter();
    const std::int64_t frequency = platform::QueryPerformanceFrequency();
    // Whole seconds and the remainder are converted apart, so a large counter is not multiplied by
    // 1000 and cannot overflow that way. Counter 25,000,000 at frequency 10,000,000 gives 2000 +
    // 500 = 2500 ms.
    return counter / frequency * 1000 + counter % frequency * 1000 / frequency;
}

}  // namespace

Probe ProbeBridge(std::string* why) {
    HeldBack held;
    BridgeDevice* device = OpenBridge();
    if (device->handle == platform::kInvalidHandle) {
        // A bridge held by another run and an absent one both show as an invalid handle; this
        // tells them apart.
        const bool busy = BridgeInUse();
        device->Close(device);
        *why = held.TakeLastLine();
        return busy ? Probe::kBridgeBusy : Probe::kBridgeMissing;
    }
    // The register address is sent high byte first: 0x1234 would go out as 12 34.
    const std::uint8_t address[2] = {static_cast<std::uint8_t>(kRegMailbox >> 8),
                                     static_cast<std::uint8_t>(kRegMailbox)};
    std::uint8_t word[4];
    // Only the success of the read counts; the word itself is dropped, and a result other than 1
    // means silent.
    const bool answered = device->I2cRead(device, kDspSlaveAddress, sizeof address, address, sizeof word, word) == 1;
    device->Close(device);
    return answered ? Probe::kAnswered : Probe::kSilent;
}

// Probes, settles and prints until a flush fails. Flushing is tried only after a line, so a closed
// output is noticed at the next change.
void WatchPresence() {
    Presence presence;
    for (;;) {
        // Fresh for each look, so an old reason cannot be attached to a later change.
        std::string why;
        const Probe probe = ProbeBridge(&why);
        const PresenceChange change = TakeProbe(&presence, probe, NowMs());
        if (change != PresenceChange::kNone) {
            const std::string line = PresenceLine(change, why) + "\n";
            platform::WriteStdout(line.data(), line.size());
            if (!platform::FlushStdout()) return;
        }
        // The probe's own time comes on top of this pause; settling goes by the clock and not by
        // the number of looks, so slow probes do not stretch it by a fixed count.
        platform::Sleep(kProbeIntervalMs);
    }
}

}  // namespace tervane
