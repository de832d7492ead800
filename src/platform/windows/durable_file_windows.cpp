// SPDX-License-Identifier: Apache-2.0
// Durable files on Windows: FlushFileBuffers before the rename, and a rename
// written through to the disk before it returns. Windows has no folder sync.

#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/durable_file.h"

namespace tervane::platform {
namespace {

bool Fail(const std::string& what, std::string* error) {
    *error = what + " (error " + std::to_string(::GetLastError()) + ")";
    return false;
}

}  // namespace

std::string DurableTempPath(const std::string& path) { return path + ".tmp"; }

bool WriteFileDurably(const std::string& path, const std::string& data, std::string* error) {
    const std::string temp = DurableTempPath(path);
    const HANDLE file =
        ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail("cannot create " + temp, error);
    DWORD written = 0;
    const bool whole = ::WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) != 0 &&
                       written == data.size() && ::FlushFileBuffers(file) != 0;
    if (!whole) Fail("cannot write " + temp, error);
    ::CloseHandle(file);
    if (!whole) {
        ::DeleteFileA(temp.c_str());
        return false;
    }
    if (!::MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Fail("cannot rename " + temp, error);
        ::DeleteFileA(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace tervane::platform
