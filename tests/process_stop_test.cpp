// SPDX-License-Identifier: Apache-2.0
// The two ways the process seam ends a child, on a real child: the polite
// stop reaches it as the system's request to end (SIGTERM; on Windows a
// Ctrl-Break to its own process group), the outright end as a kill. A
// tervane-info --watch serves as the child: it runs until it is ended and
// leaves the request to end to the system's default.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace tervane {
namespace {

using testing::TempDir;
using testing::WaitFor;

// Starts a watch, waits for its first line, ends it with end and returns how
// it ended.
platform::ProcessEnd EndAWatch(void (*end)(platform::ProcessHandle)) {
    TempDir dir;
    std::string error;
    const platform::ProcessHandle child = platform::StartProcess(
        {TERVANE_INFO_BINARY, {"--watch"}, {{"TERVANE_BRIDGE", "sim:" + dir.File("flash.bin")}}, dir.File("watch.out")},
        &error);
    platform::ProcessEnd ended{false, -1};
    EXPECT_NE(child, platform::kNoProcess) << error;
    if (child == platform::kNoProcess) return ended;
    // A child that ended by itself proves nothing: let it print its first line.
    bool gone = false;
    EXPECT_TRUE(WaitFor([&] {
        gone = platform::PollProcess(child, &ended);
        return gone || std::ifstream(dir.File("watch.out")).peek() != std::ifstream::traits_type::eof();
    }));
    EXPECT_FALSE(gone) << "ended by itself with status " << ended.status;
    if (gone) return {false, -1};
    end(child);
    if (!WaitFor([&] { return platform::PollProcess(child, &ended); })) {
        ADD_FAILURE() << "still running";
        platform::TerminateProcess(child);
        WaitFor([&] { return platform::PollProcess(child, &ended); });
        return {false, -1};
    }
    return ended;
}

TEST(ProcessStop, ThePoliteStopReachesTheChildAsTheSystemsRequestToEnd) {
#ifdef _WIN32
    // Under Wine a Ctrl-Break never reaches another process group; on Windows it does.
    if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr)
        GTEST_SKIP() << "under Wine, which sends no Ctrl-Break to a process group";
    // A console process's own default answer to a Ctrl-Break.
    const platform::ProcessEnd expected{false, static_cast<std::int32_t>(0xC000013AU)};
#else
    const platform::ProcessEnd expected{true, SIGTERM};
#endif
    const platform::ProcessEnd ended = EndAWatch(platform::StopProcess);
    EXPECT_EQ(ended.signalled, expected.signalled);
    EXPECT_EQ(ended.status, expected.status);
}

TEST(ProcessStop, TheOutrightEndKillsTheChild) {
#ifdef _WIN32
    const platform::ProcessEnd expected{false, 1};
#else
    const platform::ProcessEnd expected{true, SIGKILL};
#endif
    const platform::ProcessEnd ended = EndAWatch(platform::TerminateProcess);
    EXPECT_EQ(ended.signalled, expected.signalled);
    EXPECT_EQ(ended.status, expected.status);
}

}  // namespace
}  // namespace tervane
