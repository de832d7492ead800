// SPDX-License-Identifier: Apache-2.0
#include "peak_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "driver_socket.h"
#include "platform/process.h"

namespace tervane::bench {
namespace {

constexpr std::uint64_t kBytesPerKiB = 1024;
constexpr char kPeakField[] = "VmHWM:";

// The high-water mark of the process's resident set. Unlike the rusage of a
// child, it covers the program's own memory only, not what the process held
// before exec (a spawned child starts in its parent's memory).
std::optional<std::uint64_t> PeakOfRunningProcess(std::int64_t pid) {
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
    // The key the tool waits for comes through a FIFO held open here for
    // writing, so that the tool's open of it does not wait.
    const std::string keyPath = socketPath + ".key";
    ::unlink(keyPath.c_str());
    if (::mkfifo(keyPath.c_str(), 0600) != 0) {
        *error = "cannot make a FIFO " + keyPath + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const Fd keyOut(::open(keyPath.c_str(), O_RDWR | O_CLOEXEC));
    if (keyOut.get() < 0) {
        *error = "cannot open " + keyPath + ": " + std::strerror(errno);
        return std::nullopt;
    }

    // The tool's console output goes nowhere: the child is measured, not read.
    const platform::ProcessLaunch launch{binary, args, {{"TERVANE_BRIDGE", "unix:" + socketPath}}, "/dev/null",
                                         keyPath};
    const platform::ProcessHandle child = platform::StartProcess(launch, error);
    if (child == platform::kNoProcess) return std::nullopt;
    const std::int64_t pid = platform::ProcessId(child);

    // Serve the one connection the tool makes. It closes its bridge in its
    // cleanup and then waits for a key, so it is still there to be measured.
    std::optional<std::uint64_t> peak;
    const platform::ProcessEnd end = ServeRunToEnd(listener.get(), child, board, [&](const ServedCalls&) {
        peak = PeakOfRunningProcess(pid);
        const char key = '\n';
        if (::write(keyOut.get(), &key, 1) != 1) platform::TerminateProcess(child);
    });
    ::unlink(socketPath.c_str());
    ::unlink(keyPath.c_str());
    if (end.signalled || end.status != 0) {
        *error = binary + " ended with " + (end.signalled ? "signal " : "status ") + std::to_string(end.status);
        return std::nullopt;
    }
    if (!peak) *error = "no peak memory in /proc for " + binary;
    return peak;
}

}  // namespace tervane::bench
