// SPDX-License-Identifier: Apache-2.0
// Appended files on POSIX: O_APPEND puts every write at the end, whoever
// else writes to the file. Opened without waiting and kept only when it is a
// regular file: a FIFO with no reader would block the open, and one whose
// reader left would end the run with SIGPIPE.

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/append_file.h"

namespace tervane::platform {

AppendFile OpenAppendFile(const char* path) {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return kNoAppendFile;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || fcntl(fd, F_SETFL, O_APPEND) != 0) {
        close(fd);
        return kNoAppendFile;
    }
    return fd;
}

bool AppendToFile(AppendFile file, const char* data, std::size_t size) {
    // A regular file takes the whole write at once; the loop only covers a
    // signal or a full disk cutting it short.
    while (size > 0) {
        const ssize_t written = write(static_cast<int>(file), data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void CloseAppendFile(AppendFile file) { close(static_cast<int>(file)); }

}  // namespace tervane::platform
