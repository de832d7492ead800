// SPDX-License-Identifier: Apache-2.0
// How the real tervane-gang ends, however it is ended: no run left going, the
// record whole, each log holding what its run printed up to its end. And the
// things that must not hold a gang or a run: a second gang on the same log
// folder, a FIFO for the events, a JSON file that cannot be written.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/gang_rig_posix.h"
#include "support/tool_process.h"

namespace tervane::testing {
namespace {

using Json = nlohmann::json;

class GangEnding : public GangRig {
protected:
    std::string Logs() const { return dir_.File("logs"); }

    // A fast board and two whose commit never finishes (a bridge that hangs),
    // started, and followed until the fast one has passed and the two hang
    // in their commit.
    platform::ProcessHandle StartWithTwoHanging() {
        const platform::ProcessHandle gang =
            StartGang(Gang({"--log-dir", Logs(), "--json", dir_.File("results.jsonl"), Bridge("fast"),
                            Bridge("stuck2", ",hang=13"), Bridge("stuck3", ",hang=13")}),
                      "gang.out");
        const bool hanging = WaitFor([&] {
            return ReadFile(dir_.File("gang.out")).find("1: PASS") != std::string::npos &&
                   Reached(Logs(), "2", "\"step\":\"commit\"") &&
                   Reached(Logs(), "3", "\"step\":\"commit\"");
        });
        EXPECT_TRUE(hanging) << ReadFile(dir_.File("gang.out"));
        return gang;
    }

    // Two boards slow enough to be signalled while they write their pages.
    platform::ProcessHandle StartTwoSlow() {
        const platform::ProcessHandle gang =
            StartGang(Gang({"--log-dir", Logs(), "--json", dir_.File("results.jsonl"), Bridge("slow1", ",bus=100k"),
                            Bridge("slow2", ",bus=100k")}),
                      "gang.out");
        const bool writing = WaitFor([&] {
            return Reached(Logs(), "1", "\"event\":\"pages\"") && Reached(Logs(), "2", "\"event\":\"pages\"");
        });
        EXPECT_TRUE(writing) << ReadFile(dir_.File("gang.out"));
        return gang;
    }

    platform::ProcessEnd WaitForEnd(platform::ProcessHandle gang) {
        platform::ProcessEnd end{false, -1};
        EXPECT_TRUE(WaitFor([&] { return platform::PollProcess(gang, &end); }));
        return end;
    }

