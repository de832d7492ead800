// SPDX-License-Identifier: Apache-2.0
// Which process backend is in use: the real one unless a test installed another.

#include "platform/process.h"

namespace tervane::platform {
namespace {

// Forwards the free process functions to one backend, picked through a single pointer that is read
// afresh on every call. An install therefore takes effect from the next call, and a handle used
// after it goes to the new backend, not to the one that issued it.
ProcessBackend* g_processes = nullptr;

ProcessBackend& Processes() { return g_processes ? *g_processes : RealProcesses(); }

}  // namespace

ProcessBackend* InstallProcesses(ProcessBackend* processes) {
    ProcessBackend* previous = g_processes;
    g_processes = processes;
    // A null slot is reported as the real backend, so the result can be passed back later to
    // restore what was in use.
    return previous ? previous : &RealProcesses();
}

ProcessHandle StartProcess(const ProcessLaunch& launch, std::string* error) {
    return Processes().StartProcess(launch, error);
}
bool PollProcess(ProcessHandle process, ProcessEnd* end) { return Processes().PollProcess(process, end); }
void StopProcess(ProcessHandle process) { Processes().StopProcess(process); }
void TerminateProcess(ProcessHandle process) { Processes().TerminateProcess(process); }
std::int64_t ProcessId(ProcessHandle process) { return Processes().ProcessId(process); }
void WatchStopRequests() { Processes().WatchStopRequests(); }
StopRequest StopRequested() { return Processes().StopRequested(); }

}  // namespace tervane::platform
