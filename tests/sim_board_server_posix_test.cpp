// SPDX-License-Identifier: Apache-2.0
// sim-board-server as a process: its command line, and boards served over
// real loopback connections with the driver-socket protocol.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/bridge_connection.h"
#include "support/driver_socket_io_posix.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"

namespace tervane {
namespace {

using namespace platform;
using testing::TempDir;

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // the start of the first line on standard error
};

void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }

class BoardServerArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(BoardServerArguments, AreRefusedWithStatus2AndAReason) {
    TempDir dir;
    const testing::ToolRun run = testing::RunTool(SIM_BOARD_SERVER_BINARY, GetParam().args, dir.Path(), nullptr);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(GetParam().message, 0), 0u) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardServerArguments,
    ::testing::Values(ArgumentCase{"NoBoard", {}, "sim-board-server: no board named\n"},
                      ArgumentCase{"TwoBoards", {"a.bin", "b.bin"}, "sim-board-server: unexpected argument 'b.bin'\n"},
                      ArgumentCase{"ZeroIdle", {"--idle", "0", "a.bin"}, "sim-board-server: bad value '0' for --idle\n"},
                      ArgumentCase{"IdleOverADay", {"--idle", "86401", "a.bin"},
                                   "sim-board-server: bad value '86401' for --idle\n"},
                      ArgumentCase{"ConnectionsNotANumber", {"--connections", "2x", "a.bin"},
                                   "sim-board-server: bad value '2x' for --connections\n"},
                      ArgumentCase{"BadBoardOption", {"a.bin,bus=3"}, "sim-board-server: "}),
    [](const ::testing::TestParamInfo<ArgumentCase>& row) { return std::string(row.param.name); });

TEST(BoardServer, HelpGoesToStandardOutput) {
    TempDir dir;
    const testing::ToolRun run = testing::RunTool(SIM_BOARD_SERVER_BINARY, {"--help"}, dir.Path(), nullptr);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("usage: sim-board-server ", 0), 0u);
    EXPECT_EQ(run.err, "");
}

struct Reply {
    std::uint32_t flag = 0;
    std::vector<std::uint8_t> bytes;
};

// The server as a child process, serving the given number of connections
// and logging them to server.log.
class ServedBoard : public ::testing::Test {
protected:
    void Start(const std::string& board, int connections, int idleSeconds = 60) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const std::string count = std::to_string(connections);
        const std::string idle = std::to_string(idleSeconds);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            if (chdir(dir_.Path().c_str()) == 0)
                execl(SIM_BOARD_SERVER_BINARY, SIM_BOARD_SERVER_BINARY, "--idle", idle.c_str(), "--connections",
                      count.c_str(), "--log", "server.log", board.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        FILE* portLine = fdopen(out[0], "r");
        unsigned port = 0;
        ASSERT_EQ(std::fscanf(portLine, "%u", &port), 1);
        std::fclose(portLine);
        port_ = static_cast<std::uint16_t>(port);
    }

    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // The server's exit status once it has stopped by itself.
    int Finish() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // As Finish, for a server that may never stop: -2 when it is still
    // running after a minute, far beyond any idle time the tests give it.
    int FinishWithin60s() {
        for (int tenths = 0; tenths < 600; ++tenths) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(100000);
        }
        return -2;
    }

    std::string Log() {
        std::string text;
        if (FILE* log = std::fopen(dir_.File("server.log").c_str(), "r")) {
            for (int c; (c = std::fgetc(log)) != EOF;) text += static_cast<char>(c);
            std::fclose(log);
        }
        return text;
    }

    int Connect() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    static std::vector<std::uint8_t> Request(std::uint32_t code, const std::vector<std::uint8_t>& in,
                                             std::uint32_t capacity) {
        std::vector<std::uint8_t> request;
        testing::PutLe32(&request, code);
        testing::PutLe32(&request, static_cast<std::uint32_t>(in.size()));
        request.insert(request.end(), in.begin(), in.end());
        testing::PutLe32(&request, capacity);
        return request;
    }

    // One control call; false when the connection ends instead of a reply.
    static bool Call(int fd, std::uint32_t code, const std::vector<std::uint8_t>& in, std::uint32_t capacity,
                     Reply* reply) {
        const std::vector<std::uint8_t> request = Request(code, in, capacity);
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return false;
        std::uint8_t head[8];
        if (!testing::ReceiveAll(fd, head, sizeof head)) return false;
        reply->flag = testing::GetLe32(head);
        reply->bytes.assign(testing::GetLe32(head + 4), 0);
        return testing::ReceiveAll(fd, reply->bytes.data(), reply->bytes.size());
    }

    // Register 0 through the I2C read control: slave 0x41, address 0x0000, four bytes.
    static std::vector<std::uint8_t> Register0Buffer() {
        std::vector<std::uint8_t> buffer(kI2cReadBufferSize, 0);
        buffer[0] = 0x41;
        buffer[1] = 2;
        buffer[kI2cReadCountOffset] = 4;
        return buffer;
    }

    static bool ReadRegister0(int fd, Reply* reply) {
        return Call(fd, kIoctlI2cRead, Register0Buffer(), kI2cReadBufferSize, reply);
    }

    TempDir dir_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

