// SPDX-License-Identifier: Apache-2.0
// The real tervane-gang, run as a rig would run it, over simulated boards
// each updated by the real tervane.

#include <dirent.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/gang_rig_posix.h"
#include "support/tool_process.h"

namespace tervane::testing {
namespace {

using Json = nlohmann::json;

// A transcript with its measured times taken out.
std::string WithoutTimes(const std::string& transcript) {
    // Run times differ from one run to the next, so "412 ms" and "398 ms" both become "N ms" and
    // two transcripts can be compared as whole strings. Numbers not followed by " ms" stay, so a
    // changed code or version still shows up as a difference.
    return std::regex_replace(transcript, std::regex("[0-9]+ ms"), "N ms");
}

// Starts a program through the real process seam, in this process's folder.
platform::ProcessEnd RunToEnd(const platform::ProcessLaunch& launch) {
    // A failed start is recorded with ADD_FAILURE because the fatal ASSERT macros cannot be used
    // in a function that returns a value. The caller then gets the preset end, false and -1.
    std::string error;
    const platform::ProcessHandle process = platform::StartProcess(launch, &error);
    platform::ProcessEnd end{false, -1};
    if (process == platform::kNoProcess) {
        ADD_FAILURE() << error;
        return end;
    }
    // PollProcess fills in the end once the process has finished, and WaitFor repeats the poll
    // until then. If the wait runs out, the test is marked as failed but the function still
    // returns.
    EXPECT_TRUE(WaitFor([&] { return platform::PollProcess(process, &end); }));
    return end;
}

// Adds to the shared rig a way to run tervane by itself, so that a board's log from the gang can
// be held against what the same update writes alone.
class GangProcess : public GangRig {
protected:
    // What one tervane run writes, standard output and error together.
    std::string SingleRun(const std::string& bridge, const std::string& name) const {
        // The bridge goes in through the environment, not the arguments, and the output is sent to
        // a file that is read back below.
        const platform::ProcessLaunch launch{TERVANE_BINARY,
                                         {"-c", "-s", dir_.File("fw.sfs"), "-b", dir_.File("iflash.bin")},
                                         {{"TERVANE_BRIDGE", bridge}},
                                         dir_.File(name)};
        // The end of the run is dropped on purpose: a failing update is also a wanted reference.
        // Callers have to check the returned text themselves.
        RunToEnd(launch);
        return ReadFile(dir_.File(name));
    }
};

TEST_F(GangProcess, EightBoardsOneFailingItsCommit) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // rig file before the gang reads it. Only b5 carries a fault, and the first line shows that a
    // rig may hold # comments.
    std::ofstream(dir_.File("tray.rig")) << "# the second half of the tray\n"
                                         << "r5 " << Bridge("b5", ",error=13:-9") << "\n"
                                         << "r6 " << Bridge("b6") << "\nr7 " << Bridge("b7") << "\n"
                                         << "r8 " << Bridge("b8") << "\n";
    // Boards given on the command line are named by their position, 1 to 4, while those from the
    // rig keep their own names, r5 to r8. The relative file names resolve in the test's folder,
    // where the checks below look for them.
    const ToolRun gang = RunTool(TERVANE_GANG_BINARY,
                                 Gang({"--rig", "tray.rig", "--json", "results.jsonl", Bridge("b1"), Bridge("b2"),
                                       Bridge("b3"), Bridge("b4")}),
                                 dir_.Path(), nullptr);
    // One board that does not pass is enough for status 1, even though the other seven pass.
    EXPECT_EQ(gang.status, 1) << gang.out << gang.err;
    EXPECT_EQ(gang.err, "");
    // The output is captured and not shown on a terminal, so it must hold no escape sequences.
    EXPECT_EQ(gang.out.find('\x1b'), std::string::npos);

