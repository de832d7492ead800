// SPDX-License-Identifier: Apache-2.0
// Each station's newest state and when it was last heard from, on a clock the
// test moves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/line_state.h"

namespace tervane::record {
namespace {

// Drives LineState with a clock that stands still until a test changes Line::now. Post brings a
// station's slots and counts as hearing from it at the clock's time, while Heard brings only a
// time. Stations() returns a copy of what is known and works out silence against the clock at that
// moment, so moving the clock alone can change its answer.
constexpr std::int64_t kStart = 1797541384512;  // 2026-12-17T21:03:04.512Z

// The clock function holds this, so a copied or moved Line would go on reading the old object's
// now. Use it where it was made.
struct Line {
    std::int64_t now = kStart;
    LineState state{[this] { return now; }};
};

TEST(RecordLineState, NewestStateAndSilenceAfterThirtySeconds) {
    Line line;
    line.state.Post("st1", {{.board = "s1", .state = SlotStateKind::kUpdating, .step = "pages 48/97"}});
    line.now += 1000;
    line.state.Post("st1", {{.board = "s1", .bridge = "i2c:usb=1-2.1", .state = SlotStateKind::kPass, .boards = 1,
                             .passed = 1}});
    std::vector<StationState> stations = line.state.Stations();
    ASSERT_EQ(stations.size(), 1u);
    EXPECT_EQ(stations[0].lastSeenMs, kStart + 1000);
    ASSERT_EQ(stations[0].slots.size(), 1u);
    EXPECT_EQ(stations[0].slots[0].state, SlotStateKind::kPass);
    EXPECT_EQ(stations[0].slots[0].bridge, "i2c:usb=1-2.1");

    // The limit itself counts as silent: one millisecond short of kSilentAfterMs is not, the full
    // span is.
    line.now += LineState::kSilentAfterMs - 1;
    EXPECT_FALSE(line.state.Stations()[0].silent);
    line.now += 1;
    EXPECT_TRUE(line.state.Stations()[0].silent);
    // A record from it is news of it: no longer silent, its slots as they were.
    line.state.Heard("st1", line.now);
    stations = line.state.Stations();
    EXPECT_FALSE(stations[0].silent);
    EXPECT_EQ(stations[0].slots.size(), 1u);
}

TEST(RecordLineState, HeardOnlyMovesForward) {
    Line line;
    line.state.Heard("records only", kStart);
    line.state.Heard("records only", kStart - 5000);  // an old record sent late
    const std::vector<StationState> stations = line.state.Stations();
    ASSERT_EQ(stations.size(), 1u);
    EXPECT_EQ(stations[0].name, "records only");
    // The later time stays; taking kStart - 5000 would make the station look silent too early.
    EXPECT_EQ(stations[0].lastSeenMs, kStart);
    EXPECT_TRUE(stations[0].slots.empty());
}

TEST(RecordLineState, ForgetsTheLongestSilentWhenFull) {
    Line line;
    // Times one millisecond apart give a clear order, with station 0 the oldest until it is heard
    // again and station 1 takes its place.
    for (std::size_t i = 0; i < LineState::kMaxStations; ++i) {
        line.state.Heard("station " + std::to_string(i), kStart + static_cast<std::int64_t>(i));
    }
    line.state.Heard("station 0", kStart + 5000);  // heard again: now the newest
    // The clock still reads kStart, earlier than station 1's kStart + 1. Room must therefore be
    // made before the newcomer is added, or the newcomer would be the oldest and go itself.
    line.state.Post("newcomer", {});
    const std::vector<StationState> stations = line.state.Stations();
    ASSERT_EQ(stations.size(), LineState::kMaxStations);
    bool station0 = false;
    bool station1 = false;
    bool newcomer = false;
    for (const StationState& station : stations) {
        station0 = station0 || station.name == "station 0";
        station1 = station1 || station.name == "station 1";
        newcomer = newcomer || station.name == "newcomer";
    }
    EXPECT_TRUE(station0);
    EXPECT_FALSE(station1);
    EXPECT_TRUE(newcomer);
}

TEST(RecordLineState, StateNamesBothWays) {
    for (const SlotStateName& entry : kSlotStateNames) {
        SlotStateKind kind = SlotStateKind::kGone;
        ASSERT_TRUE(ParseSlotStateKind(entry.name, &kind)) << entry.name;
        EXPECT_EQ(kind, entry.kind);
        EXPECT_EQ(SlotStateKindName(kind), entry.name);
    }
    SlotStateKind kind;
    // Names match exactly, in case and in length: "PASS" and "pass " are both refused.
    for (const char* bad : {"", "PASS", "busy", "pass "}) EXPECT_FALSE(ParseSlotStateKind(bad, &kind)) << bad;
}

TEST(RecordLineState, IsoUtcText) {
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    // The last two values are one millisecond apart and cross into 29 February, which 2000 has
    // because it divides by 400.
    for (const Case& c : {Case{0, "1970-01-01T00:00:00.000Z"}, Case{1797541384512, "2026-12-17T21:03:04.512Z"},
                          Case{951782399999, "2000-02-28T23:59:59.999Z"}, Case{951782400000, "2000-02-29T00:00:00.000Z"}}) {
        EXPECT_EQ(IsoUtc(c.ms), c.text) << c.ms;
    }
}

}  // namespace
}  // namespace tervane::record
