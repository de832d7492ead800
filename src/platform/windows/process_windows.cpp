// SPDX-License-Identifier: Apache-2.0
// Child processes on Windows: CreateProcess with the output file as standard
// output and error, a wait of no time to poll, TerminateProcess; Ctrl-C
// through a console control handler. A child starts in a process group of its
// own, which leaves Ctrl-C to this process: it then ends each child itself.

#include <atomic>
#include <cctype>
#include <cstring>

#include "platform/process.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tervane::platform {
namespace {

std::atomic<bool> g_interrupted{false};

BOOL WINAPI OnConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    g_interrupted = true;
    return TRUE;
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

bool SameNameIgnoringCase(const char* entry, const std::string& name) {
    for (std::size_t i = 0; i < name.size(); ++i)
        if (entry[i] == '\0' || std::toupper(static_cast<unsigned char>(entry[i])) !=
                                    std::toupper(static_cast<unsigned char>(name[i])))
            return false;
    return entry[name.size()] == '=';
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

class WindowsProcesses : public ProcessBackend {
public:
    ProcessHandle StartProcess(const ProcessLaunch& launch, std::string* error) override {
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE out = CreateFileA(launch.outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) {
            *error = LastErrorText("cannot open " + launch.outputPath);
            return kNoProcess;
        }
        HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
        std::string commandLine = Quote(launch.program);
        for (const std::string& argument : launch.arguments) commandLine += " " + Quote(argument);
        std::string environment = EnvironmentBlock(launch);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = out;
        PROCESS_INFORMATION started{};
        // Children are started one at a time and these handles are closed at
        // once, so no child inherits another's output file.
        const BOOL ok = CreateProcessA(launch.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                       CREATE_NEW_PROCESS_GROUP, environment.data(), nullptr, &startup, &started);
        if (!ok) *error = LastErrorText("cannot start " + launch.program);
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        CloseHandle(out);
        if (!ok) return kNoProcess;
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
        CloseHandle(handle);
        return true;
    }

    void TerminateProcess(ProcessHandle process) override {
        ::TerminateProcess(reinterpret_cast<HANDLE>(process), 1);
    }

    void WatchInterrupt() override { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

    bool InterruptRequested() override { return g_interrupted; }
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
