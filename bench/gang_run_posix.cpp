// SPDX-License-Identifier: Apache-2.0
#include "gang_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "child_command.h"

namespace tervane::bench {
namespace {

constexpr std::size_t kLogTailBytes = 400;

double Seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

std::string LogTail(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    return log.size() > kLogTailBytes ? "..." + log.substr(log.size() - kLogTailBytes) : log;
}

// The bridge value of board (from 0): its own flash file, erased first.
std::string BoardBridge(const GangSetup& setup, int board) {
    const std::string flash = setup.dir + "/board-" + std::to_string(board + 1) + ".flash";
    ::unlink(flash.c_str());
    return "sim:" + flash + "," + setup.boardKeys;
}

struct Child {
    pid_t pid = 0;  // 0: not started
    std::string log;
};

// A process started with its output into log; its bridge, when given, in
// TERVANE_BRIDGE instead of this process's.
Child Start(std::vector<std::string> words, const std::string& bridge, const std::string& log, std::string* error) {
    ChildCommand command(std::move(words), bridge);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    Child child{0, log};
    const int spawned =
        posix_spawn(&child.pid, command.Program().c_str(), &actions, nullptr, command.Argv(), command.Envp());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        *error = "cannot run " + command.Program() + ": " + std::strerror(spawned);
        child.pid = 0;
    }
    return child;
}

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
        if (children.back().pid == 0 && measure.failed++ == 0) measure.failure = error;
    }
    for (const Child& child : children) {
        int status = 0;
        rusage usage{};
        if (child.pid == 0 || ::wait4(child.pid, &status, 0, &usage) != child.pid) continue;
        cpuSeconds += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
        if (measure.failed++ == 0)
            measure.failure = child.log + " ended with status " +
                              std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ":\n" +
                              LogTail(child.log);
    }
    measure.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measure.cpuSecondsPerBoard = cpuSeconds / boards;
    return measure;
}

}  // namespace

GangMeasure RunGang(const GangSetup& setup, int boards) {
    std::vector<std::function<Child(std::string*)>> starts;
    if (!setup.gang.empty()) {
        std::vector<std::string> command = {setup.gang,      "-s", setup.image, "-b", setup.bootloader,
                                            "--log-dir",     setup.dir + "/gang-logs"};
        for (int board = 0; board < boards; ++board) command.push_back(BoardBridge(setup, board));
        starts.push_back([&setup, command](std::string* error) {
            return Start(command, "", setup.dir + "/gang.log", error);
        });
    } else {
        for (int board = 0; board < boards; ++board) {
            starts.push_back([&setup, board](std::string* error) {
                return Start(TervaneCommand(setup), BoardBridge(setup, board),
                             setup.dir + "/board-" + std::to_string(board + 1) + ".log", error);
            });
        }
    }
    return Measure(starts, boards);
}

GangMeasure RunAlone(const GangSetup& setup) {
    return Measure({[&setup](std::string* error) {
                       return Start(TervaneCommand(setup), BoardBridge(setup, 0), setup.dir + "/alone.log", error);
                   }},
                   1);
}

}  // namespace tervane::bench
