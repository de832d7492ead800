// SPDX-License-Identifier: Apache-2.0
// The directory listing on Windows: the wide-character find calls, and the
// ANSI code page for a found name.

#include <cstring>

#include "platform/directory.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tervane::platform {
namespace {

// The caller's buffers go to the wide calls without conversion, which needs units of the same
// width.
static_assert(sizeof(WideChar) == sizeof(WCHAR), "names are UTF-16 on Windows");
static_assert(kMaxPath == MAX_PATH && kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY);
// CopyFound copies the whole array by our size, so a different length would cut names or read past
// the system's record.
static_assert(sizeof(FindData::cFileName) == sizeof(WIN32_FIND_DATAW::cFileName));
// Find handles travel as integers; INVALID_HANDLE_VALUE is (HANDLE)-1, our kInvalidFindHandle.
static_assert(sizeof(FindHandle) == sizeof(HANDLE));

HANDLE ToHandle(FindHandle find) { return reinterpret_cast<HANDLE>(find); }

// Carries over the attributes and the name with its terminating null; the times and sizes that
// Windows also found are dropped.
void CopyFound(const WIN32_FIND_DATAW& found, FindData* data) {
    data->dwFileAttributes = found.dwFileAttributes;
    std::memcpy(data->cFileName, found.cFileName, sizeof data->cFileName);
}

class WindowsDirectory : public DirectoryBackend {
public:
    std::uint32_t GetCurrentDirectoryW(std::uint32_t bufferChars, WideChar* buffer) override {
        return ::GetCurrentDirectoryW(bufferChars, buffer);
    }

    // When nothing matches, data stays untouched and the result is kInvalidFindHandle.
    FindHandle FindFirstFileW(const WideChar* pattern, FindData* data) override {
        WIN32_FIND_DATAW found;
        const HANDLE find = ::FindFirstFileW(pattern, &found);
        if (find != INVALID_HANDLE_VALUE) CopyFound(found, data);
        return reinterpret_cast<FindHandle>(find);
    }

    bool FindNextFileW(FindHandle find, FindData* data) override {
        WIN32_FIND_DATAW found;
        // False means the end of the listing or an error; GetLastError, called at once, tells them
        // apart.
        if (!::FindNextFileW(ToHandle(find), &found)) return false;
        CopyFound(found, data);
        return true;
    }

    // Find handles need this call; CloseHandle does not release them.
    bool FindClose(FindHandle find) override { return ::FindClose(ToHandle(find)) != 0; }

    std::uint32_t GetLastError() override { return ::GetLastError(); }

    // With outBytes 0 nothing is written and the result is the size needed. A textChars of -1
    // takes text up to its null and counts that null in the result.
    int WideCharToMultiByteAcp(const WideChar* text, int textChars, char* out, int outBytes) override {
        return ::WideCharToMultiByte(CP_ACP, 0, text, textChars, out, outBytes, nullptr, nullptr);
    }
};

}  // namespace

DirectoryBackend& RealDirectory() {
    static WindowsDirectory directory;
    return directory;
}

}  // namespace tervane::platform
