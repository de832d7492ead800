// SPDX-License-Identifier: Apache-2.0
#include "socket_run.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.h"

namespace tervane::bench {
namespace {

constexpr int kAcceptPollMs = 20;

}  // namespace

std::optional<ProcessRunMeasure> RunToolProcess(const std::string& binary, const std::vector<std::string>& args,
                                                sim::SimBoard& board, const std::string& socketPath,
                                                std::string* error) {
    const Fd listener(ListenDriverSocket(socketPath, error));
    if (listener.get() < 0) return std::nullopt;
    const platform::ProcessLaunch launch{binary, args, {{"TERVANE_BRIDGE", "unix:" + socketPath}}, "/dev/null", ""};
    const auto start = std::chrono::steady_clock::now();
    const platform::ProcessHandle child = platform::StartProcess(launch, error);
    if (child == platform::kNoProcess) return std::nullopt;

    ProcessRunMeasure measure;
    platform::ProcessEnd end{false, -1};
    bool served = false;
    while (!platform::PollProcess(child, &end)) {
        if (served) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptPollMs));
            continue;
        }
        pollfd waiting{listener.get(), POLLIN, 0};
        if (::poll(&waiting, 1, kAcceptPollMs) <= 0) continue;
        const Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.get() < 0) continue;
        measure.served = ServeDriverSocket(connection.get(), board);
        served = true;
    }
    measure.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::unlink(socketPath.c_str());
    measure.exitStatus = end.signalled ? -1 : end.status;
    measure.cpuSeconds = static_cast<double>(end.cpuUs) / 1e6;
    return measure;
}

}  // namespace tervane::bench
