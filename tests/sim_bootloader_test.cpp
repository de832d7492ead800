// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "bootloader_file.h"
#include "byte_order.h"
#include "console/result_codes.h"
#include "image/sfs_image.h"
#include "protocol/dsp_registers.h"
#include "support/sim_host.h"
#include "support/virtual_clock.h"

namespace tervane::testing {
namespace {

// Drives the simulated DSP's bootloader through its mailbox and checks the reply, the flash
// contents and the active partition. The fixture stores an old image in partition 0, leaves
// partition 1 erased, opens a board on that file and downloads a bootloader, so a test starts with
// an idle mailbox. An update runs begin, page writes and commit in that order, and the commit
// decides whether the new header takes over. Header snapshots taken before a step are compared
// with the flash afterwards to show that a refusal changed nothing.
constexpr std::uint32_t kPartitionBytes = 64 * 1024;

class SimBootloader : public ::testing::Test {
protected:
    // The flash file has to hold the old image before OpenBoard, and the host needs the open
    // board. The download comes last because the downloaded bootloader answers the commands under
    // test.
    void SetUp() override {
        image = SmallImage(10000, 2, &layout);
        old = SmallImage(3000, 1, &oldLayout);
        MakeFlashFile(path, kPartitionBytes, old, {});
        board = OpenBoard(path, Options());
        host.emplace(*board);
        ASSERT_EQ(host->Download(sim::MakeBootloaderFile(sim::kDefaultBootloaderBodyBytes)), kMailboxIdle);
    }

    sim::BoardOptions Options() {
        sim::BoardOptions options;
        options.partitionBytes = kPartitionBytes;
        options.faults = faults;
        return options;
    }

    // Copies the two header pages instead of handing out the live view, so a snapshot keeps its
    // bytes when the flash changes later.
    std::vector<std::uint8_t> Header(int partition) {
        auto bytes = board->Partition(partition);
        return {bytes.begin(), bytes.begin() + 2 * kPageBytes};
    }

    VirtualClock clock;
    TempDir dir;
    std::string path = dir.File("flash.bin");
    sim::FaultPlan faults;
    sim::ImageLayout layout, oldLayout;
    std::vector<std::uint8_t> image, old;
    std::unique_ptr<sim::SimBoard> board;
    std::optional<SimHost> host;
};

TEST_F(SimBootloader, ChecksEveryCommandsLengthChecksumSequenceAndParameters) {
    // With an update open, write page and commit are judged on checksum, sequence and parameters.
    // Without one, even a sound write or commit answers BLERR_NOTHING_TO_DO.
    ASSERT_EQ(host->BeginUpdate(image, layout).Error(), 0);
    const std::vector<std::uint8_t> page(4096, 0);
    const std::vector<std::uint8_t> commit = [] {
        auto p = U16s({1, 2, 6, 0});
        auto tail = U32s({kTagSFSE, kCommitFlag});
        p.insert(p.end(), tail.begin(), tail.end());
        return p;
    }();
    // Zeros are enough because no command in the table is meant to succeed: the good ones go out
    // with a spoiled checksum or sequence, the others with a bad parameter.
    const std::vector<std::uint8_t> headers(kBeginUpdatePayloadBytes, 0);
    // Page 16 is one past the last of the 65536 / 4096 = 16 pages, partition 2 does not exist
    // beside 0 and 1, and a write length of 6 disagrees with 8 bytes of payload. The bad commit is
    // 16 bytes long like the good one, so its contents are what is refused.
    const struct {
        const char* name;
        MailboxCommand good;
        MailboxCommand badParameter;
    } cases[] = {
        {"flash info", {CMD_GET_FLASH_INFO, {}, {}, 28}, {CMD_GET_FLASH_INFO, U32s({0})}},
        {"flash status", {CMD_GET_FLASH_STATUS}, {CMD_GET_FLASH_STATUS, U32s({0, 0})}},
        {"erase page", {CMD_ERASE_PAGE, U16s({15, 0})}, {CMD_ERASE_PAGE, U16s({16, 0})}},
        {"read partition", {CMD_READ_PARTITION, U16s({0, 48}), {}, 12, 48}, {CMD_READ_PARTITION, U16s({2, 48})}},
        {"write page", {CMD_WRITE_PAGE, U16s({2, 8}), {page.begin(), page.begin() + 8}},
         {CMD_WRITE_PAGE, U16s({2, 6}), {page.begin(), page.begin() + 8}}},
        {"begin update", {CMD_BEGIN_UPDATE, U32s({4096, 520}), headers},
         {CMD_BEGIN_UPDATE, U32s({4096, 516}), headers}},
        {"verify and commit", {CMD_VERIFY_AND_COMMIT, commit}, {CMD_VERIFY_AND_COMMIT, U16s({0, 2, 6, 0, 0, 0, 0, 0})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailboxCommand badChecksum = c.good;
        badChecksum.badChecksum = true;
        EXPECT_EQ(host->Command(badChecksum).Error(), BLERR_CHECKSUM);
        MailboxCommand badSequence = c.good;
        badSequence.sequence = static_cast<std::uint8_t>(host->sequence + 7);
        EXPECT_EQ(host->Command(badSequence).Error(), BLERR_I2C_MESSAGE);
        EXPECT_EQ(host->sequence, 1) << "the next expected sequence is 1";
        // The refused sequence left the host at the number the bootloader expects, so this command
        // passes the sequence check and fails on its parameters.
        EXPECT_EQ(host->Command(c.badParameter).Error(), BLERR_LENGTH);
    }
    EXPECT_EQ(host->Command({0x14}).Error(), BLERR_INVALID_COMMAND);
    MailboxCommand overlong{CMD_GET_FLASH_STATUS, std::vector<std::uint8_t>(20, 0)};
    EXPECT_EQ(host->Command(overlong).Error(), BLERR_LENGTH);
}

TEST_F(SimBootloader, AnswersFlashQueriesAndReadsPartitionHeaders) {
    const MailboxReply info = host->Command({CMD_GET_FLASH_INFO, {}, {}, 28});
    EXPECT_EQ(info.reply[0], kMailboxDoneFlag | CMD_GET_FLASH_INFO);
    // The low part is the base-2 logarithm of the flash size: two partitions of 64 KiB make 131072
    // bytes, or 2 to the 17th.
    EXPECT_EQ(info.Word(kReplyWord), 0x5A4000u | 17) << "128 KiB in all";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.reply.data() + kReplyFlashName)), "SIM25F128K");
    const MailboxReply status = host->Command({CMD_GET_FLASH_STATUS});
    EXPECT_EQ(status.reply[0], kMailboxDoneFlag | CMD_GET_FLASH_STATUS);
    EXPECT_EQ(status.Word(kReplyWord), 0u);

