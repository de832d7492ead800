// SPDX-License-Identifier: Apache-2.0
// Uninherited files on Windows: the stream's handle is marked not inheritable
// as soon as it is open.

#include <io.h>

#include <cerrno>
#include <cstring>

#include "platform/uninherited_file.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tervane::platform {

std::FILE* OpenUninheritedFile(const std::string& path, const char* mode, std::string* why) {
    std::FILE* file = std::fopen(path.c_str(), mode);
    if (file == nullptr) {
        if (why != nullptr) *why = std::strerror(errno);
        return nullptr;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || !SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0)) {
        if (why != nullptr) *why = "cannot keep it from child processes (error " + std::to_string(GetLastError()) + ")";
        std::fclose(file);
        return nullptr;
    }
    return file;
}

}  // namespace tervane::platform
