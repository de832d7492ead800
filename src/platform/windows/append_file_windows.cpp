// SPDX-License-Identifier: Apache-2.0
// Appended files on Windows: a handle opened with append access only writes
// at the end of the file. The file stays open to readers, writers and
// deletion, so that the process following it can read it as it grows. Only a
// file on disk is kept: a pipe or a device (CON, NUL) is not a record.

#include "platform/append_file.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tervane::platform {

AppendFile OpenAppendFile(const char* path) {
    const HANDLE file = ::CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kNoAppendFile;
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        return kNoAppendFile;
    }
    return reinterpret_cast<AppendFile>(file);
}

bool AppendToFile(AppendFile file, const char* data, std::size_t size) {
    DWORD written = 0;
    return ::WriteFile(reinterpret_cast<HANDLE>(file), data, static_cast<DWORD>(size), &written, nullptr) != 0 &&
           written == size;
}

void CloseAppendFile(AppendFile file) { ::CloseHandle(reinterpret_cast<HANDLE>(file)); }

}  // namespace tervane::platform
