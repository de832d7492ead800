// SPDX-License-Identifier: Apache-2.0
#pragma once
// The process seam: child programs started with their own environment
// variables and their standard output and error sent to one file, watched
// without blocking, ended on demand; and the user's Ctrl-C.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tervane::platform {

using ProcessHandle = std::intptr_t;
constexpr ProcessHandle kNoProcess = -1;

struct ProcessLaunch {
    std::string program;                // a path to the executable
    std::vector<std::string> arguments; // after the program's own name
    // Set in the child's environment on top of this process's own.
    std::vector<std::pair<std::string, std::string>> environment;
    std::string outputPath;  // standard output and error both go here, truncated first
};

struct ProcessEnd {
    bool signalled = false;   // POSIX: ended by a signal
    std::int32_t status = 0;  // the exit status, or the signal's number
};

class ProcessBackend {
public:
    virtual ~ProcessBackend() = default;
    // Starts the child with standard input empty; kNoProcess, with the
    // reason in error, when it cannot be started.
    virtual ProcessHandle StartProcess(const ProcessLaunch& launch, std::string* error) = 0;
    // True, once, when the child has ended; the handle is released then.
    virtual bool PollProcess(ProcessHandle process, ProcessEnd* end) = 0;
    // Ends the child at once; PollProcess then reports its end.
    virtual void TerminateProcess(ProcessHandle process) = 0;
    // From now on Ctrl-C no longer ends this process but is remembered.
    virtual void WatchInterrupt() = 0;
    virtual bool InterruptRequested() = 0;
};

ProcessBackend& RealProcesses();
// Replaces the process backend; null goes back to the real one. Returns the previous one.
ProcessBackend* InstallProcesses(ProcessBackend* processes);

ProcessHandle StartProcess(const ProcessLaunch& launch, std::string* error);
bool PollProcess(ProcessHandle process, ProcessEnd* end);
void TerminateProcess(ProcessHandle process);
void WatchInterrupt();
bool InterruptRequested();

// The path of a program in the folder of this process's own executable
// (".exe" added on Windows); empty when that folder cannot be found.
std::string ProgramBesideSelf(const std::string& name);

}  // namespace tervane::platform
