// SPDX-License-Identifier: Apache-2.0
// Input files on POSIX. fopen takes a directory or a FIFO as readily as a
// file (and blocks on a FIFO until someone writes to it), so the path is
// opened without waiting and kept only when it is a regular file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/input_file.h"

namespace tervane::platform {

std::FILE* OpenInputFile(const char* path) {
    // O_NONBLOCK only keeps the open of a FIFO from waiting; reads of a
    // regular file never wait on it.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    std::FILE* file = nullptr;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) file = fdopen(fd, "rb");
    if (file == nullptr) close(fd);
    return file;
}

std::int64_t TellInputFile(std::FILE* stream) { return ftello(stream); }

bool SeekInputFile(std::FILE* stream, std::int64_t offset, int origin) {
    return fseeko(stream, static_cast<off_t>(offset), origin) == 0;
}

}  // namespace tervane::platform