    // The references run on bridges of their own, so they do not touch the flash of the gang's
    // boards. The failing one gets the same fault as b5, which makes its transcript comparable
    // with the log of r5.
    const std::string passTranscript = WithoutTimes(SingleRun(Bridge("single-pass"), "pass.txt"));
    const std::string failTranscript = WithoutTimes(SingleRun(Bridge("single-fail", ",error=13:-9"), "fail.txt"));
    // Without these two checks, references that both broke in some other way could still match
    // equally broken logs.
    ASSERT_NE(passTranscript.find("Firmware Downloaded Successfully."), std::string::npos) << passTranscript;
    ASSERT_NE(failTranscript.find("ZRERR_SEND_I2C_ERROR"), std::string::npos) << failTranscript;

    // A line for each board as it ended, in any order, then the summary.
    const std::vector<Json> lines = JsonLines(dir_.File("results.jsonl"));
    // Eight boards and one summary. This has to be fatal, since the code below relies on a last
    // line and reads lines[8].
    ASSERT_EQ(lines.size(), 9u);
    const std::vector<std::string> names{"1", "2", "3", "4", "r5", "r6", "r7", "r8"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        // The search stops before the last line, the summary, which has no "board" key. Reading a
        // missing key from a const Json is undefined, so the summary must stay out of the range.
        // "Not found" is therefore lines.end() - 1.
        const auto found = std::find_if(lines.begin(), lines.end() - 1,
                                        [&](const Json& line) { return line["board"] == names[i]; });
        ASSERT_NE(found, lines.end() - 1);
        const Json& line = *found;
        const bool failing = names[i] == "r5";
        EXPECT_EQ(line["board"], names[i]);
        // The bridge's number is the last character of the board's name: "1" gives b1 and "r5"
        // gives b5. A name with a two-digit number would break this.
        EXPECT_EQ(line["bridge"], Bridge("b" + names[i].substr(names[i].size() - 1), failing ? ",error=13:-9" : ""));
        EXPECT_EQ(line["pass"], !failing);
        EXPECT_EQ(line["code"], failing ? -126 : 0);
        // The failing board stops at its commit and never reaches the version step, so its version
        // is null and not an empty string.
        EXPECT_EQ(line["firmwareVersion"], failing ? Json(nullptr) : Json("3.1.4.15"));
        EXPECT_EQ(line["partition"], 1);
        EXPECT_GT(line["totalMs"].get<int>(), 0);
        // These two keys are left out when they do not apply; they are not written as false.
        EXPECT_FALSE(line.contains("timedOut"));
        EXPECT_FALSE(line.contains("interrupted"));
        const std::string log = "gang-logs/" + names[i] + ".log";
        EXPECT_EQ(line["log"], log);
        // Apart from times, running in a gang must change nothing in what a board's update writes.
        EXPECT_EQ(WithoutTimes(ReadFile(dir_.File(log))), failing ? failTranscript : passTranscript);
        if (failing) {
            EXPECT_NE(line["message"].get<std::string>().find("ZRERR_SEND_I2C_ERROR"), std::string::npos);
        }
    }

    EXPECT_EQ(lines[8], (Json{{"summary", true}, {"boards", 8}, {"passed", 7}, {"failed", 1}}));

