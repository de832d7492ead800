// SPDX-License-Identifier: Apache-2.0
// Whole updates of the tool against the simulated board: the bits of the
// board's answers that decide nothing may change at every read without
// changing a byte of what the tool prints or writes, and one damaged read of
// the flash identity changes nothing the tool prints.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <string>

#include "protocol/dsp_registers.h"
#include "support/bus_transcript.h"
#include "support/update_rig.h"

namespace tervane {
namespace {

using testing::BusTransfer;
using testing::ReadInfo;
using testing::ReadKind;
using testing::UpdateRig;

// Every transfer as the host made it: its kind, address and length, and the
// bytes of each write.
void ExpectSameTransfers(const testing::BusTranscript& run, const testing::BusTranscript& reference) {
    ASSERT_EQ(run.size(), reference.size());
    for (std::size_t i = 0; i < run.size(); ++i) {
        const BusTransfer& a = run[i];
        const BusTransfer& b = reference[i];
        ASSERT_TRUE(a.kind == b.kind && a.address == b.address && a.data.size() == b.data.size() &&
                    (a.kind != BusTransfer::Kind::kWrite || a.data == b.data))
            << "transfer " << i;
    }
}

class DecidingReads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.Ok()) << rig.Error();
        rig.RestoreBaseline();
        reference = rig.Run({});
        ASSERT_EQ(reference.status, 0) << reference.err;
        rig.RestoreBaseline();
    }

    UpdateRig rig;
    testing::ToolOutcome reference;
};

TEST_F(DecidingReads, SpareBitsChangingAtEveryReadChangeNothing) {
    rig.VarySpareBits(true);
    const testing::ToolOutcome run = rig.Run({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, reference.out);
    EXPECT_EQ(run.err, reference.err);
    ExpectSameTransfers(run.transcript, reference.transcript);
    EXPECT_EQ(rig.Check().content, testing::Content::kNew);
}

struct FlashReadCase {
    const char* name;
    std::uint8_t command;
    std::uint32_t offset;  // the reply byte damaged, in its first read
    std::uint32_t bit;
};

void PrintTo(const FlashReadCase& c, std::ostream* out) { *out << c.name; }

class DamagedFlashRead : public DecidingReads, public ::testing::WithParamInterface<FlashReadCase> {};

TEST_P(DamagedFlashRead, ChangesNothingPrinted) {
    const FlashReadCase& c = GetParam();
    const std::vector<ReadInfo> reads = testing::ReadsOf(reference.transcript);
    const auto read = std::find_if(reads.begin(), reads.end(), [&](const ReadInfo& r) {
        return r.kind == ReadKind::kReply && r.command == c.command && r.address <= c.offset &&
               c.offset < r.address + r.bytes;
    });
    ASSERT_NE(read, reads.end());
    sim::FaultPlan faults;
    faults.flipReads[read->number] = 8 * (c.offset - read->address) + c.bit;

    const testing::ToolOutcome run = rig.Run(faults);
    EXPECT_EQ(run.status, 0) << run.err;
    // The reads taken again move the run's times, and nothing else.
    const std::regex time("[0-9]+ ms");
    EXPECT_EQ(std::regex_replace(run.out, time, "# ms"), std::regex_replace(reference.out, time, "# ms"));
}

INSTANTIATE_TEST_SUITE_P(, DamagedFlashRead,
                         ::testing::Values(FlashReadCase{"FlashId", CMD_GET_FLASH_INFO, kReplyWord + 1, 3},
                                           FlashReadCase{"FlashName", CMD_GET_FLASH_INFO, kReplyFlashName + 2, 0},
                                           FlashReadCase{"LastByteOfTheName", CMD_GET_FLASH_INFO,
                                                         kReplyFlashName + 15, 6},
                                           FlashReadCase{"FlashStatus", CMD_GET_FLASH_STATUS, kReplyWord + 1, 1}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tervane
