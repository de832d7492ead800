// SPDX-License-Identifier: Apache-2.0
#include "record/record_command_line.h"

#include <cstring>

#include "console/output.h"
#include "record/record_import.h"
#include "record/record_query.h"
#include "record/serve.h"
#include "version.h"

namespace tervane::record {
namespace {

// Picks a subcommand by the first argument and hands it the rest of the command line. One table
// holds each subcommand's name, usage, help text and entry point; dispatch, help and refusals all
// read it, so a new row reaches all three. Help and the version, when asked for, go out through
// Out with status 0, while a command line that cannot be used goes through Err and ends in
// kUnusableExit.
struct Subcommand {
    const char* name;
    const char* usage;  // after "tervane-record NAME"
    const char* help;   // one or more lines, each ending with a newline
    int (*run)(int argc, const char* const* argv);  // argv[0] is the subcommand's name
};

// Rows appear in the usage and the help in this order. A usage that runs over several lines
// carries its own indent, since the printers add none inside it.
constexpr Subcommand kSubcommands[] = {
    {"import", "[--db URL] FILE...",
     "  import      stores the board lines of gang JSON files (summary lines skipped); a file with a bad line\n"
     "              is stored not at all\n",
     RunImport},
    {"query",
     "yield|records|failures [--by station|slot|firmware|code|day|hour] [--station S] [--slot S]\n"
     "                     [--firmware V] [--code N] [--from T] [--to T] [--pass true|false] [--limit N]\n"
     "                     [--json | --csv] [--db URL]",
     "  query       yield by a grouping (slot by default), the records newest first, or failures by code and\n"
     "              message; a table, or --json as the HTTP API gives it, or --csv with a header row.\n"
     "              T: a UTC time or its front, 2026-12-17 or 2026-12-17T21:03:04Z; --from counts, --to does not\n",
     RunQuery},
    {"serve", "[--listen ADDR:PORT] [--db URL] [--token-file FILE]",
     "  serve       the collector: takes the stations' records over HTTP and answers the API until SIGTERM\n"
     "              or SIGINT; on 127.0.0.1:8470 unless --listen says. With --token-file, writes need\n"
     "              \"Authorization: Bearer TOKEN\" with the token the file holds on its one line.\n"
     "              Serves the line's page at / and the metrics for Prometheus at /metrics\n",
     RunServe},
};

constexpr const char* kCommonHelp =
    "  --db URL    the store: sqlite:PATH or a PostgreSQL URI (postgresql://...); sqlite:tervane-record.db\n"
    "              by default\n"
    "  --version   the version\n"
    "  -h, --help  this help\n"
    "Exit status: 0 when done, 1 when the store or a file failed, 2 for a command line it cannot use.\n";

// The first row goes on the "Usage:" line itself and later rows get seven spaces, the width of
// "Usage: ", so the commands line up. The text still being just "Usage:" is how the loop knows its
// first row.
void PrintUsage(bool toErr) {
    std::string text = "Usage:";
    for (const Subcommand& sub : kSubcommands)
        text += std::string(text == "Usage:" ? " " : "       ") + "tervane-record " + sub.name + " " + sub.usage + "\n";
    text += "       tervane-record --version | -h | --help\n";
    if (toErr)
        Err("%s", text.c_str());
    else
        Out("%s", text.c_str());
}

}  // namespace

// A name found in the table gets its own usage line alone; one that is not, such as the ""
// RunTervaneRecord passes, falls through to the usage of every subcommand.
int RefuseCommandLine(const char* subcommand, const std::string& message) {
    for (const Subcommand& sub : kSubcommands)
        if (std::strcmp(sub.name, subcommand) == 0) {
            Err("tervane-record %s: %s\nUsage: tervane-record %s %s\n", subcommand, message.c_str(), sub.name,
                sub.usage);
            return kUnusableExit;
        }
    Err("tervane-record: %s\n", message.c_str());
    PrintUsage(true);
    return kUnusableExit;
}

int RunTervaneRecord(int argc, const char* const* argv) {
    if (argc < 2) return RefuseCommandLine("", "name a subcommand");
    const std::string_view first = argv[1];
    if (first == "-h" || first == "--help") {
        PrintUsage(false);
        Out("Gathers the boards' records of a line's stations into one store, and answers from it.\n");
        for (const Subcommand& sub : kSubcommands) Out("%s", sub.help);
        Out("%s", kCommonHelp);
        return 0;
    }
    if (first == "--version") {
        Out("tervane-record %s\n", kVersion);
        return 0;
    }
    for (const Subcommand& sub : kSubcommands) {
        if (first != sub.name) continue;
        // Looked for before the subcommand runs, so "import a.json --help" stores nothing. The
        // position does not matter: a -h standing where an option's value belongs also prints the
        // help.
        for (int i = 2; i < argc; ++i)
            if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
                Out("Usage: tervane-record %s %s\n%s%s", sub.name, sub.usage, sub.help, kCommonHelp);
                return 0;
            }
        // Shifted by one, so the subcommand finds its own name in argv[0] and its arguments from
        // index 1.
        return sub.run(argc - 1, argv + 1);
    }
    return RefuseCommandLine("", "no subcommand named \"" + std::string(first) + "\"");
}

}  // namespace tervane::record
