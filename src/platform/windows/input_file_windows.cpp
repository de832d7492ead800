// SPDX-License-Identifier: Apache-2.0
// Input files on Windows. fopen opens a device name (CON, NUL, COM1, also with
// an extension: nul.sfs) or a pipe as readily as a file: NUL then loads as an
// empty image, a port fails only when read, and CON waits on the console. So
// the path is opened without reading and kept only when it is a file on disk;
// a directory does not open this way at all. ftell and fseek work in a 32-bit
// long, so the 64-bit forms are used.

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>

#include "platform/input_file.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tervane::platform {
namespace {

bool IsDiskFile(HANDLE file) {
    if (::GetFileType(file) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION information;
    return ::GetFileInformationByHandle(file, &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::FILE* OpenInputFile(const char* path) {
    // The sharing fopen's "rb" grants, so that a file open elsewhere still loads.
    const HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    if (!IsDiskFile(file)) {
        ::CloseHandle(file);
        return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        ::CloseHandle(file);
        return nullptr;
    }
    // From here the descriptor owns the handle, and the stream the descriptor.
    std::FILE* stream = _fdopen(descriptor, "rb");
    if (stream == nullptr) _close(descriptor);
    return stream;
}

std::int64_t TellInputFile(std::FILE* stream) { return _ftelli64(stream); }

bool SeekInputFile(std::FILE* stream, std::int64_t offset, int origin) {
    return _fseeki64(stream, offset, origin) == 0;
}

}  // namespace tervane::platform
