// SPDX-License-Identifier: Apache-2.0
// Child processes on Windows: CreateProcess with the output file as standard
// output and error, a wait of no time to poll, Ctrl-Break to stop and
// TerminateProcess to end; the requests to stop through a console control
// handler. A child starts in a process group of its own, which leaves Ctrl-C
// to this process (it then ends each child itself) and lets a Ctrl-Break
// reach that child alone. Every child is put in one job object, which ends
// them all when this process's last handle to it closes: when it dies,
// however it dies.

#include <atomic>
#include <cstring>

#include "platform/process.h"
#include "text/ascii_text.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tervane::platform {
namespace {

std::atomic<int> g_interrupts{0};  // Ctrl-Cs so far
std::atomic<bool> g_endNow{false};

BOOL WINAPI OnConsoleControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
            if (g_interrupts < 2) ++g_interrupts;
            return TRUE;
        case CTRL_BREAK_EVENT:
            g_endNow = true;
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            g_endNow = true;
            // The process is ended as soon as this returns: wait here while the
            // main thread ends the runs and writes the record; its exit, or the
            // system's own time limit, ends the wait.
            Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}
// One argument as the C runtime's command-line parser reads it back.
std::string Quote(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        quoted += c;
        backslashes = 0;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// An entry "NAME=value" of an environment block names name, case ignored as
// Windows ignores it.
bool SameNameIgnoringCase(const char* entry, const std::string& name) {
    const char* equals = std::strchr(entry, '=');
    return equals != nullptr && text::SameIgnoringAsciiCase(std::string_view(entry, equals - entry), name);
}

// This process's environment block with the launch's variables set on top.
std::string EnvironmentBlock(const ProcessLaunch& launch) {
    std::string block;
    char* strings = GetEnvironmentStringsA();
    for (const char* entry = strings; entry != nullptr && *entry != '\0'; entry += std::strlen(entry) + 1) {
        bool overridden = false;
        for (const auto& [name, value] : launch.environment) overridden = overridden || SameNameIgnoringCase(entry, name);
        if (!overridden) block.append(entry).push_back('\0');
    }
    if (strings != nullptr) FreeEnvironmentStringsA(strings);
    for (const auto& [name, value] : launch.environment) block.append(name + "=" + value).push_back('\0');
    block.push_back('\0');
    return block;
}

std::string LastErrorText(const std::string& what) { return what + " (error " + std::to_string(GetLastError()) + ")"; }

// The job every child is put in; closed only by this process's end.
HANDLE ChildrenJob(std::string* error) {
    static HANDLE job = nullptr;
    if (job != nullptr) return job;
    job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) {
        *error = LastErrorText("cannot make a job object");
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        *error = LastErrorText("cannot set up the job object");
        CloseHandle(job);
        job = nullptr;
    }
    return job;
}

// Names the only handles a child inherits: its input and its output.
class InheritedHandles {
public:
    InheritedHandles(HANDLE in, HANDLE out) : handles_{in, out} {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        ready_ = InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
                 UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_, sizeof handles_,
                                           nullptr, nullptr);
    }
    ~InheritedHandles() {
        if (ready_) DeleteProcThreadAttributeList(list_);
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    bool Ready() const { return ready_; }
    LPPROC_THREAD_ATTRIBUTE_LIST List() const { return list_; }

private:
    HANDLE handles_[2];
    std::string storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool ready_ = false;
};

std::int64_t Microseconds(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) /
           10;
}

class WindowsProcesses : public ProcessBackend {
public:
    ProcessHandle StartProcess(const ProcessLaunch& launch, std::string* error) override {
        HANDLE job = ChildrenJob(error);
        if (job == nullptr) return kNoProcess;
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE out = CreateFileA(launch.outputPath.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) {
            *error = LastErrorText("cannot open " + launch.outputPath);
            return kNoProcess;
        }
        const std::string inputPath = launch.inputPath.empty() ? "NUL" : launch.inputPath;
        HANDLE in = CreateFileA(inputPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                OPEN_EXISTING, 0, nullptr);
        if (in == INVALID_HANDLE_VALUE) {
            *error = LastErrorText("cannot open " + inputPath);
            CloseHandle(out);
            return kNoProcess;
        }
        std::string commandLine = Quote(launch.program);
        for (const std::string& argument : launch.arguments) commandLine += " " + Quote(argument);
        std::string environment = EnvironmentBlock(launch);
        InheritedHandles handles(in, out);
        STARTUPINFOEXA startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = in;
        startup.StartupInfo.hStdOutput = out;
        startup.StartupInfo.hStdError = out;
        startup.lpAttributeList = handles.List();
        PROCESS_INFORMATION started{};
        // Suspended until it is in the job: it must not run, or start children
        // of its own, outside it.
        const BOOL ok = handles.Ready() &&
                        CreateProcessA(launch.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                       CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
                                       environment.data(), nullptr, &startup.StartupInfo, &started);
        if (!ok) *error = LastErrorText("cannot start " + launch.program);
        CloseHandle(in);
        CloseHandle(out);
        if (!ok) return kNoProcess;
        if (!AssignProcessToJobObject(job, started.hProcess)) {
            *error = LastErrorText("cannot put " + launch.program + " in the job object");
            ::TerminateProcess(started.hProcess, 1);
            CloseHandle(started.hThread);
            CloseHandle(started.hProcess);
            return kNoProcess;
        }
        ResumeThread(started.hThread);
        CloseHandle(started.hThread);
        return reinterpret_cast<ProcessHandle>(started.hProcess);
    }

    bool PollProcess(ProcessHandle process, ProcessEnd* end) override {
        HANDLE handle = reinterpret_cast<HANDLE>(process);
        const DWORD waited = WaitForSingleObject(handle, 0);
        if (waited == WAIT_TIMEOUT) return false;
        DWORD code = 0;
        if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(handle, &code)) code = static_cast<DWORD>(-1);
        *end = {false, static_cast<std::int32_t>(code)};
        FILETIME created, exited, kernel, user;
        if (GetProcessTimes(handle, &created, &exited, &kernel, &user))
            end->cpuUs = Microseconds(kernel) + Microseconds(user);
        CloseHandle(handle);
        return true;
    }

    void StopProcess(ProcessHandle process) override {
        // The child leads a process group of its own: the Ctrl-Break reaches it alone.
        GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetProcessId(reinterpret_cast<HANDLE>(process)));
    }

    void TerminateProcess(ProcessHandle process) override {
        ::TerminateProcess(reinterpret_cast<HANDLE>(process), 1);
    }

    std::int64_t ProcessId(ProcessHandle process) override {
        return GetProcessId(reinterpret_cast<HANDLE>(process));
    }

    void WatchStopRequests() override { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

    StopRequest StopRequested() override {
        if (g_endNow || g_interrupts >= 2) return StopRequest::kNow;
        return g_interrupts == 1 ? StopRequest::kFinish : StopRequest::kNone;
    }
};

}  // namespace

ProcessBackend& RealProcesses() {
    static WindowsProcesses processes;
    return processes;
}

std::string ProgramBesideSelf(const std::string& name) {
    char self[MAX_PATH * 4];
    const DWORD size = GetModuleFileNameA(nullptr, self, sizeof self);
    if (size == 0 || size >= sizeof self) return {};
    const std::string path(self, size);
    const std::size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos) return {};
    return path.substr(0, separator + 1) + name + ".exe";
}

}  // namespace tervane::platform