    // A stopped run's log holds what it printed before the step it was in:
    // the image's lines and every line up to the commit.
    void ExpectLogUpToTheCommit(const std::string& board) {
        const std::string log = ReadFile(Logs() + "/" + board + ".log");
        EXPECT_NE(log.find("Start transferring image"), std::string::npos) << board << ":\n" << log;
    }
};

TEST_F(GangEnding, ARequestToEndEndsEveryRunAndWritesTheRecord) {
    struct Case {
        const char* name;
        std::vector<int> signals;
    };
    const Case cases[] = {
        {"SIGTERM", {SIGTERM}},
        {"SIGHUP", {SIGHUP}},
        {"SIGQUIT", {SIGQUIT}},
        {"Ctrl-C twice", {SIGINT, SIGINT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Logs());
        // Each appended to, as a gang's record and a run's output are.
        std::filesystem::remove(dir_.File("results.jsonl"));
        std::filesystem::remove(dir_.File("gang.out"));
        const platform::ProcessHandle gang = StartWithTwoHanging();
        for (int signal : c.signals) {
            kill(static_cast<pid_t>(gang), signal);
            // Each Ctrl-C on its own, as a person presses the keys.
            if (signal == SIGINT) {
                ASSERT_TRUE(WaitFor([&] { return ReadFile(dir_.File("gang.out")).find("stopping") != std::string::npos; }));
            }
        }
        const platform::ProcessEnd end = WaitForEnd(gang);
        EXPECT_FALSE(end.signalled) << end.status;
        EXPECT_EQ(end.status, 1);
        EXPECT_EQ(ProcessesWithEventsIn(Logs()), 0);

        const std::vector<Json> lines = JsonLines(dir_.File("results.jsonl"));
        ASSERT_EQ(lines.size(), 4u) << ReadFile(dir_.File("gang.out"));
        EXPECT_EQ(lines[0]["board"], "1");
        EXPECT_EQ(lines[0]["pass"], true);
        for (int i : {1, 2}) {
            EXPECT_TRUE(lines[i].value("interrupted", false)) << lines[i];
            EXPECT_EQ(lines[i]["pass"], false);
        }
        EXPECT_EQ(lines[3], (Json{{"summary", true}, {"boards", 3}, {"passed", 1}, {"failed", 2}}));
        for (const char* board : {"2", "3"}) ExpectLogUpToTheCommit(board);
        const std::string out = ReadFile(dir_.File("gang.out"));
        EXPECT_NE(out.find("\n2 "), std::string::npos) << out;  // the summary table
    }
}

TEST_F(GangEnding, ACtrlCLetsTheRunsInProgressFinish) {
    const platform::ProcessHandle gang = StartTwoSlow();
    kill(static_cast<pid_t>(gang), SIGINT);
    const platform::ProcessEnd end = WaitForEnd(gang);
    EXPECT_FALSE(end.signalled);
    EXPECT_EQ(end.status, 0) << ReadFile(dir_.File("gang.out"));
    const std::vector<Json> lines = JsonLines(dir_.File("results.jsonl"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], (Json{{"summary", true}, {"boards", 2}, {"passed", 2}, {"failed", 0}}));
    const std::string out = ReadFile(dir_.File("gang.out"));
    EXPECT_NE(out.find("tervane-gang: stopping once the runs in progress have finished; Ctrl-C again ends them now\n"),
              std::string::npos)
        << out;
}

TEST_F(GangEnding, AClosedOutputEndsNothing) {
    // The gang's output into a pipe whose reader leaves after one line.
    const std::vector<std::string> gang = Gang({"--log-dir", Logs(), "--json", dir_.File("results.jsonl"),
                                                Bridge("slow1", ",bus=100k"), Bridge("slow2", ",bus=100k")});
    std::vector<std::string> words{"-c", "set -o pipefail; \"$0\" \"$@\" | head -1", TERVANE_GANG_BINARY};
    words.insert(words.end(), gang.begin(), gang.end());
    const ToolRun shell = RunTool("/bin/bash", words, dir_.Path(), nullptr);
    EXPECT_EQ(shell.status, 0) << shell.out << shell.err;
    EXPECT_EQ(std::count(shell.out.begin(), shell.out.end(), '\n'), 1) << shell.out;
    const std::vector<Json> lines = JsonLines(dir_.File("results.jsonl"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], (Json{{"summary", true}, {"boards", 2}, {"passed", 2}, {"failed", 0}}));
    for (const char* board : {"1", "2"})
        EXPECT_NE(ReadFile(Logs() + "/" + board + ".log").find("Firmware Downloaded Successfully."), std::string::npos);
}

TEST_F(GangEnding, AGangKilledOutrightLeavesNoRunGoing) {
    const platform::ProcessHandle gang = StartWithTwoHanging();
    kill(static_cast<pid_t>(gang), SIGKILL);
    const platform::ProcessEnd end = WaitForEnd(gang);
    EXPECT_TRUE(end.signalled);
    EXPECT_TRUE(WaitFor([&] { return ProcessesWithEventsIn(Logs()) == 0; }));
    // What ended before it is on record.
    const std::vector<Json> lines = JsonLines(dir_.File("results.jsonl"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["board"], "1");
    for (const char* board : {"2", "3"}) ExpectLogUpToTheCommit(board);
}

TEST_F(GangEnding, ASecondGangOnTheSameLogFolderIsRefused) {
    const platform::ProcessHandle first = StartWithTwoHanging();
    const std::string events = ReadFile(Logs() + "/2.events");
    const std::string log = ReadFile(Logs() + "/1.log");
    const ToolRun second = RunTool(TERVANE_GANG_BINARY, Gang({"--log-dir", Logs(), Bridge("other")}), dir_.Path(), nullptr);
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.err, "tervane-gang: the log folder " + Logs() + " is in use by another tervane-gang\n");
    EXPECT_EQ(second.out, "");
    // Nothing of the first gang's was touched.
    EXPECT_EQ(ReadFile(Logs() + "/2.events"), events);
    EXPECT_EQ(ReadFile(Logs() + "/1.log"), log);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("other.bin")));
    kill(static_cast<pid_t>(first), SIGTERM);
    EXPECT_EQ(WaitForEnd(first).status, 1);
    // Once it has gone, the folder is free again.
    const ToolRun third = RunTool(TERVANE_GANG_BINARY, Gang({"--log-dir", Logs(), Bridge("other")}), dir_.Path(), nullptr);
    EXPECT_EQ(third.status, 0) << third.out << third.err;
}

TEST_F(GangEnding, AJsonFileThatCannotBeWrittenIsSaid) {
    const ToolRun full = RunTool(TERVANE_GANG_BINARY, Gang({"--json", "/dev/full", "--log-dir", "none", Bridge("a")}),
                                 dir_.Path(), nullptr);
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err, "tervane-gang: the JSON file /dev/full is not a regular file\n");
    EXPECT_FALSE(std::filesystem::exists("/dev/full.lock"));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("none")));

    std::filesystem::create_directory(dir_.File("folder"));
    const ToolRun folder = RunTool(TERVANE_GANG_BINARY, Gang({"--json", "folder", "--log-dir", "none", Bridge("b")}), dir_.Path(), nullptr);
    EXPECT_EQ(folder.status, 2);
    EXPECT_EQ(folder.err, "tervane-gang: the JSON file folder is a folder\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.File("none")));
}

