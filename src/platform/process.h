// SPDX-License-Identifier: Apache-2.0
#pragma once
// The process seam: child programs started with their own environment
// variables and their standard output and error sent to one file, watched
// without blocking, stopped politely or ended on demand; and the requests to
// stop that reach this process (Ctrl-C, a service manager, a closed terminal).
// A child never outlives this process: it is ended when this process dies,
// however it dies.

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
    std::string outputPath;  // standard output and error both go here, appended to what it holds
    std::string inputPath;   // standard input comes from here; empty: the null device
};

struct ProcessEnd {
    bool signalled = false;   // POSIX: ended by a signal
    std::int32_t status = 0;  // the exit status, or the signal's number
    std::int64_t cpuUs = 0;   // the child's user and system time
};

// What has been asked of this process since WatchStopRequests.
enum class StopRequest {
    kNone,
    kFinish,  // the first Ctrl-C: start nothing more, let what runs finish
    kNow,     // a second Ctrl-C, or a request to end (SIGTERM, SIGHUP, SIGQUIT; Ctrl-Break, console close, log-off)
};

class ProcessBackend {
public:
    virtual ~ProcessBackend() = default;
    // Starts the child with standard input empty (or launch.inputPath); it
    // inherits its output file and its input and nothing else of this
    // process's. kNoProcess, with the reason in error, when it cannot be started.
    virtual ProcessHandle StartProcess(const ProcessLaunch& launch, std::string* error) = 0;
    // True, once, when the child has ended; the handle is released then.
    virtual bool PollProcess(ProcessHandle process, ProcessEnd* end) = 0;
    // Asks the child to end (SIGTERM; on Windows Ctrl-Break to its own process
    // group); PollProcess reports its end once it has.
    virtual void StopProcess(ProcessHandle process) = 0;
    // Ends the child at once; PollProcess then reports its end.
    virtual void TerminateProcess(ProcessHandle process) = 0;
    // The operating system's id of a child not yet reported ended.
    virtual std::int64_t ProcessId(ProcessHandle process) = 0;
    // From now on the requests to stop no longer end this process but are
    // remembered, and a closed output no longer ends it either: a write to it
    // just fails.
    virtual void WatchStopRequests() = 0;
    virtual StopRequest StopRequested() = 0;
};

ProcessBackend& RealProcesses();
// Replaces the process backend; null goes back to the real one. Returns the previous one.
ProcessBackend* InstallProcesses(ProcessBackend* processes);

ProcessHandle StartProcess(const ProcessLaunch& launch, std::string* error);
bool PollProcess(ProcessHandle process, ProcessEnd* end);
void StopProcess(ProcessHandle process);
void TerminateProcess(ProcessHandle process);
std::int64_t ProcessId(ProcessHandle process);
void WatchStopRequests();
StopRequest StopRequested();

// The path of a program in the folder of this process's own executable
// (".exe" added on Windows); empty when that folder cannot be found.
std::string ProgramBesideSelf(const std::string& name);

}  // namespace tervane::platform
