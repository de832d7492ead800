// SPDX-License-Identifier: Apache-2.0
#include "peak_memory.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "child_command.h"
#include "driver_socket.h"

namespace tervane::bench {
namespace {

constexpr int kAcceptPollMs = 20;
constexpr std::uint64_t kBytesPerKiB = 1024;
constexpr char kPeakField[] = "VmHWM:";

// The high-water mark of the process's resident set. Unlike the rusage of a
// child, it covers the program's own memory only, not what the process held
// before exec (a spawned child starts in its parent's memory).
std::optional<std::uint64_t> PeakOfRunningProcess(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(kPeakField, 0) != 0) continue;
        return std::stoull(line.substr(sizeof kPeakField - 1)) * kBytesPerKiB;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> PeakResidentBytes(const std::string& binary, const std::vector<std::string>& args,
                                               sim::SimBoard& board, const std::string& socketPath,
                                               std::string* error) {
    const Fd listener(ListenDriverSocket(socketPath, error));
    if (listener.get() < 0) return std::nullopt;
    int keyPipe[2];
    if (::pipe2(keyPipe, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    const Fd keyIn(keyPipe[0]);
    const Fd keyOut(keyPipe[1]);

    std::vector<std::string> words{binary};
    words.insert(words.end(), args.begin(), args.end());
    ChildCommand command(std::move(words), "unix:" + socketPath);

    // The tool's console output goes nowhere: the child is measured, not read.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, keyIn.get(), STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, binary.c_str(), &actions, nullptr, command.Argv(), command.Envp());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        *error = "cannot run " + binary + ": " + std::strerror(spawned);
        return std::nullopt;
    }

    // Serve the one connection the tool makes. It closes its bridge in its
    // cleanup and then waits for a key, so it is still there to be measured.
    std::optional<std::uint64_t> peak;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        if (ended < 0 && errno != EINTR) {
            *error = std::string("lost the child: ") + std::strerror(errno);
            return std::nullopt;
        }
        pollfd waiting{listener.get(), POLLIN, 0};
        if (::poll(&waiting, 1, kAcceptPollMs) <= 0) continue;
        const Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.get() < 0) continue;
        ServeDriverSocket(connection.get(), board);
        peak = PeakOfRunningProcess(child);
        const char key = '\n';
        if (::write(keyOut.get(), &key, 1) != 1) break;
        ::waitpid(child, &status, 0);
        break;
    }
    ::unlink(socketPath.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = binary + " ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return std::nullopt;
    }
    if (!peak) *error = "no peak memory in /proc for " + binary;
    return peak;
}

}  // namespace tervane::bench
