// SPDX-License-Identifier: Apache-2.0
// Whole updates with -e in which the bus flips a bit of the header words that
// CMD_BEGIN_UPDATE carries. Those words travel under no checksum, and before
// they were read back a flip was committed: a damaged storageBoundaryPage even
// made the storage erase wipe pages of the new body, leaving nothing to boot.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "image/sfs_image.h"
#include "support/update_rig.h"

namespace tervane {
namespace {

using testing::Content;
using testing::UpdateRig;
using testing::Verdict;

struct HeaderFlipCase {
    const char* name;
    std::uint64_t write;  // the write transfer of the update that carries the bit
    std::uint32_t bit;
};

void PrintTo(const HeaderFlipCase& c, std::ostream* out) { *out << c.name; }

class HeaderFlip : public ::testing::TestWithParam<HeaderFlipCase> {};

TEST_P(HeaderFlip, IsCaughtAndTheNewFirmwareCommittedWhole) {
    UpdateRig rig;
    ASSERT_TRUE(rig.Ok()) << rig.Error();
    rig.RestoreBaseline();
    const testing::ToolOutcome reference = rig.Run({});
    ASSERT_EQ(reference.status, 0) << reference.err;

    rig.RestoreBaseline();
    sim::FaultPlan faults;
    faults.flipWrites[GetParam().write] = GetParam().bit;
    const testing::ToolOutcome run = rig.Run(faults);
    // The five 120-byte pieces of the header words went twice: the flip landed
    // in them, and the read-back sent them again.
    EXPECT_EQ(run.counters.writeTransfers, reference.counters.writeTransfers + 5);
    EXPECT_EQ(run.status, 0) << run.err;

    const testing::BoardCheck board = rig.Check();
    EXPECT_EQ(board.content, Content::kNew) << testing::ContentName(board.content);
    const testing::Judgement judgement = testing::Judge(run, board, rig.Old(), rig.New(), rig.Expect());
    EXPECT_EQ(judgement.verdict, Verdict::kSound) << judgement.why;
}

INSTANTIATE_TEST_SUITE_P(, HeaderFlip,
                         ::testing::Values(
                             // storageBoundaryPage in the first piece
                             HeaderFlipCase{"StorageBoundaryPage", 72, 8 * kHeaderStorageBoundaryPage + 4},
                             // a word of page 1's header in the fourth piece
                             HeaderFlipCase{"WordOfPage1", 75, 294}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tervane
