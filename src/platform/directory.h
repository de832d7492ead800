// SPDX-License-Identifier: Apache-2.0
#pragma once
// The directory seam: the working directory, a listing of it, and the
// conversion of a found name to the ANSI code page.

#include <cstdint>

namespace tervane::platform {

using WideChar = wchar_t;
using FindHandle = std::intptr_t;

constexpr std::uint32_t kMaxPath = 260;
constexpr FindHandle kInvalidFindHandle = -1;
constexpr std::uint32_t kFileAttributeDirectory = 0x10;

// The two members of WIN32_FIND_DATAW that the tool reads.
struct FindData {
    std::uint32_t dwFileAttributes = 0;
    WideChar cFileName[kMaxPath] = {};
};

class DirectoryBackend {
public:
    virtual ~DirectoryBackend() = default;
    // As GetCurrentDirectoryW: the length without the terminator when it fits,
    // the size needed (terminator included) when it does not, 0 on failure.
    virtual std::uint32_t GetCurrentDirectoryW(std::uint32_t bufferChars, WideChar* buffer) = 0;
    virtual FindHandle FindFirstFileW(const WideChar* pattern, FindData* data) = 0;
    virtual bool FindNextFileW(FindHandle find, FindData* data) = 0;
    virtual bool FindClose(FindHandle find) = 0;
    virtual std::uint32_t GetLastError() = 0;
    // As WideCharToMultiByte(CP_ACP, 0, ...): bytes written, 0 on failure.
    virtual int WideCharToMultiByteAcp(const WideChar* text, int textChars, char* out, int outBytes) = 0;
};

DirectoryBackend& RealDirectory();
DirectoryBackend* InstallDirectory(DirectoryBackend* directory);

std::uint32_t GetCurrentDirectoryW(std::uint32_t bufferChars, WideChar* buffer);
FindHandle FindFirstFileW(const WideChar* pattern, FindData* data);
bool FindNextFileW(FindHandle find, FindData* data);
bool FindClose(FindHandle find);
std::uint32_t DirectoryLastError();
int WideCharToMultiByteAcp(const WideChar* text, int textChars, char* out, int outBytes);

}  // namespace tervane::platform
