// SPDX-License-Identifier: Apache-2.0
// Telling whether a board is in its slot: the looks' debounce in and out, a
// bridge that goes and comes back, one held by another run; and one look at
// a simulated board in and out of its slot.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "info/presence.h"
#include "info/presence_watch.h"
#include "platform/single_bridge_interfaces.h"
#include "sim_board.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"

namespace tervane {
namespace {

using Change = PresenceChange;

// One step of a timeline: what a probe found at a given time, and the change that very look must
// return. kNone is checked like any other value, so a change told too early, too late or twice
// fails the replay.
struct Look {
    std::int64_t ms;
    Probe probe;
    Change expected;
};

// Looks every 200 ms along a timeline, each with the change it must bring.
void Replay(const char* name, const std::vector<Look>& looks) {
    // Each replay starts from a fresh Presence, which carries the settling from one look to the
    // next.
    Presence presence;
    for (const Look& look : looks) {
        // Time comes from the table, not from a clock. Two looks 600 ms apart can settle a state
        // as well as four looks 200 ms apart, so elapsed time counts, not the number of looks.
        EXPECT_EQ(TakeProbe(&presence, look.probe, look.ms), look.expected) << name << " at " << look.ms << " ms";
    }
}

constexpr Probe kAnswered = Probe::kAnswered;
constexpr Probe kSilent = Probe::kSilent;
constexpr Probe kMissing = Probe::kBridgeMissing;
constexpr Probe kBusy = Probe::kBridgeBusy;

TEST(Presence, CallsABoardInOrOutOnlyOnceItsLooksHaveSettled) {
    // Silence from 0 is still unsettled at 400 and told at 600; the answers from 1000 are told at
    // 1600. Looks that go on finding the told state bring nothing more.
    Replay("in, then out",
           {{0, kSilent, Change::kNone}, {200, kSilent, Change::kNone}, {400, kSilent, Change::kNone},
            {600, kSilent, Change::kBoardOut}, {800, kSilent, Change::kNone},
            {1000, kAnswered, Change::kNone}, {1200, kAnswered, Change::kNone}, {1400, kAnswered, Change::kNone},
            {1600, kAnswered, Change::kBoardIn}, {1800, kAnswered, Change::kNone},
            {2000, kSilent, Change::kNone}, {2400, kSilent, Change::kNone}, {2600, kSilent, Change::kBoardOut}});
    // The silence at 1000 cancels the answer at 800, so settling starts again at 1200: 1600 is
    // only 400 ms in, and 1800 completes the 600.
    Replay("a board that bounces while it is pushed home",
           {{0, kSilent, Change::kNone}, {600, kSilent, Change::kBoardOut}, {800, kAnswered, Change::kNone},
            {1000, kSilent, Change::kNone}, {1200, kAnswered, Change::kNone}, {1600, kAnswered, Change::kNone},
            {1800, kAnswered, Change::kBoardIn}});
    Replay("a board already in when the watch starts",
           {{0, kAnswered, Change::kNone}, {400, kAnswered, Change::kNone}, {600, kAnswered, Change::kBoardIn}});
    // A busy look says nothing about the board, so the answers at 0 and 600 still make one
    // unbroken span. Even a long busy stretch, 800 to 5000, leaves the told state as it was.
    Replay("another run holding the bridge changes nothing, and breaks no settling",
           {{0, kAnswered, Change::kNone}, {200, kBusy, Change::kNone}, {400, kBusy, Change::kNone},
            {600, kAnswered, Change::kBoardIn}, {800, kBusy, Change::kNone}, {5000, kBusy, Change::kNone},
            {5200, kAnswered, Change::kNone}});
}

TEST(Presence, SaysABridgeGoneAndBackAndTellsTheBoardAfreshOnceItIsBack) {
    // The loss has to settle, from 800 to 1400, but the return is told on the first look that
    // finds the bridge. That look also starts the board's settling: 3200 plus 600 gives 3800, and
    // the board is told again although it was in before.
    Replay("unplugged with a board in, plugged in again",
           {{0, kAnswered, Change::kNone}, {600, kAnswered, Change::kBoardIn}, {800, kMissing, Change::kNone},
            {1000, kMissing, Change::kNone}, {1200, kMissing, Change::kNone}, {1400, kMissing, Change::kBridgeGone},
            {3000, kMissing, Change::kNone}, {3200, kAnswered, Change::kBridgeBack},
            {3400, kAnswered, Change::kNone}, {3800, kAnswered, Change::kBoardIn}});
    // The loss never settles, so the board told out at 600 stays told and the later silence isn't
    // reported again.
    Replay("a bridge missing for a moment is not gone",
           {{0, kSilent, Change::kNone}, {600, kSilent, Change::kBoardOut}, {800, kMissing, Change::kNone},
            {1000, kSilent, Change::kNone}, {1600, kSilent, Change::kNone}});
    Replay("back with no board in it",
           {{0, kMissing, Change::kNone}, {600, kMissing, Change::kBridgeGone}, {800, kSilent, Change::kBridgeBack},
            {1200, kSilent, Change::kNone}, {1400, kSilent, Change::kBoardOut}});
}

TEST(Presence, LinesSayEachChangeAndReadBack) {
    const struct {
        Change change;
        const char* why;
        const char* line;
    } cases[] = {
        {Change::kBoardIn, "", "board in"},
        {Change::kBoardOut, "", "board out"},
        {Change::kBridgeGone, "unix: cannot connect", "bridge gone: unix: cannot connect"},
        {Change::kBridgeGone, "", "bridge gone"},
        {Change::kBridgeBack, "", "bridge back"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PresenceLine(c.change, c.why), c.line);
        // Reading back drops the reason, even one with a colon of its own.
        EXPECT_EQ(ParsePresenceLine(c.line), c.change) << c.line;
    }
    // A known line followed by more letters must not match by its beginning.
    EXPECT_EQ(ParsePresenceLine("board inside"), Change::kNone);
    EXPECT_EQ(ParsePresenceLine(""), Change::kNone);
}

class ProbeOnSim : public ::testing::Test {
protected:
    Probe Look(const std::string& bridge, std::string* why) {
        platform::SingleBridgeInterfaces devices(bridge);
        platform::DeviceInterfaceBackend* previous = platform::InstallDeviceInterfaces(&devices);
        const Probe probe = ProbeBridge(why);
        // The backend is a local of this call, so the previous one goes back in before it is
        // destroyed.
        platform::InstallDeviceInterfaces(previous);
        return probe;
    }

