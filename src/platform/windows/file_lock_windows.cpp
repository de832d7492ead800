// SPDX-License-Identifier: Apache-2.0
// The lock on Windows: LockFileEx on one byte far past the end of the file.
// A lock there keeps every other run out, yet leaves the file's contents
// readable to anyone (a locked range would refuse other handles' reads).

#include <fcntl.h>
#include <io.h>

#include "platform/file_lock.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tervane::platform {
namespace {

constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0xFFFFFFF0;

std::string SystemError(DWORD code) { return "error " + std::to_string(code); }

}  // namespace

FileLock OpenLockedFile(const std::string& path, std::FILE** file, std::string* error) {
    const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = SystemError(::GetLastError());
        return FileLock::kFailed;
    }
    OVERLAPPED at{};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD reason = ::GetLastError();
        ::CloseHandle(handle);
        if (reason == ERROR_LOCK_VIOLATION) return FileLock::kHeld;
        *error = SystemError(reason);
        return FileLock::kFailed;
    }
    // The stream owns the handle from here: closing it ends the lock.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        *error = "cannot make a stream of it";
        return FileLock::kFailed;
    }
    *file = ::_fdopen(fd, "r+b");
    if (*file == nullptr) {
        ::_close(fd);
        *error = "cannot make a stream of it";
        return FileLock::kFailed;
    }
    return FileLock::kTaken;
}

}  // namespace tervane::platform
