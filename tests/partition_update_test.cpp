// SPDX-License-Identifier: Apache-2.0
#include "image/partition_update.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "image/sfs_image.h"
#include "protocol/confirmed_read.h"
#include "support/fake_bootloader.h"
#include "support/sfs_image_builder.h"
#include "support/virtual_clock.h"

namespace tervane {
namespace {

using testing::Answer;
using testing::ExactBuffer;
using testing::Fields;
using testing::SfsImageBuilder;

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kImageMagic = 0x1234ABCD;
constexpr std::uint16_t kImageBoundary = 6;
constexpr std::uint16_t kImagePages = 9;
constexpr std::uint32_t kUnknownTag = 0x44434241;
constexpr std::uint32_t kFlashId = 0x00EF4018;
constexpr std::uint32_t kFlashStatus = 0x00000202;
const std::string kFlashName = "W25Q128JV-SPI-16";  // all 16 characters, no terminator

// Nine pages: the header, a page 1 with words on both sides of word 64, the
// "SFSM" block of five pages at page 2 whose pages trim differently, the
// "SFSK" page 7 and the "SFSO" page 8.
SfsImageBuilder UpdateImage() {
    SfsImageBuilder image(kImagePages);
    image.Header(0, {.sizePages = kImagePages,
                     .sfsmPageNumber = 3,
                     .storageBoundaryPage = kImageBoundary,
                     .magicNumber = kImageMagic});
    image.Word(1, 0, 0xA1A1A1A1).Word(1, 64, 0xB2B2B2B2).Word(1, 65, 0xC3C3C3C3);
    image.Block(2, kTagSFSM, 5);
    image.Word(4, 0, 0x12345678);
    image.Word(5, 1023, 0);
    image.Word(6, 0, 0x01010101).Word(6, 99, 0x02020202);
    image.Block(7, kTagSFSK, 1);
    image.Block(8, kTagSFSO, 1);
    return image;
}

Bytes First(const Bytes& bytes, std::size_t count) { return {bytes.begin(), bytes.begin() + count}; }

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The first 65 words of a flash partition, the most the tool reads of it.
Bytes PartitionHeader(std::uint32_t magic, std::uint16_t boundaryPage, std::uint16_t sizePages) {
    const SfsImageBuilder page = SfsImageBuilder(1).Header(
        0, {.sizePages = sizePages, .storageBoundaryPage = boundaryPage, .magicNumber = magic});
    return First(page.Bytes(), kHeaderWords * 4);
}
const Bytes kErasedHeader(kHeaderWords * 4, 0xFF);
const Bytes kImageLikeHeader = PartitionHeader(kImageMagic, kImageBoundary, kImagePages);

Answer Read(const Bytes& header, std::size_t count) { return {CMD_READ_PARTITION, 0, {}, First(header, count)}; }
Answer Failed(std::uint8_t code, std::int32_t error) { return {code, error}; }
Answer Good(std::uint8_t code, std::uint32_t replyWord = 0) { return {code, 0, Fields({{replyWord, 4}})}; }

Answer FlashInfo() {
    Answer answer{CMD_GET_FLASH_INFO, 0, Fields({{kFlashId, 4}})};
    answer.reply.insert(answer.reply.end(), kFlashName.begin(), kFlashName.end());
    return answer;
}

Bytes ReadParameters(std::uint16_t partition, std::uint16_t count) { return Fields({{partition, 2}, {count, 2}}); }

class PartitionUpdate : public ::testing::Test {
protected:
    // Flash info and status, then the tags of partitions 0 and 1.
    void ExpectQueries(const Bytes& partition0, const Bytes& partition1) {
        board.Expect(FlashInfo());
        board.Expect(Good(CMD_GET_FLASH_STATUS, kFlashStatus));
        board.Expect(Read(partition0, 4));
        board.Expect(Read(partition1, 4));
    }

    ResultCode Prepare(const ExactBuffer& image, bool checkMagic, bool checkStorageSize) {
        info.imageSize = image.Size();
        return PrepareUpdate(&context, image.Span(), checkMagic, checkStorageSize, info, status);
    }

    std::vector<const testing::ReceivedCommand*> Received(std::uint8_t code) const {
        std::vector<const testing::ReceivedCommand*> found;
        for (const auto& command : board.received)
            if (command.code == code) found.push_back(&command);
        return found;
    }

