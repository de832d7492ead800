// SPDX-License-Identifier: Apache-2.0
// Durable files on POSIX: fsync of the file before the rename, and of the
// folder after it, since the rename itself lives in the folder.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "platform/durable_file.h"

namespace tervane::platform {
namespace {

// Replaces a file's content by way of a temporary beside it, so that a reader of the path finds
// the old content or the new, not a half-written mix. WriteFileDurably runs the steps in order and
// gives up at the first failure; until the rename succeeds, that failure also removes the
// temporary and leaves the target untouched. Fail turns errno into the message, so it has to run
// before close or unlink, which may change errno.
bool Fail(const std::string& what, std::string* error) {
    *error = what + ": " + std::strerror(errno);
    return false;
}

bool WriteAll(int fd, const std::string& data) {
    const char* at = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t written = write(fd, at, left);
        if (written < 0 && errno == EINTR) continue;
        // A return of zero counts as failure too, since trying again could loop without end.
        if (written <= 0) return false;
        at += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::string DurableTempPath(const std::string& path) { return path + ".tmp"; }

bool WriteFileDurably(const std::string& path, const std::string& data, std::string* error) {
    const std::string temp = DurableTempPath(path);
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return Fail("cannot create " + temp, error);
    if (!WriteAll(fd, data) || fsync(fd) != 0) {
        Fail("cannot write " + temp, error);
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    // Closing can still report a failed write, so it is checked before the rename makes the data
    // visible.
    if (close(fd) != 0) {
        Fail("cannot write " + temp, error);
        unlink(temp.c_str());
        return false;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        Fail("cannot rename " + temp, error);
        unlink(temp.c_str());
        return false;
    }
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // From here on the new content already stands under path: false now means that its durability
    // is unconfirmed, not that the old file is still there.
    if (dir < 0) return Fail("cannot open the folder " + folder, error);
    const bool synced = fsync(dir) == 0;
    close(dir);
    return synced || Fail("cannot sync the folder " + folder, error);
}

}  // namespace tervane::platform
