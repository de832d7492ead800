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
#include <fstream>
#include <map>
#include <memory>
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

// How the watches on a bridge behave besides looking: the first few cannot
// be started, and each that starts ends by itself after a while.
struct WatchScript {
    int failedStarts = 0;
    std::int64_t lifeMs = -1;  // -1: it runs until it is ended
};

// What a look at a slot finds from a time on (ms on the steady clock).
struct SlotLook {
    std::int64_t fromMs;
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
    void ScriptWatch(const std::string& bridge, WatchScript script) { watchScripts_[bridge] = script; }
    // From ms (steady clock) on, StopRequested says request (until a later one).
    void RequestStopAt(std::int64_t ms, platform::StopRequest request) { stopRequests_.emplace_back(ms, request); }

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
        std::int64_t startMs = 0;
        std::size_t nextEvent = 0;
        bool stopped = false;
        bool killed = false;
        bool reaped = false;
        bool watch = false;  // plays a watch on its slot's world
        // Held open from its start, as a real child holds its output: what
        // happens to the path meanwhile does not change where it writes.
        std::shared_ptr<std::ofstream> output;
        Presence presence;
        std::int64_t nextLookMs = 0;
    };
    platform::ProcessBackend* previous_;
    void Look(Child* child, std::int64_t nowMs);

    std::map<std::string, std::vector<ScriptedRun>> scripts_;
    std::map<std::string, std::size_t> runsStarted_;
    std::map<std::string, std::vector<SlotLook>> worlds_;
    std::map<std::string, WatchScript> watchScripts_;
    std::map<std::string, int> watchStarts_;
    std::vector<platform::ProcessLaunch> started_;
    std::vector<Child> children_;
    std::vector<std::string> stopped_;
    std::vector<std::string> terminated_;
    std::vector<std::pair<std::int64_t, platform::StopRequest>> stopRequests_;
};

// The value of a variable the launch sets for its child; empty when it sets none.
std::string LaunchVariable(const platform::ProcessLaunch& launch, const std::string& name);

}  // namespace tervane::testing
