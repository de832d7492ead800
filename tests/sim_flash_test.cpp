// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "crc32.h"
#include "flash_file.h"
#include "support/sim_host.h"

namespace tervane::sim {
namespace {

// Checks the CRC routine against known values and the file-backed flash against the rules of real
// flash: programming can clear bits, erasing sets them again. FileBytes rereads the file from disk
// while the flash is still open, so a change held in memory alone would be caught.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Crc32, MatchesTheZlibCheckValues) {
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32("", 0), 0u);
    // Continuing a running CRC gives the CRC of the whole.
    EXPECT_EQ(Crc32("6789", 4, Crc32("12345", 5)), 0xCBF43926u);
}

TEST(FlashFile, ProgrammingOnlyClearsBitsAndEveryChangeReachesTheFile) {
    testing::TempDir dir;
    const std::string path = dir.File("flash.bin");
    std::string error;
    auto flash = FlashFile::Open(path, 8192, &error);
    ASSERT_TRUE(flash) << error;
    EXPECT_EQ(FileBytes(path), std::vector<std::uint8_t>(8192, 0xFF)) << "created erased";

    // A programmed byte is the old value ANDed with the new one: 0xF0 & 0x0F = 0x00, 0x0F & 0xFF =
    // 0x0F, 0x55 & 0xAA = 0x00.
    const std::uint8_t first[] = {0xF0, 0x0F, 0x55};
    const std::uint8_t second[] = {0x0F, 0xFF, 0xAA};
    flash->Program(100, first);
    flash->Program(100, second);
    EXPECT_EQ(flash->Bytes()[100], 0x00);
    EXPECT_EQ(flash->Bytes()[101], 0x0F) << "a 1 in the data never sets a bit that is 0";
    EXPECT_EQ(flash->Bytes()[102], 0x00);
    EXPECT_EQ(FileBytes(path)[101], 0x0F);

    flash->Erase(0, 4096);
    EXPECT_EQ(FileBytes(path), std::vector<std::uint8_t>(8192, 0xFF));
    flash->Program(4096, second);
    // Closes the flash before it is opened again, so the byte checked next has come from the file.
    flash.reset();

    auto reopened = FlashFile::Open(path, 8192, &error);
    ASSERT_TRUE(reopened) << error;
    EXPECT_EQ(reopened->Bytes()[4096], 0x0F);
    EXPECT_FALSE(FlashFile::Open(path, 16384, &error)) << "a file of another size is not this board's flash";
    EXPECT_NE(error.find("does not hold 16384 bytes"), std::string::npos) << error;
}

}  // namespace
}  // namespace tervane::sim
