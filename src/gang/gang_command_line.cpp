// SPDX-License-Identifier: Apache-2.0
#include "gang/gang_command_line.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "console/output.h"
#include "version.h"

namespace tervane::gang {
namespace {

constexpr const char* kUsageLine =
    "Usage: tervane-gang -s IMAGE [-b FILE] [-f] [-e] [-w] [--rig FILE] [--log-dir DIR] [--json FILE]\n"
    "                    [--timeout SECONDS] [--station [--count N]] [--station-name NAME] [--version]\n"
    "                    [-h | --help] [BRIDGE...]\n";
constexpr const char* kHelpLines[] = {
    "Updates several boards at once: one tervane run per board, each on its own bridge.\n",
    "  -s IMAGE           the SFS image to write on every board\n",
    "  -b FILE            the bootloader file (tervane's default: iflash.bin)\n",
    "  -f, -e, -w         passed on to every run, as tervane reads them\n",
    "  --rig FILE         boards from a file: one a line, a name and its bridge; # starts a comment\n",
    "  --log-dir DIR      where each board's transcript goes, as DIR/NAME.log (gang-logs by default)\n",
    "  --json FILE        one JSON line per board and a closing summary line\n",
    "  --timeout SECONDS  end a board's run that takes longer, and report it as timed out\n",
    "  --station          keep going: each slot updates a board when one is put in, holds its result until\n",
    "                     it is taken out, and waits for the next; logs go to DIR/NAME-K.log\n",
    "  --count N          with --station: end each slot after N boards\n",
    "  --station-name NAME\n",
    "                     the station each JSON line names (this host's name by default)\n",
    "  --version          the version\n",
    "  -h, --help         this help\n",
    "  BRIDGE             a board on the command line: its TERVANE_BRIDGE value; named 1, 2, ... by position\n",
    "Exit status: 0 when every board passed, 1 when any did not, 2 when nothing could start.\n",
};
// More boards than a slot sees in years; a larger figure is a typo.
constexpr long kLargestCount = 1000000;
// A day is longer than any update; a larger figure is a typo.
constexpr double kLongestTimeoutSeconds = 86400;

bool Is(const char* argument, const char* option) { return std::strcmp(argument, option) == 0; }

int Refuse(const std::string& message) {
    Err("tervane-gang: %s\n%s", message.c_str(), kUsageLine);
    return kUnusableExit;
}

// A name a record may carry: printable ASCII, at most 64 bytes; empty is the host's.
bool PrintableName(const std::string& name) {
    if (name.size() > 64) return false;
    for (const char c : name)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

bool ParseSeconds(const char* text, std::int64_t* ms) {
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > kLongestTimeoutSeconds)
        return false;
    *ms = static_cast<std::int64_t>(std::ceil(seconds * 1000));
    return true;
}

}  // namespace

int ParseGangCommandLine(int argc, const char* const* argv, GangOptions* options) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        const auto value = [&](std::string* to) {
            if (i + 1 >= argc) return false;
            *to = argv[++i];
            return true;
        };
        std::string seconds;
        if (Is(argument, "-h") || Is(argument, "--help")) {
            Out("%s", kUsageLine);
            for (const char* line : kHelpLines) Out("%s", line);
            return 0;
        } else if (Is(argument, "--version")) {
            Out("tervane-gang %s\n", kVersion);
            return 0;
        } else if (Is(argument, "-s") || Is(argument, "-b") || Is(argument, "--rig") || Is(argument, "--log-dir") ||
                   Is(argument, "--json") || Is(argument, "--station-name")) {
            std::string* to = Is(argument, "-s")          ? &options->imagePath
                              : Is(argument, "-b")        ? &options->bootloaderPath
                              : Is(argument, "--rig")     ? &options->rigPath
                              : Is(argument, "--log-dir") ? &options->logDir
                              : Is(argument, "--json")    ? &options->jsonPath
                                                          : &options->stationName;
            if (!value(to) || to->empty()) return Refuse(std::string(argument) + " needs a value");
        } else if (Is(argument, "--timeout")) {
            if (!value(&seconds)) return Refuse("--timeout needs a number of seconds");
            if (!ParseSeconds(seconds.c_str(), &options->timeoutMs))
                return Refuse("--timeout needs a number of seconds above 0 and up to a day, not \"" + seconds + "\"");
        } else if (Is(argument, "--station")) {
            options->station = true;
        } else if (Is(argument, "--count")) {
            std::string count;
            if (!value(&count)) return Refuse("--count needs a number of boards");
            char* end = nullptr;
            const long n = std::strtol(count.c_str(), &end, 10);
            if (count.empty() || *end != '\0' || n < 1 || n > kLargestCount)
                return Refuse("--count needs a number of boards from 1 to 1000000, not \"" + count + "\"");
            options->count = static_cast<std::int32_t>(n);
        } else if (Is(argument, "-f")) {
            options->forceStorage = true;
        } else if (Is(argument, "-e")) {
            options->eraseStorage = true;
        } else if (Is(argument, "-w")) {
            options->skipMagicCheck = true;
        } else if (Is(argument, "-d")) {
            return Refuse("-d is refused: nobody can reset a tray of boards by hand, so every board is reset on its GPIO line");
        } else if (argument[0] == '-') {
            return Refuse(std::string("unknown option: ") + argument);
        } else if (argument[0] == '\0') {
            return Refuse("an empty bridge on the command line");
        } else {
            options->bridges.emplace_back(argument);
        }
    }
    if (options->imagePath.empty()) return Refuse("name the image to write with -s IMAGE");
    if (!PrintableName(options->stationName))
        return Refuse("--station-name needs a name of printable characters, at most 64 bytes");
    if (options->count > 0 && !options->station) return Refuse("--count counts a station's boards: it needs --station");
    return -1;
}

std::vector<std::string> TervaneArguments(const GangOptions& options) {
    std::vector<std::string> arguments{"-c", "-s", options.imagePath};
    if (!options.bootloaderPath.empty()) arguments.insert(arguments.end(), {"-b", options.bootloaderPath});
    if (options.forceStorage) arguments.emplace_back("-f");
    if (options.eraseStorage) arguments.emplace_back("-e");
    if (options.skipMagicCheck) arguments.emplace_back("-w");
    return arguments;
}

}  // namespace tervane::gang
