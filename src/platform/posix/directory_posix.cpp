// SPDX-License-Identifier: Apache-2.0
// The directory listing on POSIX. Names are bytes already: each byte travels
// as one wide character and the ANSI conversion narrows it back unchanged.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "platform/directory.h"

namespace tervane::platform {
namespace {

// Answers Windows-style directory calls with getcwd, opendir, readdir and stat. FindFirstFileW
// opens a listing, files it in a map under a new handle and returns its first entry; FindNextFileW
// looks the handle up and reads on through the same helper, until FindClose releases it. Failures
// of these calls and of GetCurrentDirectoryW leave a Windows error code in one shared field, which
// a later success does not clear, so it means something only right after a failure.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorInvalidName = 123;
constexpr std::uint32_t kErrorNoMoreFiles = 18;
constexpr std::uint32_t kFileAttributeNormal = 0x80;

// Undoes the widening done below, where each byte became one character from 0 to 255.
std::string Narrow(const WideChar* text) {
    std::string bytes;
    for (; *text; ++text) bytes.push_back(static_cast<char>(*text));
    return bytes;
}

std::uint32_t ErrorFromErrno(int error) {
    switch (error) {
        case EACCES: return kErrorAccessDenied;
        case ENOENT: return kErrorPathNotFound;
        default: return kErrorPathNotFound;
    }
}

// The struct does not close dir itself: whoever erases the map entry must call closedir. The path
// is kept because readdir gives bare names, which stat could not find from another working
// directory.
struct Listing {
    DIR* dir = nullptr;
    std::string path;
};

class PosixDirectory : public DirectoryBackend {
public:
    std::uint32_t GetCurrentDirectoryW(std::uint32_t bufferChars, WideChar* buffer) override {
        // The working directory may be longer than PATH_MAX; its size is still
        // reported, as the caller tells "does not fit" from a failure.
        std::string text(256, '\0');
        while (getcwd(text.data(), text.size()) == nullptr) {
            if (errno != ERANGE) {
                lastError_ = ErrorFromErrno(errno);
                return 0;
            }
            // ERANGE means only that the buffer was too small, so it doubles: 256, 512, 1024 and
            // so on.
            text.resize(text.size() * 2);
        }
        text.resize(std::strlen(text.c_str()));
        // A path of 10 bytes needs bufferChars of at least 11; with 10 the result is 11 and buffer
        // is left untouched.
        if (text.size() + 1 > bufferChars) return static_cast<std::uint32_t>(text.size() + 1);
        // Through unsigned char, so that byte 0xE9 becomes 0xE9 and not a negative character,
        // which the conversion back would turn into '?'.
        for (std::size_t i = 0; i < text.size(); ++i) buffer[i] = static_cast<unsigned char>(text[i]);
        buffer[text.size()] = 0;
        return static_cast<std::uint32_t>(text.size());
    }

    FindHandle FindFirstFileW(const WideChar* pattern, FindData* data) override {
        // The tool lists a directory with the pattern DIR\*.
        std::string path = Narrow(pattern);
        if (path.size() < 2 || path.compare(path.size() - 2, 2, "\\*") != 0) {
            lastError_ = kErrorInvalidName;
            return kInvalidFindHandle;
        }
        path.resize(path.size() - 2);
        // The pattern \* alone leaves nothing after the cut and stands for the root; /tmp\* leaves
        // /tmp.
        if (path.empty()) path.push_back('/');
        DIR* dir = opendir(path.c_str());
        if (dir == nullptr) {
            lastError_ = ErrorFromErrno(errno);
            return kInvalidFindHandle;
        }
        // Handles count up rather than being reused on close, so a closed one is not found in the
        // map and gives an invalid handle error.
        const FindHandle handle = nextHandle_++;
        listings_[handle] = Listing{dir, path};
        if (!Next(listings_[handle], data)) {
            closedir(dir);
            listings_.erase(handle);
            lastError_ = kErrorFileNotFound;
            return kInvalidFindHandle;
        }
        return handle;
    }

    bool FindNextFileW(FindHandle find, FindData* data) override {
        auto it = listings_.find(find);
        if (it == listings_.end()) {
            lastError_ = kErrorInvalidHandle;
            return false;
        }
        // The end of the listing does not close it; the caller still owes a FindClose.
        if (!Next(it->second, data)) {
            lastError_ = kErrorNoMoreFiles;
            return false;
        }
        return true;
    }

    bool FindClose(FindHandle find) override {
        auto it = listings_.find(find);
        if (it == listings_.end()) {
            lastError_ = kErrorInvalidHandle;
            return false;
        }
        closedir(it->second.dir);
        listings_.erase(it);
        return true;
    }

    std::uint32_t GetLastError() override { return lastError_; }

    // A negative textChars means text ends at its zero, which is converted and counted too: "ab"
    // gives 3 with -1, but 2 and no terminator with 2.
    int WideCharToMultiByteAcp(const WideChar* text, int textChars, char* out, int outBytes) override {
        int written = 0;
        for (int i = 0; textChars < 0 || i < textChars; ++i) {
            // Checked before each character, so an exactly full buffer succeeds; on failure, out
            // already holds the bytes that did fit.
            if (written == outBytes) return 0;  // ERROR_INSUFFICIENT_BUFFER
            const WideChar c = text[i];
            out[written++] = (c >= 0 && c <= 0xFF) ? static_cast<char>(c) : '?';
            if (textChars < 0 && c == 0) break;
        }
        return written;
    }

private:
    static bool Next(Listing& listing, FindData* data) {
        dirent* entry = readdir(listing.dir);
        if (entry == nullptr) return false;
        *data = FindData{};
        const std::string name(entry->d_name);
        struct stat info {};
        // stat follows symbolic links, so a link to a directory is listed as a directory; an entry
        // that stat cannot reach is listed as a normal file.
        const bool isDirectory = stat((listing.path + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        data->dwFileAttributes = isDirectory ? kFileAttributeDirectory : kFileAttributeNormal;
        // At most 259 characters are copied, so the last element keeps the zero set by FindData{}
        // and the name stays terminated.
        const std::size_t length = name.size() < kMaxPath - 1 ? name.size() : kMaxPath - 1;
        for (std::size_t i = 0; i < length; ++i) data->cFileName[i] = static_cast<unsigned char>(name[i]);
        return true;
    }

    std::uint32_t lastError_ = 0;
    FindHandle nextHandle_ = 0x200;
    std::map<FindHandle, Listing> listings_;
};

}  // namespace

DirectoryBackend& RealDirectory() {
    static PosixDirectory directory;
    return directory;
}

}  // namespace tervane::platform
