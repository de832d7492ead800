#include <gtest/gtest.h>

#include <cstdint>

#include "protocol/mailbox.h"

namespace tervane {
namespace {

TEST(Fletcher32, KnownVectors) {
    const std::uint8_t command[] = {0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Fletcher32(command, sizeof command), 0x001C0009u);
    EXPECT_EQ(Fletcher32(command, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Fletcher32(command, 1), 0xFFFFFFFFu);
    const std::uint8_t multipleOf65535[] = {0xFF, 0xFF, 0x00, 0x00};
    EXPECT_EQ(Fletcher32(multipleOf65535, sizeof multipleOf65535), 0xFFFFFFFFu);
}

TEST(MailboxContext, SitsAtTheFirstAlignedAddressOfItsBlock) {
    alignas(8) std::uint8_t block[kMailboxContextBlockBytes + 4];
    for (int offset = 0; offset < 4; ++offset) {
        auto* context = MailboxContextIn(block + offset);
        const auto address = reinterpret_cast<std::uintptr_t>(context);
        EXPECT_EQ(address % 4, 0u);
        EXPECT_LT(address - reinterpret_cast<std::uintptr_t>(block + offset), 4u);
        EXPECT_LE(reinterpret_cast<std::uint8_t*>(context) + sizeof(MailboxContext),
                  block + offset + kMailboxContextBlockBytes);
    }
}

}  // namespace
}  // namespace tervane
