// SPDX-License-Identifier: Apache-2.0
// The station's engine over scripted runs and watches on the virtual clock:
// boards put in, left in, pulled mid-update and put in afresh, and a bridge
// that goes and comes back while the other slots go on.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "gang/station_engine.h"
#include "support/fake_append_files.h"
#include "support/fake_processes.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"

namespace tervane::gang {
namespace {

using testing::ScriptedRun;
using testing::SlotLook;

std::string Step(const std::string& step) { return R"({"event":"step","ms":1,"step":")" + step + "\"}\n"; }
std::string End(int code, const std::string& message) {
    return R"({"event":"end","ms":9,"code":)" + std::to_string(code) + ",\"pass\":" + (code == 0 ? "true" : "false") +
           ",\"message\":\"" + message + R"(","partition":1,"firmwareVersion":"2.0.0.0","rebootMs":null,"totalMs":400})" +
           "\n";
}
ScriptedRun Passing() { return {{{0, Step("reset")}, {300, End(0, "Success.")}}, 320, {false, 0}}; }

struct Station {
    // The station starts this far into the steady clock; every time a test
    // gives is counted from there.
    explicit Station(std::int64_t fromMs = 0) : startMs(fromMs) {
        clock.Advance(static_cast<std::uint64_t>(fromMs) * 1000000);
    }

    std::int64_t startMs;
    testing::VirtualClock clock;
    testing::FakeProcesses processes;
    testing::FakeAppendFiles files;
    testing::TempDir dir;
    std::vector<SlotState> slots;
    std::vector<std::vector<SlotState>> shown;
    std::vector<SlotState> ended;  // each board's record, as it was reported
    std::string recordProblem;     // why the record cannot be written, while it cannot
    std::function<void(std::int64_t)> atEachLook = [](std::int64_t) {};  // with the ms since the start

    void Add(const std::string& name, std::vector<ScriptedRun> runs, std::vector<SlotLook> world) {
        processes.ScriptInTurn("sim:" + name, std::move(runs));
        for (SlotLook& look : world) look.fromMs += startMs;
        processes.SlotWorld("sim:" + name, std::move(world));
        slots.push_back({.name = name, .bridge = "sim:" + name});
    }
    void StopAt(std::int64_t ms, platform::StopRequest request) { processes.RequestStopAt(startMs + ms, request); }
    std::int64_t Ms() const { return static_cast<std::int64_t>(clock.NowNs() / 1000000) - startMs; }
    void Run(std::int32_t count, std::int64_t timeoutMs = 0) {
        StopAt(60000, platform::StopRequest::kNow);  // a station that never ends fails its test, not the suite
        const StationPlan plan{{"/opt/tervane", {"-s", "fw.sfs"}}, "/opt/tervane-info", dir.Path(), timeoutMs, count};
        RunStation(
            plan, &slots,
            [this](std::span<const SlotState> now) {
                shown.emplace_back(now.begin(), now.end());
                atEachLook(Ms());
            },
            [this](const SlotState& slot) { ended.push_back(slot); }, [this] { return recordProblem; });
    }
    // The watches started on bridge.
    int Watches(const std::string& bridge) const {
        int watches = 0;
        for (const platform::ProcessLaunch& launch : processes.Started())
            watches += launch.program == "/opt/tervane-info" && testing::LaunchVariable(launch, "TERVANE_BRIDGE") == bridge;
        return watches;
    }
    // The phases slot i went through, each once however long it lasted.
    std::vector<SlotPhase> Phases(std::size_t i) const {
        std::vector<SlotPhase> phases;
        for (const auto& now : shown)
            if (phases.empty() || phases.back() != now[i].phase) phases.push_back(now[i].phase);
        return phases;
    }
    // The updates started on each bridge (the watches left out).
    std::map<std::string, int> Updates() const {
        std::map<std::string, int> updates;
        for (const platform::ProcessLaunch& launch : processes.Started())
            if (launch.program == "/opt/tervane") ++updates[testing::LaunchVariable(launch, "TERVANE_BRIDGE")];
        return updates;
    }
};

