// SPDX-License-Identifier: Apache-2.0
#pragma once
// A process backend for tests: each child plays a script keyed by its
// TERVANE_BRIDGE, on the virtual clock. Its events are appended to the file
// its TERVANE_EVENTS names as their times come; it ends at its time, or
// never, until it is stopped (unless it ignores that) or terminated; the
// requests to stop come at set times. A child started with --watch plays
// tervane-info's watch instead: it looks at its slot's world every probe
// interval from its start and writes a line at each change, until it is
// ended.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "info/presence.h"
#include "platform/process.h"

namespace tervane::testing {

struct ScriptedRun {
    std::vector<std::pair<std::int32_t, std::string>> events;  // ms after its start, the line
    std::int32_t endMs = -1;             // when it ends on its own; -1: it hangs
    platform::ProcessEnd end;            // how it ends on its own
    std::string output;                  // what it writes to its output file at its start
    std::string startError;              // not empty: it cannot be started
    bool ignoresStop = false;            // a polite stop does not end it
};

// What a look at a slot finds from a time on (ms on the process clock).
struct SlotLook {
    std::int32_t fromMs;
    Probe probe;
};

class FakeProcesses : public platform::ProcessBackend {
public:
    FakeProcesses();
    ~FakeProcesses() override;

    void Script(const std::string& bridge, ScriptedRun run) { scripts_[bridge] = {std::move(run)}; }
    // The runs on bridge take these in turn; the last serves every later one.
    void ScriptInTurn(const std::string& bridge, std::vector<ScriptedRun> runs) { scripts_[bridge] = std::move(runs); }
    // What the watches on bridge find, in order of time; silent before the first.
    void SlotWorld(const std::string& bridge, std::vector<SlotLook> looks) { worlds_[bridge] = std::move(looks); }
    // From ms on, StopRequested says request (until a later one).
    void RequestStopAt(std::int32_t ms, platform::StopRequest request) { stopRequests_.emplace_back(ms, request); }

    const std::vector<platform::ProcessLaunch>& Started() const { return started_; }
    // The bridges of the children asked to stop, and of those ended by TerminateProcess, in order.
    const std::vector<std::string>& Stopped() const { return stopped_; }
    const std::vector<std::string>& Terminated() const { return terminated_; }

    platform::ProcessHandle StartProcess(const platform::ProcessLaunch& launch, std::string* error) override;
    bool PollProcess(platform::ProcessHandle process, platform::ProcessEnd* end) override;
    void StopProcess(platform::ProcessHandle process) override;
    void TerminateProcess(platform::ProcessHandle process) override;
    std::int64_t ProcessId(platform::ProcessHandle process) override { return 1000 + process; }
    void WatchStopRequests() override {}
    platform::StopRequest StopRequested() override;

private:
    struct Child {
        std::string bridge;
        std::string eventsPath;
        ScriptedRun script;
        std::int32_t startMs = 0;
        std::size_t nextEvent = 0;
        bool stopped = false;
        bool killed = false;
        bool reaped = false;
        bool watch = false;  // plays a watch on its slot's world
        std::string outputPath;
        Presence presence;
        std::int32_t nextLookMs = 0;
    };
    platform::ProcessBackend* previous_;
    void Look(Child* child, std::int32_t nowMs);

    std::map<std::string, std::vector<ScriptedRun>> scripts_;
    std::map<std::string, std::size_t> runsStarted_;
    std::map<std::string, std::vector<SlotLook>> worlds_;
    std::vector<platform::ProcessLaunch> started_;
    std::vector<Child> children_;
    std::vector<std::string> stopped_;
    std::vector<std::string> terminated_;
    std::vector<std::pair<std::int32_t, platform::StopRequest>> stopRequests_;
};

// The value of a variable the launch sets for its child; empty when it sets none.
std::string LaunchVariable(const platform::ProcessLaunch& launch, const std::string& name);

}  // namespace tervane::testing
