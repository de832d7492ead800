// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "bootloader_file.h"
#include "bridge/register_bus.h"
#include "protocol/dsp_registers.h"
#include "protocol/mailbox.h"
#include "support/sim_host.h"
#include "support/virtual_clock.h"

namespace tervane::testing {
namespace {

// Checks the simulated bus beneath the bootloader: what a transfer costs in bits and time, how
// planned faults damage it, and what the host sees when it polls. Tests open a board with a bus
// rate and a fault plan, send transfers through a SimHost, and compare the values read, the
// counters and the virtual clock with figures worked out by hand. Fault plans name transfers by
// their count since the board opened, so adding or moving a read or write in a test shifts which
// one is hit.
class SimBus : public ::testing::Test {
protected:
    // Boards share one flash path and one stats path, so a test that opens several closes each
    // before the next by letting it go out of scope.
    std::unique_ptr<sim::SimBoard> Open(std::uint32_t busHz, sim::FaultPlan faults = {}) {
        sim::BoardOptions options;
        options.partitionBytes = 64 * 1024;
        options.busHz = busHz;
        options.faults = std::move(faults);
        options.statsPath = dir.File("stats.txt");
        return OpenBoard(path, options);
    }

    VirtualClock clock;
    TempDir dir;
    std::string path = dir.File("flash.bin");
};

TEST_F(SimBus, ChargesEachTransferItsWireTimeAndCountsItsKind) {
    // A one-word write: start, slave, two address bytes, four data bytes, stop,
    // each byte with its acknowledge bit: 2 + 9 * 7 = 65 bits, 32 of them data.
    // A poll of register 0: start, slave, address, repeated start, slave, four
    // bytes, stop: 3 + 9 * 8 = 75 bits. A 12-byte read: 3 + 9 * 16 = 147 bits, 96 data.
    const struct {
        // The bit time is 1000000000 / hz, so 400000 Hz gives 2500 ns. A rate of 0 charges no wire
        // time, though the bits are still counted.
        std::uint32_t hz;
        std::uint64_t bitNs;
    } rates[] = {{100000, 10000}, {400000, 2500}, {1000000, 1000}, {0, 0}};
    for (const auto& rate : rates) {
        SCOPED_TRACE(rate.hz);
        auto board = Open(rate.hz);
        SimHost host(*board);
        const std::uint64_t before = clock.NowNs();
        const sim::BusCounters start = board->Counters();
        host.WriteWord(kRegVersionQuery, 0x12345678);
        host.Read(kRegMailbox);
        std::uint8_t reply[12];
        // This read also starts at register 0 but counts as data, not as a poll; the poll counters
        // below grow by the single 4-byte mailbox read.
        ReadBlock(0, reply, sizeof reply);
        const sim::BusCounters& c = board->Counters();
        EXPECT_EQ(c.transfers - start.transfers, 3u);
        EXPECT_EQ(c.writeTransfers - start.writeTransfers, 1u);
        EXPECT_EQ(c.readTransfers - start.readTransfers, 2u);
        EXPECT_EQ(c.pollTransfers - start.pollTransfers, 1u);
        EXPECT_EQ(c.dataBytes - start.dataBytes, 16u);
        EXPECT_EQ(c.pollBytes - start.pollBytes, 4u);
        EXPECT_EQ(c.dataBits - start.dataBits, 128u);
        // Framing is what remains of a data transfer without its data bits: 65 - 32 = 33 for the
        // write and 147 - 96 = 51 for the block read. The poll's 75 bits stay whole in their own
        // counter, data bits included.
        EXPECT_EQ(c.framingBits - start.framingBits, 33u + 51u);
        EXPECT_EQ(c.pollBits - start.pollBits, 75u);
        EXPECT_EQ(c.wireNs - start.wireNs, (65 + 75 + 147) * rate.bitNs);
        EXPECT_EQ(c.dataNs + c.framingNs + c.pollNs, c.wireNs);
        EXPECT_GE(clock.NowNs() - before, (65 + 75 + 147) * rate.bitNs) << "the wire time passes on the clock";
        EXPECT_LT(clock.NowNs() - before, (65 + 75 + 147) * rate.bitNs + 100000);
    }
}

TEST_F(SimBus, FailsAndFlipsTheNamedTransfers) {
    // The three writes below are transfers 1 to 3 and write transfers 1 to 3.
    sim::FaultPlan faults;
    faults.failTransfers = {2};
    // Bits count from the lowest bit of the first byte, so bit 9 is bit 1 of byte 1: 0xC0 becomes
    // 0xC2, which a little-endian word shows as 0xC0C0C2C0. The failed second write still takes a
    // number, which makes the flipped one number 3.
    faults.flipWrites = {{3, 9}};
    auto board = Open(400000, faults);
    SimHost host(*board);
    EXPECT_TRUE(host.WriteWord(0x100, 0xA0A0A0A0));
    EXPECT_FALSE(host.WriteWord(0x104, 0xB0B0B0B0)) << "transfer 2 is not acknowledged";
    EXPECT_TRUE(host.WriteWord(0x108, 0xC0C0C0C0));
    EXPECT_EQ(host.Read(0x104), 0u) << "the failed write changed nothing";
    EXPECT_EQ(host.Read(0x108), 0xC0C0C2C0u) << "bit 9 of the third write's data was flipped";
    EXPECT_EQ(board->Counters().failedTransfers, 1u);
}

TEST_F(SimBus, FlipsTheNamedReadOnTheWireAndNotInMemory) {
    // One write, then reads 1 to 5; read 2 fails and still counts.
    sim::FaultPlan faults;
    // Failures count transfers of both kinds while flips count reads alone, so transfer 3 after
    // one write is read 2. The flip planned for that failed read is lost with it and does not move
    // on to read 3.
    faults.failTransfers = {3};
    faults.flipReads = {{2, 9}, {3, 40}};
    auto board = Open(400000, faults);
    SimHost host(*board);
    ASSERT_TRUE(host.WriteWord(0x100, 0xC0C0C0C0));
    EXPECT_EQ(host.Read(0x100), 0xC0C0C0C0u) << "read 1 is left alone";
    EXPECT_EQ(host.Read(0x100), std::nullopt) << "read 2 is not acknowledged";
    EXPECT_EQ(host.Read(0x100), 0xC0C0C1C0u) << "bit 40 of a 4-byte read wraps to bit 8";
    EXPECT_EQ(host.Read(0x100), 0xC0C0C0C0u) << "the DSP's memory kept its word";
    std::uint8_t block[12];
    // Replacing the plan does not restart the count: four reads have gone by, so the block read is
    // number 5. Bit 95 is 11 * 8 + 7, the top bit of byte 11, and the memory there is still zero,
    // hence 0x80.
    faults.flipReads = {{5, 95}};
    board->Faults() = faults;
    ReadBlock(0x100, block, sizeof block);
    EXPECT_EQ(block[0], 0xC0) << "the first byte is left alone";
    EXPECT_EQ(block[11], 0x80) << "bit 95 is the top bit of the twelfth byte";
    EXPECT_EQ(board->Counters().readTransfers, 5u);
}

TEST_F(SimBus, DamagesBurstsOfReadsOnTheWireAndNotInMemory) {
    {
        // Two writes, then reads 1 to 10: reads 2 to 4 stuck high, read 6
        // stale, bit 9 flipped in read 7 and in the next read that covers its byte (9).
        sim::FaultPlan faults;
        // The key is the first damaged read, then come the number of reads and the byte they
        // return: 2 with a count of 3 covers reads 2, 3 and 4.
        faults.stuckReads = {{2, {3, 0xFF}}};
        faults.staleReads = {6};
        // The second flip follows the address, not the read number. Bit 9 of read 7 lies in the
        // byte at 0x101, which read 8 at 0x104 misses and read 9 covers.
        faults.flipReadsTwice = {{7, 9}};
        auto board = Open(400000, faults);
        SimHost host(*board);
        ASSERT_TRUE(host.WriteWord(0x100, 0xC0C0C0C0));
        ASSERT_TRUE(host.WriteWord(0x104, 0x12345678));
        EXPECT_EQ(host.Read(0x100), 0xC0C0C0C0u) << "read 1 is left alone";
        EXPECT_EQ(host.Read(0x100), 0xFFFFFFFFu) << "read 2 opens the window";
        EXPECT_EQ(host.Read(0x104), 0xFFFFFFFFu) << "whatever the address";
        EXPECT_EQ(host.Read(0x104), 0xFFFFFFFFu) << "read 4 is the window's last";
        EXPECT_EQ(host.Read(0x104), 0x12345678u) << "the window has passed";
        EXPECT_EQ(host.Read(0x100), 0x12345678u) << "read 6 hands back read 5's bytes";
        EXPECT_EQ(host.Read(0x100), 0xC0C0C2C0u) << "bit 9 of read 7";
        EXPECT_EQ(host.Read(0x104), 0x12345678u) << "read 8 does not cover the flipped byte";
        std::uint8_t block[8];
        ReadBlock(0x100, block, sizeof block);
        EXPECT_EQ(block[1], 0xC2) << "read 9 covers it and gets the same bit flipped";
        EXPECT_EQ(host.Read(0x100), 0xC0C0C0C0u) << "twice only, and the DSP's memory kept its word";
    }
    {
        // A stale read before any read hands back the empty buffer; a line held low.
        sim::FaultPlan faults;
        faults.staleReads = {1};
        faults.stuckReads = {{2, {2, 0x00}}};
        auto board = Open(400000, faults);
        SimHost host(*board);
        ASSERT_TRUE(host.WriteWord(0x100, 0xC0C0C0C0));
        EXPECT_EQ(host.Read(0x100), 0u);
        EXPECT_EQ(host.Read(0x100), 0u);
        EXPECT_EQ(host.Read(0x100), 0u);
        EXPECT_EQ(host.Read(0x100), 0xC0C0C0C0u);
    }
}

TEST_F(SimBus, WritesTheCountersWhenTheBridgeCloses) {
    {
        // The inner scope closes the board before the file is read, since the counters are written
        // at that point. One poll at 100 kHz takes 75 * 10000 = 750000 ns.
        auto board = Open(100000);
        SimHost host(*board);
        host.Read(kRegMailbox);
    }
    std::ifstream in(dir.File("stats.txt"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "bus_hz=100000\ntransfers=1\nwrite_transfers=0\nread_transfers=1\npoll_transfers=1\n"
              "failed_transfers=0\ndata_bytes=0\npoll_bytes=4\ndata_bits=0\nframing_bits=0\npoll_bits=75\n"
              "data_ns=0\nframing_ns=0\npoll_ns=750000\nwire_ns=750000\n");
}

TEST_F(SimBus, TheFirstLookAfterABlockOrCommandFindsTheHostsOwnWord) {
    // Even a DSP without latency is busy for one poll: a done flag read too
    // early must find the host's word, never a reply.
    sim::BoardOptions options;
    options.partitionBytes = 64 * 1024;
    options.deviceLatency = false;
    auto board = OpenBoard(path, options);
    SimHost host(*board);
    host.Reset();
    ASSERT_EQ(host.WaitWhile(kRegMailbox, {0}), kStatusReady);
    ASSERT_EQ(host.StartDownload(), kStatusSent);
    const std::uint32_t word = 0x12345678;
    host.WriteWord(kBootloaderHeaderBytes, word);
    // The checksum is the complement of the sum of the tag, the 0, the 1 and the data word, so
    // adding it to them gives 0xFFFFFFFF. The tag goes into register 0 afterwards because that
    // write hands the block over, and data and header must already be in place.
    host.Write(4, U32s({0, ~(kStatusBlockTag + 0 + 1 + word), 1}));
    host.WriteWord(kRegMailbox, kStatusBlockTag);
    EXPECT_EQ(host.Read(kRegMailbox), kStatusBlockTag);
    EXPECT_EQ(host.Read(kRegMailbox), kStatusSent);
    host.WriteWord(kRegMailbox, kStatusDone);
    EXPECT_EQ(host.Read(kRegMailbox), kStatusDone);
    EXPECT_EQ(host.Read(kRegMailbox), kStatusFatal) << "four bytes are no bootloader";

    ASSERT_EQ(host.Download(sim::MakeBootloaderFile(sim::kDefaultBootloaderBodyBytes)), kMailboxIdle);
    // The checksum is taken while its own field, bytes 4 to 7, is still zero, and is then written
    // there. The first four bytes follow last because they start the command. Read back as a
    // little-endian word, the length 8 in byte 2 appears as 0x00080000.
    std::vector<std::uint8_t> command = {CMD_GET_FLASH_STATUS, 0, 8, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> checksum = U32s({Fletcher32(command.data(), 8)});
    host.Write(4, checksum);
    host.Write(0, std::span(command).first(4));
    EXPECT_EQ(host.Read(kRegMailbox), 0x00080000u | CMD_GET_FLASH_STATUS);
    EXPECT_EQ(host.Read(kRegMailbox), 0x000C0000u | kMailboxDoneFlag | CMD_GET_FLASH_STATUS);
}

TEST_F(SimBus, DeviceLatencyCanBeTurnedOff) {
    for (const bool latency : {true, false}) {
        SCOPED_TRACE(latency);
        sim::BoardOptions options;
        options.partitionBytes = 64 * 1024;
        options.deviceLatency = latency;
        auto board = OpenBoard(dir.File(latency ? "slow.bin" : "fast.bin"), options);
        SimHost host(*board);
        ASSERT_EQ(host.Download(sim::MakeBootloaderFile(sim::kDefaultBootloaderBodyBytes)), kMailboxIdle);
        // Both snapshots come after the download, so they measure the erase alone: at least 45 ms
        // on the clock with latency, exactly two polls without.
        const std::uint64_t before = clock.NowNs();
        const std::uint64_t polls = board->Counters().pollTransfers;
        EXPECT_EQ(host.Command({CMD_ERASE_PAGE, U16s({5, 0})}).Error(), 0);
        if (latency) {
            EXPECT_GE(clock.NowNs() - before, 45000000u) << "a sector erase takes its time";
        } else {
            EXPECT_EQ(board->Counters().pollTransfers - polls, 2u)
                << "the first poll finds the command, the second the reply";
        }
    }
}

}  // namespace
}  // namespace tervane::testing
