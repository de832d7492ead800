// SPDX-License-Identifier: Apache-2.0
#include "gang/gang_command_line.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "console/output.h"
#include "text/ascii_text.h"
#include "version.h"

namespace tervane::gang {
namespace {

// Reads tervane-gang's command line into GangOptions and builds from them the arguments that every
// board's run shares. ParseGangCommandLine takes the arguments from left to right, storing or
// refusing each, and checks how options depend on one another after the last one. It returns -1
// when the gang should go on; other values are exit statuses, 0 after help or the version and
// kUnusableExit from Refuse. TervaneArguments expects options that have passed this parse, since
// it adds the image path without testing it.
constexpr const char* kUsageLine =
    "Usage: tervane-gang -s IMAGE [-b FILE] [-f] [-e] [-w] [--rig FILE] [--log-dir DIR] [--json FILE]\n"
    "                    [--timeout SECONDS] [--station [--count N]] [--station-name NAME]\n"
    "                    [--record URL [--record-token-file FILE]] [--version] [-h | --help] [BRIDGE...]\n";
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
    "  --record URL       send each board's record to the line's collector (http:// or https://); records\n",
    "                     wait in DIR/outbox until it has them; the JSON lines go to DIR/records.jsonl\n",
    "                     unless --json says otherwise\n",
    "  --record-token-file FILE  the collector's token, read from FILE\n",
    "  --version          the version\n",
    "  -h, --help         this help\n",
    "  BRIDGE             a board on the command line: its TERVANE_BRIDGE value; named 1, 2, ... by position\n",
    "Exit status: 0 when every board passed, 1 when any did not, 2 when nothing could start.\n",
};
// More boards than a slot sees in years; a larger figure is a typo.
constexpr long kLargestCount = 1000000;
// A day is longer than any update; a larger figure is a typo.
constexpr double kLongestTimeoutSeconds = 86400;

// Joined to the log directory when --record is given without --json.
constexpr const char* kRecordFile = "records.jsonl";

// Compares the whole argument, so joined forms such as "--rig=FILE" or "-fe" match nothing and are
// refused as unknown options.
bool Is(const char* argument, const char* option) { return std::strcmp(argument, option) == 0; }

// Returns the exit status, so a caller can report and leave in one statement.
int Refuse(const std::string& message) {
    Err("tervane-gang: %s\n%s", message.c_str(), kUsageLine);
    return kUnusableExit;
}

// A name a record may carry: printable ASCII, at most 64 bytes; empty is the host's.
bool PrintableName(const std::string& name) {
    if (name.size() > 64) return false;
    // Bytes above 0x7f are refused whether char is signed or not: as negative values they fall
    // below 0x20, as positive ones they exceed 0x7e.
    for (const char c : name)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// Rounds up to whole milliseconds, so a small positive limit never becomes 0, which FollowBoardRun
// takes as no limit: 0.0004 s gives 1 ms. On false, *ms is left as it was.
bool ParseSeconds(const char* text, std::int64_t* ms) {
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    // An unmoved end means no number was read, as for an empty string; a character left at end
    // refuses "5s". NaN needs the isfinite test, because both range comparisons are false for it.
    if (end == text || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > kLongestTimeoutSeconds)
        return false;
    *ms = static_cast<std::int64_t>(std::ceil(seconds * 1000));
    return true;
}

}  // namespace

// A repeated option overwrites its earlier value, while bridges add up in order, which later gives
// them their numbers. Help and the version return at once, so they work without -s, but a bad
// argument before them is refused first.
int ParseGangCommandLine(int argc, const char* const* argv, GangOptions* options) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // Moves i on, so the loop does not read the value again as an option. The next argument is
        // taken whatever it looks like: "--timeout -5" reaches ParseSeconds, which refuses it by
        // its range.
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
                   Is(argument, "--json") || Is(argument, "--station-name") || Is(argument, "--record-token-file")) {
            std::string* to = Is(argument, "-s")          ? &options->imagePath
                              : Is(argument, "-b")        ? &options->bootloaderPath
                              : Is(argument, "--rig")     ? &options->rigPath
                              : Is(argument, "--log-dir") ? &options->logDir
                              : Is(argument, "--json")    ? &options->jsonPath
                              : Is(argument, "--station-name") ? &options->stationName
                                                          : &options->recordTokenFile;
            // Since an empty value is refused here, an empty image path after the loop means that
            // -s was not given.
            if (!value(to) || to->empty()) return Refuse(std::string(argument) + " needs a value");
        } else if (Is(argument, "--timeout")) {
            if (!value(&seconds)) return Refuse("--timeout needs a number of seconds");
            if (!ParseSeconds(seconds.c_str(), &options->timeoutMs))
                return Refuse("--timeout needs a number of seconds above 0 and up to a day, not \"" + seconds + "\"");
        } else if (Is(argument, "--record")) {
            std::string url, why;
            if (!value(&url)) return Refuse("--record needs the collector's address");
            if (!CheckRecordUrl(url, &why)) return Refuse("--record " + text::Printable(url) + ": " + why);
            while (url.back() == '/') url.pop_back();
            options->recordUrl = url;
        } else if (Is(argument, "--station")) {
            options->station = true;
        } else if (Is(argument, "--count")) {
            std::string count;
            if (!value(&count)) return Refuse("--count needs a number of boards");
            char* end = nullptr;
            const long n = std::strtol(count.c_str(), &end, 10);
            // strtol leaves end at the terminator for an empty string, hence the separate test. A
            // figure too large for a long comes back as LONG_MAX and fails the upper limit, so
            // what remains fits the 32-bit field.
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
            // Has its own branch ahead of the general '-' test, so that the user is told why
            // rather than that the option is unknown.
            return Refuse("-d is refused: nobody can reset a tray of boards by hand, so every board is reset on its GPIO line");
        } else if (argument[0] == '-') {
            // Must follow every known option. It also means that a bridge value cannot begin with
            // '-'.
            return Refuse(std::string("unknown option: ") + argument);
        } else if (argument[0] == '\0') {
            return Refuse("an empty bridge on the command line");
        } else {
            options->bridges.emplace_back(argument);
        }
    }
    // These checks wait until all arguments are read, so that order does not matter: "--count 3
    // --station" is as good as the reverse.
    if (options->imagePath.empty()) return Refuse("name the image to write with -s IMAGE");
    if (!PrintableName(options->stationName))
        return Refuse("--station-name needs a name of printable characters, at most 64 bytes");
    if (options->count > 0 && !options->station) return Refuse("--count counts a station's boards: it needs --station");
    if (!options->recordTokenFile.empty() && options->recordUrl.empty())
        return Refuse("--record-token-file is the collector's token: it needs --record");
    // Done last because --log-dir may come after --record. With the log directory "logs" the JSON
    // lines go to logs/records.jsonl; a path given with --json is kept.
    if (!options->recordUrl.empty() && options->jsonPath.empty())
        options->jsonPath = (std::filesystem::path(options->logDir) / kRecordFile).string();
    return -1;
}

