// SPDX-License-Identifier: Apache-2.0
// Appended files on POSIX: O_APPEND puts every write at the end, whoever
// else writes to the file. Opened without waiting and kept only when it is a
// regular file: a FIFO with no reader would block the open, and one whose
// reader left would end the run with SIGPIPE.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/append_file.h"

namespace tervane::platform {
namespace {

// Writes it all; on failure the errno of the write that failed (ENOSPC for a
// write cut short by a full disk).
int WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return ENOSPC;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

class PosixAppendFiles : public AppendFileBackend {
public:
    AppendFile Open(const char* path, std::string* why) override {
        const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
        if (fd < 0) {
            *why = std::strerror(errno);
            return kNoAppendFile;
        }
        struct stat status {};
        if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || fcntl(fd, F_SETFL, O_APPEND) != 0) {
            *why = "not a regular file";
            close(fd);
            return kNoAppendFile;
        }
        return fd;
    }

    // A regular file takes the whole write at once; the loop only covers a
    // signal or a full disk cutting it short.
    bool Append(AppendFile file, const char* data, std::size_t size) override {
        return WriteAll(static_cast<int>(file), data, size) == 0;
    }

    bool AppendWhole(AppendFile file, const char* data, std::size_t size, std::string* why) override {
        const int fd = static_cast<int>(file);
        const off_t before = lseek(fd, 0, SEEK_END);
        const int reason = WriteAll(fd, data, size);
        if (reason == 0) return true;
        if (before >= 0) (void)!ftruncate(fd, before);
        *why = std::strerror(reason);
        return false;
    }

    void Close(AppendFile file) override { close(static_cast<int>(file)); }

    bool RoomToWrite(const std::string& folder, std::size_t bytes, std::string* why) override {
        const std::string path = folder + "/.tervane-room";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0) {
            *why = std::strerror(errno);
            return false;
        }
        const std::vector<char> zeros(bytes, 0);
        const int reason = WriteAll(fd, zeros.data(), zeros.size());
        close(fd);
        unlink(path.c_str());
        if (reason != 0) *why = std::strerror(reason);
        return reason == 0;
    }
};

}  // namespace

AppendFileBackend& RealAppendFiles() {
    static PosixAppendFiles files;
    return files;
}

}  // namespace tervane::platform
