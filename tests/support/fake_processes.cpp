// SPDX-License-Identifier: Apache-2.0
#include "support/fake_processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/clock.h"

namespace tervane::testing {

// Plays scripted children against the steady clock, doing their timed work only when they are
// polled. StartProcess picks a script by the launch's TERVANE_BRIDGE and appends a Child, whose
// index becomes the handle. PollProcess compares the time since the start with the script, writes
// what has come due and reports the end. StopProcess and TerminateProcess just set flags for the
// next poll to act on. After a poll has reported an end, none of these three may be called with
// that handle again.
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
    // Recorded first, so Started() also lists launches that fail below.
    started_.push_back(launch);
    const std::string bridge = LaunchVariable(launch, "TERVANE_BRIDGE");
    // Opening the file creates it even when the start then fails; append mode keeps what an
    // earlier run wrote.
    std::ofstream(launch.outputPath, std::ios::binary | std::ios::app);
    if (launch.arguments == std::vector<std::string>{"--watch"}) {
        // With failedStarts at 2, the starts counted 0 and 1 fail and the third runs. A bridge
        // without a watch script gets a default one, which fails none.
        if (watchStarts_[bridge]++ < watchScripts_[bridge].failedStarts) {
            *error = "cannot start " + launch.program + ": Resource temporarily unavailable";
            return platform::kNoProcess;
        }
        Child child{.bridge = bridge, .startMs = platform::SteadyMs(), .watch = true,
                    .output = std::make_shared<std::ofstream>(launch.outputPath, std::ios::binary | std::ios::app)};
        child.nextLookMs = child.startMs;
        children_.push_back(std::move(child));
        // Children are never erased from the vector, so an index stays valid as a handle after its
        // child has ended.
        return static_cast<platform::ProcessHandle>(children_.size() - 1);
    }
    const auto scripts = scripts_.find(bridge);
    if (scripts == scripts_.end() || scripts->second.empty()) {
        ADD_FAILURE() << "no script for the bridge " << bridge;
        *error = "unscripted";
        return platform::kNoProcess;
    }
    std::size_t& turn = runsStarted_[bridge];
    // With two scripts the runs take 0, 1, 1 and so on. The turn advances before startError is
    // looked at, so a failed start uses up its script.
    const ScriptedRun& script = scripts->second[std::min(turn++, scripts->second.size() - 1)];
    if (!script.startError.empty()) {
        *error = script.startError;
        return platform::kNoProcess;
    }
    std::ofstream(launch.outputPath, std::ios::binary | std::ios::app) << script.output;
    children_.push_back({bridge, LaunchVariable(launch, "TERVANE_EVENTS"), script, platform::SteadyMs()});
    return static_cast<platform::ProcessHandle>(children_.size() - 1);
}

// Catches up on every look due since the last poll, each at its own time. A clock that jumps over
// several intervals therefore still yields the changes in between.
void FakeProcesses::Look(Child* child, std::int64_t nowMs) {
    const std::vector<SlotLook>& world = worlds_[child->bridge];
    std::ofstream& output = *child->output;
    for (; child->nextLookMs <= nowMs; child->nextLookMs += static_cast<std::int64_t>(kProbeIntervalMs)) {
        Probe probe = Probe::kSilent;
        // The last entry that has begun wins, which is why a world must be in order of time. With
        // entries from 0 and 3000, a look at 2999 takes the first and one at 3000 the second.
        for (const SlotLook& look : world)
            if (look.fromMs <= child->nextLookMs) probe = look.probe;
        const PresenceChange change = TakeProbe(&child->presence, probe, child->nextLookMs);
        // Ended as the watch's text output ends its lines on Windows; the
        // real watch on Linux, with "\n" alone, is run by the process tests.
        if (change != PresenceChange::kNone) output << PresenceLine(change, "unplugged") << "\r\n" << std::flush;
    }
}

bool FakeProcesses::PollProcess(platform::ProcessHandle process, platform::ProcessEnd* end) {
    Child& child = children_.at(static_cast<std::size_t>(process));
    EXPECT_FALSE(child.reaped) << child.bridge << " polled after its end was reported";
    if (child.watch) {
        if (child.killed || child.stopped) {
            *end = {true, child.killed ? 9 : 15};
            child.reaped = true;
            return true;
        }
        Look(&child, platform::SteadyMs());
        const std::int64_t lifeMs = watchScripts_[child.bridge].lifeMs;
        if (lifeMs >= 0 && platform::SteadyMs() - child.startMs >= lifeMs) {
            *end = {false, 1};
            child.reaped = true;
            return true;
        }
        return false;
    }
    const std::int64_t now = platform::SteadyMs() - child.startMs;
    std::ofstream events(child.eventsPath, std::ios::binary | std::ios::app);
    // An ended child writes no more events: those that came due between the last poll and the stop
    // are dropped.
    const bool ended = child.killed || (child.stopped && !child.script.ignoresStop);
    // The loop halts at the first event still to come, so events must be sorted by time. They are
    // written before endMs is checked, so a poll that comes late still delivers them along with
    // the end.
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
    // The last request in the list whose time has come wins, not the one with the latest time, so
    // requests must be added in order of time.
    for (const auto& [ms, request] : stopRequests_)
        if (platform::SteadyMs() >= ms) now = request;
    return now;
}

}  // namespace tervane::testing
