// SPDX-License-Identifier: Apache-2.0
#pragma once
// A process backend for tests: each child plays a script keyed by its
// TERVANE_BRIDGE, on the virtual clock. Its events are appended to the file
// its TERVANE_EVENTS names as their times come; it ends at its time, or
// never, until it is terminated; Ctrl-C comes at a set time.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace tervane::testing {

struct ScriptedRun {
    std::vector<std::pair<std::int32_t, std::string>> events;  // ms after its start, the line
    std::int32_t endMs = -1;             // when it ends on its own; -1: it hangs
    platform::ProcessEnd end;            // how it ends on its own
    std::string output;                  // what it writes to its output file at its start
    std::string startError;              // not empty: it cannot be started
};

class FakeProcesses : public platform::ProcessBackend {
public:
    FakeProcesses();
    ~FakeProcesses() override;

    void Script(const std::string& bridge, ScriptedRun run) { scripts_[bridge] = std::move(run); }
    void InterruptAt(std::int32_t ms) { interruptAtMs_ = ms; }

    const std::vector<platform::ProcessLaunch>& Started() const { return started_; }
    // The bridges of the children ended by TerminateProcess, in order.
    const std::vector<std::string>& Terminated() const { return terminated_; }

    platform::ProcessHandle StartProcess(const platform::ProcessLaunch& launch, std::string* error) override;
    bool PollProcess(platform::ProcessHandle process, platform::ProcessEnd* end) override;
    void TerminateProcess(platform::ProcessHandle process) override;
    void WatchInterrupt() override {}
    bool InterruptRequested() override;

private:
    struct Child {
        std::string bridge;
        std::string eventsPath;
        ScriptedRun script;
        std::int32_t startMs = 0;
        std::size_t nextEvent = 0;
        bool killed = false;
        bool reaped = false;
    };
    platform::ProcessBackend* previous_;
    std::map<std::string, ScriptedRun> scripts_;
    std::vector<platform::ProcessLaunch> started_;
    std::vector<Child> children_;
    std::vector<std::string> terminated_;
    std::int32_t interruptAtMs_ = -1;
};

// The value of a variable the launch sets for its child; empty when it sets none.
std::string LaunchVariable(const platform::ProcessLaunch& launch, const std::string& name);

}  // namespace tervane::testing
