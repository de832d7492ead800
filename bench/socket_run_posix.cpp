// SPDX-License-Identifier: Apache-2.0
#include "socket_run.h"

#include <unistd.h>

#include <chrono>

#include "platform/process.h"

namespace tervane::bench {

// Listens on the socket, starts the tool, serves its bridge calls from the board until the child
// ends, and fills the measure from that end. The listener has to exist before the child starts,
// since the child is given only its path to connect to.
std::optional<ProcessRunMeasure> RunToolProcess(const std::string& binary, const std::vector<std::string>& args,
                                                sim::SimBoard& board, const std::string& socketPath,
                                                std::string* error) {
    const Fd listener(ListenDriverSocket(socketPath, error));
    if (listener.get() < 0) return std::nullopt;
    const platform::ProcessLaunch launch{binary, args, {{"TERVANE_BRIDGE", "unix:" + socketPath}}, "/dev/null", ""};
    // Taken before the launch, so wallSeconds includes starting the process.
    const auto start = std::chrono::steady_clock::now();
    const platform::ProcessHandle child = platform::StartProcess(launch, error);
    if (child == platform::kNoProcess) return std::nullopt;

    ProcessRunMeasure measure;
    const platform::ProcessEnd end = ServeRunToEnd(listener.get(), child, board,
                                                   [&measure](const ServedCalls& served) { measure.served = served; });
    measure.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::unlink(socketPath.c_str());
    // For a signalled child, status holds the signal number, which could pass for an exit status,
    // so -1 replaces it.
    measure.exitStatus = end.signalled ? -1 : end.status;
    measure.cpuSeconds = static_cast<double>(end.cpuUs) / 1e6;
    return measure;
}

}  // namespace tervane::bench
