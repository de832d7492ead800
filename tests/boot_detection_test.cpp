// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/boot_detection.h"
#include "support/recording_console.h"
#include "support/scripted_dsp.h"
#include "support/virtual_clock.h"

namespace tervane {
namespace {

using testing::DspStep;
using testing::FailRead;
using testing::FailWrite;
using testing::Poll;
using testing::Write;

using Version = std::array<std::int32_t, 4>;

// The tests return this word from address 4. A neighbouring value such as kSignal - 1 counts as a
// miss, so the whole word has to match.
constexpr std::uint32_t kSignal = 0x8BADD00D;
// Bit 31 is set and the low 16 bits hold 4, which together make the reply count as ready.
// 0x00000004 and 0x80000005 each miss one half of that.
constexpr std::uint32_t kReady = 0x80000004;
// Stands for an image that carries no version. The row FirstImageWordDecides shows that -1 in the
// first word is enough, whatever the other three hold.
constexpr Version kNone = {-1, -1, -1, -1};

// The word for address 4 goes out before the one for address 0, so a failure on the first write
// leaves the second unsent.
std::vector<DspStep> Query() { return {Write(4, {0xB32D2300}), Write(0, {0x0103000D})}; }

// Values that decide are read twice: the boot signal, the ready word and each version word.
DspStep Confirmed(std::uint32_t address, std::uint32_t word) { return Poll(address, word, 2); }

// The words sit four bytes apart from address 8 and are scripted in ascending order. The cast
// keeps the bit pattern, so a version word of -8 travels as 0xFFFFFFF8.
std::vector<DspStep> VersionWords(const Version& v) {
    return {Confirmed(8, static_cast<std::uint32_t>(v[0])), Confirmed(12, static_cast<std::uint32_t>(v[1])),
            Confirmed(16, static_cast<std::uint32_t>(v[2])), Confirmed(20, static_cast<std::uint32_t>(v[3]))};
}

// Flattens the parts in the order given, so single steps in braces can be mixed with the lists
// that Query and VersionWords return.
std::vector<DspStep> Join(std::vector<std::vector<DspStep>> parts) {
    std::vector<DspStep> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The bridge holds on to dsp, so it is declared after it and destroyed before it. Each test gets a
// new clock, script, status and image.
class BootDetection : public ::testing::Test {
protected:
    // Copies the image's version into info first, because the comparison after the boot signal
    // depends on it. The results are left in status for the test to inspect.
    ResultCode Wait(const Version& imageVersion, bool manualReset = false) {
        for (int i = 0; i < 4; ++i) info.firmwareVersion[i] = imageVersion[i];
        return WaitFirmwareBoot(status, info, manualReset);
    }

    Version VersionRead() const {
        return {status.firmwareVersionRead[0], status.firmwareVersionRead[1], status.firmwareVersionRead[2],
                status.firmwareVersionRead[3]};
    }

    // Virtual time in milliseconds, so waits of seconds or minutes cost the test nothing.
    double ElapsedMs() const { return static_cast<double>(clock.NowNs()) / 1e6; }

    testing::VirtualClock clock;
    testing::RecordingConsole console;
    testing::ScriptedDsp dsp;
    testing::ScopedBridge bridge{dsp};
    UpdateStatus status;
    ImageInfo info;
};

// The reboot time runs from the call to the read that saw the signal: one
// 10 ms pause and a read that takes 2 ms on the wire.
TEST_F(BootDetection, SignalOnTheFirstPoll) {
    dsp.SetWireTimeNs(2'000'000);
    dsp.Expect(Join({{Confirmed(4, kSignal)}, Query(), {Confirmed(0, kReady)}, VersionWords({1, 2, 3, 4})}));
    EXPECT_EQ(Wait({1, 2, 3, 4}), ZR_OK);
    // The signal is read twice, but the second, confirming read adds nothing: 10 ms of pause plus
    // 2 ms for the first read gives 12, not 14.
    EXPECT_EQ(status.rebootTimeMs, 12);
    EXPECT_EQ(VersionRead(), (Version{1, 2, 3, 4}));
}

TEST_F(BootDetection, SignalOnTheLastPoll) {
    // 120 zeros, one failed read, 78 near misses and the signal make 200 polls. At 10 ms each that
    // is the 2000 ms expected below, and a failed read uses up a poll like any other miss.
    dsp.Expect(Join({{Poll(4, 0, 120), FailRead(4), Poll(4, kSignal - 1, 78), Confirmed(4, kSignal)}, Query(),
                     {Confirmed(0, kReady)}, VersionWords({1, 2, 3, 4})}));
    EXPECT_EQ(Wait({1, 2, 3, 4}), ZR_OK);
    EXPECT_EQ(status.rebootTimeMs, 2000);
}

TEST_F(BootDetection, NoSignalGivesUpWithoutWritingAnything) {
    // A value that no outcome here produces, so the -1 below must have been stored by the call
    // itself.
    status.rebootTimeMs = 77;
    // 120 + 1 + 79 = 200 misses exhaust the poll limit. No query follows in the script, since the
    // version is asked for only after a signal.
    dsp.Expect({Poll(4, 0, 120), FailRead(4), Poll(4, kSignal - 1, 79)});
    EXPECT_EQ(Wait({1, 2, 3, 4}), ZRERR_FW_CANNOT_BOOT);
    EXPECT_EQ(status.rebootTimeMs, -1);
    EXPECT_GE(ElapsedMs(), 2000.0);
}

// A read damaged into the signal is read again, and counts as a miss when
// the reads after it agree on something else.
TEST_F(BootDetection, DamagedSignalIsNoBoot) {
    // The first poll shows the signal, two zeros then agree and turn it into a miss, and 199 more
    // misses follow. 1 + 199 = 200, so the confirming reads do not use up polls.
    dsp.Expect({Poll(4, kSignal), Poll(4, 0, 2), Poll(4, 0, 199)});
    EXPECT_EQ(Wait({1, 2, 3, 4}), ZRERR_FW_CANNOT_BOOT);
    EXPECT_EQ(status.rebootTimeMs, -1);
}

TEST_F(BootDetection, ManualResetWaitsPastThePollLimit) {
    clock.SetReadStepNs(100'000);  // coarse pauses: only the number of polls matters here
    // 500 misses are well past the 200 polls that end a wait without manual reset.
    dsp.Expect(Join({{Poll(4, 0, 500), Confirmed(4, kSignal)}, Query(), {Confirmed(0, kReady)}, VersionWords({1, 2, 3, 4})}));
    EXPECT_EQ(Wait({1, 2, 3, 4}, true), ZR_OK);
}

// Half an hour and more would overflow a reboot time converted in 32 bits.
TEST_F(BootDetection, LongManualResetStillGivesTheRebootTime) {
    // The ull suffix makes the product 64-bit; 2.4e12 does not fit in a 32-bit int.
    dsp.SetWireTimeNs(40ull * 60 * 1'000'000'000);
    dsp.Expect(Join({{Confirmed(4, kSignal)}, Query(), {Confirmed(0, kReady)}, VersionWords({1, 2, 3, 4})}));
    EXPECT_EQ(Wait({1, 2, 3, 4}, true), ZR_OK);
    // 40 minutes are 2,400,000 ms, plus the 10 ms pause. The confirming read and the version query
    // take 40 minutes per transfer too, yet are left out.
    EXPECT_EQ(status.rebootTimeMs, 40 * 60 * 1000 + 10);
}

// After the signal: the version query, and the image's version against it.
struct VersionCase {
    std::string name;
    Version image;
    // Starts with the version query; the test itself scripts the two reads of the signal ahead of
    // it.
    std::vector<DspStep> afterSignal;
    ResultCode result;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class BootVersion : public BootDetection, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(BootVersion, ComparesWithTheImage) {
    const VersionCase& c = GetParam();
    dsp.Expect({Confirmed(4, kSignal)});
    dsp.Expect(c.afterSignal);
    EXPECT_EQ(Wait(c.image), c.result);
    // One pause and no wire time. This holds for the failing rows too, so the reboot time is kept
    // even when the version check ends in an error.
    EXPECT_EQ(status.rebootTimeMs, 10);
}

// Two limits show in the rows. A reply that is not ready is polled 50 times before
// ZRERR_FW_NO_RESPONSE, and a word read as 1, 9, 1, 9 never gives two equal reads in a row, so the
// fourth read ends in ZRERR_INVALID_DATA. A failed read of word 16 stops the sequence before word
// 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, BootVersion,
    ::testing::Values(
        VersionCase{"Same", {1, 2, 3, 4}, Join({Query(), {Confirmed(0, kReady)}, VersionWords({1, 2, 3, 4})}), ZR_OK},
        VersionCase{"FourthWordDiffers", {1, 2, 3, 4},
                    Join({Query(), {Confirmed(0, kReady)}, VersionWords({1, 2, 3, 5}), Query(),
                          {Confirmed(0, kReady)}, VersionWords({1, 2, 3, 5})}),
                    ZRERR_FW_VERSION_MISMATCH},
        VersionCase{"ImageWithoutVersion", kNone, Join({Query(), {Confirmed(0, kReady)}, VersionWords({7, 8, 9, 10})}),
                    ZR_OK},
        VersionCase{"FirstImageWordDecides", {-1, 2, 3, 4},
                    Join({Query(), {Confirmed(0, kReady)}, VersionWords({7, 8, 9, 10})}), ZR_OK},
        VersionCase{"VersionWordReadFails", {1, 2, 3, 4},
                    Join({Query(), {Confirmed(0, kReady), Confirmed(8, 1), Confirmed(12, 2), FailRead(16)}}), ZRERR_I2C_ERROR},
        VersionCase{"NoReplyWithoutVersion", kNone, Join({Query(), {Poll(0, 4, 50)}}), ZRERR_FW_NO_RESPONSE},
        // One damaged read decides nothing: it is read again until two reads agree.
        VersionCase{"ReadyWordDamagedOnce", {1, 2, 3, 4},
                    Join({Query(), {Poll(0, kReady), Poll(0, 4, 2), Confirmed(0, kReady)}, VersionWords({1, 2, 3, 4})}),
                    ZR_OK},
        VersionCase{"VersionWordDamagedOnce", {1, 2, 3, 4},
                    Join({Query(),
                          {Confirmed(0, kReady), Poll(8, 9), Poll(8, 1, 2), Confirmed(12, 2), Confirmed(16, 3),
                           Confirmed(20, 4)}}),
                    ZR_OK},
        VersionCase{"VersionWordNeverAgrees", {1, 2, 3, 4},
                    Join({Query(), {Confirmed(0, kReady), Poll(8, 1), Poll(8, 9), Poll(8, 1), Poll(8, 9)}}),
                    ZRERR_INVALID_DATA},
        // A mismatch stands only when the firmware, asked again, gives it again.
        VersionCase{"MismatchNotGivenAgain", {1, 2, 3, 4},
                    Join({Query(), {Confirmed(0, kReady)}, VersionWords({1, 2, 3, 5}), Query(),
                          {Confirmed(0, kReady)}, VersionWords({1, 2, 3, 4})}),
                    ZR_OK},
        VersionCase{"SecondQueryUnanswered", {1, 2, 3, 4},
                    Join({Query(), {Confirmed(0, kReady)}, VersionWords({1, 2, 3, 5}), Query(), {Poll(0, 4, 50)}}),
                    ZRERR_FW_NO_RESPONSE}),
    [](const auto& row) { return row.param.name; });

// ReadFirmwareVersion on its own: when the reply counts as ready, and its failures.
struct ReadCase {
    std::string name;
    std::vector<DspStep> script;
    ResultCode result;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class FirmwareVersionRead : public BootDetection, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(FirmwareVersionRead, Query) {
    const ReadCase& c = GetParam();
    dsp.Expect(c.script);
    std::int32_t version[4] = {};
    EXPECT_EQ(ReadFirmwareVersion(version), c.result);
    // The destination is checked on success only. The last word, -8, shows that the sign survives
    // the trip through unsigned words.
    if (c.result == ZR_OK) {
        EXPECT_EQ((Version{version[0], version[1], version[2], version[3]}), (Version{5, 6, 7, -8}));
    }
}

// Reads are compared on bit 31 and the low 16 bits. In OtherBitsChangeWhileWaiting, 0x80AB0004
// looks ready, but 0x80CD0005 and 0x80EF0005 agree on length 5, so waiting goes on until
// 0x80550004 and 0xAAAA0004 agree on ready. ReadyAfterWaiting succeeds on the 50th and last poll.
// A failed query write gives -1, while a failed read gives ZRERR_I2C_ERROR.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareVersionRead,
    ::testing::Values(
        ReadCase{"Ready", Join({Query(), {Confirmed(0, 0x80000004)}, VersionWords({5, 6, 7, -8})}), ZR_OK},
        ReadCase{"ReadyWithOtherBits", Join({Query(), {Confirmed(0, 0x80010004)}, VersionWords({5, 6, 7, -8})}), ZR_OK},
        // Bits 16 to 30 are not examined: they may change at every read.
        ReadCase{"OtherBitsChangeAtEveryRead",
                 Join({Query(), {Poll(0, 0x80010004), Poll(0, 0xFFFE0004)}, VersionWords({5, 6, 7, -8})}), ZR_OK},
        ReadCase{"OtherBitsChangeWhileWaiting",
                 Join({Query(), {Poll(0, 0x12340005), Poll(0, 0x80AB0004), Poll(0, 0x80CD0005), Poll(0, 0x80EF0005),
                                 Poll(0, 0x80550004), Poll(0, 0xAAAA0004)},
                       VersionWords({5, 6, 7, -8})}),
                 ZR_OK},
        ReadCase{"ReadyAfterWaiting", Join({Query(), {Poll(0, 0x80000005, 49), Confirmed(0, 0x80000004)},
                                            VersionWords({5, 6, 7, -8})}),
                 ZR_OK},
        ReadCase{"NoReadyBit", Join({Query(), {Poll(0, 0x00000004, 50)}}), ZRERR_FW_NO_RESPONSE},
        ReadCase{"OtherLength", Join({Query(), {Poll(0, 0x80000005, 50)}}), ZRERR_FW_NO_RESPONSE},
        ReadCase{"LengthUsesSixteenBits", Join({Query(), {Poll(0, 0x80000104, 50)}}), ZRERR_FW_NO_RESPONSE},
        ReadCase{"ReplyReadFails", Join({Query(), {Poll(0, 0, 3), FailRead(0)}}), ZRERR_I2C_ERROR},
        ReadCase{"FirstQueryWordFails", {FailWrite(4)}, -1},
        ReadCase{"SecondQueryWordFails", {Write(4, {0xB32D2300}), FailWrite(0)}, -1}),
    [](const auto& row) { return row.param.name; });

// Nothing is scripted, as the null destination is refused before the query is sent.
TEST_F(BootDetection, NoDestinationWritesNothing) { EXPECT_EQ(ReadFirmwareVersion(nullptr), ZRERR_INVALID_PARAMETER); }

}  // namespace
}  // namespace tervane