constexpr Probe kIn = Probe::kAnswered;
constexpr Probe kOut = Probe::kSilent;
constexpr Probe kGone = Probe::kBridgeMissing;

TEST(StationEngine, UpdatesEachBoardOnceThroughPullsAndAGoneBridge) {
    using P = SlotPhase;
    Station station;
    // a: its first board is pulled mid-update and fails; a new one goes in later.
    ScriptedRun pulled{{{0, Step("reset")}, {200, Step("pages")}, {1000, End(-121, "ERROR: I2c write failed.")}},
                       1010, {false, 135}};
    station.Add("a", {pulled, Passing()}, {{0, kIn}, {1500, kOut}, {4000, kIn}});
    // b: its board stays in all along.
    station.Add("b", {Passing()}, {{0, kIn}});
    // c: its bridge is unplugged after the first board, and comes back empty.
    station.Add("c", {Passing()}, {{0, kIn}, {2000, kGone}, {5500, kOut}, {6500, kIn}});
    station.StopAt(9000, platform::StopRequest::kFinish);
    station.Run(2);

    EXPECT_EQ(station.Updates(), (std::map<std::string, int>{{"sim:a", 2}, {"sim:b", 1}, {"sim:c", 2}}));
    // The failed board's result held until it was seen out; then a new board.
    EXPECT_EQ(station.Phases(0), (std::vector<P>{P::kLooking, P::kStarting, P::kUpdating, P::kHolding, P::kWaiting,
                                                 P::kStarting, P::kUpdating, P::kDone}));
    EXPECT_EQ(station.Phases(1), (std::vector<P>{P::kLooking, P::kStarting, P::kUpdating, P::kHolding, P::kDone}));
    EXPECT_EQ(station.Phases(2), (std::vector<P>{P::kLooking, P::kStarting, P::kUpdating, P::kHolding, P::kWaiting,
                                                 P::kStarting, P::kUpdating, P::kDone}));
    for (const auto& now : station.shown)
        if (now[0].phase == P::kHolding) {
            EXPECT_EQ(now[0].board.outcome, BoardOutcome::kFailed);
            EXPECT_EQ(now[0].failed, 1);
        }
    // Pulled mid-update, its FAIL stays on the row once it is out, marked so,
    // until the next board comes in.
    const auto heldOut = [](const SlotState& a) {
        return a.phase == P::kWaiting && a.boardOut && a.board.outcome == BoardOutcome::kFailed &&
               a.board.message == "ERROR: I2c write failed.";
    };
    EXPECT_TRUE(std::any_of(station.shown.begin(), station.shown.end(), [&](const auto& now) { return heldOut(now[0]); }));
    for (const auto& now : station.shown) {
        if (now[0].phase == P::kUpdating) {
            EXPECT_FALSE(now[0].boardOut);
        }
    }

    struct Record {
        std::string slot;
        std::int32_t seq;
        bool passed;
        std::string message;
        std::string log;
    };
    std::vector<Record> records;
    for (const SlotState& slot : station.ended)
        records.push_back({slot.name, slot.seq, slot.board.outcome == BoardOutcome::kPassed, slot.board.message,
                           std::filesystem::path(slot.board.logPath).filename().string()});
    const auto byBoard = [](const Record& x, const Record& y) { return x.slot != y.slot ? x.slot < y.slot : x.seq < y.seq; };
    std::stable_sort(records.begin(), records.end(), byBoard);
    const std::vector<std::tuple<std::string, std::int32_t, bool, std::string, std::string>> expected = {
        {"a", 1, false, "ERROR: I2c write failed.", "a-1.log"},
        {"a", 2, true, "Success.", "a-2.log"},
        {"b", 1, true, "Success.", "b-1.log"},
        {"c", 1, true, "Success.", "c-1.log"},
        {"c", 2, true, "Success.", "c-2.log"},
    };
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const Record& r = records[i];
        EXPECT_EQ(std::make_tuple(r.slot, r.seq, r.passed, r.message, r.log), expected[i]);
    }
    for (const SlotState& slot : station.ended) EXPECT_FALSE(slot.board.started.empty() || slot.board.ended.empty());

    // c's bridge showed gone, with its reason, while a's next board was updated.
    const bool goneWhileAWent = std::any_of(station.shown.begin(), station.shown.end(), [](const auto& now) {
        return now[2].bridgeGone && now[2].goneWhy == "unplugged" && now[0].phase == P::kUpdating && now[0].seq == 2;
    });
    EXPECT_TRUE(goneWhileAWent);
    EXPECT_FALSE(station.shown.back()[2].bridgeGone);

    const std::vector<SlotState>& last = station.shown.back();
    EXPECT_EQ(std::make_tuple(last[0].done, last[0].passed, last[0].failed), std::make_tuple(2, 1, 1));
    EXPECT_EQ(std::make_tuple(last[1].done, last[1].passed, last[1].failed), std::make_tuple(1, 1, 0));
    EXPECT_EQ(std::make_tuple(last[2].done, last[2].passed, last[2].failed), std::make_tuple(2, 2, 0));
    // Every watch was ended (they never end of themselves); no update was.
    const auto watches = std::count_if(station.processes.Started().begin(), station.processes.Started().end(),
                                       [](const auto& launch) { return launch.program == "/opt/tervane-info"; });
    EXPECT_EQ(static_cast<std::size_t>(watches), station.processes.Terminated().size());
    EXPECT_TRUE(station.processes.Stopped().empty());
    // The first Ctrl-C ended the station at once: nothing was being updated.
    EXPECT_LT(station.clock.NowNs() / 1000000, 9200u);
}

