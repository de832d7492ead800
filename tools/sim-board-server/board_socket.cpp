// SPDX-License-Identifier: Apache-2.0
#include "board_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace tervane::boardserver {
namespace {

// Runs the request and reply loop of one connection: ServeBoard reads a request, passes it to the
// board and sends the reply before it reads again. The helpers poll before each transfer, so the
// idle time limits each wait for progress, not a whole message. A failure in a helper comes back
// as false and ends the loop, since a half-read request leaves no point to resume from. The
// descriptor is not closed here and stays with the caller.
bool Await(int fd, int idleMs) {
    pollfd waiting{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&waiting, 1, idleMs);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

// Loops because a stream socket may deliver a message in pieces. A size of 0 succeeds at once
// without waiting, which a request with no input bytes relies on.
bool ReceiveAll(int fd, std::uint8_t* data, std::size_t size, int idleMs) {
    while (size > 0) {
        if (!Await(fd, idleMs)) return false;
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got < 0 && errno == EINTR) continue;
        // A result of 0 means the peer closed its side, so a message cut short counts as a
        // failure.
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Waits for room to send as Await waits for bytes: a peer that sends and
// never reads fills the buffers, and must not hold the server past the idle time.
bool SendAll(int fd, const std::uint8_t* data, std::size_t size, int idleMs) {
    pollfd waiting{fd, POLLOUT, 0};
    while (size > 0) {
        const int ready = ::poll(&waiting, 1, idleMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // MSG_NOSIGNAL: a peer that has gone away ends the connection, not the server.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        // The send does not block, so it may still find no room after poll reported some; going
        // back to poll keeps the wait within the idle time.
        if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Shifts make the result independent of the host's byte order: the bytes 01 02 00 00 give 0x0201,
// or 513. The casts come first because a byte shifted by 24 as a signed int could overflow.
bool ReceiveU32(int fd, std::uint32_t* value, int idleMs) {
    std::uint8_t bytes[4];
    if (!ReceiveAll(fd, bytes, sizeof bytes, idleMs)) return false;
    *value = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
             static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return true;
}

void PutU32(std::vector<std::uint8_t>* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::uint64_t ServeBoard(int fd, platform::BridgeConnection& board, int idleMs) {
    std::uint64_t calls = 0;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    std::vector<std::uint8_t> reply;
    for (;;) {
        std::uint32_t code = 0;
        std::uint32_t inSize = 0;
        std::uint32_t outCapacity = 0;
        if (!ReceiveU32(fd, &code, idleMs) || !ReceiveU32(fd, &inSize, idleMs)) return calls;
        // Tested before the buffer is sized, so a length sent by the peer cannot cause a larger
        // allocation.
        if (inSize > kMaxControlBuffer) return calls;
        input.assign(inSize, 0);
        if (!ReceiveAll(fd, input.data(), inSize, idleMs) || !ReceiveU32(fd, &outCapacity, idleMs)) return calls;
        if (outCapacity > kMaxControlBuffer) return calls;

        // Zeroed for each call, so nothing left from an earlier reply can be sent when the board
        // writes less than it reports.
        output.assign(outCapacity, 0);
        std::uint32_t returned = 0;
        const bool completed = board.Control(code, input.data(), inSize, output.data(), outCapacity, &returned);
        // Counted before the reply goes out, so a call whose reply cannot be delivered is still in
        // the total.
        ++calls;
        // The copy below runs to output.begin() + returned and must stay inside the buffer. A
        // completed call with an oversized count is answered with flag 1 and length 0.
        if (!completed || returned > outCapacity) returned = 0;

        reply.clear();
        PutU32(&reply, completed ? 1 : 0);
        PutU32(&reply, returned);
        reply.insert(reply.end(), output.begin(), output.begin() + returned);
        if (!SendAll(fd, reply.data(), reply.size(), idleMs)) return calls;
    }
}

}  // namespace tervane::boardserver
