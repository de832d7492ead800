// SPDX-License-Identifier: Apache-2.0
#include "socket_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "child_command.h"

namespace tervane::bench {
namespace {

constexpr int kAcceptPollMs = 20;

double Seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

}  // namespace

std::optional<ProcessRunMeasure> RunToolProcess(const std::string& binary, const std::vector<std::string>& args,
                                                sim::SimBoard& board, const std::string& socketPath,
                                                std::string* error) {
    const Fd listener(ListenDriverSocket(socketPath, error));
    if (listener.get() < 0) return std::nullopt;
    std::vector<std::string> words{binary};
    words.insert(words.end(), args.begin(), args.end());
    ChildCommand command(std::move(words), "unix:" + socketPath);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, binary.c_str(), &actions, nullptr, command.Argv(), command.Envp());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        *error = "cannot run " + binary + ": " + std::strerror(spawned);
        return std::nullopt;
    }

    ProcessRunMeasure measure;
    int status = 0;
    rusage usage{};
    for (bool served = false;;) {
        const pid_t ended = ::wait4(child, &status, served ? 0 : WNOHANG, &usage);
        if (ended == child) break;
        if (ended < 0 && errno == EINTR) continue;
        if (ended < 0) {
            *error = std::string("lost the child: ") + std::strerror(errno);
            return std::nullopt;
        }
        if (served) continue;
        pollfd waiting{listener.get(), POLLIN, 0};
        if (::poll(&waiting, 1, kAcceptPollMs) <= 0) continue;
        const Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.get() < 0) continue;
        measure.served = ServeDriverSocket(connection.get(), board);
        served = true;
    }
    measure.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::unlink(socketPath.c_str());
    measure.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    measure.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    return measure;
}

}  // namespace tervane::bench
