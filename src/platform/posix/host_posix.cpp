// SPDX-License-Identifier: Apache-2.0
// The host on POSIX: gethostname(2), and getrandom(2), which reads the
// kernel's source without a file to open.

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/host.h"

namespace tervane::platform {

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

bool RandomBytes(void* data, std::size_t size) {
    auto* at = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t got = getrandom(at, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace tervane::platform
