// The real tervane-gang, run as a rig would run it, over simulated boards
// each updated by the real tervane.

#include <dirent.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"

namespace tervane::testing {
namespace {

using Json = nlohmann::json;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Json> JsonLines(const std::string& path) {
    std::vector<Json> lines;
    std::istringstream text(ReadFile(path));
    for (std::string line; std::getline(text, line);) lines.push_back(Json::parse(line));
    return lines;
}

// Waits, in real time as real processes take it, for a condition; false when
// it does not come within a bound far above what any run here needs.
bool WaitFor(const std::function<bool()>& condition) {
    for (int tries = 0; tries < 12000; ++tries) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Starts a program through the real process seam, in this process's folder.
platform::ProcessEnd RunToEnd(const platform::ProcessSpec& spec) {
    std::string error;
    const platform::ProcessHandle process = platform::StartProcess(spec, &error);
    platform::ProcessEnd end{false, -1};
    if (process == platform::kNoProcess) {
        ADD_FAILURE() << error;
        return end;
    }
    EXPECT_TRUE(WaitFor([&] { return platform::PollProcess(process, &end); }));
    return end;
}

class GangProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"build", "fw.sfs", "--generate", "40k", "--fw-version", "3.1.4.15"},
                          dir_.Path(), nullptr).status, 0);
        ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"bootloader", "iflash.bin"}, dir_.Path(), nullptr).status, 0);
    }

    std::string Bridge(const std::string& flash, const std::string& extra = "") const {
        return "sim:" + dir_.File(flash + ".bin") + ",bus=0,latency=0" + extra;
    }
    // The options every gang here is given: absolute paths, so that a single
    // run from this process's folder prints the same lines.
    std::vector<std::string> Gang(std::vector<std::string> more) const {
        std::vector<std::string> words{"-s", dir_.File("fw.sfs"), "-b", dir_.File("iflash.bin")};
        words.insert(words.end(), more.begin(), more.end());
        return words;
    }
    // What one tervane run writes, standard output and error together.
    std::string SingleRun(const std::string& bridge, const std::string& name) const {
        const platform::ProcessSpec spec{TERVANE_BINARY,
                                         {"-c", "-s", dir_.File("fw.sfs"), "-b", dir_.File("iflash.bin")},
                                         {{"TERVANE_BRIDGE", bridge}},
                                         dir_.File(name)};
        RunToEnd(spec);
        return ReadFile(dir_.File(name));
    }

    TempDir dir_;
};

TEST_F(GangProcess, EndsABoardThatPassesItsTimeout) {
    // The stuck board's commit never finishes: the tool itself would wait a minute.
    const ToolRun gang =
        RunTool(TERVANE_GANG_BINARY,
                Gang({"--timeout", "8", "--json", "results.jsonl", Bridge("fast"), Bridge("stuck", ",hang=13")}),
                dir_.Path(), nullptr);
    EXPECT_EQ(gang.status, 1) << gang.out << gang.err;
    const std::vector<Json> lines = JsonLines(dir_.File("results.jsonl"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["pass"], true);
    EXPECT_EQ(lines[1]["pass"], false);
    EXPECT_EQ(lines[1]["timedOut"], true);
    EXPECT_EQ(lines[1]["code"], nullptr);
    EXPECT_EQ(lines[1]["message"], "timed out after 8.0 s");
    EXPECT_EQ(lines[2], (Json{{"summary", true}, {"boards", 2}, {"passed", 1}, {"failed", 1}}));
}

TEST_F(GangProcess, StartsNothingForABadRigOrTwoBoardsOnOneBridge) {
    std::ofstream(dir_.File("bad.rig")) << "left " << Bridge("l") << "\n\nright\n";
    std::ofstream(dir_.File("twice.rig")) << "left " << Bridge("shared") << "\n";
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string err;
    };
    const Case cases[] = {
        {"a rig line without a bridge", {"--rig", "bad.rig", Bridge("x")},
         "tervane-gang: bad.rig line 3: expected a board's name and its bridge, found \"right\"\n"},
        {"a rig board on a command-line board's bridge", {"--rig", "twice.rig", Bridge("shared")},
         "tervane-gang: boards 1 and left both name the bridge " + Bridge("shared") + ": one run per bridge\n"},
        {"one bridge twice, spelled two ways", {Bridge("same"), "sim:" + dir_.File("same.bin")},
         "tervane-gang: boards 1 and 2 both name the bridge sim:" + dir_.File("same.bin") + ": one run per bridge\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun gang = RunTool(TERVANE_GANG_BINARY, Gang(c.words), dir_.Path(), nullptr);
        EXPECT_EQ(gang.status, 2);
        EXPECT_EQ(gang.err, c.err);
        EXPECT_EQ(gang.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir_.File("gang-logs")));
    }
}

}  // namespace
}  // namespace tervane::testing
