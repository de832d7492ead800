// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bridge_connection.h"
#include "platform/posix/unix_bridge.h"
#include "support/driver_socket_io_posix.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"

namespace tervane {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing::GetLe32;
using testing::PutLe32;
using testing::ReceiveAll;

// Builds a driver reply as it travels: the flag in four bytes, the output's length in four, then
// the output. Reply(1, {1, 2}) is ten bytes long. Neither the flag nor the length is checked,
// which lets the broken cases below send replies that break the rules.
Bytes Reply(std::uint32_t flag, const Bytes& output) {
    Bytes reply;
    PutLe32(&reply, flag);
    PutLe32(&reply, static_cast<std::uint32_t>(output.size()));
    reply.insert(reply.end(), output.begin(), output.end());
    return reply;
}

// Returns a listening descriptor that the caller must close. Checks are EXPECT because ASSERT
// cannot be used in a function that returns a value. Binding creates a file at path, and closing
// the descriptor does not remove it.
int Listen(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the copy stops one byte short, so the path stays
    // null-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    EXPECT_EQ(listen(fd, 4), 0) << std::strerror(errno);
    return fd;
}

// One request as Serve took it apart. raw holds code, input length, input and capacity in wire
// order, so it is 12 bytes longer than in.
struct Request {
    std::uint32_t code;
    Bytes in;
    std::uint32_t capacity;
    Bytes raw;  // as it came over the socket
};

// What the peer does with a request: the bytes it sends back, and whether it
// then hangs up.
struct Answer {
    Bytes bytes;
    bool hangUp = false;
};

// A driver process on the other end of the socket, serving one connection
// on its own thread. Replies go out one byte per write when dribble is set,
// so the bridge has to gather them.
class Peer {
public:
    using Script = std::function<Answer(const Request&, std::size_t index)>;

    // The socket is listening before the constructor returns, so a client may connect at once: its
    // connection waits in the backlog until the thread reaches accept.
    Peer(const std::string& path, Script script, bool dribble = false)
        : listen_(Listen(path)), script_(std::move(script)), dribble_(dribble), thread_([this] { Serve(); }) {}
    // A thread still joinable when it is destroyed would terminate the process, so the destructor
    // stops and joins it first.
    ~Peer() { Stop(); }

    // Waits until the peer has finished with its connection.
    void Join() {
        // Blocks until Serve returns. With a script that never hangs up, that happens only once
        // the bridge closes its end, so a test must drop or break the bridge first. The joinable
        // test allows repeated calls.
        if (thread_.joinable()) thread_.join();
    }
    // Also ends a peer that no one connected to.
    void Stop() {
        // Shutting the listening socket down wakes a thread blocked in accept. The descriptor is
        // closed only after the join, so the thread never uses a closed or reused number. A
        // connection already accepted is not cut; Join still waits for it to end.
        shutdown(listen_, SHUT_RDWR);
        Join();
        if (listen_ >= 0) close(listen_);
        listen_ = -1;
    }

    // The serving thread fills this without a lock; the join is what makes it visible to the
    // test's thread.
    std::vector<Request> requests;  // read after Join or Stop

private:
    void Serve() {
        const int fd = accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        if (!script_) {  // a peer that hangs up at once
            close(fd);
            return;
        }
        for (;;) {
            Request request;
            std::uint8_t word[4];
            if (!ReceiveAll(fd, word, 4)) break;
            request.code = GetLe32(word);
            request.raw.assign(word, word + 4);
            if (!ReceiveAll(fd, word, 4)) break;
            const std::uint32_t length = GetLe32(word);
            request.raw.insert(request.raw.end(), word, word + 4);
            // Bounds the length before it sizes a buffer; a larger value drops the connection and
            // the request is not recorded.
            if (length > 4096) break;
            request.in.resize(length);
            if (length > 0 && !ReceiveAll(fd, request.in.data(), length)) break;
            request.raw.insert(request.raw.end(), request.in.begin(), request.in.end());
            if (!ReceiveAll(fd, word, 4)) break;
            request.capacity = GetLe32(word);
            request.raw.insert(request.raw.end(), word, word + 4);
            // Recorded before the script runs, so the index passed below is this request's own
            // position, starting at 0.
            requests.push_back(request);

            const Answer answer = script_(request, requests.size() - 1);
            // An empty answer gives a step of 0, but the loop then never starts, so it cannot
            // spin.
            const std::size_t step = dribble_ ? 1 : answer.bytes.size();
            for (std::size_t sent = 0; sent < answer.bytes.size(); sent += step)
                if (send(fd, answer.bytes.data() + sent, step, MSG_NOSIGNAL) <= 0) break;
            // Checked after the bytes have gone out, so a shortened reply arrives first and the
            // end of the stream follows it.
            if (answer.hangUp) break;
        }
        close(fd);
    }

