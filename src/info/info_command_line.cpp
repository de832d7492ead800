// SPDX-License-Identifier: Apache-2.0
#include "info/info_command_line.h"

#include <cstring>

#include "console/output.h"
#include "version.h"

namespace tervane {
namespace {

// Turns the arguments of tervane-info into InfoOptions and answers help and version requests
// itself. Arguments are taken left to right, and the rules on which options go together are
// checked after the loop. An argument that ends the run does so at once, so later ones are not
// looked at and options may be partly filled. Help goes through Out with status 0; an unknown
// option sends the same lines through Err with status 1.
constexpr const char* kUsageLines[] = {
    "Usage: tervane-info [-s IMAGE] [-b BOOTLOADER] [-d] [--json] [--version] [-h | --help]\n",
    "       tervane-info --list [--json]\n",
    "       tervane-info --watch\n",
    "Reads what the board's flash holds, without writing to it.\n",
    "  -s IMAGE       also check whether tervane would update the board with this image\n",
    "  -b BOOTLOADER  the bootloader file (iflash.bin by default)\n",
    "  -d             no GPIO reset: reset the board by hand when asked, twice\n",
    "  --json         one JSON document on standard output in place of the table\n",
    "  --list         the bridges present, each with the TERVANE_BRIDGE value that selects it\n",
    "  --watch        say each time a board comes into the bridge's slot or goes, until ended\n",
    "  --version      the version of tervane-info\n",
    "  -h, --help     this help\n",
};

bool Is(const char* argument, const char* option) { return std::strcmp(argument, option) == 0; }

// The value after an option; false, with tervane's message, when it is missing or too long.
bool TakePath(int argc, const char* const* argv, int* i, char (&to)[kPathBytes], const char* what) {
    if (*i + 1 >= argc) {
        Err("\n\nERROR: Missing %s path parameter.\n", what);
        return false;
    }
    // Moves the caller's index onto the value, and the loop's ++i then steps past it: with -s at 1
    // and its path at 2, parsing resumes at 3. The value is taken whatever it looks like, so "-s
    // -d" makes "-d" the path.
    if (!CopyPath(argv[++*i], to)) {
        Err("\n\nERROR: Too long %s path parameter.\n", what);
        return false;
    }
    return true;
}

}  // namespace

int ParseInfoCommandLine(int argc, const char* const* argv, InfoOptions* options) {
    RunOptions& run = options->run;
    run.noKeyPrompt = true;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (Is(argument, "-s")) {
            if (!TakePath(argc, argv, &i, run.imagePath, "sfs")) return 1;
            run.imageGiven = true;
        } else if (Is(argument, "-b")) {
            if (!TakePath(argc, argv, &i, run.bootloaderPath, "bootloader")) return 1;
            run.bootloaderGiven = true;
        } else if (Is(argument, "-d")) {
            run.manualReset = true;
        } else if (Is(argument, "--json")) {
            options->json = true;
        } else if (Is(argument, "--list")) {
            options->list = true;
        } else if (Is(argument, "--watch")) {
            options->watch = true;
        } else if (Is(argument, "--version")) {
            // Returns before the combination checks, so "--list -d --version" prints the version
            // and ends with 0.
            Out("tervane-info %s\n", kVersion);
            return 0;
        } else if (Is(argument, "-h") || Is(argument, "--help")) {
            for (const char* line : kUsageLines) Out("%s", line);
            return 0;
        } else {
            Err("\n\nERROR: Unknown option: %s\n", argument);
            for (const char* line : kUsageLines) Err("%s", line);
            return 1;
        }
    }
    // Checked after the loop so that order does not matter: "-d --list" is refused just like
    // "--list -d".
    if (options->list && (run.imageGiven || run.bootloaderGiven || run.manualReset)) {
        Err("\n\nERROR: --list reads no board: it takes no option but --json\n");
        return 1;
    }
    // "--list --watch" passes the check above and is refused here.
    if (options->watch && (options->list || options->json || run.imageGiven || run.bootloaderGiven || run.manualReset)) {
        Err("\n\nERROR: --watch only looks whether a board answers: it takes no other option\n");
        return 1;
    }
    // Negative, so it cannot be mistaken for an exit status; the caller goes on only below 0.
    return -1;
}

}  // namespace tervane