TEST_F(ServedBoard, EachConnectionGetsAFreshBoardOnTheFlashFileAndTheServerStopsAfterTheLast) {
    Start("flash.bin,size=16k,bus=0,latency=0", 2);

    const int first = Connect();
    Reply reply;
    ASSERT_TRUE(ReadRegister0(first, &reply));
    EXPECT_EQ(reply.flag, 1u);
    ASSERT_EQ(reply.bytes.size(), kI2cReadBufferSize);
    EXPECT_EQ(testing::GetLe32(reply.bytes.data() + kI2cReadDataOffset), std::uint32_t{'C'});  // boot code
    // Reset held low: the board acknowledges nothing, and the reply carries no bytes.
    ASSERT_TRUE(Call(first, kIoctlGpioWrite, {0x03, 0x10, 0x00}, 0, &reply));
    EXPECT_EQ(reply.flag, 1u);
    ASSERT_TRUE(ReadRegister0(first, &reply));
    EXPECT_EQ(reply.flag, 0u);
    EXPECT_TRUE(reply.bytes.empty());
    close(first);

    // The next board starts as if just powered on.
    const int second = Connect();
    ASSERT_TRUE(ReadRegister0(second, &reply));
    EXPECT_EQ(reply.flag, 1u);
    close(second);

    EXPECT_EQ(Finish(), 0);
    EXPECT_EQ(Log(), "connection 1: 3 calls\nconnection 2: 1 call\n");
    FILE* flash = std::fopen(dir_.File("flash.bin").c_str(), "rb");
    ASSERT_NE(flash, nullptr);
    std::fseek(flash, 0, SEEK_END);
    EXPECT_EQ(std::ftell(flash), 2 * 16 * 1024);
    std::fclose(flash);
}

TEST_F(ServedBoard, ARequestBeyondTheBufferLimitEndsTheConnectionButNotTheServer) {
    Start("flash.bin,size=16k,bus=0,latency=0", 2);
    const int greedy = Connect();
    Reply reply;
    EXPECT_FALSE(Call(greedy, kIoctlI2cWrite, std::vector<std::uint8_t>(4097, 0), 0, &reply));
    close(greedy);

    const int next = Connect();
    ASSERT_TRUE(ReadRegister0(next, &reply));
    EXPECT_EQ(reply.flag, 1u);
    close(next);
    EXPECT_EQ(Finish(), 0);
    EXPECT_EQ(Log(), "connection 1: 0 calls\nconnection 2: 1 call\n");
}

// A peer that keeps sending requests and never reads a reply fills both
// directions of the connection; the server must give the connection up after
// the idle time instead of waiting on its send for ever.
TEST_F(ServedBoard, APeerThatSendsAndNeverReadsIsDroppedAfterTheIdleTime) {
    Start("flash.bin,size=16k,bus=0,latency=0", 1, 1);
    const int flood = Connect();
    const std::vector<std::uint8_t> request = Request(kIoctlI2cRead, Register0Buffer(), kI2cReadBufferSize);
    // Until this side cannot send either: the server has stopped reading.
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < 64; ++i) burst.insert(burst.end(), request.begin(), request.end());
    std::size_t offset = 0;
    for (int stalls = 0; stalls < 20;) {
        const ssize_t sent = send(flood, burst.data() + offset, burst.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            offset = (offset + static_cast<std::size_t>(sent)) % burst.size();
            stalls = 0;
        } else {
            ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
            ++stalls;
            usleep(20000);
        }
    }

    EXPECT_EQ(FinishWithin60s(), 0);
    EXPECT_EQ(Log().rfind("connection 1: ", 0), 0u);
    close(flood);
}

}  // namespace
}  // namespace tervane
