// SPDX-License-Identifier: Apache-2.0
#include "support/fake_processes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/clock.h"

namespace tervane::testing {

FakeProcesses::FakeProcesses() : previous_(platform::InstallProcesses(this)) {}

FakeProcesses::~FakeProcesses() {
    platform::InstallProcesses(previous_ == &platform::RealProcesses() ? nullptr : previous_);
}

std::string LaunchVariable(const platform::ProcessLaunch& launch, const std::string& name) {
    for (const auto& [key, value] : launch.environment)
        if (key == name) return value;
    return {};
}

platform::ProcessHandle FakeProcesses::StartProcess(const platform::ProcessLaunch& launch, std::string* error) {
    started_.push_back(launch);
    const std::string bridge = LaunchVariable(launch, "TERVANE_BRIDGE");
    const auto script = scripts_.find(bridge);
    if (script == scripts_.end()) {
        ADD_FAILURE() << "no script for the bridge " << bridge;
        *error = "unscripted";
        return platform::kNoProcess;
    }
    if (!script->second.startError.empty()) {
        *error = script->second.startError;
        return platform::kNoProcess;
    }
    std::ofstream(launch.outputPath, std::ios::binary | std::ios::trunc) << script->second.output;
    children_.push_back({bridge, LaunchVariable(launch, "TERVANE_EVENTS"), script->second, platform::ProcessClockMs()});
    return static_cast<platform::ProcessHandle>(children_.size() - 1);
}

bool FakeProcesses::PollProcess(platform::ProcessHandle process, platform::ProcessEnd* end) {
    Child& child = children_.at(static_cast<std::size_t>(process));
    EXPECT_FALSE(child.reaped) << child.bridge << " polled after its end was reported";
    const std::int32_t now = platform::ProcessClockMs() - child.startMs;
    std::ofstream events(child.eventsPath, std::ios::binary | std::ios::app);
    const bool ended = child.killed || (child.stopped && !child.script.ignoresStop);
    for (; !ended && child.nextEvent < child.script.events.size() &&
           child.script.events[child.nextEvent].first <= now;
         ++child.nextEvent)
        events << child.script.events[child.nextEvent].second << std::flush;
    if (child.killed) {
        *end = {true, 9};
    } else if (ended) {
        *end = {true, 15};
    } else if (child.script.endMs >= 0 && now >= child.script.endMs) {
        *end = child.script.end;
    } else {
        return false;
    }
    child.reaped = true;
    return true;
}

void FakeProcesses::StopProcess(platform::ProcessHandle process) {
    Child& child = children_.at(static_cast<std::size_t>(process));
    EXPECT_FALSE(child.reaped) << child.bridge << " stopped after its end was reported";
    child.stopped = true;
    stopped_.push_back(child.bridge);
}

void FakeProcesses::TerminateProcess(platform::ProcessHandle process) {
    Child& child = children_.at(static_cast<std::size_t>(process));
    EXPECT_FALSE(child.reaped) << child.bridge << " terminated after its end was reported";
    child.killed = true;
    terminated_.push_back(child.bridge);
}

platform::StopRequest FakeProcesses::StopRequested() {
    platform::StopRequest now = platform::StopRequest::kNone;
    for (const auto& [ms, request] : stopRequests_)
        if (platform::ProcessClockMs() >= ms) now = request;
    return now;
}

}  // namespace tervane::testing