    // Off a terminal: each board's steps, one line each and in order, then its result.
    const std::vector<std::string> steps{"reset", "download", "readout", "begin", "pages", "commit", "reboot", "version"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const bool failing = name == "r5";
        std::vector<std::string> said;
        std::istringstream out(gang.out);
        // The boards' lines are mixed in one output, so each board picks out its own. rfind with
        // position 0 tests only the start of the line: for r5, "r5: commit" is kept as "commit".
        for (std::string line; std::getline(out, line);)
            if (line.rfind(name + ": ", 0) == 0) said.push_back(line.substr(name.size() + 2));
        ASSERT_FALSE(said.empty());
        const std::string result = said.back();
        said.pop_back();
        // The last line, the result, was taken off above. A passing board says all 8 steps; the
        // failing one says the first 6 and ends with "commit", the step that failed.
        EXPECT_EQ(said, std::vector<std::string>(steps.begin(), steps.end() - (failing ? 2 : 0)));
        EXPECT_EQ(result.rfind(failing ? "FAIL -126 in " : "PASS in ", 0), 0u) << result;
    }
}

TEST_F(GangProcess, EndsABoardThatPassesItsTimeout) {
    // The stuck board's commit never finishes: the tool itself would wait a minute.
    const ToolRun gang =
        RunTool(TERVANE_GANG_BINARY,
                Gang({"--timeout", "8", "--json", "results.jsonl", Bridge("fast"), Bridge("stuck", ",hang=13")}),
                dir_.Path(), nullptr);
    EXPECT_EQ(gang.status, 1) << gang.out << gang.err;
    // Lines are written as boards end, and the stuck board lasts until the timeout, so the fast
    // board's line is expected first and can be read by position.
    const std::vector<Json> lines = JsonLines(dir_.File("results.jsonl"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["pass"], true);
    EXPECT_EQ(lines[1]["pass"], false);
    EXPECT_EQ(lines[1]["timedOut"], true);
    // The run was ended from outside, so there is no result code to report, and null keeps that
    // apart from a failure with a code.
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
    // The last case shows that bridges are compared by what they lead to and not by their
    // spelling; the message quotes the second spelling.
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
        // Status 2 means that the gang refused to start, as opposed to 1, where boards ran and
        // some did not pass.
        EXPECT_EQ(gang.status, 2);
        EXPECT_EQ(gang.err, c.err);
        EXPECT_EQ(gang.out, "");
        EXPECT_FALSE(std::filesystem::exists(dir_.File("gang-logs")));
    }
}

TEST_F(GangProcess, RefusesBeforeStartingWhatNoRunCouldUse) {
    std::ofstream(dir_.File("odd.rig")) << "CON " << Bridge("c") << "\n-s " << Bridge("d") << "\n";
    // The arguments are spelled out here instead of using Gang, because the bootloader must be one
    // that does not exist. Bridge b is in order and so has no line in the expected errors.
    const ToolRun gang = RunTool(TERVANE_GANG_BINARY,
                                 {"-s", dir_.File("fw.sfs"), "-b", "boot.bin", "--rig", "odd.rig", "--json", "r.jsonl",
                                  Bridge("a", ",bogus=1"), "unix:", "i2c:/dev/i2c-1,reset=gpiochip0", Bridge("b")},
                                 dir_.Path(), nullptr);
    EXPECT_EQ(gang.status, 2);
    EXPECT_EQ(gang.out, "");
    // All the problems are reported in one go: the bootloader first, then the command-line boards
    // by number, then the rig's boards. "unix::" is the bridge "unix:" followed by the message's
    // own colon.
    EXPECT_EQ(gang.err,
              "tervane-gang: the bootloader boot.bin: no such file\n"
              "tervane-gang: board 1: bridge " + Bridge("a", ",bogus=1") +
                  ": sim: unknown key 'bogus' (size, bus, latency, window, stats, present, fail, flip, flipread, flipread2, "
                  "stuck, stale, cut, error, hang, corrupt)\n"
              "tervane-gang: board 2: bridge unix:: unix: needs the path of a socket (unix:PATH)\n"
              "tervane-gang: board 3: bridge i2c:/dev/i2c-1,reset=gpiochip0: bad reset value 'gpiochip0' (use "
              "reset=CHIP:LINE, as in reset=gpiochip0:17)\n"
              "tervane-gang: board CON: a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9), not a file name\n"
              "tervane-gang: board -s: a name may not begin with '-'\n");
    // Nothing started: no log folder, no record, no board's flash file.
    for (const char* made : {"gang-logs", "r.jsonl", "a.bin", "b.bin", "c.bin", "d.bin"})
        EXPECT_FALSE(std::filesystem::exists(dir_.File(made))) << made;
}

TEST_F(GangProcess, RefusesWhenAProgramItStartsIsNotBesideIt) {
    struct Case {
        const char* name;
        std::vector<std::string> beside;  // copied beside tervane-gang
        std::vector<std::string> more;
        const char* missing;
    };
    const Case cases[] = {
        {"a tray without tervane", {}, {}, "tervane"},
        {"a station without tervane-info", {TERVANE_BINARY}, {"--station"}, "tervane-info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The gang is copied to a folder of its own because it looks for its programs beside
        // itself. The folder is made anew for each case, so a program copied for one cannot
        // satisfy the next.
        const std::filesystem::path alone = dir_.File("alone");
        std::filesystem::remove_all(alone);
        std::filesystem::create_directory(alone);
        std::filesystem::copy_file(TERVANE_GANG_BINARY, alone / "tervane-gang");
        for (const std::string& program : c.beside)
            std::filesystem::copy_file(program, alone / std::filesystem::path(program).filename());
        std::vector<std::string> words = c.more;
        words.push_back(Bridge("a"));
        const ToolRun gang = RunTool((alone / "tervane-gang").string(), Gang(words), dir_.Path(), nullptr);
        EXPECT_EQ(gang.status, 2);
        // The message gives the full path that was tried, inside the copied folder.
        EXPECT_EQ(gang.err, std::string("tervane-gang: cannot find ") + c.missing + " beside tervane-gang (" +
                                (alone / c.missing).string() + ")\n");
        EXPECT_FALSE(std::filesystem::exists(dir_.File("gang-logs")));
    }
}

TEST_F(GangProcess, ATrayRunAgainAddsToItsRecordAndLogs) {
    for (int run = 0; run < 2; ++run) {
        const ToolRun gang = RunTool(TERVANE_GANG_BINARY, Gang({"--json", "r.jsonl", Bridge("a")}), dir_.Path(), nullptr);
        EXPECT_EQ(gang.status, 0) << gang.out << gang.err;
    }
    const std::vector<Json> lines = JsonLines(dir_.File("r.jsonl"));
    // Each of the two runs adds a board line and a summary, so the board lines are at 0 and 2 and
    // the summaries at 1 and 3.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["seq"], 1);
    EXPECT_EQ(lines[1]["summary"], true);
    // Both runs update the same board, yet each record gets its own id.
    EXPECT_NE(lines[0]["id"], lines[2]["id"]);
    const std::string log = ReadFile(dir_.File("gang-logs/1.log"));
    std::size_t transcripts = 0;
    // Each search starts one past the last hit. A count of two shows that the second run added to
    // the log and did not replace it.
    for (std::size_t at = log.find("Firmware Downloaded Successfully."); at != std::string::npos;
         at = log.find("Firmware Downloaded Successfully.", at + 1))
        ++transcripts;
    EXPECT_EQ(transcripts, 2u) << log;
}

// A run that ends before its update says why, and the gang passes that on:
// the summary, the lines and the record carry the bridge's own reason.
TEST_F(GangProcess, ARunThatCouldNotOpenItsBridgeSaysWhy) {
    const ToolRun holder = RunTool(TERVANE_GANG_BINARY, Gang({"--json", "r.jsonl", Bridge("a"),
                                                              "unix:" + dir_.File("nobody.sock")}),
                                   dir_.Path(), nullptr);
    EXPECT_EQ(holder.status, 1) << holder.out << holder.err;
    const std::vector<Json> lines = JsonLines(dir_.File("r.jsonl"));
    ASSERT_EQ(lines.size(), 3u);
    // Each board's line is written as it ends, so in no set order.
    std::map<std::string, Json> byBoard;
    // The summary line has no "board" key and is passed over, which leaves one entry for each
    // board.
    for (const Json& line : lines)
        if (line.contains("board")) byBoard[line["board"]] = line;
    EXPECT_EQ(byBoard["1"]["pass"], true);
    EXPECT_EQ(byBoard["2"]["code"], 1);
    const std::string why = "TERVANE_BRIDGE: no such socket: " + dir_.File("nobody.sock");
    EXPECT_EQ(byBoard["2"]["message"], why);
    EXPECT_NE(holder.out.find("2: FAIL 1 in "), std::string::npos) << holder.out;
    EXPECT_NE(holder.out.find(": " + why + "\n"), std::string::npos) << holder.out;
    // This matches the row in the closing table, where the columns are padded with spaces. The
    // pattern takes the bridge as a run of non-spaces, so it relies on a test folder whose path
    // has none.
    EXPECT_TRUE(std::regex_search(holder.out, std::regex("\n2 +unix:[^ ]+ +FAIL 1 TERVANE_BRIDGE: no such socket")))
        << holder.out;
}

}  // namespace
}  // namespace tervane::testing
