// SPDX-License-Identifier: Apache-2.0
// Appended files on Windows: each write goes to the end of the file, found
// just before it (each file here has one writer; the write access is there so
// that a write cut short can be taken back). The file stays open to readers, writers and
// deletion, so that the process following it can read it as it grows. Only a
// file on disk is kept: a pipe or a device (CON, NUL) is not a record.

#include "platform/append_file.h"

#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tervane::platform {
namespace {

// The system's own words for an error, without the line end it adds.
std::string ErrorText(DWORD error) {
    char text[256] = {};
    DWORD size = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                  sizeof text, nullptr);
    while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r' || text[size - 1] == ' ')) --size;
    return size > 0 ? std::string(text, size) : "error " + std::to_string(error);
}

DWORD WriteAll(HANDLE file, const char* data, std::size_t size) {
    DWORD written = 0;
    if (!::WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr)) return ::GetLastError();
    return written == size ? ERROR_SUCCESS : ERROR_DISK_FULL;
}

class WindowsAppendFiles : public AppendFileBackend {
public:
    AppendFile Open(const char* path, std::string* why) override {
        const HANDLE file =
            ::CreateFileA(path, FILE_APPEND_DATA | FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            *why = ErrorText(::GetLastError());
            return kNoAppendFile;
        }
        if (::GetFileType(file) != FILE_TYPE_DISK) {
            *why = "not a file on disk";
            ::CloseHandle(file);
            return kNoAppendFile;
        }
        return reinterpret_cast<AppendFile>(file);
    }

    bool Append(AppendFile file, const char* data, std::size_t size) override {
        LARGE_INTEGER end{};
        const HANDLE handle = reinterpret_cast<HANDLE>(file);
        return ::SetFilePointerEx(handle, end, nullptr, FILE_END) && WriteAll(handle, data, size) == ERROR_SUCCESS;
    }

    bool AppendWhole(AppendFile file, const char* data, std::size_t size, std::string* why) override {
        const HANDLE handle = reinterpret_cast<HANDLE>(file);
        LARGE_INTEGER before{}, zero{};
        const bool known = ::SetFilePointerEx(handle, zero, &before, FILE_END);
        const DWORD reason = WriteAll(handle, data, size);
        if (reason == ERROR_SUCCESS) return true;
        if (known && ::SetFilePointerEx(handle, before, nullptr, FILE_BEGIN)) ::SetEndOfFile(handle);
        *why = ErrorText(reason);
        return false;
    }

    void Close(AppendFile file) override { ::CloseHandle(reinterpret_cast<HANDLE>(file)); }

    bool RoomToWrite(const std::string& folder, std::size_t bytes, std::string* why) override {
        const std::string path = folder + "\\.tervane-room";
        const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            *why = ErrorText(::GetLastError());
            return false;
        }
        const std::vector<char> zeros(bytes, 0);
        const DWORD reason = WriteAll(file, zeros.data(), zeros.size());
        ::CloseHandle(file);
        if (reason != ERROR_SUCCESS) *why = ErrorText(reason);
        return reason == ERROR_SUCCESS;
    }
};

}  // namespace

AppendFileBackend& RealAppendFiles() {
    static WindowsAppendFiles files;
    return files;
}

}  // namespace tervane::platform
