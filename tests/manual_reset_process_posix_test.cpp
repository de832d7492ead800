// SPDX-License-Identifier: Apache-2.0
// The real tervane program with -d and its standard output on a pipe, as in
// "tervane -c -d fw.sfs | tee log": whatever it waits on must already be in
// the pipe. The board sits behind the driver socket in this process, which
// plays the user: at the first poll of each wait it looks at what the pipe
// holds, then resets the board by hand.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_device.h"
#include "platform/bridge_connection.h"
#include "sim_board.h"
#include "support/sim_host.h"
#include "support/driver_socket_io_posix.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"

extern char** environ;

namespace tervane::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Everything the pipe holds now, without waiting for more.
void Drain(int fd, std::string* text) {
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text->append(buffer, static_cast<std::size_t>(got));
}

// The register address of a one-word read request, or -1 for any other request.
int ReadAddress(std::uint32_t code, const Bytes& in) {
    if (code != platform::kIoctlI2cRead || in.size() != platform::kI2cReadBufferSize || in[1] != 2 || in[10] != 4)
        return -1;
    return in[2] << 8 | in[3];
}

// The driver socket's peer: forwards every call to the board, and at the
// first poll of register 0 (the wait for the boot code) and of register 4
// (the wait for the new firmware) notes the pipe's content and resets the
// board as a user would.
class UserAtTheBoard {
public:
    UserAtTheBoard(sim::SimBoard& board, const std::string& socketPath, int pipe)
        : board_(board), listen_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)), pipe_(pipe) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        EXPECT_EQ(listen(listen_, 1), 0);
        thread_ = std::thread([this] { Serve(); });
    }
    ~UserAtTheBoard() {
        Stop();
        close(listen_);
    }
    // Once the tool has ended: its connection is over, and no other comes.
    void Stop() {
        shutdown(listen_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
    }

    std::string output;        // all the pipe held, as the user read it
    std::string atFirstReset;  // the pipe's content when the tool first waited for the board
    std::string atSecondReset;

private:
    void ResetByHand() {
        for (std::uint8_t level : {kGpioLevelLow, kGpioLevelHigh}) {
            const std::uint8_t gpio[] = {kGpioResetCommand, kGpioResetLine, level};
            board_.Control(platform::kIoctlGpioWrite, gpio, sizeof gpio, nullptr, 0, nullptr);
        }
    }

    void Serve() {
        const int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        bool waited[2] = {false, false};
        for (;;) {
            std::uint8_t word[4];
            if (!ReceiveAll(fd, word, 4)) break;
            const std::uint32_t code = GetLe32(word);
            if (!ReceiveAll(fd, word, 4)) break;
            Bytes in(GetLe32(word));
            if (in.size() > 4096 || (!in.empty() && !ReceiveAll(fd, in.data(), in.size()))) break;
            if (!ReceiveAll(fd, word, 4)) break;
            Bytes out(GetLe32(word));
            if (out.size() > 4096) break;

            const int address = ReadAddress(code, in);
            for (int wait = 0; wait < 2; ++wait) {
                if (address != wait * 4 || waited[wait]) continue;
                waited[wait] = true;
                Drain(pipe_, &output);
                (wait == 0 ? atFirstReset : atSecondReset) = output;
                ResetByHand();
            }

            std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(std::min(in.size(), out.size())),
                      out.begin());
            std::uint32_t returned = 0;
            const bool done = board_.Control(code, in.data(), static_cast<std::uint32_t>(in.size()),
                                             out.empty() ? nullptr : out.data(),
                                             static_cast<std::uint32_t>(out.size()), &returned);
            Bytes reply;
            PutLe32(&reply, done ? 1 : 0);
            const std::uint32_t length = done ? std::min<std::uint32_t>(returned, out.size()) : 0;
            PutLe32(&reply, length);
            reply.insert(reply.end(), out.begin(), out.begin() + length);
            if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) break;
        }
        close(fd);
    }

    sim::SimBoard& board_;
    int listen_;
    int pipe_;
    std::thread thread_;
};

TEST(ManualResetProcess, APipeShowsEachRequestToResetBeforeTheWait) {
    TempDir dir;
    ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"build", "fw.sfs", "--generate", "16k", "--fw-version", "2.7.1.8"},
                      dir.Path(), nullptr).status, 0);
    ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"bootloader", "iflash.bin"}, dir.Path(), nullptr).status, 0);
    sim::BoardOptions options;
    options.busHz = 0;
    options.deviceLatency = false;
    std::unique_ptr<sim::SimBoard> board = OpenBoard(dir.File("flash.bin"), options);
    ASSERT_TRUE(board);

    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(pipeFds[0], F_SETFL, O_NONBLOCK), 0);
    const std::string socketPath = dir.File("driver.sock");
    UserAtTheBoard user(*board, socketPath, pipeFds[0]);

    std::vector<std::string> argStrings = {TERVANE_BINARY, "-c", "-d", "fw.sfs"};
    std::vector<std::string> envStrings;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "TERVANE_BRIDGE=", 15) != 0) envStrings.emplace_back(*entry);
    envStrings.push_back("TERVANE_BRIDGE=unix:" + socketPath);
    std::vector<char*> argv, envp;
    for (std::string& s : argStrings) argv.push_back(s.data());
    for (std::string& s : envStrings) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(devNull, 0);

    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.Path().c_str()) != 0 || dup2(devNull, 0) < 0 || dup2(pipeFds[1], 1) < 0 ||
            dup2(devNull, 2) < 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(pipeFds[1]);
    close(devNull);
    ASSERT_GT(child, 0);
    int raw = 0;
    while (waitpid(child, &raw, 0) < 0 && errno == EINTR) {
    }
    user.Stop();
    ASSERT_EQ(fcntl(pipeFds[0], F_SETFL, 0), 0);
    Drain(pipeFds[0], &user.output);
    close(pipeFds[0]);

    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << user.output;
    EXPECT_TRUE(EndsWith(user.atFirstReset, "Waiting. Please reset the board\n\nTransferring Bootloader of size:6164\n\n"))
        << "the pipe held: \"" << user.atFirstReset << "\"";
    EXPECT_TRUE(EndsWith(user.atSecondReset, "Please reset the device again...\nVerifying firmware version...."))
        << "the pipe held: \"" << user.atSecondReset << "\"";
    EXPECT_NE(user.output.find("Read firmware version : [2.7.1.8]\n"), std::string::npos) << user.output;
}

}  // namespace
}  // namespace tervane::testing