    int listen_;
    Script script_;
    bool dribble_;
    // Declared last because members are built in order: the thread starts running Serve at once
    // and needs the socket, script and request list to exist.
    std::thread thread_;
};

// A failed open is recorded with its message here, but the null pointer is still returned, so
// callers assert on it before use.
std::unique_ptr<platform::BridgeConnection> Open(const std::string& path) {
    std::string error;
    auto bridge = platform::OpenUnixBridge(path, &error);
    EXPECT_NE(bridge, nullptr) << error;
    return bridge;
}

TEST(UnixBridge, EachControlCallIsOneRequestAndOneReply) {
    testing::TempDir dir;
    const std::string path = dir.File("driver.sock");
    const Bytes readBack = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xC3};
    Peer peer(
        path,
        [&](const Request&, std::size_t index) -> Answer {
            switch (index) {
                case 0: return {Reply(1, {})};
                case 1: return {Reply(1, readBack)};
                // The output byte 0x77 comes with a failure flag, so it must not reach the
                // caller's buffer.
                case 2: return {Reply(0, {0x77})};  // a failed call hands nothing back
                default: return {Reply(1, {})};
            }
        },
        /*dribble=*/true);
    auto bridge = Open(path);
    ASSERT_NE(bridge, nullptr);

    Bytes write(127, 0);
    write[0] = 0x41;
    write[1] = 2;
    // Starts at 99 so that the 0 expected below proves the call stored a count.
    std::uint32_t returned = 99;
    EXPECT_TRUE(bridge->Control(platform::kIoctlI2cWrite, write.data(), 127, write.data(), 127, &returned));
    EXPECT_EQ(returned, 0u);

    // Filled with 0xEE so that bytes written past the 12-byte reply would show in the remaining
    // 124.
    Bytes read(136, 0xEE);
    EXPECT_TRUE(bridge->Control(platform::kIoctlI2cRead, read.data(), 136, read.data(), 136, &returned));
    EXPECT_EQ(returned, 12u);
    EXPECT_EQ(Bytes(read.begin(), read.begin() + 12), readBack);
    EXPECT_EQ(Bytes(read.begin() + 12, read.end()), Bytes(124, 0xEE)) << "beyond the reply stays as it was";

    std::uint8_t option = 1;
    std::uint8_t optionOut = 0;
    EXPECT_FALSE(bridge->Control(platform::kIoctlSetOption, &option, 1, &optionOut, 1, &returned));
    EXPECT_EQ(optionOut, 0);
    // The previous call left 12 here, so 0 shows that a failed call resets the count too.
    EXPECT_EQ(returned, 0u);

    const std::uint8_t gpio[3] = {3, 0x10, 0x10};
    EXPECT_TRUE(bridge->Control(platform::kIoctlGpioWrite, gpio, 3, nullptr, 0, &returned))
        << "a driver failure leaves the connection usable";