    testing::VirtualClock clock;
    testing::FakeBootloader board;
    testing::ScopedBridge bridge{board};
    MailboxContext context{};
    ImageInfo info;
    UpdateStatus status;
};

TEST_F(PartitionUpdate, WritesTheSfsmToSfskPagesAndCommits) {
    const SfsImageBuilder built = UpdateImage();
    const ExactBuffer image(built.Bytes());
    context.sequence = 5;
    ExpectQueries(kImageLikeHeader, kErasedHeader);
    board.Expect(Read(kImageLikeHeader, 260));
    board.Expect(Read(kImageLikeHeader, 48));
    board.Expect(Good(CMD_BEGIN_UPDATE, 1));
    ASSERT_EQ(Prepare(image, true, true), ZR_OK);

    EXPECT_EQ(status.flashId, kFlashId);
    EXPECT_EQ(std::string(status.flashName, kFlashNameLength), kFlashName);
    EXPECT_EQ(status.flashStatus, kFlashStatus);
    EXPECT_EQ(status.activePartition, 0);
    EXPECT_EQ(status.targetPartition, 1);
    EXPECT_EQ(status.firstPage, 2);
    EXPECT_EQ(status.endPage, 8);
    EXPECT_EQ(status.progressSteps, 7);
    EXPECT_EQ(status.pageCursor, 2);
    EXPECT_EQ(info.flags, IMAGE_FLAG_PADDED | IMAGE_FLAG_MAGIC_OK | IMAGE_FLAG_STORAGE_OK);
    EXPECT_EQ(info.imageSize, 9u * 4096);

    const std::uint16_t pages[] = {2, 3, 4, 5, 6, 7};
    // SFSM tag and count; fill only; word 0 only; last word; 100 words; SFSK whole.
    const std::uint16_t lengths[] = {8, 4096, 4, 4096, 400, 4096};
    for (int i = 0; i < 6; ++i) board.Expect(Good(CMD_WRITE_PAGE));
    for (int step = 1; step < status.progressSteps; ++step)
        ASSERT_EQ(SendNextPage(&context, status, image.Span()), ZR_OK) << step;
    EXPECT_EQ(status.pageCursor, 8);

    board.Expect(Good(CMD_VERIFY_AND_COMMIT, 0));
    status.storageErased = true;
    EXPECT_EQ(FinishUpdate(&context, status, image.Span(), false), ZR_OK);
    EXPECT_FALSE(status.storageErased);

    const auto& sent = board.received;
    ASSERT_EQ(sent.size(), 14u);
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].sequence, i) << "command " << i;
    EXPECT_EQ(sent[0].code, CMD_GET_FLASH_INFO);
    EXPECT_EQ(sent[1].code, CMD_GET_FLASH_STATUS);
    EXPECT_TRUE(sent[0].parameters.empty() && sent[1].parameters.empty());
    const Bytes reads[] = {ReadParameters(0, 4), ReadParameters(1, 4), ReadParameters(0, 260), ReadParameters(0, 48)};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sent[2 + i].code, CMD_READ_PARTITION);
        EXPECT_EQ(sent[2 + i].parameters, reads[i]) << "read " << i;
    }
    EXPECT_EQ(sent[6].code, CMD_BEGIN_UPDATE);
    EXPECT_EQ(sent[6].parameters, Fields({{24576, 4}, {520, 4}}));
    EXPECT_EQ(sent[6].payload, Concat(First(built.Page(0), 260), First(built.Page(1), 260)));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(sent[7 + i].code, CMD_WRITE_PAGE);
        EXPECT_EQ(sent[7 + i].parameters, Fields({{pages[i], 2}, {lengths[i], 2}})) << "page " << pages[i];
        EXPECT_EQ(sent[7 + i].payload, First(built.Page(pages[i]), lengths[i])) << "page " << pages[i];
    }
    EXPECT_EQ(sent[13].code, CMD_VERIFY_AND_COMMIT);
    EXPECT_EQ(sent[13].parameters, Fields({{1, 2}, {2, 2}, {8, 2}, {0, 2}, {kTagSFSE, 4}, {1, 4}}));
}

struct RangeCase {
    const char* name;
    std::function<SfsImageBuilder()> image;
    ResultCode result;
    std::uint32_t rangeBytes = 0;  // at offset 8 of CMD_BEGIN_UPDATE; 0 when it is not sent
    std::uint16_t firstPage = 0;   // the page fields, 0 when the range was not found
    std::uint16_t endPage = 0;
    std::uint16_t progressSteps = 0;
};

void PrintTo(const RangeCase& c, std::ostream* out) { *out << c.name; }

class PageRange : public PartitionUpdate, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(PageRange, FromSfsmPageToSfskPage) {
    const RangeCase& c = GetParam();
    const ExactBuffer image(c.image().Bytes());
    ExpectQueries(kImageLikeHeader, kErasedHeader);
    if (c.rangeBytes != 0) board.Expect(Good(CMD_BEGIN_UPDATE, 1));
    status.targetPartition = 9;

    EXPECT_EQ(Prepare(image, false, false), c.result);
    const auto begin = Received(CMD_BEGIN_UPDATE);
    if (c.rangeBytes != 0) {
        ASSERT_EQ(begin.size(), 1u);
        EXPECT_EQ(begin[0]->parameters, Fields({{c.rangeBytes, 4}, {520, 4}}));
    }
    EXPECT_EQ(status.targetPartition, c.rangeBytes != 0 ? 1 : 9);
    EXPECT_EQ(status.firstPage, c.firstPage);
    EXPECT_EQ(status.endPage, c.endPage);
    EXPECT_EQ(status.progressSteps, c.progressSteps);
    EXPECT_EQ(status.pageCursor, c.firstPage);
}

// An image shorter than its sizePages pages: valid, and its chain is not walked.
SfsImageBuilder Unpadded(std::uint16_t sizePages) {
    SfsImageBuilder image = UpdateImage();
    image.U16(kHeaderSizePages, sizePages);
    return image;
}

