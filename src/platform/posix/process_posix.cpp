// SPDX-License-Identifier: Apache-2.0
// Child processes on POSIX: posix_spawn with the output file on descriptors 1
// and 2, waitpid without blocking, SIGKILL; Ctrl-C through a SIGINT handler.
// A child gets a process group of its own, so that a Ctrl-C at the terminal
// reaches only this process, which then ends each child itself.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/process.h"

extern char** environ;

namespace tervane::platform {
namespace {

volatile sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) { g_interrupted = 1; }

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

bool Overridden(const char* entry, const ProcessLaunch& launch) {
    for (const auto& [name, value] : launch.environment)
        if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=') return true;
    return false;
}

class PosixProcesses : public ProcessBackend {
public:
    ProcessHandle StartProcess(const ProcessLaunch& launch, std::string* error) override {
        std::vector<std::string> argStrings{launch.program};
        argStrings.insert(argStrings.end(), launch.arguments.begin(), launch.arguments.end());
        std::vector<std::string> envStrings;
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (!Overridden(*entry, launch)) envStrings.emplace_back(*entry);
        for (const auto& [name, value] : launch.environment) envStrings.push_back(name + "=" + value);
        std::vector<char*> argv = Pointers(argStrings);
        std::vector<char*> envp = Pointers(envStrings);

        const int out = open(launch.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) {
            *error = "cannot open " + launch.outputPath + ": " + std::strerror(errno);
            return kNoProcess;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);

        pid_t child = 0;
        const int failure = posix_spawn(&child, launch.program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(out);
        if (failure != 0) {
            *error = "cannot start " + launch.program + ": " + std::strerror(failure);
            return kNoProcess;
        }
        return child;
    }

    bool PollProcess(ProcessHandle process, ProcessEnd* end) override {
        int raw = 0;
        pid_t ended;
        do {
            ended = waitpid(static_cast<pid_t>(process), &raw, WNOHANG);
        } while (ended < 0 && errno == EINTR);
        if (ended == 0) return false;
        if (ended < 0) {
            *end = {false, -1};  // not our child any more: nothing left to wait for
        } else if (WIFSIGNALED(raw)) {
            *end = {true, WTERMSIG(raw)};
        } else {
            *end = {false, WEXITSTATUS(raw)};
        }
        return true;
    }

    void TerminateProcess(ProcessHandle process) override { kill(static_cast<pid_t>(process), SIGKILL); }

    void WatchInterrupt() override {
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
    }

    bool InterruptRequested() override { return g_interrupted != 0; }
};

}  // namespace

ProcessBackend& RealProcesses() {
    static PosixProcesses processes;
    return processes;
}

std::string ProgramBesideSelf(const std::string& name) {
    char self[PATH_MAX];
    const ssize_t size = readlink("/proc/self/exe", self, sizeof self - 1);
    if (size <= 0) return {};
    const std::string path(self, static_cast<std::size_t>(size));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1) + name;
}

}  // namespace tervane::platform