TEST_F(GangEnding, AFifoForTheEventsHoldsNoRun) {
    const std::string fifo = dir_.File("events.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> words{"-c", "-s", dir_.File("fw.sfs"), "-b", dir_.File("iflash.bin")};
    const auto run = [&](const std::string& name, const std::string& events) {
        std::vector<std::pair<std::string, std::string>> environment{{"TERVANE_BRIDGE", Bridge(name)}};
        if (!events.empty()) environment.emplace_back("TERVANE_EVENTS", events);
        std::string error;
        const platform::ProcessHandle process =
            platform::StartProcess({TERVANE_BINARY, words, environment, dir_.File(name + ".out")}, &error);
        EXPECT_NE(process, platform::kNoProcess) << error;
        platform::ProcessEnd end{false, -1};
        EXPECT_TRUE(WaitFor([&] { return platform::PollProcess(process, &end); }));
        return end;
    };
    const platform::ProcessEnd plain = run("plain", "");
    // No reader: the open would wait for one for good.
    const platform::ProcessEnd noReader = run("noReader", fifo);
    // A reader that goes away: a write would end the run with SIGPIPE.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const platform::ProcessEnd withReader = run("withReader", fifo);
    char byte;
    EXPECT_LE(read(reader, &byte, 1), 0);  // nothing was written to it
    close(reader);
    for (const platform::ProcessEnd& end : {plain, noReader, withReader}) {
        EXPECT_FALSE(end.signalled);
        EXPECT_EQ(end.status, 0);
    }
    const auto lines = [&](const std::string& name) {
        const std::string out = ReadFile(dir_.File(name + ".out"));
        return std::count(out.begin(), out.end(), '\n');
    };
    EXPECT_EQ(lines("noReader"), lines("plain"));
    EXPECT_EQ(lines("withReader"), lines("plain"));
}

}  // namespace
}  // namespace tervane::testing
