// SPDX-License-Identifier: Apache-2.0
// Image discovery in a working directory that only POSIX lets a process have.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "driver/command_line.h"
#include "support/recording_console.h"
#include "support/working_directory.h"

namespace tervane {
namespace {

std::wstring Found(const std::wstring& initial) {
    platform::WideChar name[kPathBytes] = {};
    std::copy(initial.begin(), initial.end(), name);
    FindImageInCurrentDirectory(name);
    return name;
}

// A working directory deeper than the system's own path limit is still told
// apart from a failure: it does not fit, and the listing does not start.
TEST(FindImageInRealDirectory, AWorkingDirectoryBeyondThePathLimit) {
    testing::RecordingConsole console;
    testing::ScopedWorkingDirectory cwd;
    const std::string level(200, 'd');
    constexpr int kLevels = 25;  // more than 4096 characters
    for (int i = 0; i < kLevels; ++i) {
        ASSERT_EQ(mkdir(level.c_str(), 0700), 0);
        ASSERT_EQ(chdir(level.c_str()), 0);
    }
    std::ofstream("deep.sfs") << "x";
    EXPECT_EQ(Found(L"keep"), L"keep");
    EXPECT_EQ(console.Stdout(), "FindFirstFile failed (206)\n");

    std::remove("deep.sfs");
    for (int i = 0; i < kLevels; ++i) {
        ASSERT_EQ(chdir(".."), 0);
        ASSERT_EQ(rmdir(level.c_str()), 0);
    }
}

}  // namespace
}  // namespace tervane