    // Closing the bridge ends the peer's read loop; without this the Join below would wait
    // forever.
    bridge.reset();
    peer.Join();
    ASSERT_EQ(peer.requests.size(), 4u);
    // The code 0x00222C10 with its low byte first, then the input length 127. With the input and a
    // four-byte capacity the request is 4 + 4 + 127 + 4 = 139 bytes.
    Bytes expected = {0x10, 0x2C, 0x22, 0x00, 127, 0, 0, 0};
    expected.insert(expected.end(), write.begin(), write.end());
    expected.insert(expected.end(), {127, 0, 0, 0});
    EXPECT_EQ(peer.requests[0].raw, expected);
    EXPECT_EQ(peer.requests[1].code, platform::kIoctlI2cRead);
    EXPECT_EQ(peer.requests[1].in, Bytes(136, 0xEE));
    EXPECT_EQ(peer.requests[1].capacity, 136u);
    EXPECT_EQ(peer.requests[2].raw, (Bytes{0x48, 0x2C, 0x22, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0}));
    // Three input bytes and no output buffer: the capacity is sent as 0 rather than left out,
    // making 15 bytes.
    EXPECT_EQ(peer.requests[3].raw, (Bytes{0x00, 0x2C, 0x22, 0, 3, 0, 0, 0, 3, 0x10, 0x10, 0, 0, 0, 0}));
}

struct BrokenCase {
    const char* name;
    Answer first;
};

// GoogleTest finds this by argument type and prints the name instead of a dump of the object's
// bytes.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class UnixBridgeBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(UnixBridgeBroken, FailsThisCallAndEveryLaterOne) {
    testing::TempDir dir;
    const std::string path = dir.File("driver.sock");
    // After the first answer the peer would serve well: only the bridge's
    // own judgement can make the later calls fail.
    Peer peer(path, [first = GetParam().first](const Request&, std::size_t index) {
        return index == 0 ? first : Answer{Reply(1, {0, 0, 0, 0})};
    });
    auto bridge = Open(path);
    ASSERT_NE(bridge, nullptr);

    // One buffer serves as input and output, so any part of a rejected reply copied into it would
    // overwrite these marks.
    std::uint8_t buffer[4] = {0xA0, 0xA1, 0xA2, 0xA3};
    EXPECT_FALSE(bridge->Control(platform::kIoctlI2cRead, buffer, 4, buffer, 4, nullptr));
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0xA0, 0xA1, 0xA2, 0xA3}));
    EXPECT_FALSE(bridge->Control(platform::kIoctlI2cRead, buffer, 4, buffer, 4, nullptr));
    EXPECT_FALSE(bridge->Control(platform::kIoctlSetOption, buffer, 1, buffer, 1, nullptr));
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0xA0, 0xA1, 0xA2, 0xA3}));

    peer.Join();  // the bridge hung up, so the peer's loop has ended
    // A single recorded request shows that the later calls failed without sending anything.
    EXPECT_EQ(peer.requests.size(), 1u);
}

// A reply followed by bytes no request asked for.
Bytes Overlong() {
    Bytes reply = Reply(1, {1, 2});
    reply.insert(reply.end(), {9, 9});
    return reply;
}

// Cuts a 12-byte reply to 6: the whole flag and half of the length. Its case also hangs up, since
// otherwise the bridge would be left waiting for the rest.
Bytes Truncated() {
    Bytes reply = Reply(1, {1, 2, 3, 4});
    reply.resize(6);
    return reply;
}

// The test reads with a capacity of 4, so 5 bytes is the smallest output that is too long. The
// names become part of the test names and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnixBridgeBroken,
    ::testing::Values(BrokenCase{"OutputOverCapacity", {Reply(1, Bytes(64, 0x55))}},
                      BrokenCase{"OutputOneOverCapacity", {Reply(1, Bytes(5, 0x55))}},
                      BrokenCase{"UnknownSuccessFlag", {Reply(2, {})}},
                      BrokenCase{"MoreThanItsReply", {Overlong()}},
                      BrokenCase{"ReplyCutShort", {Truncated(), true}},
                      BrokenCase{"HangsUpWithoutReply", {{}, true}}),
    [](const ::testing::TestParamInfo<BrokenCase>& row) { return std::string(row.param.name); });

