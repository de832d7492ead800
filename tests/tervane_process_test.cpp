/*
 * Starts the real tervane program as a child process and compares its exit status, standard output
 * and standard error with the exact text expected. Each run sends the two streams to temporary
 * files of its own, waits for the child to end, then reads the files back and deletes them. The
 * table of cases covers the help option alone, before an over-long path and after one.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tervane {
namespace {

struct Finished {
    int status;
    std::string out;
    std::string err;
};

// Opens the file afresh by its name, so reading starts at the first byte wherever the child's
// writing ended.
std::string ReadAndRemove(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    std::remove(path);
    return text.str();
}

// Runs the tool with its standard output and error in files, and without a
// bridge in its environment, so that anything it tried to open would fail.
Finished RunTool(const std::vector<std::string>& arguments) {
    // A writable array is needed, because mkstemp puts the real name in place of the X's; the
    // files are later read and removed by that name.
    char outPath[] = "/tmp/tervane_out_XXXXXX";
    char errPath[] = "/tmp/tervane_err_XXXXXX";
    const int out = mkstemp(outPath);
    const int err = mkstemp(errPath);

    std::vector<char*> argv{const_cast<char*>(TERVANE_BINARY)};
    // These pointers lead into the caller's strings, which stay alive until the child has ended.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env;
    // The 15 characters compared include the equals sign, so a variable whose name merely begins
    // the same way is kept.
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "TERVANE_BRIDGE=", 15) != 0) env.push_back(*variable);
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    pid_t pid = 0;
    // The status stays -1 if the child cannot be started or is ended by a signal, and no row
    // expects that value.
    Finished finished{-1, {}, {}};
    if (posix_spawn(&pid, TERVANE_BINARY, &actions, nullptr, argv.data(), env.data()) == 0) {
        int status = 0;
        // Without this wait the files could be read before the child has written everything.
        waitpid(pid, &status, 0);
        if (WIFEXITED(status)) finished.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out);
    close(err);
    finished.out = ReadAndRemove(outPath);
    finished.err = ReadAndRemove(errPath);
    return finished;
}

const char kBanner[] = "Velmora I2C firmware update demo tool\n\n";
const char kUsage[] =
    "Usage:\n"
    "=====\n"
    "  tervane.exe <Options>\n"
    "  Options:\n"
    "---------\n"
    "  -h    :  this help information.\n"
    "  -s    :  specify the sfs image.\n"
    "  -b    :  specify the bootloader image.\n"
    "  -f    :  force trust sfs image, use this option will skip warning if size of persistent storage changed.\n"
    "  -e    :  Erase persistent storage area.\n"
    "  -w    :  don't check magic number between sfs image and device image before downloading.\n"
    "  -d    :  Disable resetting of the DSP using a GPIO line. When this option is used, the host demo code would\n"
    "           wait for the user to reset the DSP manually.\n"
    "  -c    :  Ignore last prompt for key-press. This option is useful for using this tool in automated testing.\n";

TEST(TervaneProcess, HelpPrintsTheUsageAndEndsBeforeAnythingElse) {
    const std::string tooLong(260, 'p');
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    // The last two rows differ in which option comes first: the one handled first decides between
    // the usage with status 0 and the error with status 1.
    const Case cases[] = {
        {"-h alone", {"-h"}, 0, std::string(kBanner) + kUsage, ""},
        {"an over-long path after -h is not read", {"-f", "-h", "-s", tooLong}, 0, std::string(kBanner) + kUsage, ""},
        {"an over-long path before -h ends the run", {"-s", tooLong, "-h"}, 1, kBanner,
         "\n\nERROR: Too long sfs path parameter."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished finished = RunTool(c.arguments);
        EXPECT_EQ(finished.status, c.status);
        EXPECT_EQ(finished.out, c.out);
        EXPECT_EQ(finished.err, c.err);
    }
}

}  // namespace
}  // namespace tervane
