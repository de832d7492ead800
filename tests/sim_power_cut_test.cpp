// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "bootloader_file.h"
#include "protocol/dsp_registers.h"
#include "support/sim_host.h"
#include "support/virtual_clock.h"

namespace tervane::testing {
namespace {

constexpr std::uint32_t kPartitionBytes = 64 * 1024;
const sim::FirmwareVersion kOld = {1, 0, 0, 0};
const sim::FirmwareVersion kNew = {2, 0, 0, 0};

// Transfer counts at the steps of an update that nothing interrupts.
struct Marks {
    std::uint64_t pagesStart = 0;
    std::uint64_t commitStart = 0;
    std::uint64_t commitDone = 0;
};

class SimPowerCut : public ::testing::Test {
protected:
    void SetUp() override {
        old = SmallImage(3000, 1, &oldLayout);
        image = SmallImage(10000, 2, &layout);
    }

    sim::BoardOptions Options(std::uint64_t cutAt) const {
        sim::BoardOptions options;
        options.partitionBytes = kPartitionBytes;
        options.faults.cutAtTransfer = cutAt;
        return options;
    }

    // Runs an update from a flash holding the old image in partition 0, the
    // power cut at transfer cutAt (0: none), then boots a fresh board on the
    // same flash file and returns the version it runs.
    std::optional<sim::FirmwareVersion> UpdateThenBoot(std::uint64_t cutAt, Marks* marks = nullptr) {
        MakeFlashFile(path, kPartitionBytes, old, {});
        {
            auto board = OpenBoard(path, Options(cutAt));
            SimHost host(*board);
            host.Download(sim::MakeBootloaderFile(sim::kDefaultBootloaderBodyBytes));
            const MailboxReply begin = host.BeginUpdate(image, layout);
            if (marks) marks->pagesStart = board->Counters().transfers;
            for (std::uint32_t page = layout.sfsmPage; page <= layout.sfskPage; ++page) host.WritePage(image, page);
            if (marks) marks->commitStart = board->Counters().transfers;
            const MailboxReply commit = host.Commit(begin.Word(kReplyWord), layout);
            if (marks) {
                marks->commitDone = board->Counters().transfers;
                EXPECT_TRUE(commit.Committed());
            }
            EXPECT_EQ(board->PoweredOff(), cutAt != 0);
            if (cutAt != 0) {
                EXPECT_FALSE(host.Read(kRegMailbox)) << "every transfer after the cut fails";
            }
        }
        auto fresh = OpenBoard(path, Options(0));
        return fresh->BootAndReadVersion();
    }

    VirtualClock clock;
    TempDir dir;
    std::string path = dir.File("flash.bin");
    sim::ImageLayout layout, oldLayout;
    std::vector<std::uint8_t> image, old;
};

TEST_F(SimPowerCut, DuringThePageWritesTheOldFirmwareStillBoots) {
    Marks marks;
    ASSERT_EQ(UpdateThenBoot(0, &marks), kNew);
    ASSERT_GT(marks.commitStart, marks.pagesStart + 100);
    // Cuts land in command writes, in polls while a page is erased and while it is programmed.
    const std::uint64_t step = (marks.commitStart - marks.pagesStart) / 23;
    for (std::uint64_t cut = marks.pagesStart + 1; cut <= marks.commitStart; cut += step)
        EXPECT_EQ(UpdateThenBoot(cut), kOld) << "cut at transfer " << cut;
}

TEST_F(SimPowerCut, DuringTheCommitOnePartitionAlwaysBoots) {
    Marks marks;
    ASSERT_EQ(UpdateThenBoot(0, &marks), kNew);
    bool sawOld = false, sawNew = false;
    for (std::uint64_t cut = marks.commitStart + 1; cut <= marks.commitDone; ++cut) {
        const std::optional<sim::FirmwareVersion> booted = UpdateThenBoot(cut);
        ASSERT_TRUE(booted == kOld || booted == kNew) << "nothing boots after a cut at transfer " << cut;
        sawOld |= booted == kOld;
        sawNew |= booted == kNew;
    }
    EXPECT_TRUE(sawOld && sawNew) << "the cuts span the whole commit";
}

}  // namespace
}  // namespace tervane::testing