TEST(UnixBridge, PeerGoneBeforeTheFirstCallIsAFailureNotASignal) {
    testing::TempDir dir;
    const std::string path = dir.File("driver.sock");
    Peer peer(path, nullptr);
    auto bridge = Open(path);
    ASSERT_NE(bridge, nullptr);
    // Waiting here makes sure the peer has closed before the first call, so the request meets a
    // dead connection. An unguarded write there would raise SIGPIPE and end the test process.
    peer.Join();
    std::uint8_t option = 1;
    EXPECT_FALSE(bridge->Control(platform::kIoctlSetOption, &option, 1, &option, 1, nullptr));
    EXPECT_FALSE(bridge->Control(platform::kIoctlSetOption, &option, 1, &option, 1, nullptr));
}

TEST(UnixBridge, OpenFailuresSayWhatWasWrongInOneLine) {
    testing::TempDir dir;
    const std::string refused = dir.File("stale.sock");
    close(Listen(refused));  // the socket file stays, with no one listening
    // The 120 letters alone exceed the limit of 107, whatever the directory's length.
    const std::string tooLong = dir.Path() + "/" + std::string(120, 'x');

    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {dir.File("absent.sock"), "no such socket: " + dir.File("absent.sock")},
        {refused, "connection refused (nothing listens there): " + refused},
        {tooLong, "socket path is too long (" + std::to_string(tooLong.size()) + " bytes, at most 107): " + tooLong},
        {"", "unix: needs the path of a socket (unix:PATH)"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(platform::OpenUnixBridge(c.path, &error), nullptr) << c.path;
        EXPECT_EQ(error, c.error);
    }
}

const std::string kCannotOpen = "\n\nERROR: Cannot open I2C interface. Error Number: -1\n";

TEST(TervaneWithUnixBridge, TurnsTheOptionOnRightAfterTheOpen) {
    testing::TempDir dir;
    const std::string path = dir.File("driver.sock");
    // Every further call fails as a driver would, so the run ends quickly
    // whatever it goes on to do.
    Peer peer(path, [](const Request&, std::size_t) { return Answer{Reply(0, {})}; });
    const std::string value = "unix:" + path;
    const testing::ToolRun run = testing::RunTool(TERVANE_BINARY, {"-c"}, dir.Path(), value.c_str());
    // Stop rather than Join: had the program never connected, the peer would still be blocked in
    // accept.
    peer.Stop();

    EXPECT_EQ(run.err.find("Cannot open I2C interface"), std::string::npos) << run.err;
    ASSERT_FALSE(peer.requests.empty());
    EXPECT_EQ(peer.requests[0].code, platform::kIoctlSetOption);
    EXPECT_EQ(peer.requests[0].in, Bytes{1});
    EXPECT_EQ(peer.requests[0].capacity, 1u);
}

TEST(TervaneWithUnixBridge, NoUsableBridgeEndsTheRunWithStatusOne) {
    testing::TempDir dir;
    const std::string absent = dir.File("absent.sock");
    const struct {
        const char* name;
        // An optional keeps an unset variable apart from one set to an empty string; the former is
        // passed on as a null pointer.
        std::optional<std::string> value;  // none: unset
        std::string line;                  // what TERVANE_BRIDGE adds on standard error
    } cases[] = {
        {"unset", std::nullopt, ""},
        {"empty", "", ""},
        {"unknown", "bogus", "TERVANE_BRIDGE: unknown bridge 'bogus' (this build knows sim:, i2c:, unix:)\n"},
        {"no socket", "unix:" + absent, "TERVANE_BRIDGE: no such socket: " + absent + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ToolRun run =
            testing::RunTool(TERVANE_BINARY, {}, dir.Path(), c.value ? c.value->c_str() : nullptr);
        EXPECT_EQ(run.status, 1);
        // Compares the whole stream, so the bridge's own line must come first and nothing else may
        // be printed.
        EXPECT_EQ(run.err, c.line + kCannotOpen);
    }
}

}  // namespace
}  // namespace tervane
