// SPDX-License-Identifier: Apache-2.0
#include "support/tool_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

// Runs a program by fork and execve and returns its status with all it printed. RunTool prepares
// the strings, lets Pointers turn them into the arrays execve takes, and sends the child's output
// to files in a temporary directory. As these are files and not pipes, the parent can wait first
// and let ReadWhole load them afterwards, without the child blocking on a full pipe.
extern char** environ;

namespace tervane::testing {
namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pointers lead into the caller's strings, which must stay unchanged until execve. The null at
// the end is how execve finds the end of the array.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                const char* bridge) {
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a copy of a threaded process.
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings;
    // The 15 characters compared include the equals sign, so a variable whose name only begins the
    // same way is kept.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "TERVANE_BRIDGE=", 15) != 0) envStrings.emplace_back(*entry);
    if (bridge != nullptr) envStrings.push_back(std::string("TERVANE_BRIDGE=") + bridge);
    std::vector<char*> argv = Pointers(argStrings);
    std::vector<char*> envp = Pointers(envStrings);

    TempDir capture;
    const std::string outPath = capture.File("stdout");
    const std::string errPath = capture.File("stderr");
    // Close-on-exec drops these descriptors in the new program, while the copies dup2 makes at 0,
    // 1 and 2 do not inherit the flag and stay open.
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0 || err < 0) {
        ADD_FAILURE() << "cannot prepare the child's standard streams";
        return {-1, {}, {}};
    }

    const pid_t child = fork();
    if (child == 0) {
        // _exit skips the exit handlers and stream buffers copied from the parent, which exit
        // would run and flush a second time. Status 126 means the setup failed, 127 that execve
        // did. As chdir comes first, a relative program path is resolved against dir.
        if (chdir(dir.c_str()) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(in);
    close(out);
    close(err);
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return {-1, {}, {}};
    }
    int raw = 0;
    // A signal may interrupt the wait before the child has ended, so it is taken up again.
    while (waitpid(child, &raw, 0) < 0 && errno == EINTR) {
    }
    // A child ended by signal 9 gives 137.
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return {status, ReadWhole(outPath), ReadWhole(errPath)};
}

}  // namespace tervane::testing
