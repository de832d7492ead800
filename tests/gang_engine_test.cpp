// SPDX-License-Identifier: Apache-2.0
// The gang's engine over scripted children on the virtual clock: each board
// followed through its events and judged by its end, a hang ended by the
// timeout, the requests to stop, and the events read as they come.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gang/board_events.h"
#include "gang/board_run.h"
#include "gang/gang_engine.h"
#include "support/fake_processes.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"

namespace tervane::gang {
namespace {

using testing::ScriptedRun;

// Runs the gang's engine against children whose output and exits are scripted in virtual
// milliseconds, so timeouts and grace periods can be checked against close bounds. Step, Pages and
// End write the JSON lines a child would leave in its events file. A test adds its boards to a
// Gang, calls Run once, then reads the final board states, the snapshots shown on the way, the
// order of endings and which children were stopped or killed. The last two tests leave the engine
// out and call the event parser and the events file reader directly.
std::string Step(const std::string& step) { return R"({"event":"step","ms":1,"step":")" + step + "\"}\n"; }
std::string Pages(int done, int total) {
    return R"({"event":"pages","ms":2,"done":)" + std::to_string(done) + ",\"total\":" + std::to_string(total) + "}\n";
}
// The pass field follows from code, so 0 gives true and any other value false. rest goes in as raw
// JSON, which lets a test give a partition and version or leave both null. The message is not
// escaped, so it must hold no quote or backslash. totalMs is 400 whatever the script's own times
// are.
std::string End(int code, const std::string& message, const std::string& rest = R"("partition":null,"firmwareVersion":null)") {
    return R"({"event":"end","ms":9,"code":)" + std::to_string(code) + ",\"pass\":" + (code == 0 ? "true" : "false") +
           ",\"message\":\"" + message + "\"," + rest + ",\"rebootMs\":null,\"totalMs\":" + std::to_string(400) + "}\n";
}

// RunBoards is handed neither the clock nor the processes, so both have to exist before Run is
// called. The boards keep the order they were added in, which is also their index in each
// snapshot.
struct Gang {
    testing::VirtualClock clock;
    testing::FakeProcesses processes;
    testing::TempDir dir;
    std::vector<BoardState> boards;
    std::vector<std::vector<BoardState>> shown;
    std::vector<std::string> ended;  // the boards, in the order they were reported ended