TEST(StationEngine, KeepsTimeAfterWeeksUp) {
    // Past 2^31 ms a 32-bit clock goes negative; past 2^32 it wraps to zero.
    for (const std::int64_t startMs : {(std::int64_t{1} << 31) + 1000, (std::int64_t{1} << 32) + 1000}) {
        SCOPED_TRACE(startMs);
        Station station(startMs);
        station.Add("hang", {{{{0, Step("reset")}}, -1}}, {{0, kIn}});
        station.Add("closing", {{{{0, Step("reset")}, {100, End(0, "Success.")}}, -1}}, {{0, kIn}});
        station.Run(1, 3000);
        ASSERT_EQ(station.ended.size(), 2u);
        for (const SlotState& slot : station.ended) {
            SCOPED_TRACE(slot.name);
            EXPECT_EQ(slot.board.outcome, BoardOutcome::kTimedOut);
            EXPECT_EQ(slot.board.message, slot.name == "hang" ? "timed out after 3.0 s"
                                                              : "timed out: did not exit 5.0 s after its result");
        }
        EXPECT_LT(station.Ms(), 1000 + 100 + kCloseGraceMs + 500);
    }
}

TEST(StationEngine, EndsItsRunsOnASecondCtrlCOrPastTheTimeout) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, platform::StopRequest>> requests;
        std::int64_t timeoutMs;
        BoardOutcome outcome;
        std::string message;
        std::int64_t endedBeforeMs;
    };
    using platform::StopRequest;
    const Case cases[] = {
        {"Ctrl-C twice", {{2000, StopRequest::kFinish}, {3000, StopRequest::kNow}}, 0, BoardOutcome::kInterrupted,
         "interrupted", 3400},
        {"--timeout", {}, 1500, BoardOutcome::kTimedOut, "timed out after 1.5 s", 2400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station station;
        station.Add("a", {{{{0, Step("pages")}}, -1}}, {{0, kIn}});
        for (const auto& [ms, request] : c.requests) station.StopAt(ms, request);
        station.Run(1, c.timeoutMs);
        ASSERT_EQ(station.ended.size(), 1u);
        EXPECT_EQ(station.ended[0].board.outcome, c.outcome);
        EXPECT_EQ(station.ended[0].board.message, c.message);
        EXPECT_EQ(station.shown.back()[0].failed, 1);
        EXPECT_EQ(station.processes.Stopped(), std::vector<std::string>{"sim:a"});
        EXPECT_LT(station.Ms(), c.endedBeforeMs);
    }
}

