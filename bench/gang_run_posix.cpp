// SPDX-License-Identifier: Apache-2.0
#include "gang_run.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace tervane::bench {
namespace {

// Starts board updates as child processes and measures their wall and CPU time. RunGang and
// RunAlone only make a list of start functions; Measure calls them in turn, polls the children
// until all have ended, and adds up times and failures. With a gang program the list holds one
// start for all boards, otherwise one for each board.
constexpr std::size_t kLogTailBytes = 400;
// How often the children are looked at: small beside any run's time.
constexpr auto kPollInterval = std::chrono::milliseconds(2);

// A log of up to 400 bytes comes back whole, a longer one as "..." and its last 400. One that
// cannot be opened gives an empty text.
std::string LogTail(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    return log.size() > kLogTailBytes ? "..." + log.substr(log.size() - kLogTailBytes) : log;
}

// The bridge value of board (from 0): its own flash file, erased first.
std::string BoardBridge(const GangSetup& setup, int board) {
    // File names count from 1: board 0 in /tmp/g with the keys bus=400k gives
    // "sim:/tmp/g/board-1.flash,bus=400k".
    const std::string flash = setup.dir + "/board-" + std::to_string(board + 1) + ".flash";
    ::unlink(flash.c_str());
    return "sim:" + flash + "," + setup.boardKeys;
}

// process stays kNoProcess when the start failed, and Measure then never polls the child. end
// holds a result only once ended is true.
struct Child {
    platform::ProcessHandle process = platform::kNoProcess;
    std::string log;
    platform::ProcessEnd end;
    bool ended = false;
};

// A process started with its output into log; its bridge, when given, in
// TERVANE_BRIDGE (the gang gives each of its runs its own).
Child Start(const std::vector<std::string>& words, const std::string& bridge, const std::string& log,
            std::string* error) {
    // The first word is the program and the rest its arguments, so words must not be empty.
    platform::ProcessLaunch launch{words[0], {words.begin() + 1, words.end()}, {}, log};
    if (!bridge.empty()) launch.environment.emplace_back("TERVANE_BRIDGE", bridge);
    return {platform::StartProcess(launch, error), log};
}

// Shared by the lone run and by the boards started without a gang program, so both time the same
// command.
std::vector<std::string> TervaneCommand(const GangSetup& setup) {
    return {setup.tervane, "-c", "-b", setup.bootloader, "-s", setup.image};
}

// Starts the children, all at once, and waits for every one of them.
GangMeasure Measure(const std::vector<std::function<Child(std::string*)>>& starts, int boards) {
    GangMeasure measure;
    measure.boards = boards;
    double cpuSeconds = 0;
    const auto start = std::chrono::steady_clock::now();
    std::vector<Child> children;
    for (const auto& startOne : starts) {
        std::string error;
        children.push_back(startOne(&error));
        // The count is tested before it goes up, here and in the last loop, so the first failure
        // found gives the text and later ones only add to the count.
        if (children.back().process == platform::kNoProcess && measure.failed++ == 0) measure.failure = error;
    }
    // going starts above 0 only to enter the loop; each pass counts afresh, and the first that
    // finds no child running is the last.
    for (std::size_t going = children.size(); going > 0;) {
        going = 0;
        for (Child& child : children) {
            if (child.process == platform::kNoProcess || child.ended) continue;
            child.ended = platform::PollProcess(child.process, &child.end);
            if (!child.ended) ++going;
        }
        if (going > 0) std::this_thread::sleep_for(kPollInterval);
    }
    for (const Child& child : children) {
        // A child that never started was already counted as failed above.
        if (!child.ended) continue;
        cpuSeconds += static_cast<double>(child.end.cpuUs) / 1e6;
        // After a signal, status holds the signal's number, so both fields have to be looked at.
        if (!child.end.signalled && child.end.status == 0) continue;
        if (measure.failed++ == 0)
            measure.failure = child.log + " ended with " + (child.end.signalled ? "signal " : "status ") +
                              std::to_string(child.end.status) + ":\n" + LogTail(child.log);
    }
    measure.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Divided by boards, not by children, as a gang program is one child for all boards: 8 CPU
    // seconds over 4 boards give 2.
    measure.cpuSecondsPerBoard = cpuSeconds / boards;
    return measure;
}

}  // namespace

GangMeasure RunGang(const GangSetup& setup, int boards) {
    std::vector<std::function<Child(std::string*)>> starts;
    if (!setup.gang.empty()) {
        std::vector<std::string> command = {setup.gang,      "-s", setup.image, "-b", setup.bootloader,
                                            "--log-dir",     setup.dir + "/gang-logs"};
        // BoardBridge also removes the old flash files, here before Measure starts its clock.
        for (int board = 0; board < boards; ++board) command.push_back(BoardBridge(setup, board));
        // command is captured by copy because it is gone when this block ends, before Measure
        // calls the function. setup is the caller's and outlives the call.
        starts.push_back([&setup, command](std::string* error) {
            return Start(command, "", setup.dir + "/gang.log", error);
        });
    } else {
        for (int board = 0; board < boards; ++board) {
            // board is copied, since the loop is over by the time the function runs.
            starts.push_back([&setup, board](std::string* error) {
                return Start(TervaneCommand(setup), BoardBridge(setup, board),
                             setup.dir + "/board-" + std::to_string(board + 1) + ".log", error);
            });
        }
    }
    return Measure(starts, boards);
}

GangMeasure RunAlone(const GangSetup& setup) {
    // Board 0 here has the same flash file as the first board of RunGang, so with one dir the two
    // must not run at the same time.
    return Measure({[&setup](std::string* error) {
                       return Start(TervaneCommand(setup), BoardBridge(setup, 0), setup.dir + "/alone.log", error);
                   }},
                   1);
}

}  // namespace tervane::bench
