// SPDX-License-Identifier: Apache-2.0
// Child processes on POSIX: fork and exec with the output file on descriptors
// 1 and 2, waitpid without blocking, SIGTERM to stop and SIGKILL to end; the
// requests to stop through signal handlers.
// A child gets a process group of its own, so that a Ctrl-C at the terminal
// reaches only this process, which then ends each child itself; and a
// parent-death signal, so that a child never outlives this process even when
// it is killed outright.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/process.h"

extern char** environ;

namespace tervane::platform {
namespace {

volatile sig_atomic_t g_interrupts = 0;  // Ctrl-Cs so far
volatile sig_atomic_t g_endNow = 0;      // a request to end at once

extern "C" void OnInterrupt(int) {
    if (g_interrupts < 2) g_interrupts = g_interrupts + 1;
}
extern "C" void OnEndRequest(int) { g_endNow = 1; }

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

bool Overridden(const char* entry, const ProcessLaunch& launch) {
    for (const auto& [name, value] : launch.environment)
        if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=') return true;
    return false;
}

// A descriptor above the standard three, so that setting those up in the
// child never overwrites it.
int AboveStandard(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

// In the child, without close_range: each descriptor above the standard three
// up to highest is marked to close on exec (not closed: report must stay open
// until then).
void MarkAllCloseOnExec(int highest) {
    for (int fd = STDERR_FILENO + 1; fd <= highest; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// The highest descriptor a process may hold, found before fork: sysconf is
// not one of the calls that are safe after it.
int HighestDescriptor() {
    const long limit = sysconf(_SC_OPEN_MAX);
    return limit > 0 && limit <= 1 << 20 ? static_cast<int>(limit) - 1 : (1 << 16) - 1;
}

// In the child between fork and exec: only calls that are safe there. Reports
// errno through report when it cannot exec.
[[noreturn]] void BecomeChild(pid_t parent, int in, int out, int report, int highest, const char* program,
                              char* const* argv, char* const* envp) {
    setpgid(0, 0);
    // Ended with this process. The parent may already have gone before the
    // request was made: then nobody would send the signal.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // A signal this process ignores (SIGPIPE) or blocks would stay so in the child.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) {
        const int reason = errno;
        (void)!write(report, &reason, sizeof reason);
        _exit(127);
    }
    // Nothing else of this process's goes with the child, whoever opened it.
    // Kernels before 5.11 refuse the flag: each descriptor is marked then.
    if (close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) MarkAllCloseOnExec(highest);
    execve(program, argv, envp);
    const int reason = errno;
    (void)!write(report, &reason, sizeof reason);
    _exit(127);
}

class PosixProcesses : public ProcessBackend {
public:
    ProcessHandle StartProcess(const ProcessLaunch& launch, std::string* error) override {
        std::vector<std::string> argStrings{launch.program};
        argStrings.insert(argStrings.end(), launch.arguments.begin(), launch.arguments.end());
        std::vector<std::string> envStrings;
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (!Overridden(*entry, launch)) envStrings.emplace_back(*entry);
        for (const auto& [name, value] : launch.environment) envStrings.push_back(name + "=" + value);
        std::vector<char*> argv = Pointers(argStrings);
        std::vector<char*> envp = Pointers(envStrings);

        const int out = AboveStandard(open(launch.outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        if (out < 0) {
            *error = "cannot open " + launch.outputPath + ": " + std::strerror(errno);
            return kNoProcess;
        }
        const std::string inputPath = launch.inputPath.empty() ? "/dev/null" : launch.inputPath;
        const int in = AboveStandard(open(inputPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (in < 0) {
            *error = "cannot open " + inputPath + ": " + std::strerror(errno);
            close(out);
            return kNoProcess;
        }
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0 || (report[1] = AboveStandard(report[1])) < 0) {
            *error = std::string("cannot make a pipe: ") + std::strerror(errno);
            close(in);
            close(out);
            return kNoProcess;
        }
        const pid_t parent = getpid();
        const int highest = HighestDescriptor();
        const pid_t child = fork();
        if (child == 0)
            BecomeChild(parent, in, out, report[1], highest, launch.program.c_str(), argv.data(), envp.data());
        const int forkError = errno;
        close(report[1]);
        close(in);
        close(out);
        if (child < 0) {
            close(report[0]);
            *error = "cannot start " + launch.program + ": " + std::strerror(forkError);
            return kNoProcess;
        }
        // The pipe closes with a successful exec; before that, a failure writes why.
        int reason = 0;
        ssize_t got;
        do {
            got = read(report[0], &reason, sizeof reason);
        } while (got < 0 && errno == EINTR);
        close(report[0]);
        if (got == static_cast<ssize_t>(sizeof reason)) {
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            *error = "cannot start " + launch.program + ": " + std::strerror(reason);
            return kNoProcess;
        }
        return child;
    }

    bool PollProcess(ProcessHandle process, ProcessEnd* end) override {
        int raw = 0;
        rusage usage{};
        pid_t ended;
        do {
            ended = wait4(static_cast<pid_t>(process), &raw, WNOHANG, &usage);
        } while (ended < 0 && errno == EINTR);
        if (ended == 0) return false;
        if (ended < 0) {
            *end = {false, -1};  // not our child any more: nothing left to wait for
            return true;
        }
        *end = WIFSIGNALED(raw) ? ProcessEnd{true, WTERMSIG(raw)} : ProcessEnd{false, WEXITSTATUS(raw)};
        const auto us = [](const timeval& time) { return std::int64_t{time.tv_sec} * 1000000 + time.tv_usec; };
        end->cpuUs = us(usage.ru_utime) + us(usage.ru_stime);
        return true;
    }

    void StopProcess(ProcessHandle process) override { kill(static_cast<pid_t>(process), SIGTERM); }

    void TerminateProcess(ProcessHandle process) override { kill(static_cast<pid_t>(process), SIGKILL); }

    std::int64_t ProcessId(ProcessHandle process) override { return process; }

    void WatchStopRequests() override {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = OnInterrupt;
        sigaction(SIGINT, &action, nullptr);
        action.sa_handler = OnEndRequest;
        for (int signal : {SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
        // A reader that went away ends nothing: the write fails with EPIPE instead.
        action.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &action, nullptr);
    }

    StopRequest StopRequested() override {
        if (g_endNow != 0 || g_interrupts >= 2) return StopRequest::kNow;
        return g_interrupts == 1 ? StopRequest::kFinish : StopRequest::kNone;
    }
};

}  // namespace

ProcessBackend& RealProcesses() {
    static PosixProcesses processes;
    return processes;
}

std::string ProgramBesideSelf(const std::string& name) {
    char self[PATH_MAX];
    const ssize_t size = readlink("/proc/self/exe", self, sizeof self - 1);
    if (size <= 0) return {};
    const std::string path(self, static_cast<std::size_t>(size));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1) + name;
}

}  // namespace tervane::platform
