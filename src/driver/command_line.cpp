// SPDX-License-Identifier: Apache-2.0
#include "driver/command_line.h"

#include <cstring>
#include <initializer_list>

#include "console/output.h"
#include "platform/help_switch.h"
#include "version.h"

namespace tervane {
namespace {

using platform::WideChar;

// ERROR_FILENAME_EXCED_RANGE: what a listing of a path beyond the limit fails with.
constexpr std::uint32_t kErrorFilenameExcedRange = 206;

// ParseCommandLine prints these entries in order. They are not derived from its branches, so a new
// option has to be added in both places.
constexpr const char* kUsageLines[] = {
    "Usage:\n",
    "=====\n",
    "  tervane.exe <Options>\n",
    "  Options:\n",
    "---------\n",
    "  -h    :  this help information.\n",
    "  -s    :  specify the sfs image.\n",
    "  -b    :  specify the bootloader image.\n",
    "  -f    :  force trust sfs image, use this option will skip warning if size of persistent storage changed.\n",
    "  -e    :  Erase persistent storage area.\n",
    "  -w    :  don't check magic number between sfs image and device image before downloading.\n",
    "  -d    :  Disable resetting of the DSP using a GPIO line. When this option is used, the host demo code would\n",
    "           wait for the user to reset the DSP manually.\n",
    "  -c    :  Ignore last prompt for key-press. This option is useful for using this tool in automated testing.\n",
};

// The comparison is exact and minds case: "-F" is not taken for "-f".
bool Is(const char* argument, const char* option) { return std::strcmp(argument, option) == 0; }

// Shared by the version scan and the parser, so that both agree on what asks for help.
bool AsksForHelp(const char* argument) {
    return Is(argument, "-h") || Is(argument, "--help") || platform::IsSystemHelpSwitch(argument);
}

// --version before any request for help. What follows -s or -b is a path,
// whatever it reads.
bool AsksForVersion(int argc, const char* const* argv) {
    // Starts behind the program name. "-h --version" gives false because help comes first, and "-s
    // --version" gives false because the second word is a path.
    for (int i = 1; i < argc; ++i) {
        // Steps over the value just as ParseCommandLine does. When "-s" is the last argument, i
        // merely moves past argc and the loop ends.
        if (Is(argv[i], "-s") || Is(argv[i], "-b"))
            ++i;
        else if (Is(argv[i], "--version"))
            return true;
        else if (AsksForHelp(argv[i]))
            return false;
    }
    return false;
}

// The first halves of UTF-16 surrogate pairs. A cut that ended on one would leave its second half
// behind.
bool IsHighSurrogate(WideChar c) { return c >= 0xD800 && c <= 0xDBFF; }

// The found name in the ANSI code page, cut to what the path holds. A
// character may take more than one byte there, so the cut is made on the
// wide name: the longest start of it whose conversion fits, never between
// the two halves of a surrogate pair. Only the name is converted: the zero
// fill after it would take room of its own.
void ConvertFoundName(const WideChar* found, char (&path)[kPathBytes]) {
    int length = 0;
    while (found[length] != 0) ++length;
    // Stays 0 when the name is empty or no start of it converts; the path then becomes the empty
    // string.
    int written = 0;
    // Gives up one wide character per attempt. For 200 characters of two bytes each, 400 bytes do
    // not fit into the 259 on offer, so the length falls to 129, which takes 258.
    for (; length > 0; --length) {
        if (IsHighSurrogate(found[length - 1])) continue;
        written = platform::WideCharToMultiByteAcp(found, length, path, kPathBytes - 1);
        if (written > 0) break;
    }
    // The length passed to the conversion leaves out the terminator, so it is added here; written
    // is at most kPathBytes - 1, which keeps the index inside the array.
    path[written] = 0;
}

bool EndsInSfs(const WideChar* name) {
    std::size_t length = 0;
    while (name[length] != 0) ++length;
    // Must come before the step back by 4, or end would point in front of a short name. The bare
    // name ".sfs" is just long enough and matches.
    if (length < 4) return false;
    const WideChar* end = name + length - 4;
    return end[0] == L'.' && (end[1] == L's' || end[1] == L'S') && (end[2] == L'f' || end[2] == L'F') &&
           (end[3] == L's' || end[3] == L'S');
}

}  // namespace

bool CopyPath(const char* path, char (&to)[kPathBytes]) {
    const std::size_t length = std::strlen(path);
    // The terminator needs a byte as well: 259 characters fit, 260 do not. On false the target is
    // left as it was.
    if (length >= kPathBytes) return false;
    std::memcpy(to, path, length + 1);
    return true;
}

// Writes name only on a match, so the caller passes a zero-filled array and takes an empty name to
// mean that no image was found. The return value does not tell whether a file matched.
int FindImageInCurrentDirectory(WideChar name[kPathBytes]) {
    WideChar pattern[platform::kMaxPath] = {};
    // Returns the length without the terminator when the path fits, the size needed when it does
    // not, and 0 on failure, which is why the result is tested at both ends.
    const std::uint32_t length = platform::GetCurrentDirectoryW(platform::kMaxPath, pattern);
    // Without the working directory the pattern would name the root instead.
    if (length == 0 || length >= platform::kMaxPath) {
        Out("FindFirstFile failed (%d)\n",
            static_cast<int>(length == 0 ? platform::DirectoryLastError() : kErrorFilenameExcedRange));
        return -1;
    }
    std::uint32_t end = length;
    // Each character is added only while a slot remains for the terminator. A directory of 7
    // characters gets the backslash at index 7, the star at 8 and the terminator at 9.
    for (WideChar c : {L'\\', L'*'})
        if (end < platform::kMaxPath - 1) pattern[end++] = c;
    pattern[end] = 0;

    platform::FindData entry;
    const platform::FindHandle find = platform::FindFirstFileW(pattern, &entry);
    if (find == platform::kInvalidFindHandle) {
        Out("FindFirstFile failed (%d)\n", static_cast<int>(platform::DirectoryLastError()));
        return -1;
    }
    // The first entry was already delivered by FindFirstFileW, so the body runs before the first
    // FindNextFileW. A continue jumps to the loop condition and therefore still moves the listing
    // on.
    do {
        if ((entry.dwFileAttributes & platform::kFileAttributeDirectory) != 0 || !EndsInSfs(entry.cFileName))
            continue;
        std::uint32_t i = 0;
        // Each match overwrites the one before it from index 0. A longer earlier name may leave
        // characters behind the new terminator, so name has to be read only up to its first zero.
        for (; i < kPathBytes - 1 && entry.cFileName[i] != 0; ++i) name[i] = entry.cFileName[i];
        name[i] = 0;
    } while (platform::FindNextFileW(find, &entry));
    platform::FindClose(find);
    return 0;
}

// Takes the arguments from left to right in one pass. Flags are only ever switched on, so
// repeating one changes nothing, while a later image path replaces an earlier one.
int ParseCommandLine(int argc, const char* const* argv, RunOptions* options) {
    // Has to be settled before the banner line goes out, since the version line must be the only
    // output.
    if (AsksForVersion(argc, argv)) {
        Out("tervane %s\n", kVersion);
        return 0;
    }
    Out("Velmora I2C firmware update demo tool\n\n");
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (Is(argument, "-f")) {
            // Forcing trust also requests the erase, so "-f" covers "-e", while "-e" alone leaves
            // forceTrust false.
            options->forceTrust = true;
            options->eraseStorage = true;
        } else if (Is(argument, "-e")) {
            options->eraseStorage = true;
        } else if (Is(argument, "-s")) {
            if (i + 1 >= argc) {
                Err("\n\nERROR: Missing sfs path parameter.\n");
                return 1;
            }
            // Advancing i consumes the value, so a path that reads like an option is not parsed
            // again in the next round.
            if (!CopyPath(argv[++i], options->imagePath)) {
                Err("\n\nERROR: Too long sfs path parameter.");
                return 1;
            }
            options->imageGiven = true;
        } else if (std::strstr(argument, ".sfs") != nullptr) {
            // Takes a bare argument with ".sfs" anywhere in it, in lower case only. A bootloader
            // path containing ".sfs" does not arrive here when it follows "-b", because that
            // branch consumes it.
            if (!CopyPath(argument, options->imagePath)) {
                Err("\n\nERROR: Too long sfs path parameter.");
                return 1;
            }
            options->imageGiven = true;
        } else if (Is(argument, "-b")) {
            if (i + 1 >= argc) {
                Err("\n\nERROR: Missing bootloader path parameter.\n");
                return 1;
            }
            if (!CopyPath(argv[++i], options->bootloaderPath)) {
                Err("\n\nERROR: Too long bootloader path parameter.\n");
                return 1;
            }
            options->bootloaderGiven = true;
        } else if (Is(argument, "-w")) {
            options->skipMagicCheck = true;
        } else if (Is(argument, "-d")) {
            options->manualReset = true;
        } else if (Is(argument, "-c")) {
            options->noKeyPrompt = true;
        } else if (AsksForHelp(argument)) {
            for (const char* line : kUsageLines) Out("%s", line);
            return 0;
        }
    }
    if (options->imageGiven) return -1;

    // The zero fill matters: a listing that fails or matches nothing leaves the array alone, and
    // it then converts to an empty path.
    WideChar found[kPathBytes] = {};
    FindImageInCurrentDirectory(found);
    ConvertFoundName(found, options->imagePath);
    return -1;
}

}  // namespace tervane