const RangeCase kRangeCases[] = {
    {"SfsmAtPage2SfskAtPage7", UpdateImage, ZR_OK, 24576, 2, 8, 7},
    {"SfskInsideTheSfsmBlock", [] { return UpdateImage().Block(3, kTagSFSK, 1); }, ZR_OK, 8192, 2, 4, 3},
    {"NoSfskInTheBlock", [] { return UpdateImage().Block(2, kTagSFSM, 4).Block(6, kUnknownTag, 1); },
     ZRERR_INVALID_IMAGE},
    {"SfsmPageNotTagged", [] { return UpdateImage().U16(kHeaderSfsmPageNumber, 4); }, ZRERR_INVALID_IMAGE},
    {"SfsmPageNumberZero", [] { return UpdateImage().U16(kHeaderSfsmPageNumber, 0); }, ZRERR_INVALID_IMAGE},
    {"BlockWrapsPast65535", [] { return Unpadded(10).Block(2, kTagSFSM, 0xFFFF); }, ZRERR_INVALID_IMAGE},
    {"SearchRunsPastTheFile", [] { return Unpadded(12).Block(2, kTagSFSM, 9).Block(7, kUnknownTag, 1); },
     ZRERR_INVALID_IMAGE},
    {"SfskPageCutShort", [] { return UpdateImage().Resize(7 * 4096 + 100); }, ZRERR_INVALID_IMAGE},
    {"FillMagicBreaksTheHeaderRule", [] { return UpdateImage().U32(kHeaderMagicNumber, kFillWord); },
     ZRERR_IMAGE_HEADERSIZE_MISMATCH, 0, 2, 8, 7},
    {"HeaderSpillsPastWord64", [] { return UpdateImage().Word(0, 65, 0); }, ZRERR_IMAGE_HEADERSIZE_MISMATCH, 0, 2,
     8, 7},
};

