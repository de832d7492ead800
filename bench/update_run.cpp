// SPDX-License-Identifier: Apache-2.0
#include "update_run.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "bench_clock.h"
#include "driver/run.h"
#include "platform/console.h"
#include "platform/single_bridge_interfaces.h"
#include "protocol/dsp_registers.h"

namespace tervane::bench {
namespace {

constexpr std::uint64_t kNsPerSecond = 1000000000;
constexpr int kPlaybackRuns = 3;
// The largest control buffer: the I2C read's, which is also its output.
constexpr std::uint32_t kMaxControlBytes = platform::kI2cReadBufferSize;

std::uint64_t ProcessCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * kNsPerSecond + static_cast<std::uint64_t>(now.tv_nsec);
}

// One bridge call, the board's answer, and the time when the answer came.
struct RecordedCall {
    std::uint32_t code = 0;
    std::uint32_t inSize = 0;
    std::uint32_t outSize = 0;
    std::uint32_t returned = 0;
    bool done = false;
    std::uint64_t endNs = 0;
    std::array<std::uint8_t, kMaxControlBytes> in{};
    std::array<std::uint8_t, kMaxControlBytes> out{};
};

// Notes the reads that fetch a range of registers already read since the
// last write, polls aside. Its wire bits are counted as the board counts them.
class ConfirmingReads {
public:
    explicit ConfirmingReads(UpdateMeasure* measure) : measure_(measure) {}

    void See(std::uint32_t code, const void* in, std::uint32_t inSize) {
        const auto* bytes = static_cast<const std::uint8_t*>(in);
        if (code == platform::kIoctlI2cWrite) read_.clear();
        if (code != platform::kIoctlI2cRead || bytes == nullptr || inSize < platform::kI2cReadBufferSize) return;
        const std::uint32_t addressBytes = bytes[1];
        const std::uint32_t address = static_cast<std::uint32_t>(bytes[platform::kI2cReadAddressOffset]) << 8 |
                                      bytes[platform::kI2cReadAddressOffset + 1];
        const std::uint32_t count = bytes[platform::kI2cReadCountOffset];
        if (count == 4 && (address == kRegMailbox || address == kRegBootSignal)) return;
        if (!read_.insert({address, count}).second) {
            ++measure_->confirmingReads;
            measure_->confirmingBits += kStartAndStopBits + kBitsPerByte * (2 + addressBytes + count);
        }
    }

private:
    // A read: START, slave address, register address, repeated START, slave
    // address, the data; nine clocks a byte with its acknowledge.
    static constexpr std::uint64_t kStartAndStopBits = 3;
    static constexpr std::uint64_t kBitsPerByte = 9;
    UpdateMeasure* measure_;
    std::set<std::pair<std::uint32_t, std::uint32_t>> read_;
};

// The board, as the tool's bridge; optionally recording every call.
class BoardConnection : public platform::BridgeConnection {
public:
    BoardConnection(sim::SimBoard& board, BenchClock& clock, std::vector<RecordedCall>* record,
                    ConfirmingReads& confirming)
        : board_(board), clock_(clock), record_(record), confirming_(confirming) {}

    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override {
        clock_.MarkBridgeCall();
        confirming_.See(code, in, inSize);
        if (record_ == nullptr) return board_.Control(code, in, inSize, out, outSize, returned);
        RecordedCall call;
        call.code = code;
        call.inSize = inSize;
        call.outSize = outSize;
        if (in != nullptr) std::memcpy(call.in.data(), in, std::min(inSize, kMaxControlBytes));
        call.done = board_.Control(code, in, inSize, out, outSize, &call.returned);
        if (out != nullptr) std::memcpy(call.out.data(), out, std::min(call.returned, kMaxControlBytes));
        call.endNs = clock_.NowNs();
        record_->push_back(call);
        if (returned) *returned = call.returned;
        return call.done;
    }

private:
    sim::SimBoard& board_;
    BenchClock& clock_;
    std::vector<RecordedCall>* record_;
    ConfirmingReads& confirming_;
};

// Answers the tool's bridge calls from a recording, and notes whether the
// tool asked anything other than what was recorded.
class PlaybackConnection : public platform::BridgeConnection {
public:
    PlaybackConnection(const std::vector<RecordedCall>& calls, BenchClock& clock) : calls_(calls), clock_(clock) {}

    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override {
        if (returned) *returned = 0;
        if (next_ == calls_.size()) {
            diverged_ = true;
            return false;
        }
        const RecordedCall& call = calls_[next_++];
        if (call.code != code || call.inSize != inSize || call.outSize != outSize ||
            (in != nullptr && std::memcmp(call.in.data(), in, std::min(inSize, kMaxControlBytes)) != 0))
            diverged_ = true;
        if (out != nullptr) std::memcpy(out, call.out.data(), std::min(call.returned, kMaxControlBytes));
        if (returned) *returned = call.returned;
        clock_.JumpTo(call.endNs);
        return call.done;
    }

