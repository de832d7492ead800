// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "bootloader_file.h"
#include "bridge/register_bus.h"
#include "protocol/dsp_registers.h"
#include "support/sim_host.h"
#include "support/virtual_clock.h"

namespace tervane::testing {
namespace {

// Drives the simulated board's boot code from the host side, first by sending bootloader files
// through it and then by booting firmware from a flash file. SimHost plays the host against a
// board opened on the fixture's path. A download done by hand runs in a fixed order: reset,
// StartDownload, the blocks from index 0, then kStatusDone in the mailbox; Download is used where
// the single steps do not matter. The mailbox value tells each test how far the boot code has
// come.
std::vector<std::uint8_t> Bootloader() { return sim::MakeBootloaderFile(sim::kDefaultBootloaderBodyBytes); }

class SimBootCode : public ::testing::Test {
protected:
    VirtualClock clock;
    TempDir dir;
    // Initialized from dir, so it must stay declared after it.
    std::string path = dir.File("flash.bin");
};

TEST_F(SimBootCode, TakesBlocksWithTheirChecks) {
    auto board = OpenBoard(path);
    SimHost host(*board);
    host.Reset();
    EXPECT_EQ(host.Read(kRegMailbox), kStatusReady);
    EXPECT_EQ(host.StartDownload(), kStatusSent) << "answered before the host reads again";

    const std::vector<std::uint8_t> file = Bootloader();
    const std::span<const std::uint8_t> block0(file.data(), kBootloaderBlockBytes);
    // A bad checksum leaves the expected index at 0, so the next block 0 is taken. That moves the
    // index to 1, which makes a further block 0 fatal.
    EXPECT_EQ(host.SendBlock(0, block0, true), kStatusResend) << "bad checksum";
    EXPECT_EQ(host.SendBlock(0, block0), kStatusSent) << "the resend is taken";
    EXPECT_EQ(host.SendBlock(0, block0), kStatusFatal) << "block 0 again is not the index expected";
    EXPECT_EQ(host.WaitWhile(kRegMailbox, {kStatusFatal}, 1000), kStatusFatal) << "'F' stays";
}

TEST_F(SimBootCode, CorruptsTheNamedBlockOnceAndTakesItsResend) {
    sim::BoardOptions options;
    options.faults.corruptBlocks = {1};
    auto board = OpenBoard(path, options);
    SimHost host(*board);
    host.Reset();
    host.StartDownload();
    const std::vector<std::uint8_t> file = Bootloader();
    // The whole rest of the file goes as one block, which works only while the default file is at
    // most two blocks long.
    const auto block1 = std::span(file).subspan(kBootloaderBlockBytes, file.size() - kBootloaderBlockBytes);
    EXPECT_EQ(host.SendBlock(0, std::span(file).first(kBootloaderBlockBytes)), kStatusSent);
    EXPECT_EQ(host.SendBlock(1, block1), kStatusResend);
    EXPECT_EQ(host.SendBlock(1, block1), kStatusSent);
    // The host itself ends the download; the mailbox then leaves kStatusDone for idle once the
    // bootloader runs.
    host.WriteWord(kRegMailbox, kStatusDone);
    EXPECT_EQ(host.WaitWhile(kRegMailbox, {kStatusDone}), kMailboxIdle) << "the bootloader runs";
}

TEST_F(SimBootCode, RunsOnlyAFileThatSfsimageMade) {
    auto board = OpenBoard(path);
    SimHost host(*board);
    ASSERT_EQ(host.Download(Bootloader()), kMailboxIdle);

    std::vector<std::uint8_t> badCrc = Bootloader();
    // A single flipped bit, with the length and the first bytes of the file unchanged.
    badCrc[100] ^= 0x01;
    std::vector<std::uint8_t> badSignature = Bootloader();
    badSignature[0] = 'X';
    std::vector<std::uint8_t> truncated = Bootloader();
    truncated.resize(truncated.size() - 4);
    std::vector<std::uint8_t> garbage(4096, 0x5A);
    for (const auto* file : {&badCrc, &badSignature, &truncated, &garbage}) {
        EXPECT_EQ(host.Download(*file), kStatusFatal);
        EXPECT_EQ(host.WaitWhile(kRegMailbox, {kStatusFatal}, 2000), kStatusFatal) << "the mailbox never idles";
    }
}

TEST_F(SimBootCode, RefusesTransfersWhileInResetAndToOtherSlaves) {
    auto board = OpenBoard(path);
    SimHost host(*board);
    SetDspReset(0);
    EXPECT_FALSE(host.Read(kRegMailbox));
    EXPECT_FALSE(host.WriteWord(kRegMailbox, 0));
    SetDspReset(1);
    EXPECT_EQ(host.Read(kRegMailbox), kStatusReady);

    // The first two requests differ in the slave address alone, so the refusal of the first must
    // come from it.
    std::uint8_t read[platform::kI2cReadBufferSize] = {0x42, 2, 0, 0};
    read[platform::kI2cReadCountOffset] = 4;
    EXPECT_FALSE(board->Control(platform::kIoctlI2cRead, read, sizeof read, read, sizeof read, nullptr));
    read[0] = kDspSlaveAddress;
    EXPECT_TRUE(board->Control(platform::kIoctlI2cRead, read, sizeof read, read, sizeof read, nullptr));
    // High byte of the register address; with the low byte still 0 this is the first address past
    // the RAM.
    read[2] = sim::kRamBytes >> 8;
    EXPECT_FALSE(board->Control(platform::kIoctlI2cRead, read, sizeof read, read, sizeof read, nullptr))
        << "beyond the host's window into the DSP";
}

TEST_F(SimBootCode, BootsTheActivePartitionWhenTheBootWindowPasses) {
    sim::ImageLayout layout;
    const std::vector<std::uint8_t> v1 = SmallImage(5000, 1, &layout);
    const std::vector<std::uint8_t> v2 = SmallImage(9000, 2, &layout);
    const sim::FirmwareVersion version2 = {2, 0, 0, 0};
    MakeFlashFile(path, sim::kDefaultPartitionBytes, v1, v2);
    {
        // The inner scope closes this board before the flash file is rewritten below.
        auto board = OpenBoard(path);
        EXPECT_EQ(board->ActivePartition(), 1);
        EXPECT_EQ(board->BootAndReadVersion(), version2);
        SimHost host(*board);
        // The firmware has just been booted, so a reset is needed to return to the boot window.
        host.Reset();
        platform::PassTime(100000000);
        EXPECT_EQ(host.Read(kRegBootSignal), 0u) << "no signal inside the boot window";
        EXPECT_EQ(host.Read(kRegMailbox), kStatusReady);
    }

    // The boot code runs the active partition only: a broken body there is not
    // made up for by the other partition.
    std::vector<std::uint8_t> broken = v2;
    // The 9000-byte payload reaches from page 2 into page 4, so this byte of page 3 damages the
    // body and leaves the header as it was.
    broken[3 * 4096 + 20] ^= 0x80;
    MakeFlashFile(path, sim::kDefaultPartitionBytes, v1, broken);
    auto board = OpenBoard(path);
    // Version 1 is intact in the other partition, yet no version is reported.
    EXPECT_EQ(board->BootAndReadVersion(), std::nullopt);
    SimHost host(*board);
    EXPECT_EQ(host.Read(kRegMailbox), kStatusReady) << "stays at 'C'";
    EXPECT_EQ(host.Download(Bootloader()), kMailboxIdle) << "and still takes a download";
}

}  // namespace
}  // namespace tervane::testing
