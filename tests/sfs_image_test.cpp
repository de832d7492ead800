// SPDX-License-Identifier: Apache-2.0
#include "image/sfs_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "support/sfs_image_builder.h"

namespace tervane {
namespace {

using testing::ExactBuffer;
using testing::HeaderFields;
using testing::SfsImageBuilder;

// Checks how ValidateImage and CountUsedWords read the bytes of an SFS image, with SfsImageBuilder
// laying out pages whose sizes, tags and versions each test chooses. A table of images runs
// through Validate, which presets the flags, and the returned header page, size and flags are
// compared. Separate tests cover a header in page 1 alone, the rule for a blank firmware version
// and a refusal that must not touch ImageInfo. kOtherFlags holds the two flags that validation
// must carry through unchanged.
constexpr std::uint32_t kOtherFlags = IMAGE_FLAG_MAGIC_OK | IMAGE_FLAG_STORAGE_OK;
// The three-block chain puts this tag between SFSM and SFSO and expects the walk to step over it
// by its page count.
constexpr std::uint32_t kUnknownTag = 0x44434241;  // "ABCD"

// Validates a heap copy of exactly the image's bytes, with every flag set on
// entry so that a flag left standing or cleared wrongly shows.
int Validate(const std::vector<std::uint8_t>& bytes, ImageInfo& info) {
    const ExactBuffer buffer(bytes);
    // imageSize goes in as the length of the file and comes out as the effective size: the 16-page
    // chain case enters with 65536 and must leave with 40960.
    info.imageSize = buffer.Size();
    info.flags = kOtherFlags | IMAGE_FLAG_PADDED | IMAGE_FLAG_DUAL;
    return ValidateImage(info, buffer.Span());
}

SfsImageBuilder Padded(std::uint32_t pages) {
    SfsImageBuilder image(pages);
    // A header size equal to the file's length makes the image padded; resized to one byte less,
    // it becomes unpadded. No SFSO block is added here, so a padded image needs one from the
    // caller to be accepted.
    image.Header(0, {.sizePages = static_cast<std::uint16_t>(pages)});
    return image;
}

struct ValidateCase {
    const char* name;
    std::function<std::vector<std::uint8_t>()> image;
    int header;  // kImageInvalid when refused
    std::uint32_t imageSize = 0;
    std::uint32_t flags = 0;  // besides the ones validation must leave alone
};

void PrintTo(const ValidateCase& c, std::ostream* out) { *out << c.name; }

class ValidateImageCases : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateImageCases, FindsHeaderSizeAndFlags) {
    const ValidateCase& c = GetParam();
    ImageInfo info;
    const int header = Validate(c.image(), info);
    ASSERT_EQ(header, c.header);
    if (header == kImageInvalid) return;
    EXPECT_EQ(info.imageSize, c.imageSize);
    // PADDED and DUAL were set on entry, so a case that does not list them also shows that
    // validation cleared them.
    EXPECT_EQ(info.flags, c.flags | kOtherFlags);
}

// The chain starts at page 2 and each page count leads to the next block: 2 + 3 = 5, then 5 + 4 =
// 9, where SFSO ends it, so the size is (9 + 1) * 4096 = 40960. Some short files stop one byte
// before a needed field ends: 0x4F bytes for a version ending at 0x50, 4099 for a page 1 tag
// ending at 4100.
const ValidateCase kValidateCases[] = {
    {"SFSOAtPage2", [] { return Padded(3).Block(2, kTagSFSO, 1).Bytes(); }, 0, 12288, IMAGE_FLAG_PADDED},
    {"HeadersInPages0And1",
     [] { return Padded(3).Header(1, {.sizePages = 1}).Block(2, kTagSFSO, 1).Bytes(); }, 0, 12288,
     IMAGE_FLAG_PADDED | IMAGE_FLAG_DUAL},
    {"OneByteShorterIsUnpaddedAndNotWalked", [] { return Padded(3).Resize(12287).Bytes(); }, 0, 12287, 0},
    {"OneByteLonger", [] { return Padded(3).Block(2, kTagSFSO, 1).Resize(12289).Bytes(); }, kImageInvalid},
    {"ChainOfThreeBlocks",
     [] { return Padded(16).Block(2, kTagSFSM, 3).Block(5, kUnknownTag, 4).Block(9, kTagSFSO, 1).Bytes(); }, 0,
     40960, IMAGE_FLAG_PADDED},
    {"SameChainPastTheEnd",
     [] { return Padded(9).Block(2, kTagSFSM, 3).Block(5, kUnknownTag, 4).Bytes(); }, kImageInvalid},
    {"SFSOPageEndsTheFile", [] { return Padded(10).Block(2, kTagSFSM, 7).Block(9, kTagSFSO, 1).Bytes(); }, 0,
     40960, IMAGE_FLAG_PADDED},
    {"SFSOPageOneBeyondTheFile", [] { return Padded(10).Block(2, kTagSFSM, 8).Bytes(); }, kImageInvalid},
    {"BlockOfNoPages", [] { return Padded(3).Block(2, kTagSFSM, 0).Bytes(); }, kImageInvalid},
    {"NoHeader", [] { return SfsImageBuilder(3).Block(2, kTagSFSO, 1).Bytes(); }, kImageInvalid},
    {"SizePagesZero", [] { return SfsImageBuilder(3).Header(0, {.sizePages = 0}).Bytes(); }, kImageInvalid},
    // Files too short for the reads validation makes.
    {"Empty", [] { return std::vector<std::uint8_t>(); }, kImageInvalid},
    {"ShorterThanATag", [] { return Padded(1).Resize(3).Bytes(); }, kImageInvalid},
    {"CutInsideTheVersion", [] { return Padded(1).Resize(0x4F).Bytes(); }, kImageInvalid},
    {"NoTagOfPage1", [] { return Padded(3).Resize(4099).Bytes(); }, kImageInvalid},
    {"Page1HeaderCutBeforeItsFields",
     [] { return SfsImageBuilder(2).Header(1, {.sizePages = 3}).Resize(4096 + 6).Bytes(); }, kImageInvalid},
    {"PaddedWithoutPage2", [] { return Padded(2).Bytes(); }, kImageInvalid},
};

INSTANTIATE_TEST_SUITE_P(, ValidateImageCases, ::testing::ValuesIn(kValidateCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ValidateImage, HeaderInPage1OnlyTakesItsFieldsButThePage0Version) {
    SfsImageBuilder image(3);
    // Page 0's own size and version would refuse or mislabel the image if they were used.
    image.Header(0, {.sizePages = 1, .sfsVersion = 0x11111111, .firmwareVersion = {5, 6, 7, 8}});
    // Wipes the tag that Header wrote, so page 0 no longer counts as a header while its version
    // words stay in place.
    image.U32(0, 0);
    image.Header(1, {.sizePages = 3, .sfsVersion = 0x0A0B0C0D, .firmwareVersion = {9, 9, 9, 9}});
    image.Block(2, kTagSFSO, 1);

    ImageInfo info;
    ASSERT_EQ(Validate(image.Bytes(), info), 1);
    EXPECT_EQ(info.sfsVersion, 0x0A0B0C0Du);
    EXPECT_EQ(std::vector<std::int32_t>(info.firmwareVersion, info.firmwareVersion + 4),
              (std::vector<std::int32_t>{5, 6, 7, 8}));
    EXPECT_EQ(info.flags, kOtherFlags | IMAGE_FLAG_PADDED | IMAGE_FLAG_DUAL);
    EXPECT_EQ(info.imageSize, 12288u);
}

TEST(ValidateImage, FirmwareVersionHangsOnByte0x43) {
    const struct {
        std::uint32_t first;
        std::vector<std::int32_t> expected;
    } cases[] = {
        {0xFF010203, {-1, -1, -1, -1}},
        {0x00FFFFFF, {0x00FFFFFF, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        ImageInfo info;
        // Word 0x10 is bytes 0x40 to 0x43, little-endian, so byte 0x43 is its top byte: 0xFF010203
        // reads as no version, while 0x00FFFFFF is one despite its three 0xFF bytes. At 12287
        // bytes the image is unpadded and needs no block chain.
        ASSERT_EQ(Validate(Padded(3).Resize(12287).Word(0, 0x10, c.first).Bytes(), info), 0);
        EXPECT_EQ(std::vector<std::int32_t>(info.firmwareVersion, info.firmwareVersion + 4), c.expected)
            << std::hex << c.first;
    }
}

TEST(ValidateImage, WithoutHeaderLeavesInfoUntouched) {
    ImageInfo info;
    info.sfsVersion = 7;
    info.firmwareVersion[0] = 7;
    // The word gives page 0 a readable version, so copying it before the header check would
    // replace the 7.
    const ExactBuffer buffer(SfsImageBuilder(3).Word(0, 0x10, 1).Bytes());
    info.imageSize = buffer.Size();
    EXPECT_EQ(ValidateImage(info, buffer.Span()), kImageInvalid);
    EXPECT_EQ(info.sfsVersion, 7u);
    EXPECT_EQ(info.firmwareVersion[0], 7);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.imageSize, buffer.Size());
}

// The count is the index of the last non-fill word plus one, so one changed byte in word 99 gives
// 100. A page of nothing but fill gives 1024, not 0, the same as a page whose last word is used.
TEST(CountUsedWords, CountsUpToTheLastWordThatIsNotFill) {
    const struct {
        const char* name;
        std::uint32_t word;  // the one word that is not fill, or kPageWords for none
        std::uint32_t value;
        std::uint32_t expected;
    } cases[] = {
        {"fill only", kPageWords, 0, 1024},
        {"word 0", 0, 0x4B534653, 1},
        {"word 64", 64, 0, 65},
        {"one byte of word 99", 99, 0xFFFF7FFF, 100},
        {"last word", 1023, 0xFFFFFFFE, 1024},
    };
    for (const auto& c : cases) {
        SfsImageBuilder page(1);
        if (c.word < kPageWords) page.Word(0, c.word, c.value);
        const ExactBuffer buffer(page.Bytes());
        EXPECT_EQ(CountUsedWords(buffer.Span().data()), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tervane