bool CheckRecordUrl(const std::string& url, std::string* why) {
    const std::string lower = text::AsciiLower(url);
    const std::size_t scheme = lower.starts_with("http://") ? 7 : lower.starts_with("https://") ? 8 : 0;
    if (scheme == 0) {
        *why = "the address starts with http:// or https://";
        return false;
    }
    for (const char c : url) {
        // Unsigned, so that bytes from 0x80 up are caught by the upper bound instead of comparing
        // as negative.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte >= 0x7f || c == '?' || c == '#' || c == '@' || c == '\\') {
            *why = "an address without spaces, credentials, query or fragment";
            return false;
        }
    }
    const std::size_t hostEnd = url.find('/', scheme);
    const std::string host = url.substr(scheme, hostEnd == std::string::npos ? std::string::npos : hostEnd - scheme);
    // A leading ':' is a port with no host before it.
    if (host.empty() || host.front() == ':') {
        *why = "the address names no host";
        return false;
    }
    // A colon inside brackets belongs to an IPv6 address. In "[::1]" the last colon comes before
    // the bracket, so there is no port; in "[::1]:80" it comes after, and "80" is checked.
    const std::size_t bracket = host.rfind(']');
    const std::size_t colon = host.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        const std::string port = host.substr(colon + 1);
        // stol throws on text without a number and on a value out of range, so it runs after this
        // test has left one to five digits, at most 99999.
        const bool digits = !port.empty() && port.size() <= 5 &&
                            port.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stol(port) < 1 || std::stol(port) > 65535) {
            *why = "the port is a number from 1 to 65535";
            return false;
        }
    }
    return true;
}

// Nothing here depends on the board: its bridge and events path reach the run through the
// environment that StartBoardRun sets.
std::vector<std::string> TervaneArguments(const GangOptions& options) {
    std::vector<std::string> arguments{"-c", "-s", options.imagePath};
    if (!options.bootloaderPath.empty()) arguments.insert(arguments.end(), {"-b", options.bootloaderPath});
    if (options.forceStorage) arguments.emplace_back("-f");
    if (options.eraseStorage) arguments.emplace_back("-e");
    if (options.skipMagicCheck) arguments.emplace_back("-w");
    return arguments;
}

}  // namespace tervane::gang
