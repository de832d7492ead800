// SPDX-License-Identifier: Apache-2.0
#pragma once
// The command line of tervane-gang: what every board's tervane run is given,
// where the boards come from, and where the logs and the JSON lines go.

#include <cstdint>
#include <string>
#include <vector>

namespace tervane::gang {

struct GangOptions {
    std::string imagePath;
    std::string bootloaderPath;  // empty: tervane's own default
    bool forceStorage = false;   // -f
    bool eraseStorage = false;   // -e
    bool skipMagicCheck = false; // -w
    std::string rigPath;         // empty: no rig file
    std::string logDir = "gang-logs";
    std::string jsonPath;        // empty: no JSON lines
    std::int64_t timeoutMs = 0;  // 0: no limit
    bool station = false;        // board after board in each slot, until stopped or counted out
    std::int32_t count = 0;      // with station: boards per slot; 0: no limit
    std::string stationName;     // the records' station; empty: the host's name
    std::vector<std::string> bridges;  // the command line's boards, in order
    std::string recordUrl;        // the line's collector, without a trailing '/'; empty: none
    std::string recordTokenFile;  // the file its token is read from; empty: no token
};

// Whether url can name a collector: http:// or https://, a host, and nothing
// that is not plainly part of an address (no spaces, credentials, query or
// fragment). On false, why.
bool CheckRecordUrl(const std::string& url, std::string* why);

// The exit status for a command line that cannot be used, or a rig file.
constexpr int kUnusableExit = 2;

// Returns -1 when the gang goes on; otherwise the exit status to end with at
// once: 0 after -h or --version, kUnusableExit (with a message on standard
// error) for anything it cannot use.
int ParseGangCommandLine(int argc, const char* const* argv, GangOptions* options);

// The arguments each board's tervane gets.
std::vector<std::string> TervaneArguments(const GangOptions& options);

}  // namespace tervane::gang
