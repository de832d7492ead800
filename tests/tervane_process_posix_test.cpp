// SPDX-License-Identifier: Apache-2.0
// The real tervane program, run as a user would, before it reaches any device.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tool_process.h"
#include "support/tool_text.h"

namespace tervane {
namespace {

using testing::kBanner;
using testing::kUsage;

TEST(TervaneProcess, HelpPrintsTheUsageAndEndsBeforeAnythingElse) {
    const testing::TempDir dir;
    // Long enough for tervane to refuse it as a path, as the last row shows.
    const std::string tooLong(260, 'p');
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    // Options are handled in the order given. In the second row -h ends the run before the long
    // path is looked at; in the third the path comes first, so the banner is already out but the
    // usage is not.
    const Case cases[] = {
        {"-h alone", {"-h"}, 0, std::string(kBanner) + kUsage, ""},
        {"an over-long path after -h is not read", {"-f", "-h", "-s", tooLong}, 0, std::string(kBanner) + kUsage, ""},
        {"an over-long path before -h ends the run", {"-s", tooLong, "-h"}, 1, kBanner,
         "\n\nERROR: Too long sfs path parameter."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The null pointer stands where other callers pass a bridge: these runs are given none.
        const testing::ToolRun finished = testing::RunTool(TERVANE_BINARY, c.arguments, dir.Path(), nullptr);
        EXPECT_EQ(finished.status, c.status);
        EXPECT_EQ(finished.out, c.out);
        EXPECT_EQ(finished.err, c.err);
    }
}

}  // namespace
}  // namespace tervane
