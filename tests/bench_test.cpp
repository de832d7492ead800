// SPDX-License-Identifier: Apache-2.0
// The benchmark's measuring parts: its clock, the bytes it counts as the
// floor, and its in-process update runs.

#include <gtest/gtest.h>

#include <fstream>

#include "bench_clock.h"
#include "bench_images.h"
#include "bootloader_file.h"
#include "bridge/register_bus.h"
#include "image/sfs_image.h"
#include "protocol/dsp_registers.h"
#include "support/temp_dir.h"
#include "update_run.h"

namespace tervane::bench {
namespace {

// Checks the benchmark's clock, its count of page bytes and whole update runs in this process. The
// clock tests read NowNs and PausedNs around DelayMicroseconds, which runs on the BenchClock alive
// at the time without being handed it. The update tests share a fixture that writes the input
// files anew for each test, and then judge what RunUpdate measured.
TEST(BenchClock, PauseEndsNoEarlierAndNoLaterThanItsPaceAllows) {
    for (const PausePace pace : {PausePace::kFine, PausePace::kCoarse}) {
        for (const std::uint32_t us : {1u, 1000u, 10000u, kResetPulseUs}) {
            BenchClock clock(pace);
            const std::uint64_t start = clock.NowNs();
            DelayMicroseconds(us);
            const std::uint64_t elapsed = clock.NowNs() - start;
            const std::uint64_t wanted = std::uint64_t{us} * 1000;
            // A fine pause may overrun by 1/256 of its length, a coarse one by its whole length:
            // for 1000 us that is 3906 ns or 1000000 ns.
            const std::uint64_t late = pace == PausePace::kFine ? wanted / 256 : wanted;
            EXPECT_GE(elapsed, wanted) << us;
            EXPECT_LE(elapsed, wanted + late + 1) << us;
            // Holds because the clock is new in each round, so this pause is its only one.
            EXPECT_EQ(clock.PausedNs(), elapsed) << us;
        }
    }
}

// PassTime moves the clock by nanoseconds that count as elapsed but not as paused.
TEST(BenchClock, WireTimeAndBridgeCallsAreNoPause) {
    BenchClock clock;
    DelayMicroseconds(10000);
    const std::uint64_t paused = clock.PausedNs();
    const std::uint64_t now = clock.NowNs();
    platform::PassTime(5000);
    EXPECT_EQ(clock.NowNs(), now + 5000);
    EXPECT_EQ(clock.PausedNs(), paused);

    // Reads right after a bridge call move time by the least step again,
    // not at the pace the pause before had reached.
    DelayMicroseconds(10000);
    clock.MarkBridgeCall();
    const std::int64_t first = platform::QueryPerformanceCounter();
    EXPECT_EQ(platform::QueryPerformanceCounter() - first, 1);
}

// Builds a page of 0xFF fill with the given words set, low byte first: {5, 2} puts 02 00 00 00 at
// bytes 20 to 23. An index must be below kPageBytes / 4.
std::vector<std::uint8_t> Page(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> words) {
    std::vector<std::uint8_t> page(kPageBytes, 0xFF);
    for (const auto& [index, value] : words)
        for (int b = 0; b < 4; ++b) page[4 * index + b] = static_cast<std::uint8_t>(value >> (8 * b));
    return page;
}

TEST(BenchImages, PageBytesSentLeaveOutTrailingFillOnly) {
    // The count runs to the end of the last word that is not fill: word 5 gives (5 + 1) * 4 = 24,
    // and word 1023 gives 4096 although fill lies before it. A page of fill alone and one that
    // starts with kTagSFSK are exceptions and count in full.
    const struct {
        const char* name;
        std::vector<std::uint8_t> page;
        std::uint32_t bytes;
    } cases[] = {
        {"no fill", Page({{1023, 0}}), 4096},
        {"only word 0", Page({{0, 1}}), 4},
        {"fill inside is kept", Page({{0, 1}, {5, 2}}), 24},
        {"fill only goes whole", Page({}), 4096},
        {"the SFSK page goes whole", Page({{0, kTagSFSK}}), 4096},
    };
    for (const auto& c : cases) EXPECT_EQ(PageBytesSent(c.page.data()), c.bytes) << c.name;
}

class BenchUpdateRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(WriteBenchImage(dir_.File("fw.sfs"), 16u << 10, false, &image_, &error)) << error;
        std::ofstream out(dir_.File("iflash.bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bootloader_.data()), static_cast<std::streamsize>(bootloader_.size()));
        // The flash file is only named here; SetUp does not create it.
        files_ = {image_.path, dir_.File("iflash.bin"), dir_.File("flash.bin")};
        // The board's partition size comes from the image, so the two agree.
        options_.partitionBytes = image_.partitionBytes;
        options_.deviceLatency = false;
    }

    testing::TempDir dir_;
    const std::vector<std::uint8_t> bootloader_ = sim::MakeBootloaderFile(sim::kDefaultBootloaderBodyBytes);
    BenchImage image_;
    UpdateFiles files_;
    sim::BoardOptions options_;
};

TEST_F(BenchUpdateRun, ModelledTimeIsWireTimeAndPausesAndTheFloorIsBelowTheData) {
    const UpdateMeasure measure = RunUpdate(files_, options_);
    ASSERT_EQ(measure.exitStatus, 0) << measure.output;
    EXPECT_GT(measure.bus.wireNs, 0u);
    // More than two reset pulses' worth of pause must be in the run, in nanoseconds.
    EXPECT_GT(measure.pausedNs, 2u * kResetPulseUs * 1000);
    // An exact sum: time the host spends computing must not leak into the modelled figure.
    EXPECT_EQ(measure.modelledNs, measure.bus.wireNs + measure.pausedNs);
    // The bus cannot have carried less than the payloads themselves: bootloader, begin-update data
    // and the page bytes without trailing fill.
    EXPECT_GE(measure.bus.dataBytes, bootloader_.size() + kBeginUpdatePayloadBytes + image_.pageBytesSent);
}

TEST_F(BenchUpdateRun, HostCpuRunsFollowTheRecordedBoard) {
    options_.busHz = 0;
    const UpdateMeasure measure = RunUpdate(files_, options_, true);
    EXPECT_EQ(measure.exitStatus, 0) << measure.output;
}

}  // namespace
}  // namespace tervane::bench