    bool Faithful() const { return !diverged_ && next_ == calls_.size(); }

private:
    const std::vector<RecordedCall>& calls_;
    BenchClock& clock_;
    std::size_t next_ = 0;
    bool diverged_ = false;
};

// The bridge the tool opens. The interfaces' opener is a plain function, so
// it finds the connection of the current run here.
platform::BridgeConnection* g_bridge = nullptr;

class BorrowedConnection : public platform::BridgeConnection {
public:
    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override {
        return g_bridge->Control(code, in, inSize, out, outSize, returned);
    }
};

std::unique_ptr<platform::BridgeConnection> OpenBorrowed(const std::string&, std::string* error) {
    if (g_bridge == nullptr) {
        *error = "bench: no bridge to present";
        return nullptr;
    }
    return std::make_unique<BorrowedConnection>();
}

bool AnyValue(const std::string&) { return true; }

// The console of a run whose output goes to a file: no screen, so the
// progress bar draws nothing. The text is kept for a run that fails.
class SwallowingConsole : public platform::ConsoleBackend {
public:
    SwallowingConsole() : previous_(platform::InstallConsole(this)) {}
    ~SwallowingConsole() override {
        platform::InstallConsole(previous_ == &platform::RealConsole() ? nullptr : previous_);
    }
    SwallowingConsole(const SwallowingConsole&) = delete;
    SwallowingConsole& operator=(const SwallowingConsole&) = delete;

    platform::ConsoleHandle GetStdOutputHandle() override { return 1; }
    bool GetScreenBufferInfo(platform::ConsoleHandle, platform::ScreenBufferInfo*) override { return false; }
    bool SetCursorPosition(platform::ConsoleHandle, platform::Coord) override { return false; }
    bool SetTextAttribute(platform::ConsoleHandle, std::uint16_t) override { return false; }
    void PutConsoleChar(char) override {}
    void WriteStdout(const char* data, std::size_t size) override { text_.append(data, size); }
    void WriteStderr(const char* data, std::size_t size) override { text_.append(data, size); }
    int ReadStdinChar() override { return -1; }

    std::string& Text() { return text_; }

private:
    platform::ConsoleBackend* previous_;
    std::string text_;
};

// Runs the tool once on the given bridge; returns the process CPU time it took.
std::uint64_t RunTool(const UpdateFiles& files, BenchClock& clock, platform::BridgeConnection& bridge,
                      UpdateMeasure* measure) {
    g_bridge = &bridge;
    platform::SingleBridgeInterfaces devices("bench:board", &OpenBorrowed, &AnyValue);
    platform::DeviceInterfaceBackend* previous = platform::InstallDeviceInterfaces(&devices);
    SwallowingConsole console;
    const char* argv[] = {"tervane", "-c", "-b", files.bootloader.c_str(), files.image.c_str()};
    const std::uint64_t startNs = clock.NowNs();
    const std::uint64_t startPaused = clock.PausedNs();
    const std::uint64_t startCpu = ProcessCpuNs();
    measure->exitStatus = RunTervane(static_cast<int>(std::size(argv)), argv);
    const std::uint64_t cpu = ProcessCpuNs() - startCpu;
    measure->modelledNs = clock.NowNs() - startNs;
    measure->pausedNs = clock.PausedNs() - startPaused;
    measure->output = std::move(console.Text());
    platform::InstallDeviceInterfaces(previous == &platform::RealDeviceInterfaces() ? nullptr : previous);
    g_bridge = nullptr;
    return cpu;
}

}  // namespace

UpdateMeasure RunUpdate(const UpdateFiles& files, const sim::BoardOptions& options, bool hostCpu) {
    UpdateMeasure measure;
    std::vector<RecordedCall> calls;
    {
        std::remove(files.flash.c_str());
        BenchClock clock;
        std::unique_ptr<sim::SimBoard> board = sim::SimBoard::Open(files.flash, options, &measure.output);
        if (!board) return measure;
        ConfirmingReads confirming(&measure);
        BoardConnection connection(*board, clock, hostCpu ? &calls : nullptr, confirming);
        RunTool(files, clock, connection, &measure);
        measure.bus = board->Counters();
    }
    if (!hostCpu || measure.exitStatus != 0) return measure;

    // The busy-wait pauses are waiting, not the tool's work: on the recording
    // they may run coarse and cost next to nothing.
    for (int run = 0; run < kPlaybackRuns; ++run) {
        BenchClock clock(PausePace::kCoarse);
        PlaybackConnection playback(calls, clock);
        UpdateMeasure replayed;
        const std::uint64_t cpu = RunTool(files, clock, playback, &replayed);
        if (replayed.exitStatus != 0 || !playback.Faithful()) {
            measure.exitStatus = replayed.exitStatus != 0 ? replayed.exitStatus : -1;
            measure.output = "the tool asked otherwise on the recorded answers\n" + replayed.output;
            return measure;
        }
        if (run == 0 || cpu < measure.hostCpuNs) measure.hostCpuNs = cpu;
    }
    return measure;
}

}  // namespace tervane::bench
