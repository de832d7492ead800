// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "byte_order.h"
#include "crc32.h"
#include "firmware_check.h"
#include "image/sfs_image.h"
#include "image_builder.h"

namespace tervane::sim {
namespace {

// Builds firmware images from recipes and checks them page by page against the expected layout:
// two header pages, the SFSM block from page 2, then SFSK and SFSO. The helpers read little fields
// by page and offset, with no bounds check, so a test has to establish the image size first. A
// finished image is also run through CheckFirmware, and recipes that cannot give a valid image
// must fail with a telling message.
std::uint32_t U32At(const std::vector<std::uint8_t>& image, std::uint32_t page, std::uint32_t offset) {
    return GetU32(image.data() + page * kPageBytes + offset);
}
std::uint16_t U16At(const std::vector<std::uint8_t>& image, std::uint32_t page, std::uint32_t offset) {
    return GetU16(image.data() + page * kPageBytes + offset);
}

TEST(ImageBuilder, LaysOutHeaderBodyKeyAndEndPages) {
    const struct {
        const char* name;
        bool dual;
        bool padded;
    } variants[] = {{"dual padded", true, true}, {"single unpadded", false, false}};
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        ImageRecipe recipe;
        recipe.payload = GeneratePayload(9000, false);
        recipe.firmwareVersion = {7, 6, 5, 4};
        recipe.sfsVersion = 0x01020304;
        recipe.magicNumber = 0xCAFEF00D;
        recipe.sizePages = 12;
        recipe.storageBoundary = 8;
        recipe.dual = v.dual;
        recipe.padded = v.padded;
        std::vector<std::uint8_t> image;
        ImageLayout layout;
        std::string error;
        ASSERT_TRUE(BuildImage(recipe, &image, &layout, &error)) << error;

        // 12 + 9000 bytes of SFSM block: pages 2 to 4; SFSK 5; SFSO 6.
        EXPECT_EQ(layout.sfskPage, 5u);
        EXPECT_EQ(layout.sfsoPage, 6u);
        // Unpadded, the image stops after SFSO page 6, which makes 7 pages counted from 0. The
        // header still declares the full 12 in both variants.
        EXPECT_EQ(image.size(), (v.padded ? 12u : 7u) * kPageBytes);
        EXPECT_EQ(U32At(image, 0, 0), kTagSFSE);
        EXPECT_EQ(U16At(image, 0, kHeaderSizePages), 12);
        EXPECT_EQ(U32At(image, 0, kHeaderSfsVersion), 0x01020304u);
        // The field holds the page number plus one, so a block at page 2 is stored as 3.
        EXPECT_EQ(U16At(image, 0, kHeaderSfsmPageNumber), 3);
        EXPECT_EQ(U16At(image, 0, kHeaderStorageBoundaryPage), 8);
        EXPECT_EQ(U32At(image, 0, kHeaderFirmwareVersion + 12), 4u);
        EXPECT_EQ(U32At(image, 0, kHeaderMagicNumber), 0xCAFEF00Du);
        EXPECT_EQ(CountUsedWords(image.data()), kHeaderWords) << "the header ends with the magic number";
        // The CRC covers the three SFSM pages and the SFSK page, 2 to 5, and leaves out the header
        // that stores it and the SFSO page.
        EXPECT_EQ(U32At(image, 0, kHeaderBodyCrc), Crc32(image.data() + 2 * kPageBytes, 4 * kPageBytes));
        // The two header pages must match in the dual variant and must differ in the single one.
        EXPECT_EQ(std::equal(image.begin(), image.begin() + kPageBytes, image.begin() + kPageBytes), v.dual);
        // A page of nothing but fill counts as kPageWords, not as zero, so a full count does not
        // prove that a page holds data.
        EXPECT_EQ(CountUsedWords(image.data() + kPageBytes), v.dual ? kHeaderWords : kPageWords)
            << "page 1 is fill when single";

        EXPECT_EQ(U32At(image, 2, 0), kTagSFSM);
        EXPECT_EQ(U16At(image, 2, kBlockPageCount), 3);
        EXPECT_TRUE(std::equal(recipe.payload.begin(), recipe.payload.end(), image.begin() + 2 * kPageBytes + 12));
        EXPECT_EQ(U32At(image, 5, 0), kTagSFSK);
        EXPECT_EQ(U16At(image, 5, kBlockPageCount), 1);
        EXPECT_EQ(U32At(image, 6, 0), kTagSFSO);
        // SFSO runs from page 6 up to the declared 12, so it claims 12 - 6 = 6 pages even when the
        // image stops after the first of them.
        EXPECT_EQ(U16At(image, 6, kBlockPageCount), 6) << "it reaches the end of the padded image";

        // The partition starts as erased flash, so the pages an unpadded image leaves out read as
        // 0xFF.
        std::vector<std::uint8_t> partition(64 * 1024, 0xFF);
        std::copy(image.begin(), image.end(), partition.begin());
        const std::optional<FirmwareInfo> firmware = CheckFirmware(partition);
        ASSERT_TRUE(firmware) << "the board boots it";
        EXPECT_EQ(firmware->version, (std::array<std::uint32_t, 4>{7, 6, 5, 4}));
    }
}

TEST(ImageBuilder, SparsePayloadLeavesMostOfEachPageFill) {
    ImageRecipe recipe;
    // Taking the block's own header off the payload makes block and payload together exactly 5
    // pages. One more byte would spill into a sixth and move SFSK from page 7 to page 8.
    recipe.payload = GeneratePayload(5 * kPageBytes - kSfsmPayload, true);  // pages 2 to 6 exactly
    std::vector<std::uint8_t> image;
    ImageLayout layout;
    std::string error;
    ASSERT_TRUE(BuildImage(recipe, &image, &layout, &error)) << error;
    ASSERT_EQ(layout.sfskPage, 7u);
    // 256 words are 1024 of a page's 4096 bytes. The first page meets the same count with the
    // block header included.
    for (std::uint32_t page = layout.sfsmPage; page < layout.sfskPage; ++page)
        EXPECT_EQ(CountUsedWords(image.data() + page * kPageBytes), 256u) << "page " << page;
    EXPECT_EQ(GeneratePayload(100, false), GeneratePayload(100, false)) << "the same bytes every time";
}

TEST(ImageBuilder, RefusesWhatCannotMakeAValidImage) {
    // A payload of 100 bytes: SFSM page 2, SFSK 3, SFSO 4, so at least 5 pages.
    const struct {
        const char* name;
        // A plain function pointer suffices because the lambdas capture nothing. Each one spoils a
        // fresh recipe that is otherwise left at its defaults, so one case cannot affect the next.
        void (*change)(ImageRecipe&);
        const char* message;
    } cases[] = {
        {"fill magic", [](ImageRecipe& s) { s.magicNumber = 0xFFFFFFFF; }, "magic number 0xFFFFFFFF"},
        {"size below the chain", [](ImageRecipe& s) { s.sizePages = 4; }, "size in pages must be 5 to 65535"},
        {"size over 16 bits", [](ImageRecipe& s) { s.sizePages = 65536; }, "size in pages must be 5 to 65535"},
        {"storage over the body", [](ImageRecipe& s) { s.storageBoundary = 2; }, "storage boundary must be 3"},
        {"unpadded with nothing to leave out",
         [](ImageRecipe& s) {
             // The chain already fills 5 pages, so there is no padding to leave out.
             s.sizePages = 5;
             s.padded = false;
         },
         "an unpadded image needs a size in pages above 5"},
    };
    for (const auto& c : cases) {
        ImageRecipe recipe;
        recipe.payload = GeneratePayload(100, false);
        c.change(recipe);
        std::vector<std::uint8_t> image;
        ImageLayout layout;
        std::string error;
        EXPECT_FALSE(BuildImage(recipe, &image, &layout, &error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
}

}  // namespace
}  // namespace tervane::sim