INSTANTIATE_TEST_SUITE_P(, PageRange, ::testing::ValuesIn(kRangeCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PartitionUpdate, InvalidImageIsRefusedBeforeAnyCommand) {
    const struct {
        const char* name;
        Bytes image;
    } cases[] = {
        {"empty", {}},
        {"too short for the header", First(UpdateImage().Bytes(), 0x40)},
        {"one byte longer than sizePages pages", UpdateImage().Resize(9 * 4096 + 1).Bytes()},
        {"chain block of no pages", UpdateImage().Block(2, kTagSFSM, 0).Bytes()},
        {"chain beyond the file", UpdateImage().Block(7, kTagSFSK, 2).Bytes()},
    };
    for (const auto& c : cases) {
        const ExactBuffer image(c.image);
        EXPECT_EQ(Prepare(image, true, true), ZRERR_INVALID_IMAGE) << c.name;
    }
    EXPECT_TRUE(board.received.empty());
}

struct CheckCase {
    const char* name;
    Bytes partition0;
    Bytes partition1;
    bool checkMagic;
    bool checkStorageSize;
    ResultCode result;
    std::uint16_t active;
    std::uint32_t flagsBefore;  // of the two check flags
    std::uint32_t flagsAfter;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class PartitionChecks : public PartitionUpdate, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(PartitionChecks, CompareTheImageWithTheActivePartition) {
    const CheckCase& c = GetParam();
    const ExactBuffer image(UpdateImage().Bytes());
    const Bytes& active = c.active == 1 ? c.partition1 : c.partition0;
    ExpectQueries(c.partition0, c.partition1);
    if (c.checkMagic) board.Expect(Read(active, 260));
    if (c.checkStorageSize && c.result != ZRERR_MAGIC_MISMATCH) board.Expect(Read(active, 48));
    if (c.result == ZR_OK) board.Expect(Good(CMD_BEGIN_UPDATE, 1 - c.active));
    info.flags = c.flagsBefore;

    EXPECT_EQ(Prepare(image, c.checkMagic, c.checkStorageSize), c.result);
    EXPECT_EQ(status.activePartition, c.active);
    EXPECT_EQ(info.flags & ~IMAGE_FLAG_PADDED, c.flagsAfter);
    const auto reads = Received(CMD_READ_PARTITION);
    for (std::size_t i = 2; i < reads.size(); ++i)
        EXPECT_EQ(reads[i]->parameters[0], c.active) << "check " << i - 2 << " reads the active partition";
}

constexpr std::uint32_t kBothChecks = IMAGE_FLAG_MAGIC_OK | IMAGE_FLAG_STORAGE_OK;
const Bytes kOtherMagicHeader = PartitionHeader(0x0BADCAFE, kImageBoundary, kImagePages);

const CheckCase kCheckCases[] = {
    {"NeitherPartitionHasAHeader", kErasedHeader, kErasedHeader, true, true, ZR_OK, 0, 0, kBothChecks},
    {"OnlyPartition0", kImageLikeHeader, kErasedHeader, true, true, ZR_OK, 0, 0, kBothChecks},
    {"OnlyPartition1", kErasedHeader, kImageLikeHeader, true, true, ZR_OK, 1, 0, kBothChecks},
    {"BothPartitionsMeansPartition1", kOtherMagicHeader, kImageLikeHeader, true, true, ZR_OK, 1, 0, kBothChecks},
    {"MagicDiffers", kOtherMagicHeader, kErasedHeader, true, true, ZRERR_MAGIC_MISMATCH, 0, kBothChecks,
     IMAGE_FLAG_STORAGE_OK},
    {"ErasedMagicPasses", PartitionHeader(kFillWord, kImageBoundary, kImagePages), kErasedHeader, true, false,
     ZR_OK, 0, 0, IMAGE_FLAG_MAGIC_OK},
    {"MagicNotChecked", kOtherMagicHeader, kErasedHeader, false, false, ZR_OK, 0, kBothChecks, kBothChecks},
    {"StorageDiffers", PartitionHeader(kImageMagic, 10, 13), kErasedHeader, true, true,
     ZRERR_PARTITION_SIZE_MISMATCH, 0, kBothChecks, IMAGE_FLAG_MAGIC_OK},
    {"StorageBoundaryErased", PartitionHeader(kImageMagic, 0xFFFF, 20), kErasedHeader, false, true, ZR_OK, 0, 0,
     IMAGE_FLAG_STORAGE_OK},
    {"StorageOfOnePageIsNoArea", PartitionHeader(kImageMagic, 10, 12), kErasedHeader, false, true, ZR_OK, 0, 0,
     IMAGE_FLAG_STORAGE_OK},
    {"StorageNotChecked", PartitionHeader(kImageMagic, 10, 13), kErasedHeader, true, false, ZR_OK, 0, 0,
     IMAGE_FLAG_MAGIC_OK},
};

INSTANTIATE_TEST_SUITE_P(, PartitionChecks, ::testing::ValuesIn(kCheckCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The device names the target; it must never be the partition taken as
// active, whether that one was read as tagged or, on a flash where neither
// is, taken as partition 0.
struct TargetCase {
    const char* name;
    Bytes partition0;
    Bytes partition1;
    std::uint32_t target;  // as the device names it
    ResultCode result;
};

void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.name; }

class TargetRule : public PartitionUpdate, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(TargetRule, TargetMustNotBeTheActivePartition) {
    const TargetCase& c = GetParam();
    const ExactBuffer image(UpdateImage().Bytes());
    ExpectQueries(c.partition0, c.partition1);
    board.Expect(Good(CMD_BEGIN_UPDATE, c.target));
    EXPECT_EQ(Prepare(image, false, false), c.result);
    EXPECT_EQ(status.targetPartition, c.target);
    EXPECT_EQ(board.received.back().code, CMD_BEGIN_UPDATE);
}

const TargetCase kTargetCases[] = {
    {"NeitherTaggedTargetIs1", kErasedHeader, kErasedHeader, 1, ZR_OK},
    {"NeitherTaggedTargetIs0", kErasedHeader, kErasedHeader, 0, ZRERR_INVALID_DATA},
    {"Partition0TaggedTargetIs0", kImageLikeHeader, kErasedHeader, 0, ZRERR_INVALID_DATA},
    {"Partition1TaggedTargetIs1", kErasedHeader, kImageLikeHeader, 1, ZRERR_INVALID_DATA},
    {"Partition1TaggedTargetIs0", kErasedHeader, kImageLikeHeader, 0, ZR_OK},
    {"BothTaggedTargetIs1", kImageLikeHeader, kImageLikeHeader, 1, ZRERR_INVALID_DATA},
};

INSTANTIATE_TEST_SUITE_P(, TargetRule, ::testing::ValuesIn(kTargetCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The storage fields of the active partition come in the header read of the
// magic-number check and again in the read of the storage check; a sound
// device gives the same both times, so fields that differ are a damaged read
// and open no update, whichever of the two verdicts they would give.
struct CrossReadCase {
    const char* name;
    Bytes header;       // as the 260-byte read gives it
    Bytes sizeFields;   // as the 48-byte read gives it
    bool checkMagic;
    ResultCode result;
};

void PrintTo(const CrossReadCase& c, std::ostream* out) { *out << c.name; }

class CrossRead : public PartitionUpdate, public ::testing::WithParamInterface<CrossReadCase> {};

TEST_P(CrossRead, StorageFieldsMustAgreeAcrossBothReads) {
    const CrossReadCase& c = GetParam();
    const ExactBuffer image(UpdateImage().Bytes());
    ExpectQueries(c.header, kErasedHeader);
    if (c.checkMagic) board.Expect(Read(c.header, 260));
    board.Expect(Read(c.sizeFields, 48));
    if (c.result == ZR_OK) board.Expect(Good(CMD_BEGIN_UPDATE, 1));
    EXPECT_EQ(Prepare(image, c.checkMagic, true), c.result);
    EXPECT_TRUE(Received(CMD_BEGIN_UPDATE).empty() == (c.result != ZR_OK));
}

const CrossReadCase kCrossReadCases[] = {
    {"BothReadsAgree", kImageLikeHeader, kImageLikeHeader, true, ZR_OK},
    {"BoundaryDiffersWouldPass", kImageLikeHeader, PartitionHeader(kImageMagic, kImageBoundary ^ 1, kImagePages),
     true, ZRERR_INVALID_DATA},
    {"SizePagesDiffersWouldPass", PartitionHeader(kImageMagic, 10, 13), PartitionHeader(kImageMagic, 10, 12), true,
     ZRERR_INVALID_DATA},
    {"SizePagesDiffersWouldFail", kImageLikeHeader, PartitionHeader(kImageMagic, kImageBoundary, kImagePages + 4),
     true, ZRERR_INVALID_DATA},
    {"MagicNotCheckedReadsOnce", PartitionHeader(kImageMagic, 10, 13), kImageLikeHeader, false, ZR_OK},
};

INSTANTIATE_TEST_SUITE_P(, CrossRead, ::testing::ValuesIn(kCrossReadCases),
                         [](const auto& row) { return std::string(row.param.name); });

struct FailureCase {
    const char* name;
    int failing;  // index in kPrepareOrder; -1 for a mailbox that never idles
    std::int32_t error;
    ResultCode result;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class PreparationFailure : public PartitionUpdate, public ::testing::WithParamInterface<FailureCase> {};

const std::uint8_t kPrepareOrder[] = {CMD_GET_FLASH_INFO, CMD_GET_FLASH_STATUS, CMD_READ_PARTITION,
                                      CMD_READ_PARTITION, CMD_READ_PARTITION, CMD_READ_PARTITION,
                                      CMD_BEGIN_UPDATE};

// Every step's failure ends the preparation with that failure: the device's
// queries, and the header reads that a zeroed buffer must never stand in for.
TEST_P(PreparationFailure, EndsWithThatFailure) {
    const FailureCase& c = GetParam();
    const ExactBuffer image(UpdateImage().Bytes());
    if (c.failing < 0) board.SetBusy();
    const std::uint16_t readLengths[] = {4, 4, 260, 48};
    for (int i = 0; i < c.failing; ++i) {
        if (i == 0)
            board.Expect(FlashInfo());
        else if (kPrepareOrder[i] == CMD_READ_PARTITION)
            board.Expect(Read(kImageLikeHeader, readLengths[i - 2]));
        else
            board.Expect(Good(kPrepareOrder[i]));
    }
    if (c.failing >= 0) board.Expect(Failed(kPrepareOrder[c.failing], c.error));
    status.flashId = 77;
    std::strcpy(status.flashName, "old");

    EXPECT_EQ(Prepare(image, true, true), c.result);
    EXPECT_EQ(board.received.size(), static_cast<std::size_t>(c.failing + 1));
    EXPECT_EQ(status.flashName[0], c.failing > 0 ? 'W' : '\0');
    EXPECT_EQ(status.flashId, c.failing > 0 ? kFlashId : 77u);
    // The page fields are set once the range is found, even when the update is refused.
    EXPECT_EQ(status.endPage, c.failing == 6 ? 8 : 0);
}

const FailureCase kFailureCases[] = {
    {"MailboxNeverIdle", -1, 0, ZRERR_DEVICE_TIMEOUT},
    {"FlashInfo", 0, BLERR_UNSUPPORTED_FLASH, ZRERR_UNSUPPORTED_FLASH},
    {"FlashStatus", 1, BLERR_TIMEOUT, ZRERR_SEND_I2C_ERROR},
    {"TagOfPartition0", 2, BLERR_CHECKSUM, ZRERR_DEVICE_REJECTED},
    {"TagOfPartition1", 3, BLERR_NPROT, ZRERR_SEND_I2C_ERROR},
    {"HeaderForTheMagicNumber", 4, BLERR_LENGTH, ZRERR_SEND_I2C_ERROR},
    {"HeaderForTheStorageSize", 5, BLERR_CHECKSUM, ZRERR_DEVICE_REJECTED},
    {"BeginUpdate", 6, BLERR_INVALID_SFS_HEADER, ZRERR_SEND_I2C_ERROR},
};

INSTANTIATE_TEST_SUITE_P(, PreparationFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PartitionUpdate, FlashQueriesWithoutAPlaceSendNothing) {
    std::uint32_t word = 0;
    char name[kFlashNameLength];
    EXPECT_EQ(GetFlashInfo(&context, nullptr, name), ZRERR_NULL_POINTER);
    EXPECT_EQ(GetFlashInfo(&context, &word, nullptr), ZRERR_NULL_POINTER);
    EXPECT_EQ(GetFlashStatus(&context, nullptr), ZRERR_NULL_POINTER);
    EXPECT_TRUE(board.received.empty());
}

TEST_F(PartitionUpdate, FailedPageWriteMovesTheCursorOn) {
    const ExactBuffer image(UpdateImage().Bytes());
    status.pageCursor = 4;
    board.Expect(Failed(CMD_WRITE_PAGE, BLERR_WRITE));
    EXPECT_EQ(SendNextPage(&context, status, image.Span()), ZRERR_SEND_I2C_ERROR);
    EXPECT_EQ(status.pageCursor, 5);

    // A cursor past the loaded file sends nothing.
    status.pageCursor = kImagePages;
    EXPECT_EQ(SendNextPage(&context, status, image.Span()), ZRERR_INVALID_IMAGE);
    EXPECT_EQ(board.received.size(), 1u);
}

TEST_F(PartitionUpdate, BeginUpdateNeedsTheHeaderWordsOfPage1) {
    const ExactBuffer image(First(UpdateImage().Bytes(), 4096 + 259));
    std::uint32_t target = 9;
    EXPECT_EQ(BeginUpdate(&context, image.Span(), 6, &target), ZRERR_INVALID_IMAGE);
    EXPECT_EQ(target, 9u);
    EXPECT_TRUE(board.received.empty());
}

// The header words go under no checksum; a bit the bus flips in them must
// never reach the device as the header to commit.
struct DamagedHeaderCase {
    const char* name;
    std::uint32_t pieceAddress;  // where the damaged 120-byte piece of the payload is written
    std::uint32_t bit;           // of that piece
    int times;                   // writes of that piece that arrive damaged
    ResultCode result;
};

void PrintTo(const DamagedHeaderCase& c, std::ostream* out) { *out << c.name; }

class DamagedHeader : public PartitionUpdate, public ::testing::WithParamInterface<DamagedHeaderCase> {};

TEST_P(DamagedHeader, IsWrittenAgainOrTheUpdateIsNotOpened) {
    const DamagedHeaderCase& c = GetParam();
    const SfsImageBuilder built = UpdateImage();
    const ExactBuffer image(built.Bytes());
    board.DamageWrites(c.pieceAddress, c.bit, c.times);
    if (c.result == ZR_OK) board.Expect(Good(CMD_BEGIN_UPDATE, 1));
    std::uint32_t target = 0;
    EXPECT_EQ(BeginUpdate(&context, image.Span(), 6, &target), c.result);
    if (c.result != ZR_OK) {
        EXPECT_TRUE(board.received.empty());
        EXPECT_EQ(context.sequence, 0u);
        return;
    }
    ASSERT_EQ(board.received.size(), 1u);
    EXPECT_EQ(board.received[0].payload, Concat(First(built.Page(0), 260), First(built.Page(1), 260)));
    EXPECT_EQ(target, 1u);
}

INSTANTIATE_TEST_SUITE_P(, DamagedHeader,
                         ::testing::Values(
                             // storageBoundaryPage of page 0, which would steer the storage erase
                             DamagedHeaderCase{"StorageBoundaryOfPage0", 16, 8 * kHeaderStorageBoundaryPage, 1, ZR_OK},
                             DamagedHeaderCase{"WordOfPage1", 376, 294, 1, ZR_OK},
                             DamagedHeaderCase{"DamagedTwiceStillGoesWhole", 136, 7, 2, ZR_OK},
                             DamagedHeaderCase{"DamagedOnEveryAttempt", 496, 144, kCheckedPayloadAttempts,
                                               ZRERR_WRITE_FAILED}),
                         [](const auto& row) { return std::string(row.param.name); });

struct FinishCase {
    const char* name;
    std::int32_t verifyError;
    std::uint32_t verdict;
    bool erase;
    std::int32_t headerReadError;
    std::uint16_t boundaryPage;
    std::uint16_t sizePages;
    std::vector<std::uint16_t> erasing;  // the erase commands sent, in order
    int failingErase;                    // index in erasing, or -1
    ResultCode result;
    bool storageErased;
    // The image's storageBoundaryPage when it differs from the header read back.
    std::optional<std::uint16_t> imageBoundaryPage = std::nullopt;
};

void PrintTo(const FinishCase& c, std::ostream* out) { *out << c.name; }

class Finish : public PartitionUpdate, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(Finish, VerifiesCommitsAndErasesStorage) {
    const FinishCase& c = GetParam();
    status.targetPartition = 1;
    status.firstPage = 2;
    status.endPage = 8;
    // The context starts zeroed, so its reply area holds a good verdict left by no command at all.
    board.Expect(c.verifyError != 0 ? Failed(CMD_VERIFY_AND_COMMIT, c.verifyError)
                                    : Good(CMD_VERIFY_AND_COMMIT, c.verdict));
    if (c.verifyError == 0 && c.verdict == 0 && c.erase) {
        board.Expect(c.headerReadError != 0 ? Failed(CMD_READ_PARTITION, c.headerReadError)
                                            : Read(PartitionHeader(kImageMagic, c.boundaryPage, c.sizePages), 48));
        for (std::size_t i = 0; i < c.erasing.size(); ++i)
            board.Expect(static_cast<int>(i) == c.failingErase ? Failed(CMD_ERASE_PAGE, BLERR_ERASE)
                                                               : Good(CMD_ERASE_PAGE));
    }

    const ExactBuffer image(UpdateImage()
                                .U16(kHeaderStorageBoundaryPage, c.imageBoundaryPage.value_or(c.boundaryPage))
                                .U16(kHeaderSizePages, c.sizePages)
                                .Bytes());
    EXPECT_EQ(FinishUpdate(&context, status, image.Span(), c.erase), c.result);
    EXPECT_EQ(status.storageErased, c.storageErased);
    const auto reads = Received(CMD_READ_PARTITION);
    for (const auto* read : reads) EXPECT_EQ(read->parameters, ReadParameters(1, 48));
    const auto erases = Received(CMD_ERASE_PAGE);
    ASSERT_EQ(erases.size(), c.erasing.size());
    for (std::size_t i = 0; i < erases.size(); ++i)
        EXPECT_EQ(erases[i]->parameters, Fields({{c.erasing[i], 2}, {0, 2}}));
}

const FinishCase kFinishCases[] = {
    {"GoodVerdictWithoutErase", 0, 0, false, 0, 0, 0, {}, -1, ZR_OK, false},
    {"CrcWrong", 0, 1, true, 0, 0, 0, {}, -1, ZRERR_CRC, false},
    {"VerifyTransactionFails", BLERR_VERIFY, 0, true, 0, 0, 0, {}, -1, ZRERR_SEND_I2C_ERROR, false},
    {"StorageBoundaryErased", 0, 0, true, 0, 0xFFFF, 20, {}, -1, ZR_OK, false},
    {"OnePageBetweenIsNoArea", 0, 0, true, 0, 10, 12, {}, -1, ZR_OK, false},
    {"TwoPagesErasedInOrder", 0, 0, true, 0, 10, 13, {11, 12}, -1, ZR_OK, true},
    {"HeaderReadFails", 0, 0, true, BLERR_CHECKSUM, 0, 0, {}, -1, ZRERR_DEVICE_REJECTED, false},
    {"FirstEraseFails", 0, 0, true, 0, 10, 13, {11}, 0, ZRERR_SEND_I2C_ERROR, false},
    {"SecondEraseFails", 0, 0, true, 0, 10, 13, {11, 12}, 1, ZRERR_SEND_I2C_ERROR, true},
    // The range read back must be the one the image just committed carries.
    {"RangeIsNotTheImages", 0, 0, true, 0, 10, 13, {}, -1, ZRERR_INVALID_DATA, false, 9},
    {"ErasedHeaderIsNotTheImages", 0, 0, true, 0, 0xFFFF, 0xFFFF, {}, -1, ZRERR_INVALID_DATA, false, 10},
    // Pages 2 to 7 were just written; storage that reaches them is never erased.
    {"RangeOverWrittenPages", 0, 0, true, 0, 6, 12, {}, -1, ZRERR_INVALID_DATA, false},
    {"RangeFromHeaderPage1", 0, 0, true, 0, 0, 3, {}, -1, ZRERR_INVALID_DATA, false},
};

INSTANTIATE_TEST_SUITE_P(, Finish, ::testing::ValuesIn(kFinishCases),
                         [](const auto& row) { return std::string(row.param.name); });


// A read that the bus damages once is read again and the update goes as if
// nothing had happened; reads that never agree end the run with -103 before
// the next irreversible step. The whole update runs against a board whose
// partition 1 is active and whose storage pages 9 and 10 follow the body.
struct DamagedReadCase {
    const char* name;
    std::size_t command;  // numbered from 0 in the order of kUpdateCommands
    std::uint32_t offset;  // mailbox byte damaged in the reads of its reply
    std::uint32_t bit;
    int reads;  // reads damaged; more than one: every other one
    ResultCode result;
    std::size_t commandsSent;
    bool erased;  // storage pages 9 and 10
    Bytes active = {};  // partition 1's header, when not the image's
    std::uint32_t target = 0;  // as the device names it
    bool inARow = false;  // the damaged reads follow one another, all alike
};

void PrintTo(const DamagedReadCase& c, std::ostream* out) { *out << c.name; }

constexpr std::uint16_t kStorageBoundary = 8;
constexpr std::uint16_t kStoragePages = 11;
const Bytes kCommittedHeader = PartitionHeader(kImageMagic, kStorageBoundary, kStoragePages);

// The whole update with -e against a board whose partition 1 is active and
// whose storage pages 9 and 10 follow the body: the answers to its 17
// commands, and the run of them that ends at the first failure.
class WholeUpdate : public PartitionUpdate {
protected:
    static std::vector<Answer> Script(const Bytes& active, std::uint32_t target) {
        std::vector<Answer> script = {FlashInfo(),
                                      Good(CMD_GET_FLASH_STATUS, kFlashStatus),
                                      Read(kErasedHeader, 4),
                                      Read(active, 4),
                                      Read(active, 260),
                                      Read(active, 48),
                                      Good(CMD_BEGIN_UPDATE, target)};
        for (int page = 0; page < 6; ++page) script.push_back(Good(CMD_WRITE_PAGE));
        script.push_back(Good(CMD_VERIFY_AND_COMMIT, 0));
        script.push_back(Read(kCommittedHeader, 48));
        script.push_back(Good(CMD_ERASE_PAGE));
        script.push_back(Good(CMD_ERASE_PAGE));
        return script;
    }

    ResultCode Update() {
        const ExactBuffer image(UpdateImage()
                                    .U16(kHeaderStorageBoundaryPage, kStorageBoundary)
                                    .U16(kHeaderSizePages, kStoragePages)
                                    .Bytes());
        ResultCode result = Prepare(image, true, true);
        for (int step = 1; result == ZR_OK && step < status.progressSteps; ++step)
            result = SendNextPage(&context, status, image.Span());
        if (result == ZR_OK) result = FinishUpdate(&context, status, image.Span(), true);
        return result;
    }

    // What the device reported of its flash, as it reported it.
    void ExpectFlashAsReported(std::size_t commandsSent) {
        if (commandsSent > 1) {
            EXPECT_EQ(status.flashId, kFlashId);
            EXPECT_EQ(std::string(status.flashName, kFlashNameLength), kFlashName);
        }
        if (commandsSent > 2) {
            EXPECT_EQ(status.flashStatus, kFlashStatus);
        }
    }

    void ExpectStorageErased() {
        EXPECT_TRUE(status.storageErased);
        const auto erases = Received(CMD_ERASE_PAGE);
        ASSERT_EQ(erases.size(), 2u);
        EXPECT_EQ(erases[0]->parameters, Fields({{9, 2}, {0, 2}}));
        EXPECT_EQ(erases[1]->parameters, Fields({{10, 2}, {0, 2}}));
    }
};

// The bits a device may leave anything in change at every read of every
// reply: the update goes exactly as on a board that keeps them still.
TEST_F(WholeUpdate, SpareBitsChangingAtEveryReadDecideNothing) {
    for (const Answer& answer : Script(kCommittedHeader, 0)) board.Expect(answer);
    board.VarySpareBits();
    EXPECT_EQ(Update(), ZR_OK);
    EXPECT_EQ(board.received.size(), 17u);
    EXPECT_EQ(status.activePartition, 1);
    EXPECT_EQ(status.targetPartition, 0);
    ExpectFlashAsReported(17);
    ExpectStorageErased();
}

class DamagedRead : public WholeUpdate, public ::testing::WithParamInterface<DamagedReadCase> {};

TEST_P(DamagedRead, IsReadAgainBeforeItDecides) {
    const DamagedReadCase& c = GetParam();
    const std::vector<Answer> script = Script(c.active.empty() ? kCommittedHeader : c.active, c.target);
    for (std::size_t i = 0; i < c.commandsSent; ++i) board.Expect(script[i]);
    board.DamageReads(c.command, c.offset, c.bit, c.reads, c.reads > 1 && !c.inARow);

    EXPECT_EQ(Update(), c.result);
    EXPECT_EQ(board.received.size(), c.commandsSent);
    EXPECT_EQ(status.activePartition, c.commandsSent > 4 ? 1 : 0);
    if (c.result == ZR_OK) ExpectFlashAsReported(c.commandsSent);
    if (c.erased) ExpectStorageErased();
    else EXPECT_FALSE(status.storageErased);
}

// Command numbers of the update: 0 flash info, 1 flash status, 2 and 3 the
// tags, 4 the magic number's header, 5 the storage fields, 6 begin, 7 to 12
// the pages, 13 verify and commit, 14 the erase range, 15 and 16 the erases.
constexpr std::uint32_t kPayload = kShortReplyLength;
constexpr int kNeverAgree = 16;  // every read of the reply, every other one damaged
const Bytes kMagicOneBitOff = PartitionHeader(kImageMagic ^ 1, kStorageBoundary, kStoragePages);
const Bytes kBoundaryOneBitOff = PartitionHeader(kImageMagic, kStorageBoundary ^ 8, kStoragePages);

const DamagedReadCase kDamagedReadCases[] = {
    {"FlashIdByte", 0, kReplyWord + 1, 4, 1, ZR_OK, 17, true},
    {"FlashNameByte", 0, kReplyFlashName + 3, 6, 1, ZR_OK, 17, true},
    {"FlashNameNeverAgrees", 0, kReplyFlashName, 1, kNeverAgree, ZRERR_INVALID_DATA, 1, false},
    {"FlashStatusWord", 1, kReplyWord, 1, 1, ZR_OK, 17, true},
    {"FlashStatusNeverAgrees", 1, kReplyWord + 2, 0, kNeverAgree, ZRERR_INVALID_DATA, 2, false},
    {"TagOfTheActivePartition", 3, kPayload, 0, 1, ZR_OK, 17, true},
    {"TagNeverAgrees", 3, kPayload, 0, kNeverAgree, ZRERR_INVALID_DATA, 4, false},
    // Damaged alike in a read and in its confirmation, or held for a burst:
    // a reading that would let the run past a check holds only beyond it.
    {"TagOfTheActivePartitionTwice", 3, kPayload, 0, 2, ZR_OK, 17, true, {}, 0, true},
    {"TagOfTheActivePartitionForABurst", 3, kPayload + 3, 6, kLongestReadBurst, ZR_OK, 17, true, {}, 0, true},
    {"MagicNumberMadeToMatchTwice", 4, kPayload + kHeaderMagicNumber, 0, 2, ZRERR_MAGIC_MISMATCH, 5, false,
     kMagicOneBitOff, 0, true},
    {"StorageBoundaryMadeToMatchTwice", 5, kPayload + kHeaderStorageBoundaryPage, 3, 2,
     ZRERR_PARTITION_SIZE_MISMATCH, 6, false, kBoundaryOneBitOff, 0, true},
    {"MagicNumberMadeToMatch", 4, kPayload + kHeaderMagicNumber, 0, 1, ZRERR_MAGIC_MISMATCH, 5, false,
     kMagicOneBitOff},
    {"MagicNumberNeverAgrees", 4, kPayload + kHeaderMagicNumber, 5, kNeverAgree, ZRERR_INVALID_DATA, 5, false},
    {"StorageBoundaryMadeToMatch", 5, kPayload + kHeaderStorageBoundaryPage, 3, 1, ZRERR_PARTITION_SIZE_MISMATCH, 6,
     false, kBoundaryOneBitOff},
    {"SizePagesNeverAgrees", 5, kPayload + kHeaderSizePages, 3, kNeverAgree, ZRERR_INVALID_DATA, 6, false},
    {"TargetMadeTheActivePartition", 6, kReplyWord, 0, 1, ZR_OK, 17, true},
    {"TargetNeverAgrees", 6, kReplyWord, 0, kNeverAgree, ZRERR_INVALID_DATA, 7, false},
    {"DeviceNamesTheActivePartition", 6, kReplyWord, 0, 0, ZRERR_INVALID_DATA, 7, false, {}, 1},
    {"ErrorFlagOfAPage", 9, 0, 6, 1, ZR_OK, 17, true},
    {"DoneFlagOfAPageNeverAgrees", 9, 0, 7, kNeverAgree, ZRERR_INVALID_DATA, 10, false},
    {"ErrorFlagOfTheVerdict", 13, 0, 6, 1, ZR_OK, 17, true},
    {"VerdictTurnedBad", 13, kReplyWord, 0, 1, ZR_OK, 17, true},
    {"VerdictNeverAgrees", 13, kReplyWord, 2, kNeverAgree, ZRERR_INVALID_DATA, 14, false},
    {"EraseRangeMovedOverTheBody", 14, kPayload + kHeaderStorageBoundaryPage, 3, 1, ZR_OK, 17, true},
    {"EraseRangeNeverAgrees", 14, kPayload + kHeaderSizePages, 0, kNeverAgree, ZRERR_INVALID_DATA, 15, false},
};

INSTANTIATE_TEST_SUITE_P(, DamagedRead, ::testing::ValuesIn(kDamagedReadCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Without the magic-number check no other read of the header backs the
// storage fields: a pass on them must hold beyond a burst on its own.
TEST_F(PartitionUpdate, StorageFieldsMadeToMatchTwiceWithoutTheMagicCheckAreRefused) {
    const ExactBuffer image(UpdateImage().Bytes());
    const Bytes otherSize = PartitionHeader(kImageMagic, kImageBoundary, kImagePages ^ 16);
    ExpectQueries(kErasedHeader, otherSize);
    board.Expect(Read(otherSize, 48));
    board.DamageReads(4, kShortReplyLength + kHeaderSizePages, 4, 2);
    EXPECT_EQ(Prepare(image, false, true), ZRERR_PARTITION_SIZE_MISMATCH);
    EXPECT_TRUE(Received(CMD_BEGIN_UPDATE).empty());
}

}  // namespace
}  // namespace tervane
