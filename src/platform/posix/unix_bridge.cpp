// SPDX-License-Identifier: Apache-2.0
#include "platform/posix/unix_bridge.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tervane::platform {
namespace {

constexpr std::uint32_t kReplyCompleted = 1;
constexpr std::uint32_t kReplyFailed = 0;

void PutU32(std::vector<std::uint8_t>* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t GetU32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

class UnixBridge : public BridgeConnection {
public:
    explicit UnixBridge(int fd) : fd_(fd) {}
    ~UnixBridge() override { Disconnect(); }
    UnixBridge(const UnixBridge&) = delete;
    UnixBridge& operator=(const UnixBridge&) = delete;

    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override {
        if (returned) *returned = 0;
        if (fd_ < 0) return false;

        std::vector<std::uint8_t> request;
        request.reserve(12 + inSize);
        PutU32(&request, code);
        PutU32(&request, inSize);
        const auto* input = static_cast<const std::uint8_t*>(in);
        if (inSize > 0) request.insert(request.end(), input, input + inSize);
        PutU32(&request, outSize);
        if (!SendAll(request.data(), request.size())) return Broken();

        // The whole reply in one read where the peer sent it in one piece: a
        // transfer then costs one wake-up, not two.
        std::vector<std::uint8_t> reply(8 + static_cast<std::size_t>(outSize));
        std::size_t got = 0;
        if (!ReceiveSome(reply.data(), reply.size(), 8, &got)) return Broken();
        const std::uint32_t flag = GetU32(reply.data());
        const std::uint32_t length = GetU32(reply.data() + 4);
        // A peer that breaks the protocol leaves the stream at an unknown
        // place: nothing after it can be trusted.
        if ((flag != kReplyCompleted && flag != kReplyFailed) || length > outSize || got > 8 + length)
            return Broken();
        if (got < 8 + length && !ReceiveAll(reply.data() + got, 8 + length - got)) return Broken();

        // As with a buffered driver call, a failed request hands nothing back.
        if (flag == kReplyFailed) return false;
        if (length > 0) std::memcpy(out, reply.data() + 8, length);
        if (returned) *returned = length;
        return true;
    }

private:
    bool SendAll(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            // MSG_NOSIGNAL: a peer that has gone away is a failed call, not a SIGPIPE.
            const ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    // Reads at least least and at most size bytes; how many in *got.
    bool ReceiveSome(std::uint8_t* data, std::size_t size, std::size_t least, std::size_t* got) {
        *got = 0;
        while (*got < least) {
            const ssize_t n = ::recv(fd_, data + *got, size - *got, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // Waited for in poll, not in recv: a blocked recv is also woken
                // each time the peer takes in a request, only to sleep again.
                pollfd readable{fd_, POLLIN, 0};
                if (::poll(&readable, 1, -1) < 0 && errno != EINTR) return false;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            *got += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool ReceiveAll(std::uint8_t* data, std::size_t size) {
        std::size_t got = 0;
        return ReceiveSome(data, size, size, &got);
    }

    bool Broken() {
        Disconnect();
        return false;
    }

    void Disconnect() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_;
};

}  // namespace

bool CheckUnixValue(const std::string& path, std::string* error) {
    constexpr std::size_t kPathRoom = sizeof sockaddr_un{}.sun_path;
    if (path.empty()) {
        *error = "unix: needs the path of a socket (unix:PATH)";
        return false;
    }
    if (path.size() >= kPathRoom) {
        *error = "socket path is too long (" + std::to_string(path.size()) + " bytes, at most " +
                 std::to_string(kPathRoom - 1) + "): " + path;
        return false;
    }
    return true;
}

std::unique_ptr<BridgeConnection> OpenUnixBridge(const std::string& path, std::string* error) {
    if (!CheckUnixValue(path, error)) return nullptr;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("cannot make a socket: ") + std::strerror(errno);
        return nullptr;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int reason = errno;
        ::close(fd);
        if (reason == ENOENT)
            *error = "no such socket: " + path;
        else if (reason == ECONNREFUSED)
            *error = "connection refused (nothing listens there): " + path;
        else
            *error = "cannot connect to " + path + ": " + std::strerror(reason);
        return nullptr;
    }
    return std::make_unique<UnixBridge>(fd);
}

}  // namespace tervane::platform
