// SPDX-License-Identifier: Apache-2.0
#pragma once
// The command line: the options of a run and the image to use.

#include <cstdint>

#include "platform/directory.h"

namespace tervane {

constexpr std::uint32_t kPathBytes = 260;  // 259 characters and a terminator
// The bootloader a run loads when -b names none, from the working directory.
constexpr char kDefaultBootloaderPath[] = "iflash.bin";

struct RunOptions {
    char imagePath[kPathBytes] = {};
    char bootloaderPath[kPathBytes] = {};
    bool forceTrust = false;
    bool eraseStorage = false;
    bool skipMagicCheck = false;
    bool manualReset = false;
    bool noKeyPrompt = false;
    bool imageGiven = false;
    bool bootloaderGiven = false;
};

// Copies a path that fits; false for one of kPathBytes characters or more.
bool CopyPath(const char* path, char (&to)[kPathBytes]);

// Prints the banner line, reads the options and settles the image path.
// Returns -1 when the run goes on, otherwise the exit status to end with
// at once ("-h" or "--help", an over-long path, a missing value). --version
// prints the version line alone and returns 0.
int ParseCommandLine(int argc, const char* const* argv, RunOptions* options);

// Writes the name of the last file in the working directory whose name ends
// in ".sfs" (any case) into name; 0 when the listing ran, -1 when it could not start.
int FindImageInCurrentDirectory(platform::WideChar name[kPathBytes]);

}  // namespace tervane
