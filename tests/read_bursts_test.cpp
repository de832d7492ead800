// SPDX-License-Identifier: Apache-2.0
// Whole updates in which a burst damages a deciding read the same way in both
// of the reads that confirm it: a data line held for a few reads, or one bit
// flipped in a read and in the next read of the same bytes. Before a reading
// that lets the run past a check had to hold beyond a burst, these let an
// image with another magic number through, made a flash with partition 1
// active look untagged (so that CMD_BEGIN_UPDATE went out for an image the
// checks refuse), and moved the run past an erase the board had not done.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

#include "console/result_codes.h"
#include "protocol/dsp_registers.h"
#include "support/bus_transcript.h"
#include "support/update_rig.h"

namespace tervane {
namespace {

using testing::Candidate;
using testing::ReadInfo;
using testing::ReadKind;
using testing::UpdateRig;
using testing::Verdict;

struct BurstCase {
    const char* name;
    Candidate candidate;
    // The read the burst starts at: the occurrence-th (from 0) read of the
    // reference update of this kind, command, payload offset and size.
    ReadKind kind;
    std::uint8_t command;
    std::uint32_t payloadOffset;
    std::uint32_t bytes;
    int occurrence;
    std::optional<sim::StuckReads> stuck;  // otherwise `bit` of that read flipped twice
    std::uint32_t bit;
    ResultCode status;
};

void PrintTo(const BurstCase& c, std::ostream* out) { *out << c.name; }

class ReadBurst : public ::testing::TestWithParam<BurstCase> {};

TEST_P(ReadBurst, CannotTakeTheRunPastACheck) {
    const BurstCase& c = GetParam();
    UpdateRig rig;
    ASSERT_TRUE(rig.Ok()) << rig.Error();
    rig.RestoreBaseline();
    const testing::ToolOutcome reference = rig.Run({}, c.candidate);
    ASSERT_EQ(reference.status, c.status) << reference.err;

    std::vector<ReadInfo> alike;
    for (const ReadInfo& read : testing::ReadsOf(reference.transcript))
        if (read.kind == c.kind && read.command == c.command && read.payloadOffset == c.payloadOffset &&
            read.bytes == c.bytes)
            alike.push_back(read);
    ASSERT_GT(alike.size(), static_cast<std::size_t>(c.occurrence));
    const std::uint64_t start = alike[c.occurrence].number;
    sim::FaultPlan faults;
    if (c.stuck) faults.stuckReads[start] = *c.stuck;
    else faults.flipReadsTwice[start] = c.bit;

    rig.RestoreBaseline();
    const testing::ToolOutcome run = rig.Run(faults, c.candidate);
    EXPECT_EQ(run.status, c.status) << run.err;
    const testing::BoardCheck board = rig.Check();
    const testing::Judgement judgement =
        testing::Judge(run, board, rig.Old(), rig.New(), rig.Expect(c.candidate));
    EXPECT_EQ(judgement.verdict, Verdict::kSound) << judgement.why;
    if (c.candidate != Candidate::kNew) {
        const auto commands = testing::CommandsGiven(run.transcript);
        EXPECT_EQ(std::count(commands.begin(), commands.end(), CMD_BEGIN_UPDATE), 0);
    }
}

// The tags: partition 0's read and its confirmation, then partition 1's.
constexpr int kTagOfPartition1 = 2;
constexpr std::uint32_t kMagicPiece = 256;  // the 16-byte pieces of the 260-byte header read end with it
// Of the erases' 714 busy polls, one where a done flag set twice skipped the
// erase under an exit 0 (a first one ended the run with -125 instead).
constexpr int kLaterErasePoll = 240;

INSTANTIATE_TEST_SUITE_P(
    , ReadBurst,
    ::testing::Values(
        BurstCase{"MagicNumberFlippedTwice", Candidate::kOtherMagic, ReadKind::kReplyPayload, CMD_READ_PARTITION,
                  kMagicPiece, 4, 0, std::nullopt, 16, ZRERR_MAGIC_MISMATCH},
        BurstCase{"TagOfPartition1HeldLow", Candidate::kOtherMagic, ReadKind::kReplyPayload, CMD_READ_PARTITION, 0, 4,
                  kTagOfPartition1, sim::StuckReads{4, 0x00}, 0, ZRERR_MAGIC_MISMATCH},
        BurstCase{"TagOfPartition1HeldHighFromItsConfirmation", Candidate::kOtherStorage, ReadKind::kReplyPayload,
                  CMD_READ_PARTITION, 0, 4, kTagOfPartition1 + 1, sim::StuckReads{3, 0xFF}, 0,
                  ZRERR_PARTITION_SIZE_MISMATCH},
        BurstCase{"TagOfPartition1FlippedTwice", Candidate::kOtherStorage, ReadKind::kReplyPayload,
                  CMD_READ_PARTITION, 0, 4, kTagOfPartition1, std::nullopt, 30, ZRERR_PARTITION_SIZE_MISMATCH},
        BurstCase{"DoneFlagOfTheFirstEraseFlippedTwice", Candidate::kNew, ReadKind::kBusyPoll, CMD_ERASE_PAGE, 0,
                  4, 0, std::nullopt, 7, ZR_OK},
        BurstCase{"DoneFlagInTheWaitOfALaterEraseFlippedTwice", Candidate::kNew, ReadKind::kBusyPoll,
                  CMD_ERASE_PAGE, 0, 4, kLaterErasePoll, std::nullopt, 7, ZR_OK}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tervane
