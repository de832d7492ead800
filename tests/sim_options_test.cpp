// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "board_options.h"
#include "platform/bridge_connection.h"
#include "support/sim_host.h"

namespace tervane::sim {
namespace {

// Checks how the text after "sim:" becomes a flash path and board options, and how bad text is
// refused. A value is a path followed by key=value pairs; the parser fills the options and the
// fault plan from them, or returns false with a message naming the key or value at fault. The last
// test takes the same text through the bridge registry, where the flash file itself can also be
// refused.
TEST(BoardValue, ReadsEveryKey) {
    std::string path, error;
    BoardOptions options;
    ASSERT_TRUE(ParseBoardValue("flash.bin,size=4M,bus=1m,latency=0,window=50,stats=out.txt,fail=3,fail=7,"
                               "flip=5:12,flip=9,flipread=4:33,flipread=0x10,cut=40,error=8:-8,error=0x0c:-12,hang=13,corrupt=0,corrupt=2,"
                               "flipread2=6:7,flipread2=8,stuck=20:2:00,stuck=30:4:ff,stale=11,stale=12,present=slot1",
                               &path, &options, &error))
        << error;
    EXPECT_EQ(path, "flash.bin");
    // Size suffixes are powers of two, so 4M is 4 * 1048576 bytes, while the bus rate 1m is a
    // decimal 1000000 Hz.
    EXPECT_EQ(options.partitionBytes, 4u << 20);
    EXPECT_EQ(options.busHz, 1000000u);
    EXPECT_FALSE(options.deviceLatency);
    EXPECT_EQ(options.bootWindowMs, 50u);
    EXPECT_EQ(options.statsPath, "out.txt");
    EXPECT_EQ(options.presentPath, "slot1");
    // Repeated fault keys add up instead of replacing each other. Numbers may be hexadecimal, so
    // 0x10 is read 16, and a flip without a bit number gets bit 0.
    const FaultPlan& f = options.faults;
    EXPECT_EQ(f.failTransfers, (std::set<std::uint64_t>{3, 7}));
    EXPECT_EQ(f.flipWrites, (std::map<std::uint64_t, std::uint32_t>{{5, 12}, {9, 0}}));
    EXPECT_EQ(f.flipReads, (std::map<std::uint64_t, std::uint32_t>{{4, 33}, {16, 0}}));
    EXPECT_EQ(f.cutAtTransfer, 40u);
    EXPECT_EQ(f.commandErrors, (std::map<std::uint8_t, std::int32_t>{{8, -8}, {12, -12}}));
    EXPECT_EQ(f.hangCommands, (std::set<std::uint8_t>{13}));
    EXPECT_EQ(f.corruptBlocks, (std::set<std::uint32_t>{0, 2}));
    EXPECT_EQ(f.flipReadsTwice, (std::map<std::uint64_t, std::uint32_t>{{6, 7}, {8, 0}}));
    EXPECT_EQ(f.stuckReads, (std::map<std::uint64_t, StuckReads>{{20, {2, 0x00}}, {30, {4, 0xFF}}}));
    EXPECT_EQ(f.staleReads, (std::set<std::uint64_t>{11, 12}));

    // The options still hold the values of the first parse. The checks below pass because a parse
    // starts again from the defaults, so settings do not leak from one value into the next.
    ASSERT_TRUE(ParseBoardValue("plain.bin", &path, &options, &error));
    EXPECT_EQ(options.partitionBytes, kDefaultPartitionBytes);
    EXPECT_EQ(options.busHz, 400000u);
    EXPECT_TRUE(options.deviceLatency);
    ASSERT_TRUE(ParseBoardValue("f,size=16k,bus=0", &path, &options, &error)) << error;
    EXPECT_EQ(options.partitionBytes, 16384u);
    EXPECT_EQ(options.busHz, 0u);
}

TEST(BoardValue, RefusesBadKeysAndValuesWithTheReason) {
    // Several cases sit just outside a limit: stuck takes counts 2 and 4 but not 1 or 5, and size
    // takes 16k but not 8k. Transfers and reads count from 1, so 0 is refused for them, while
    // corrupt counts blocks from 0. An injected error must be below zero, which rules out -0 as
    // well as 3.
    const struct {
        const char* value;
        const char* message;
    } cases[] = {
        {"", "no flash file"},
        {",size=1M", "no flash file"},
        {"f,speed=1m", "unknown key 'speed'"},
        {"f,size", "'size' is not key=value"},
        {"f,", "'' is not key=value"},
        {"f,size=1000", "bad value '1000' for size"},
        {"f,size=8k", "bad value '8k' for size"},
        {"f,size=512M", "bad value '512M' for size"},
        {"f,size=1G", "bad value '1G' for size"},
        {"f,bus=200k", "bad value '200k' for bus"},
        {"f,latency=2", "bad value '2' for latency"},
        {"f,window=0", "bad value '0' for window"},
        {"f,stats=", "bad value '' for stats"},
        {"f,present=", "bad value '' for present"},
        {"f,fail=0", "bad value '0' for fail"},
        {"f,fail=-1", "bad value '-1' for fail"},
        {"f,cut=x", "bad value 'x' for cut"},
        {"f,flip=3:", "bad value '3:' for flip"},
        {"f,flip=99999999999999999999", "bad value '99999999999999999999' for flip"},
        {"f,flipread=0", "bad value '0' for flipread"},
        {"f,flipread=2:x", "bad value '2:x' for flipread (READ[:BIT]"},
        {"f,flipread2=0:3", "bad value '0:3' for flipread2 (READ[:BIT]"},
        {"f,stuck=5:1:ff", "bad value '5:1:ff' for stuck (READ:COUNT:00|ff"},
        {"f,stuck=5:5:00", "bad value '5:5:00' for stuck"},
        {"f,stuck=5:3:7f", "bad value '5:3:7f' for stuck"},
        {"f,stuck=5:3", "bad value '5:3' for stuck"},
        {"f,stuck=0:2:00", "bad value '0:2:00' for stuck"},
        {"f,stale=0", "bad value '0' for stale"},
        {"f,error=8", "bad value '8' for error"},
        {"f,error=8:3", "bad value '8:3' for error"},
        {"f,error=64:-1", "bad value '64:-1' for error"},
        {"f,error=8:-33", "bad value '8:-33' for error"},
        {"f,error=8:-0", "bad value '8:-0' for error"},
        {"f,hang=64", "bad value '64' for hang"},
        {"f,corrupt=", "bad value '' for corrupt"},
    };
    for (const auto& c : cases) {
        std::string path, error;
        BoardOptions options;
        EXPECT_FALSE(ParseBoardValue(c.value, &path, &options, &error)) << c.value;
        // Looks for the expected text anywhere in the message, so the wording around it can change
        // without breaking the case.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.value << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    }
}

TEST(SimBridge, OpensThroughTheBridgeRegistryOrSaysWhyNot) {
    testing::TempDir dir;
    std::string error;
    // Creates the file that the next line needs. The connection is a temporary and closes at the
    // end of this statement, so the second open is refused for its size and not because the file
    // is in use.
    EXPECT_TRUE(platform::OpenBridgeConnection("sim:" + dir.File("a.bin") + ",size=64k", &error)) << error;
    EXPECT_FALSE(platform::OpenBridgeConnection("sim:" + dir.File("a.bin") + ",size=1M", &error));
    // rfind with position 0 matches at the start of the string alone, so this checks that the
    // message begins with the bridge's name.
    EXPECT_EQ(error.rfind("sim: flash file", 0), 0u) << error;
    EXPECT_FALSE(platform::OpenBridgeConnection("sim:" + dir.File("a.bin") + ",bogus=1", &error));
    EXPECT_EQ(error.rfind("sim: unknown key 'bogus'", 0), 0u) << error;
    // The directory does not exist, so creating the flash file fails, and the reason must reach
    // the caller through the registry.
    EXPECT_FALSE(platform::OpenBridgeConnection("sim:" + dir.File("missing/a.bin"), &error));
    EXPECT_EQ(error.rfind("sim: cannot create flash file", 0), 0u) << error;
}

}  // namespace
}  // namespace tervane::sim
