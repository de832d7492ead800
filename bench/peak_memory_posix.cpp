// SPDX-License-Identifier: Apache-2.0
#include "peak_memory.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/process.h"

namespace tervane::bench {
namespace {

constexpr int kAcceptPollMs = 20;
constexpr std::uint32_t kMaxControlBuffer = 4096;
constexpr std::uint64_t kBytesPerKiB = 1024;
constexpr char kPeakField[] = "VmHWM:";

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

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

void PutU32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The driver socket's side of one connection: a request (code, input,
// output capacity) and one reply (completed flag, output) per control call,
// until the tool closes the bridge.
void Serve(int fd, sim::SimBoard& board) {
    std::uint8_t buffer[kMaxControlBuffer];
    for (;;) {
        std::uint8_t head[8];
        if (!ReadAll(fd, head, sizeof head)) return;
        const std::uint32_t code = U32At(head);
        const std::uint32_t inSize = U32At(head + 4);
        std::uint8_t capacity[4];
        if (inSize > sizeof buffer || !ReadAll(fd, buffer, inSize) || !ReadAll(fd, capacity, sizeof capacity))
            return;
        const std::uint32_t outSize = U32At(capacity);
        if (outSize > sizeof buffer) return;
        // A buffered driver call hands the request its input buffer to answer in.
        std::uint32_t returned = 0;
        const bool done = board.Control(code, buffer, inSize, buffer, outSize, &returned);
        std::uint8_t reply[8];
        PutU32(reply, done ? 1 : 0);
        PutU32(reply + 4, done ? returned : 0);
        if (!WriteAll(fd, reply, sizeof reply) || (done && !WriteAll(fd, buffer, returned))) return;
    }
}

// The high-water mark of the process's resident set. Unlike the rusage of a
// child, it covers the program's own memory only, not what the process held
// before exec (a spawned child starts in its parent's memory).
std::optional<std::uint64_t> PeakOfRunningProcess(std::int64_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(kPeakField, 0) != 0) continue;
        return std::stoull(line.substr(sizeof kPeakField - 1)) * kBytesPerKiB;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> PeakResidentBytes(const std::string& binary, const std::vector<std::string>& args,
                                               sim::SimBoard& board, const std::string& socketPath,
                                               std::string* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        *error = "socket path too long: " + socketPath;
        return std::nullopt;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ::unlink(socketPath.c_str());
    const Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0 ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0) {
        *error = "cannot listen on " + socketPath + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // The key the tool waits for comes through a FIFO held open here for
    // writing, so that the tool's open of it does not wait.
    const std::string keyPath = socketPath + ".key";
    ::unlink(keyPath.c_str());
    if (::mkfifo(keyPath.c_str(), 0600) != 0) {
        *error = "cannot make a FIFO " + keyPath + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const Fd keyOut(::open(keyPath.c_str(), O_RDWR | O_CLOEXEC));
    if (keyOut.get() < 0) {
        *error = "cannot open " + keyPath + ": " + std::strerror(errno);
        return std::nullopt;
    }

    // The tool's console output goes nowhere: the child is measured, not read.
    const platform::ProcessLaunch launch{binary, args, {{"TERVANE_BRIDGE", "unix:" + socketPath}}, "/dev/null",
                                         keyPath};
    const platform::ProcessHandle child = platform::StartProcess(launch, error);
    if (child == platform::kNoProcess) return std::nullopt;
    const std::int64_t pid = platform::ProcessId(child);

    // Serve the one connection the tool makes. It closes its bridge in its
    // cleanup and then waits for a key, so it is still there to be measured.
    std::optional<std::uint64_t> peak;
    platform::ProcessEnd end{false, -1};
    bool served = false;
    while (!platform::PollProcess(child, &end)) {
        if (served) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptPollMs));
            continue;
        }
        pollfd waiting{listener.get(), POLLIN, 0};
        if (::poll(&waiting, 1, kAcceptPollMs) <= 0) continue;
        const Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.get() < 0) continue;
        Serve(connection.get(), board);
        peak = PeakOfRunningProcess(pid);
        const char key = '\n';
        if (::write(keyOut.get(), &key, 1) != 1) platform::TerminateProcess(child);
        served = true;
    }
    ::unlink(socketPath.c_str());
    ::unlink(keyPath.c_str());
    if (end.signalled || end.status != 0) {
        *error = binary + " ended with " + (end.signalled ? "signal " : "status ") + std::to_string(end.status);
        return std::nullopt;
    }
    if (!peak) *error = "no peak memory in /proc for " + binary;
    return peak;
}

}  // namespace tervane::bench