    testing::VirtualClock clock;
    testing::TempDir dir;
    // Members are initialised in the order declared: dir has to precede the paths made from it,
    // and both paths have to precede slot.
    std::string flash = dir.File("flash.bin");
    std::string present = dir.File("slot.present");
    std::string slot = "sim:" + flash + ",size=16k,present=" + present;
};

TEST_F(ProbeOnSim, TellsABoardInFromOneOutAndABridgeHeldFromOneMissing) {
    std::string why;
    EXPECT_EQ(Look(slot, &why), Probe::kSilent);
    // The temporary stream closes at the end of the statement, so the file exists before the next
    // look.
    std::ofstream(present).put('\n');
    EXPECT_EQ(Look(slot, &why), Probe::kAnswered);
    {
        std::string error;
        sim::BoardOptions options;
        // Matches the size=16k in slot, as both open the same flash file.
        options.partitionBytes = 16 * 1024;
        auto holder = sim::SimBoard::Open(flash, options, &error, /*exclusive=*/true);
        ASSERT_TRUE(holder) << error;
        // The present file is still there and holder lives to the end of the block, so the
        // exclusive hold alone turns the answer into busy.
        EXPECT_EQ(Look(slot, &why), Probe::kBridgeBusy);
    }
    EXPECT_EQ(Look("unix:" + dir.File("no-server"), &why), Probe::kBridgeMissing);
    EXPECT_NE(why.find("no-server"), std::string::npos) << why;
}

}  // namespace
}  // namespace tervane
