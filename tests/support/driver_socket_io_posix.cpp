// SPDX-License-Identifier: Apache-2.0
#include "support/driver_socket_io_posix.h"

#include <sys/socket.h>
#include <sys/types.h>

namespace tervane::testing {

// Moves whole blocks and little-endian words for tests that use the socket directly. A stream may
// deliver fewer bytes than asked, so ReceiveAll asks again for the rest; on false, data may
// already be partly filled.
bool ReceiveAll(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = recv(fd, data, size, 0);
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// 0x01020304 is appended as 04 03 02 01, whatever the host's byte order.
void PutLe32(std::vector<std::uint8_t>* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t GetLe32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace tervane::testing
