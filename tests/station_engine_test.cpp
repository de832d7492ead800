// SPDX-License-Identifier: Apache-2.0
// The station's engine over scripted runs and watches on the virtual clock:
// boards put in, left in, pulled mid-update and put in afresh, and a bridge
// that goes and comes back while the other slots go on.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "gang/station_engine.h"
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
    testing::VirtualClock clock;
    testing::FakeProcesses processes;
    testing::TempDir dir;
    std::vector<SlotState> slots;
    std::vector<std::vector<SlotState>> shown;
    std::vector<SlotState> ended;  // each board's record, as it was reported

    void Add(const std::string& name, std::vector<ScriptedRun> runs, std::vector<SlotLook> world) {
        processes.ScriptInTurn("sim:" + name, std::move(runs));
        processes.SlotWorld("sim:" + name, std::move(world));
        slots.push_back({.name = name, .bridge = "sim:" + name});
    }
    void Run(std::int32_t count) {
        const StationPlan plan{{"/opt/tervane", {"-s", "fw.sfs"}}, "/opt/tervane-info", dir.Path(), 0, count};
        RunStation(
            plan, &slots, [this](std::span<const SlotState> now) { shown.emplace_back(now.begin(), now.end()); },
            [this](const SlotState& slot) { ended.push_back(slot); });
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
    station.processes.RequestStopAt(9000, platform::StopRequest::kFinish);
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
    for (const SlotState& slot : station.ended) EXPECT_FALSE(slot.started.empty() || slot.ended.empty());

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

}  // namespace
}  // namespace tervane::gang
