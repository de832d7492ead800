// SPDX-License-Identifier: Apache-2.0
// The lock on POSIX: flock(2) on the file's own open description, so that
// it goes with the last descriptor of the stream.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_lock.h"

namespace tervane::platform {

FileLock OpenLockedFile(const std::string& path, std::FILE** file, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = std::strerror(errno);
        return FileLock::kFailed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        ::close(fd);
        if (reason == EWOULDBLOCK) return FileLock::kHeld;
        *error = std::strerror(reason);
        return FileLock::kFailed;
    }
    *file = ::fdopen(fd, "r+b");
    if (*file == nullptr) {
        *error = std::strerror(errno);
        ::close(fd);
        return FileLock::kFailed;
    }
    return FileLock::kTaken;
}

}  // namespace tervane::platform
