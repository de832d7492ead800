// SPDX-License-Identifier: Apache-2.0
// "/?", the Windows way of asking a console program for help.

#include <gtest/gtest.h>

#include <string>

#include "driver/command_line.h"
#include "support/recording_console.h"
#include "support/tool_text.h"

namespace tervane {
namespace {

TEST(ParseCommandLine, SlashQuestionMarkAsksForHelpAsMinusHDoes) {
    testing::RecordingConsole console;
    const char* argv[] = {"tervane.exe", "-c", "/?", "-s"};
    RunOptions options;
    EXPECT_EQ(ParseCommandLine(4, argv, &options), 0);
    EXPECT_EQ(console.Stdout(), std::string(testing::kBanner) + testing::kUsage);
    EXPECT_EQ(console.Stderr(), "");
}

}  // namespace
}  // namespace tervane