TEST(StationEngine, StartsWatchesAgainAfterAPauseAndClearsAGoneBridge) {
    Station station;
    // f: its first three watches cannot start, then one runs and finds a board.
    station.Add("f", {Passing()}, {{0, kIn}});
    station.processes.ScriptWatch("sim:f", {.failedStarts = 3});
    // e: each watch ends by itself after 700 ms, with no board ever in.
    station.Add("e", {Passing()}, {});
    station.processes.ScriptWatch("sim:e", {.lifeMs = 700});
    station.StopAt(8500, platform::StopRequest::kFinish);
    station.Run(1);

    EXPECT_EQ(station.Watches("sim:f"), 3 + 1);  // 3 failed, then 1 found the board (its only one)
    // A watch's end is followed by a second's pause, as a failed start is: no restart every look.
    EXPECT_GE(station.Watches("sim:e"), 4);
    EXPECT_LE(station.Watches("sim:e"), 6);
    // f showed gone while its watches failed, and not once one ran.
    const auto firstRun = std::find_if(station.shown.begin(), station.shown.end(),
                                       [](const auto& now) { return now[0].phase == SlotPhase::kUpdating; });
    ASSERT_NE(firstRun, station.shown.end());
    EXPECT_TRUE(station.shown.front()[0].bridgeGone);
    EXPECT_NE(station.shown.front()[0].goneWhy.find("cannot start"), std::string::npos);
    EXPECT_FALSE((*firstRun)[0].bridgeGone);
    ASSERT_EQ(station.ended.size(), 1u);
    EXPECT_EQ(station.ended[0].board.outcome, BoardOutcome::kPassed);
}

TEST(StationEngine, StartsNoBoardWhileItsLogOrRecordCannotBeWritten) {
    struct Case {
        const char* name;
        std::function<void(Station&, bool blocked)> block;  // sets the fault, or takes it away
        std::string problem;                                // on the row while it lasts
    };
    const Case cases[] = {
        {"a full log disk", [](Station& s, bool blocked) { s.files.SetFull(blocked); },
         "cannot write logs: No space left on device"},
        {"a record that cannot be written",
         [](Station& s, bool blocked) { s.recordProblem = blocked ? "cannot write the JSON file: Read-only file system" : ""; },
         "cannot write the JSON file: Read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station station;
        std::ofstream(station.dir.File("a-4.log")) << "an earlier run's\n";
        station.Add("a", {Passing()}, {{0, kIn}});
        station.atEachLook = [&](std::int64_t ms) { c.block(station, ms >= 200 && ms < 3000); };
        station.Run(1);

        ASSERT_EQ(station.ended.size(), 1u);
        EXPECT_EQ(station.ended[0].board.outcome, BoardOutcome::kPassed);
        EXPECT_EQ(station.ended[0].seq, 5);  // after the one the folder held
        EXPECT_EQ(std::filesystem::path(station.ended[0].board.logPath).filename(), "a-5.log");
        EXPECT_EQ(station.Updates(), (std::map<std::string, int>{{"sim:a", 1}}));
        bool saidWhy = false;
        for (const auto& now : station.shown) {
            saidWhy = saidWhy || now[0].problem == c.problem;
            if (now[0].phase == SlotPhase::kUpdating) {
                EXPECT_EQ(now[0].problem, "");
            }
        }
        EXPECT_TRUE(saidWhy);
        // Started once the fault had gone, not before.
        EXPECT_GE(station.ended[0].board.started, "2026-12-17T21:03:07.512Z");
    }
}

TEST(StationEngine, MakesAVanishedLogFolderAgain) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows removes no folder while a file in it is open, as the slot's presence file is";
#endif
    Station station;
    station.Add("a", {Passing()}, {{0, kOut}, {1500, kIn}});
    station.atEachLook = [&](std::int64_t ms) {
        if (ms >= 1000 && ms < 1100) std::filesystem::remove_all(station.dir.Path());
    };
    station.Run(1);
    ASSERT_EQ(station.ended.size(), 1u);
    EXPECT_EQ(station.ended[0].board.outcome, BoardOutcome::kPassed);
    EXPECT_TRUE(std::filesystem::is_regular_file(station.ended[0].board.logPath));
}

}  // namespace
}  // namespace tervane::gang
