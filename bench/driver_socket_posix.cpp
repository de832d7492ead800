// SPDX-License-Identifier: Apache-2.0
#include "driver_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tervane::bench {
namespace {

// Listens on a Unix stream socket, takes one connection from the started tool and passes its
// control calls to the simulated board one at a time. Numbers on the wire are four bytes, lowest
// first, on any host. ServeRunToEnd polls the child between short waits for the connection, then
// hands over to ServeDriverSocket until that connection ends. A size over the buffer or a broken
// connection ends the serving just as a closed bridge does.
constexpr std::uint32_t kMaxControlBuffer = 4096;
constexpr int kAcceptPollMs = 20;

// A stream may deliver a message in pieces, so this reads on until size bytes are in. The other
// side's close gives 0 and so false; a size of 0 succeeds without a read.
bool ReadAll(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t got = ::recv(fd, bytes, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // With MSG_NOSIGNAL a send to a tool that has gone returns an error; without it SIGPIPE
        // would by default end the benchmark.
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

std::uint32_t U32At(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// 0x01020304 is stored as 04 03 02 01.
void PutU32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

Fd::~Fd() {
    // A negative value, as after a failed accept, means there is nothing to close.
    if (fd_ >= 0) ::close(fd_);
}

int ListenDriverSocket(const std::string& path, std::string* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its ending null, which the copy below includes: with a sun_path of
    // 108 bytes, 107 characters are the most that fit.
    if (path.size() >= sizeof address.sun_path) {
        *error = "socket path too long: " + path;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    // bind fails on a name that exists, hence the unlink before it. Close-on-exec keeps the
    // listener out of the programs this process starts.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        // Closed only after the message is made, since close may change errno.
        if (listener >= 0) ::close(listener);
        return -1;
    }
    return listener;
}

// A request is the code, the input and the output capacity; the reply the
// completed flag and the output.
ServedCalls ServeDriverSocket(int connection, sim::SimBoard& board) {
    ServedCalls served;
    std::uint8_t buffer[kMaxControlBuffer];
    for (;;) {
        // The input lies between the fixed parts: code and input size before it, output capacity
        // after it, so 16 bytes of input make a request of 28.
        std::uint8_t head[8];
        std::uint8_t capacity[4];
        if (!ReadAll(connection, head, sizeof head)) break;
        const std::uint32_t code = U32At(head);
        const std::uint32_t inSize = U32At(head + 4);
        // The size is checked before the read, which goes into a fixed buffer; exactly 4096 still
        // passes.
        if (inSize > sizeof buffer || !ReadAll(connection, buffer, inSize) ||
            !ReadAll(connection, capacity, sizeof capacity))
            break;
        const std::uint32_t outSize = U32At(capacity);
        if (outSize > sizeof buffer) break;
        // A buffered driver call hands the request its input buffer to answer in.
        std::uint32_t returned = 0;
        const bool done = board.Control(code, buffer, inSize, buffer, outSize, &returned);
        ++served.calls;
        if (code == platform::kIoctlGpioWrite) served.lastResetLine = std::chrono::steady_clock::now();
        // The reply in one piece, as a driver hands back its call's result.
        std::uint8_t reply[8 + kMaxControlBuffer];
        // A call that fails is answered with eight zero bytes; one that returns 16 bytes gets a
        // reply of 24.
        PutU32(reply, done ? 1 : 0);
        PutU32(reply + 4, done ? returned : 0);
        if (done) std::memcpy(reply + 8, buffer, returned);
        if (!WriteAll(connection, reply, 8 + (done ? returned : 0))) break;
    }
    served.closed = std::chrono::steady_clock::now();
    return served;
}

platform::ProcessEnd ServeRunToEnd(int listener, platform::ProcessHandle child, sim::SimBoard& board,
                                   const std::function<void(const ServedCalls&)>& afterServed) {
    platform::ProcessEnd end{false, -1};
    bool served = false;
    while (!platform::PollProcess(child, &end)) {
        // After the one connection, only the child's end is waited for.
        if (served) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptPollMs));
            continue;
        }
        pollfd waiting{listener, POLLIN, 0};
        // A timeout or an error goes back to PollProcess, so a tool that ends without ever
        // connecting is noticed too.
        if (::poll(&waiting, 1, kAcceptPollMs) <= 0) continue;
        const Fd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.get() < 0) continue;
        // Blocks until the connection ends. The child is not polled meanwhile, so afterServed runs
        // before its end is looked for.
        afterServed(ServeDriverSocket(connection.get(), board));
        served = true;
    }
    return end;
}

}  // namespace tervane::bench