    const MailboxReply header = host->Command({CMD_READ_PARTITION, U16s({0, 260}), {}, 12, 260});
    EXPECT_EQ(header.Error(), 0);
    EXPECT_EQ(header.payload, std::vector<std::uint8_t>(old.begin(), old.begin() + 260));
    EXPECT_EQ(host->Command({CMD_READ_PARTITION, U16s({1, 4}), {}, 12, 4}).payload,
              std::vector<std::uint8_t>(4, 0xFF));
}

TEST_F(SimBootloader, RefusesWorkOutsideAnOpenUpdate) {
    EXPECT_EQ(host->WritePage(image, 2).Error(), BLERR_NOTHING_TO_DO);
    EXPECT_EQ(host->Commit(1, layout).Error(), BLERR_NOTHING_TO_DO);
    ASSERT_EQ(host->BeginUpdate(image, layout).Error(), 0);
    EXPECT_EQ(host->Command({CMD_WRITE_PAGE, U16s({1, 4}), U32s({0})}).Error(), BLERR_LENGTH)
        << "header pages are the commit's";
}

TEST_F(SimBootloader, RefusesAHeaderThatCouldNotBootBeforeTouchingTheFlash) {
    std::vector<std::uint8_t> page1Only = image;
    std::fill(page1Only.begin(), page1Only.begin() + 4, 0xFF);
    const auto before = Header(1);
    EXPECT_EQ(host->BeginUpdate(page1Only, layout).Error(), BLERR_INVALID_SFS_HEADER);
    std::vector<std::uint8_t> tooLarge = image;
    // One page more than the partition holds: 65536 / 4096 + 1 = 17.
    sim::PutU16(tooLarge.data() + kHeaderSizePages, kPartitionBytes / kPageBytes + 1);
    EXPECT_EQ(host->BeginUpdate(tooLarge, layout).Error(), BLERR_INVALID_SFS_HEADER);
    EXPECT_EQ(Header(1), before);
}

TEST_F(SimBootloader, ACommitWithAWrongCrcAnswersANonZeroVerdictAndChangesNoHeader) {
    const MailboxReply begin = host->BeginUpdate(image, layout);
    ASSERT_EQ(begin.Word(kReplyWord), 1u);
    for (std::uint32_t page = layout.sfsmPage; page <= layout.sfskPage; ++page) host->WritePage(image, page);
    std::vector<std::uint8_t> changed = image;
    // Flips one bit of a body byte. Programming cannot turn a 0 into a 1, so either this rewrite
    // or the one that mends it needs the page erased first; the last commit would fail if page
    // writes did not do that.
    changed[layout.sfsmPage * kPageBytes + 100] ^= 0x04;
    host->WritePage(changed, layout.sfsmPage);
    const auto headers0 = Header(0), headers1 = Header(1);

    const MailboxReply commit = host->Commit(1, layout);
    EXPECT_EQ(commit.Error(), 0) << "the command itself succeeds";
    // The verdict travels in the reply word, apart from the command's error code, so a host that
    // checks Error() alone would take this commit for a success.
    EXPECT_NE(commit.Word(kReplyWord), 0u);
    EXPECT_EQ(Header(0), headers0);
    EXPECT_EQ(Header(1), headers1);
    EXPECT_EQ(board->ActivePartition(), 0);

    host->WritePage(image, layout.sfsmPage);
    EXPECT_TRUE(host->Commit(1, layout).Committed()) << "the update stays open for the mended page";
}

// The header pages come with CMD_BEGIN_UPDATE and no checksum covers them; a
// header bent on the way must not replace one that boots.
TEST_F(SimBootloader, ACommitUnderAHeaderThatWouldNotBootKeepsTheOldOne) {
    // The header stores the SFSM page number plus one. With the block at page 2 the right value is
    // 3; a 2 starts the body at header page 1, and a 4 starts it at page 3, past the block's first
    // page.
    const struct {
        const char* name;
        std::uint16_t sfsmPageNumber;
    } cases[] = {
        {"body range starting at a header page", static_cast<std::uint16_t>(layout.sfsmPage)},
        {"body range starting past the SFSM page", static_cast<std::uint16_t>(layout.sfsmPage + 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bent = image;
        sim::PutU16(bent.data() + kHeaderSfsmPageNumber, c.sfsmPageNumber);
        ASSERT_EQ(host->BeginUpdate(bent, layout).Error(), 0);
        for (std::uint32_t page = layout.sfsmPage; page <= layout.sfskPage; ++page) host->WritePage(image, page);
        const auto headers0 = Header(0);

        const MailboxReply commit = host->Commit(1, layout);
        EXPECT_EQ(commit.Error(), 0);
        EXPECT_EQ(commit.Word(kReplyWord), static_cast<std::uint32_t>(BLERR_INVALID_SFS_HEADER));
        EXPECT_EQ(Header(0), headers0);
        EXPECT_EQ(board->ActivePartition(), 0);
    }
    EXPECT_EQ(board->BootAndReadVersion(), (sim::FirmwareVersion{1, 0, 0, 0}));
}

TEST_F(SimBootloader, AGoodCommitFlipsTheActivePartitionAndErasePageFollowsIt) {
    EXPECT_TRUE(host->Update(image, layout).Committed());
    EXPECT_EQ(board->ActivePartition(), 1);
    EXPECT_EQ(sim::GetU32(board->Partition(0).data()), 0u) << "the old header's first word is cleared";
    auto written = board->Partition(1);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + (layout.sfskPage + 1) * kPageBytes, written.begin()));

    // Erase page names no partition: it is the active one, just written.
    const std::uint32_t body = layout.sfsmPage * kPageBytes;
    EXPECT_EQ(host->Command({CMD_ERASE_PAGE, U16s({static_cast<std::uint16_t>(layout.sfsmPage), 0})}).Error(), 0);
    EXPECT_EQ(sim::GetU32(board->Partition(1).data() + body), 0xFFFFFFFFu);
    EXPECT_EQ(sim::GetU32(board->Partition(0).data() + body), kTagSFSM);
    // Neither partition can boot now: 0 lost its header tag at the commit, and 1 has lost a body
    // page. The next update brings the board back through partition 0.
    EXPECT_EQ(board->BootAndReadVersion(), std::nullopt) << "its body is broken now";
    EXPECT_TRUE(host->Update(old, oldLayout).Committed());
    EXPECT_EQ(board->ActivePartition(), 0);
    EXPECT_EQ(board->BootAndReadVersion(), (sim::FirmwareVersion{1, 0, 0, 0}));
}

TEST_F(SimBootloader, InjectedFaultsAnswerWithTheErrorOrNeverFinish) {
    // Faults are planted through the running board because SetUp has already opened it with an
    // empty plan.
    board->Faults().commandErrors[CMD_WRITE_PAGE] = BLERR_WRITE;
    board->Faults().hangCommands.insert(CMD_VERIFY_AND_COMMIT);
    ASSERT_EQ(host->BeginUpdate(image, layout).Error(), 0);
    const auto before = Header(1);
    EXPECT_EQ(host->WritePage(image, 2).Error(), BLERR_WRITE);
    EXPECT_EQ(Header(1), before) << "an answered error does no work";
    EXPECT_FALSE(host->Commit(1, layout).done);
    host->Reset();
    EXPECT_EQ(host->Read(kRegMailbox), kStatusReady) << "only a reset ends it";
}

}  // namespace
}  // namespace tervane::testing