    void Add(const std::string& name, ScriptedRun run) {
        // The bridge is the link between a script and its board, so each name may be added only
        // once. The lists of stopped and terminated children hold these bridges too, not the plain
        // names.
        processes.Script("sim:" + name, std::move(run));
        boards.push_back({.name = name, .bridge = "sim:" + name});
    }
    void Run(std::int64_t timeoutMs = 0) {
        const GangPlan plan{"/opt/tervane", {"-c", "-s", "fw.sfs"}, dir.Path(), timeoutMs};
        // The span only views boards, which the engine goes on changing, so each snapshot is
        // copied.
        RunBoards(
            plan, &boards, [this](std::span<const BoardState> now) { shown.emplace_back(now.begin(), now.end()); },
            [this](const BoardState& board) {
                // A board may be reported as ended only once its outcome is settled.
                EXPECT_NE(board.outcome, BoardOutcome::kRunning);
                ended.push_back(board.name);
            });
    }
    const BoardState& Board(const std::string& name) const {
        for (const BoardState& board : boards)
            if (board.name == name) return board;
        // A misspelt name ends the test with an exception instead of comparing some other board.
        throw std::out_of_range(name);
    }
};

TEST(GangEngine, JudgesEachBoardByItsEventsAndItsEnd) {
    Gang gang;
    // Each script lists its lines with the millisecond they appear at, then the millisecond of the
    // exit, then whether a signal ended the child and the signal or status.
    gang.Add("pass", {{{0, Step("reset")}, {100, Step("pages")}, {200, Pages(1, 4)}, {300, Pages(4, 4)},
                       {400, End(0, "Success.", R"("partition":1,"firmwareVersion":"1.4.0.7")")}},
                      420, {false, 0}});
    // The two numbers agree: an exit status keeps the low 8 bits, and 256 - 126 = 130. The board
    // must still show -126, the fuller value from the event.
    gang.Add("fail", {{{0, Step("reset")}, {300, End(-126, "ERROR: Verify failed.")}}, 310, {false, 130}});
    // An exit at -1 does not come by itself, so the engine has to end this run. It is asked to
    // stop at the 2000 ms limit and obeys, unlike deafHang below.
    gang.Add("hang", {{{0, Step("reset")}}, -1});
    ScriptedRun deaf{{{0, Step("reset")}}, -1};
    deaf.ignoresStop = true;
    gang.Add("deafHang", deaf);
    // With no end event the code is made from the signal in the shell's way, 128 + 9 = 137.
    gang.Add("killed", {{{50, Step("download")}}, 500, {true, 9}});
    gang.Add("silent", {{}, 200, {false, 0}});
    gang.Add("silentFail", {{}, 200, {false, 142}});
    // A success in the events does not stand against a failing exit, so the status 3 becomes the
    // code.
    gang.Add("lied", {{{100, End(0, "Success.")}}, 120, {false, 3}});
    // The result at 1900 ms beats the 2000 ms limit. From then on the time allowed for exiting
    // counts instead, 5.0 s from the result, and an exit at 2300 is well inside it.
    gang.Add("slowClose", {{{1900, End(0, "Success.")}}, 2300, {false, 0}});  // its result came in time
    gang.Add("stuckClosing", {{{100, End(0, "Success.")}}, -1});
    gang.Add("unstartable", {.startError = "cannot start /opt/tervane: No such file or directory"});
    gang.Run(2000);

    struct Expected {
        const char* board;
        BoardOutcome outcome;
        std::int32_t code;
        std::string message;
    };
    const Expected expected[] = {
        {"pass", BoardOutcome::kPassed, 0, "Success."},
        {"fail", BoardOutcome::kFailed, -126, "ERROR: Verify failed."},
        {"hang", BoardOutcome::kTimedOut, 0, "timed out after 2.0 s"},
        {"deafHang", BoardOutcome::kTimedOut, 0, "timed out after 2.0 s"},
        {"stuckClosing", BoardOutcome::kTimedOut, 0, "timed out: did not exit 5.0 s after its result"},
        {"killed", BoardOutcome::kFailed, 137, "ended by signal 9 without a result in its events"},
        {"silent", BoardOutcome::kPassed, 0, "ended with exit status 0 without a result in its events"},
        {"silentFail", BoardOutcome::kFailed, 142, "ended with exit status 142 without a result in its events"},
        {"lied", BoardOutcome::kFailed, 3, "reported success, then ended with exit status 3"},
        {"slowClose", BoardOutcome::kPassed, 0, "Success."},
        {"unstartable", BoardOutcome::kFailed, 1, "cannot start /opt/tervane: No such file or directory"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.board);
        const BoardState& board = gang.Board(e.board);
        EXPECT_EQ(board.outcome, e.outcome);
        EXPECT_EQ(board.code, e.code);
        EXPECT_EQ(board.message, e.message);
    }
    const BoardState& pass = gang.Board("pass");
    EXPECT_EQ(pass.firmwareVersion, "1.4.0.7");
    EXPECT_EQ(pass.partition, 1);
    // End wrote 400 and the child exits at 420, so 400 can only have come from the event.
    EXPECT_EQ(pass.totalMs, 400);  // the run's own time
    EXPECT_EQ(pass.pagesDone, 4);
    EXPECT_EQ(pass.pagesTotal, 4);
    // -1 and an empty version are how a null in the end event reads on the board.
    EXPECT_EQ(gang.Board("fail").partition, -1);
    EXPECT_EQ(gang.Board("fail").firmwareVersion, "");
    // Judged by the gang's own clock when the run gave no time.
    EXPECT_GE(gang.Board("killed").totalMs, 500);
    // The exit is at 500 ms; the rest of the bound is room for the engine to notice it at its next
    // look.
    EXPECT_LT(gang.Board("killed").totalMs, 600);
    // The hang held up no one: the others ended in their own time.
    EXPECT_LT(pass.elapsedMs, 500);
    EXPECT_GE(gang.Board("hang").elapsedMs, 2000);
    // Each run ended was asked first; only the one that did not listen was killed.
    EXPECT_EQ(gang.processes.Stopped(), (std::vector<std::string>{"sim:hang", "sim:deafHang", "sim:stuckClosing"}));
    EXPECT_EQ(gang.processes.Terminated(), std::vector<std::string>{"sim:deafHang"});
    // The limit passes at 2000 ms and the stop is asked for then, so the kill can come only after
    // the grace period on top.
    EXPECT_GE(gang.Board("deafHang").elapsedMs, 2000 + kStopGraceMs);
    // The last to end was the run that gave its result and did not exit.
    EXPECT_LT(gang.clock.NowNs() / 1000000, static_cast<std::uint64_t>(100 + kCloseGraceMs + 400));
    // Each board was reported once, as it ended: the one that could not start first.
    ASSERT_EQ(gang.ended.size(), gang.boards.size());
    // A child that cannot start has no exit to wait for, so its board ends before any script has
    // run.
    EXPECT_EQ(gang.ended.front(), "unstartable");
    EXPECT_EQ(gang.ended.back(), "stuckClosing");
}

TEST(GangEngine, ShowsEachBoardAsItGoes) {
    Gang gang;
    // Three steps between two polls: each is still shown.
    gang.Add("a", {{{0, Step("reset")}, {10, Step("download")}, {20, Step("readout")}, {100, Step("pages")},
                    {200, Pages(1, 4)}, {300, End(0, "Success.")}},
                   320, {false, 0}});
    gang.Add("b", {{{0, Step("reset")}}, 1000, {false, 0}});
    // No timeout is given, and b may run its full 1000 ms.
    gang.Run();

    // b takes 1000 ms, so ten snapshots mean the view is refreshed about every 100 ms or faster.
    ASSERT_GE(gang.shown.size(), 10u);
    std::vector<std::string> stepsOfA;
    bool sawPagesWhileRunning = false;
    for (const std::vector<BoardState>& now : gang.shown) {
        // Repeats are folded, leaving one entry per change of step. reset, download and readout
        // fall within 20 ms, so showing only the newest step at each look would lose some of them.
        // The first snapshot must already carry reset, or an empty step would head the list.
        if (stepsOfA.empty() || stepsOfA.back() != now[0].step) stepsOfA.push_back(now[0].step);
        sawPagesWhileRunning = sawPagesWhileRunning ||
                               (now[0].outcome == BoardOutcome::kRunning && now[0].pagesDone == 1 && now[0].pagesTotal == 4);
    }
    EXPECT_EQ(stepsOfA, (std::vector<std::string>{"reset", "download", "readout", "pages"}));
    EXPECT_TRUE(sawPagesWhileRunning);
    // a's end shows while b still runs; the last call shows both ended.
    const auto aEnded = std::find_if(gang.shown.begin(), gang.shown.end(),
                                     [](const auto& now) { return now[0].outcome == BoardOutcome::kPassed; });
    // Stops here if a was not seen to pass, as the iterator is dereferenced next.
    ASSERT_NE(aEnded, gang.shown.end());
    EXPECT_EQ((*aEnded)[1].outcome, BoardOutcome::kRunning);
    EXPECT_EQ(gang.shown.back()[1].outcome, BoardOutcome::kPassed);
    EXPECT_GE(gang.shown.back()[1].elapsedMs, 1000);
}

TEST(GangEngine, AFirstCtrlCLetsTheRunsFinishASecondEndsThem) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int32_t, platform::StopRequest>> requests;
        // Decides what slow and slower should come to: interrupted with a stop sent to each, or
        // left to reach their own success.
        bool endedNow;  // the runs still going were ended at 2000 ms
    };
    using platform::StopRequest;
    const Case cases[] = {
        {"Ctrl-C once", {{1000, StopRequest::kFinish}}, false},
        {"Ctrl-C twice", {{1000, StopRequest::kFinish}, {2000, StopRequest::kNow}}, true},
        {"a request to end", {{2000, StopRequest::kNow}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gang gang;
        gang.Add("done", {{{0, Step("reset")}, {300, End(0, "Success.")}}, 300, {false, 0}});
        gang.Add("slow", {{{0, Step("pages")}, {200, Pages(3, 40)}, {3000, End(0, "Success.")}}, 3000, {false, 0}});
        gang.Add("slower", {{{0, Step("reset")}, {4000, End(0, "Success.")}}, 4000, {false, 0}});
        // The request to end comes at 2000 ms, between this run's result at 1900 and its exit at
        // 2300.
        gang.Add("closing", {{{0, Step("reset")}, {1900, End(0, "Success.")}}, 2300, {false, 0}});
        for (const auto& [ms, request] : c.requests) gang.processes.RequestStopAt(ms, request);
        // The limit lies past the longest script, 4000 ms, so no ending here can come from the
        // timeout.
        gang.Run(10000);

        EXPECT_EQ(gang.Board("done").outcome, BoardOutcome::kPassed);
        // Its result came before the end was asked: it is left to end, and counts.
        EXPECT_EQ(gang.Board("closing").outcome, BoardOutcome::kPassed);
        for (const char* name : {"slow", "slower"}) {
            SCOPED_TRACE(name);
            const BoardState& board = gang.Board(name);
            EXPECT_EQ(board.outcome, c.endedNow ? BoardOutcome::kInterrupted : BoardOutcome::kPassed);
            EXPECT_EQ(board.message, c.endedNow ? "interrupted" : "Success.");
        }
        EXPECT_EQ(gang.Board("slow").pagesDone, 3);  // how far it got
        const std::vector<std::string> stopped =
            c.endedNow ? std::vector<std::string>{"sim:slow", "sim:slower"} : std::vector<std::string>{};
        // closing is missing from the list on purpose: a run that has given its result is not
        // asked to stop.
        EXPECT_EQ(gang.processes.Stopped(), stopped);
        EXPECT_TRUE(gang.processes.Terminated().empty());
        // When the runs are ended at 2000 ms, closing is the last to go at 2300. Otherwise slower
        // is, at 4000. Each bound leaves a little room for the last look.
        EXPECT_LT(gang.clock.NowNs() / 1000000, c.endedNow ? 2400u : 4400u);
    }
}

TEST(GangEngine, EndsHungAndClosingRunsAfterWeeksUp) {
    // Past 2^31 ms a 32-bit clock goes negative; past 2^32 it wraps to zero.
    for (const std::uint64_t startMs : {std::uint64_t{0}, (std::uint64_t{1} << 31) + 1000, (std::uint64_t{1} << 32) + 1000}) {
        SCOPED_TRACE(startMs);
        Gang gang;
        // The clock is moved before any board starts, so the deadlines themselves are worked out
        // from the large value. (2^31 + 1000) ms is nearly 25 days, and the product in nanoseconds
        // still fits 64 bits.
        gang.clock.Advance(startMs * 1000000);
        gang.Add("hang", {{{0, Step("reset")}}, -1});
        gang.Add("stuckClosing", {{{100, End(0, "Success.")}}, -1});
        gang.Run(2000);
        EXPECT_EQ(gang.Board("hang").message, "timed out after 2.0 s");
        EXPECT_EQ(gang.Board("stuckClosing").message, "timed out: did not exit 5.0 s after its result");
        EXPECT_EQ(gang.Board("hang").elapsedMs, gang.shown.back()[0].elapsedMs);
        // Taking startMs off leaves the gang's own span. The result comes at 100 ms, the 5.0 s for
        // exiting count from there, and 400 ms are left over for polling.
        EXPECT_LT(gang.clock.NowNs() / 1000000 - startMs, static_cast<std::uint64_t>(100 + kCloseGraceMs + 400));
    }
}

TEST(GangEngine, ABoardWhoseLogCannotBeOpenedIsNotTouchedNorRecorded) {
    Gang gang;
    gang.Add("ok", {{{300, End(0, "Success.")}}, 310, {false, 0}});
    gang.Add("noLog", {{{300, End(0, "Success.")}}, 310, {false, 0}});
    std::filesystem::create_directory(gang.dir.File("noLog.log"));  // what cannot be opened to append
    gang.Run();
    // noLog does end as failed, but it is not reported, so whatever records the ended boards gets
    // nothing for an update that was not tried.
    EXPECT_EQ(gang.ended, std::vector<std::string>{"ok"});
    // The log is opened before the child is started, so a failure there leaves the board alone.
    EXPECT_EQ(gang.processes.Started().size(), 1u);
    EXPECT_EQ(gang.Board("noLog").outcome, BoardOutcome::kFailed);
    EXPECT_EQ(gang.Board("noLog").message.rfind("not updated: cannot open ", 0), 0u) << gang.Board("noLog").message;
    // A run's record knows its own id and times.
    const BoardState& ok = gang.Board("ok");
    EXPECT_EQ(ok.id.size(), 36u);
    EXPECT_EQ(ok.started, "2026-12-17T21:03:04.512Z");
    // Only the text up to the second is compared, since the exact end depends on when the engine
    // looks. The run starts at .512 and exits 310 ms later, about .822, which stays within the
    // same second.
    EXPECT_EQ(ok.ended.substr(0, 20), "2026-12-17T21:03:04.");
}

TEST(GangEngine, GivesEachRunItsBridgeEventsAndLog) {
    Gang gang;
    // A previous gang's lines must not be read as this run's.
    std::ofstream(gang.dir.File("stale.events")) << End(0, "Success.");
    gang.Add("stale", {{}, 100, {false, 1}});
    gang.Run();

    ASSERT_EQ(gang.processes.Started().size(), 1u);
    const platform::ProcessLaunch& launch = gang.processes.Started()[0];
    EXPECT_EQ(launch.program, "/opt/tervane");
    EXPECT_EQ(launch.arguments, (std::vector<std::string>{"-c", "-s", "fw.sfs"}));
    EXPECT_EQ(testing::LaunchVariable(launch, "TERVANE_BRIDGE"), "sim:stale");
    // The platform's own separator joins the folder and the file.
    const auto same = [](const std::string& a, const std::string& b) {
        return std::filesystem::path(a) == std::filesystem::path(b);
    };
    EXPECT_TRUE(same(testing::LaunchVariable(launch, "TERVANE_EVENTS"), gang.dir.File("stale.events")));
    EXPECT_TRUE(same(launch.outputPath, gang.dir.File("stale.log"))) << launch.outputPath;
    // The board keeps the very path its child was given for output, so a message or record can
    // point to the right log.
    EXPECT_EQ(gang.Board("stale").logPath, launch.outputPath);
    EXPECT_EQ(gang.Board("stale").outcome, BoardOutcome::kFailed);
}

TEST(GangEvents, PassesOverWhatItDoesNotKnow) {
    struct Case {
        const char* name;
        std::string line;
        std::string step;
        std::int32_t pagesDone;
        bool endSeen;
    };
    // A line is taken whole or not at all. Keys may come in any order, unknown ones do no harm,
    // and a step key counts only in a step event. The pages row with "7" as text leaves the count
    // at 0, and an end lacking pass is not an end, since there is no verdict to act on.
    const Case cases[] = {
        {"a step", R"({"event":"step","ms":3,"step":"download"})", "download", 0, false},
        {"a step with keys the gang does not know", R"({"step":"commit","event":"step","extra":[1,{"a":2}]})",
         "commit", 0, false},
        {"pages", R"({"event":"pages","ms":5,"done":7,"total":9})", "reset", 7, false},
        {"pages of the wrong kind", R"({"event":"pages","done":"7","total":9})", "reset", 0, false},
        {"an event the gang does not know", R"({"event":"warning","step":"x"})", "reset", 0, false},
        {"not JSON", R"({"event":"step","step":"x")", "reset", 0, false},
        {"not an object", R"(["event","step"])", "reset", 0, false},
        {"an end without its verdict", R"({"event":"end","code":0,"message":"Success."})", "reset", 0, false},
        {"an end with nulls", R"({"event":"end","code":-126,"pass":false,"partition":null,"firmwareVersion":null})",
         "reset", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The board starts at reset, so a row that should change nothing can be told from one that
        // clears the step.
        BoardState board{.step = "reset"};
        RunEnd end;
        ApplyEventLine(c.line, &board, &end);
        EXPECT_EQ(board.step, c.step);
        EXPECT_EQ(board.pagesDone, c.pagesDone);
        EXPECT_EQ(end.seen, c.endSeen);
        // Only the row with nulls gets here, which is why its code can be written out. The end is
        // kept apart from the board because the child's exit still has a say in the outcome.
        if (end.seen) {
            EXPECT_EQ(end.partition, -1);
            EXPECT_EQ(end.firmwareVersion, "");
            EXPECT_EQ(end.code, -126);
        }
    }
}

TEST(GangEvents, ReadsALineOnlyOnceItIsWhole) {
    const testing::TempDir dir;
    // What an earlier run left is not this run's.
    std::ofstream(dir.File("run.events")) << Step("stale");
    EventsFile file;
    std::string error;
    ASSERT_TRUE(OpenEventsFile(dir.File("run.events"), &file, &error)) << error;
    EXPECT_TRUE(ReadEventLines(&file, false).empty());  // nothing written yet
    // Opened to append after OpenEventsFile has set the file up, in the place of the child. Binary
    // mode keeps each new line a single byte on Windows.
    std::ofstream out(file.path, std::ios::binary | std::ios::app);
    // The flush makes the half line visible in the file, so the reader really meets it and has to
    // hold it back.
    out << Step("reset") << R"({"event":"step","st)" << std::flush;
    EXPECT_EQ(ReadEventLines(&file, false), std::vector<std::string>{R"({"event":"step","ms":1,"step":"reset"})"});
    // The kept piece ending in "st and this one starting with ep" make one step line. The end
    // event after it is again left without its new line.
    out << R"(ep":"download"})" << "\n" << R"({"event":"end")" << std::flush;
    EXPECT_EQ(ReadEventLines(&file, false), std::vector<std::string>{R"({"event":"step","step":"download"})"});
    // Lines already handed out are not given again, and the open piece is still waiting.
    EXPECT_TRUE(ReadEventLines(&file, false).empty());
    // Once the run has ended, a last line without its new line counts.
    EXPECT_EQ(ReadEventLines(&file, true), std::vector<std::string>{R"({"event":"end")"});
    // A file put in its place by path is not this run's: the open one is read on.
    std::error_code removed;
    // Windows may refuse to remove a file that is open, so this part runs only where it worked.
    // The error code keeps a refusal from throwing.
    if (std::filesystem::remove(file.path, removed)) {
        std::ofstream(file.path) << Step("another gang's");
        // out still writes to the file that was removed, and the reader must follow that one, not
        // the new file at the same path.
        out << Step("commit") << std::flush;
        EXPECT_EQ(ReadEventLines(&file, false), std::vector<std::string>{R"({"event":"step","ms":1,"step":"commit"})"});
    }
}

}  // namespace
}  // namespace tervane::gang
