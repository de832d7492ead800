// SPDX-License-Identifier: Apache-2.0
// The campaign aims its read faults by what the transcript of a whole update
// says each read carried; an update of the real tool must show every kind of
// read the campaign flips, where the tool reads it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "image/sfs_image.h"
#include "protocol/dsp_registers.h"
#include "support/bus_transcript.h"
#include "support/update_rig.h"

namespace tervane::testing {
namespace {

TEST(BusTranscript, NamesWhatEachReadOfAnUpdateCarried) {
    UpdateRig rig;
    ASSERT_TRUE(rig.Ok()) << rig.Error();
    rig.RestoreBaseline();
    const ToolOutcome run = rig.Run({});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::vector<ReadInfo> reads = ReadsOf(run.transcript);
    ASSERT_EQ(reads.size(), run.counters.readTransfers) << "every read is in the transcript";
    std::map<ReadKind, int> kinds;
    for (const ReadInfo& read : reads) ++kinds[read.kind];
    for (ReadKind kind : {ReadKind::kBootStatus, ReadKind::kIdlePoll, ReadKind::kBusyPoll, ReadKind::kDonePoll,
                          ReadKind::kReply, ReadKind::kReplyPayload, ReadKind::kReadBack, ReadKind::kBootSignal,
                          ReadKind::kVersionStatus})
        EXPECT_GT(kinds[kind], 0) << ReadKindName(kind);
    EXPECT_GE(kinds[ReadKind::kVersionWord], 4) << "all four words, each perhaps read again";
    EXPECT_EQ(kinds[ReadKind::kOther], 0);

    // Partition headers come from the read-partition command, and the storage
    // fields and the magic number are among the bytes read.
    const auto covers = [&](std::uint32_t offset) {
        return std::any_of(reads.begin(), reads.end(), [&](const ReadInfo& r) {
            return r.kind == ReadKind::kReplyPayload && r.command == CMD_READ_PARTITION &&
                   r.payloadOffset <= offset && offset < r.payloadOffset + r.bytes;
        });
    };
    for (std::uint32_t offset : {0u, kHeaderSizePages, kHeaderStorageBoundaryPage, kHeaderMagicNumber})
        EXPECT_TRUE(covers(offset)) << offset;

    const std::vector<std::uint8_t> commands = CommandsGiven(run.transcript);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), CMD_BEGIN_UPDATE), 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), CMD_VERIFY_AND_COMMIT), 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), CMD_ERASE_PAGE), 3) << "-e: storage pages 25 to 27";
}

}  // namespace
}  // namespace tervane::testing
