// SPDX-License-Identifier: Apache-2.0
#include "gang/slot_watch.h"

#include "platform/clock.h"

namespace tervane::gang {

// Runs a program with --watch as a child process and hands on, line by line, what arrives in the
// presence file. StartSlotWatch opens that file before the process starts, and after a failure
// answers kNotYet until kWatchRetryMs has passed. EndSlotWatch only asks for the end:
// FollowSlotWatch must still be called until it returns true, because running stays set until then
// and a new start does nothing.
WatchStart StartSlotWatch(const std::string& program, const std::string& bridge, const std::string& presencePath,
                          SlotWatch* watch, std::string* why) {
    if (watch->running) return WatchStart::kStarted;
    const std::int64_t now = platform::SteadyMs();
    if (watch->retryMs && now < *watch->retryMs) return WatchStart::kNotYet;
    watch->output = EventsFile{};
    if (!OpenEventsFile(presencePath, &watch->output, why)) {
        watch->retryMs = now + kWatchRetryMs;
        return WatchStart::kNoPresenceFile;
    }
    watch->process = platform::StartProcess({program, {"--watch"}, {{"TERVANE_BRIDGE", bridge}}, presencePath}, why);
    if (watch->process == platform::kNoProcess) {
        watch->output.stream.reset();
        watch->retryMs = now + kWatchRetryMs;
        return WatchStart::kNotStarted;
    }
    watch->retryMs.reset();
    watch->running = true;
    watch->ending = false;
    return WatchStart::kStarted;
}

void EndSlotWatch(SlotWatch* watch) {
    if (!watch->running || watch->ending) return;
    platform::TerminateProcess(watch->process);
    watch->ending = true;
}

bool FollowSlotWatch(SlotWatch* watch, std::vector<std::string>* lines) {
    if (!watch->running) return true;
    platform::ProcessEnd end;
    // Polled before reading, so that once the process has ended the read below comes after its
    // last write.
    const bool ended = platform::PollProcess(watch->process, &end);
    // After EndSlotWatch nothing more is read; only the end is awaited.
    if (!watch->ending) {
        for (std::string line : ReadEventLines(&watch->output, ended)) {
            // The watch writes its lines as text, which ends them in "\r\n" on Windows.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines->push_back(std::move(line));
        }
    }
    if (ended) {
        watch->running = false;
        watch->process = platform::kNoProcess;
        watch->output.stream.reset();
        // Ended by itself: started again after the same pause as one that failed to start.
        if (!watch->ending) watch->retryMs = platform::SteadyMs() + kWatchRetryMs;
        watch->ending = false;
    }
    return ended;
}

}  // namespace tervane::gang
