// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bridge/register_bus.h"
#include "platform/bridge_connection.h"
#include "platform/pause.h"
#include "platform/single_bridge_interfaces.h"
#include "support/fake_bridge.h"
#include "support/recording_console.h"
#include "support/virtual_clock.h"

namespace tervane {
namespace {

using testing::ControlCall;

// Checks register, block, message and reset-line calls by what reaches a fake driver, and checks
// the microsecond pause against a virtual clock. The fixture puts the fake in place; its Open
// gives the bus and the fake the same address width and then drops the opening call from the
// record. A test then compares the returned code with the fake's recorded calls, its address
// pieces and its byte memory. The bus is state shared across tests, so TearDown closes it after
// each one. The parameterised suites run one body over rows of address widths, message shapes and
// failure points.
struct Piece {
    std::uint32_t address;
    std::uint32_t bytes;
    bool operator==(const Piece&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Piece& piece) {
    // GoogleTest prints mismatched pieces through this operator, for example {0x88, 120}; std::dec
    // keeps the length, and whatever is streamed next, out of hex.
    return out << "{0x" << std::hex << piece.address << ", " << std::dec << piece.bytes << "}";
}

// The driver with registers behind it: decodes each I2C buffer with the
// address width the test set, keeps what was written in a byte memory and
// answers reads from it. Transfer number failAt (counting I2C transfers from
// 0) fails as the driver would.
class BusBridge : public platform::BridgeConnection {
public:
    // Each call goes into calls before its outcome is decided, so a failed transfer is recorded
    // there but leaves writes, reads, memory and the output buffer untouched.
    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t*) override {
        const auto* bytes = static_cast<const std::uint8_t*>(in);
        calls.push_back({code, std::vector<std::uint8_t>(bytes, bytes + inSize), outSize});
        if (code == platform::kIoctlI2cWrite || code == platform::kIoctlI2cRead) {
            // The increment happens on failure too, so only one transfer fails; option and GPIO
            // calls do not use up a number.
            if (transfers++ == failAt) return false;
        }
        if (code == platform::kIoctlI2cWrite) {
            const std::uint32_t address = Address(bytes + 2);
            // In a write, byte 1 counts the address bytes along with the data: one word at width 2
            // gives 6 - 2 = 4 data bytes.
            const std::uint32_t count = bytes[1] - static_cast<std::uint32_t>(width);
            for (std::uint32_t i = 0; i < count; ++i) memory[address + i] = bytes[2 + width + i];
            writes.push_back({address, count});
        } else if (code == platform::kIoctlI2cRead) {
            const std::uint32_t address = Address(bytes + 2);
            // In a read, byte 1 covers just the address, so the data length is taken from its own
            // offset.
            const std::uint32_t count = bytes[platform::kI2cReadCountOffset];
            auto* data = static_cast<std::uint8_t*>(out) + platform::kI2cReadDataOffset;
            for (std::uint32_t i = 0; i < count; ++i) {
                auto it = memory.find(address + i);
                // An address that was never stored reads as 0xFF, so a read from the wrong place
                // does not pass for zeroed data.
                data[i] = it == memory.end() ? 0xFF : it->second;
            }
            reads.push_back({address, count});
        }
        // gpioOk affects GPIO writes alone; other codes that get this far succeed.
        return gpioOk || code != platform::kIoctlGpioWrite;
    }

    // Reads the stored bytes back without going through the bus, using the same 0xFF for gaps, so
    // checks add nothing to calls or reads.
    std::vector<std::uint8_t> Memory(std::uint32_t address, std::uint32_t count) const {
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t i = 0; i < count; ++i) {
            auto it = memory.find(address + i);
            bytes.push_back(it == memory.end() ? 0xFF : it->second);
        }
        return bytes;
    }

    // Must match the width the bus was opened with, or addresses and data counts are decoded
    // wrongly; Open sets both.
    int width = 2;
    // The default of -1 matches no transfer, since counting starts at 0.
    int failAt = -1;
    bool gpioOk = true;
    std::vector<ControlCall> calls;
    std::vector<Piece> writes;
    std::vector<Piece> reads;
    std::map<std::uint32_t, std::uint8_t> memory;

private:
    std::uint32_t Address(const std::uint8_t* bytes) const {
        std::uint32_t address = 0;
        // Address bytes arrive highest first: 0x01 then 0x00 at width 2 becomes 0x100.
        for (int i = 0; i < width; ++i) address = address << 8 | bytes[i];
        return address;
    }

    int transfers = 0;
};

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    // Values wrap at 256, and the step of 7 makes neighbouring bytes differ, so data shifted by a
    // byte or pieces put in the wrong place show up in a comparison.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

class RegisterBusTest : public ::testing::Test {
protected:
    void Open(int width = 2) {
        bridge.width = width;
        // A failed ASSERT here leaves Open but not the test that called it, so the test body still
        // runs on.
        ASSERT_EQ(OpenRegisterBus(0x41, width), 0);
        // Dropping the option call makes calls[0] the first call the test itself causes.
        bridge.calls.clear();
    }
    // Runs while the fixture's members still exist, so the bus is closed before the bridge goes
    // away. A test that already closed the bus gets a second close here.
    void TearDown() override { CloseRegisterBus(); }

    testing::VirtualClock clock;
    testing::RecordingConsole console;
    BusBridge bridge;
    // Declared after bridge, so it is destroyed before the bridge it refers to.
    testing::ScopedBridge scope{bridge, false};
};

TEST_F(RegisterBusTest, OpenTurnsTheOptionOnFirstAndCloseLeavesTheBusShut) {
    ASSERT_EQ(OpenRegisterBus(0x41, 2), 0);
    ASSERT_EQ(bridge.calls.size(), 1u);
    EXPECT_EQ(bridge.calls[0].code, platform::kIoctlSetOption);
    EXPECT_EQ(bridge.calls[0].in, (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(TheRegisterBus().slaveAddress, 0x41);
    EXPECT_EQ(TheRegisterBus().addressWidth, 2);

    EXPECT_EQ(CloseRegisterBus(), 0);
    bridge.calls.clear();
    // A recognisable value, so the last check can tell that the refused read did not write to the
    // caller's word.
    std::uint32_t word = 0x12345678;
    std::uint8_t bytes[8] = {};
    EXPECT_EQ(WriteRegisters(0, &word, 1), -1);
    EXPECT_EQ(ReadRegisters(0, &word, 1), -1);
    EXPECT_EQ(WriteBlock(0, bytes, 8), ZRERR_I2C_ERROR);
    EXPECT_EQ(ReadBlock(0, bytes, 8), ZRERR_I2C_ERROR);
    EXPECT_EQ(WriteMessage(bytes, 8, nullptr, 0), ZRERR_I2C_ERROR);
    EXPECT_TRUE(bridge.calls.empty());
    EXPECT_EQ(word, 0x12345678u);
}

TEST_F(RegisterBusTest, OpenWithoutABridgeKeepsTheEarlierSettings) {
    Open(2);
    CloseRegisterBus();
    platform::SingleBridgeInterfaces none("");
    // The checks below are EXPECTs, which carry on after a failure, so the restoring call at the
    // end is reached; without it the installed pointer would outlive the local none.
    platform::DeviceInterfaceBackend* previous = platform::InstallDeviceInterfaces(&none);
    EXPECT_EQ(OpenRegisterBus(0x22, 4), -1);
    EXPECT_EQ(TheRegisterBus().slaveAddress, 0x41);
    // Width 4 was asked for but 2 remains: a failed open must not store part of its arguments.
    EXPECT_EQ(TheRegisterBus().addressWidth, 2);
    std::uint32_t word = 0;
    EXPECT_EQ(WriteRegisters(0, &word, 1), -1);
    platform::InstallDeviceInterfaces(previous);
}

// Tests the values just outside the range, 0 and 5, and that they are turned down before even the
// option call is sent.
TEST_F(RegisterBusTest, AddressWidthOutsideOneToFourIsRefused) {
    EXPECT_EQ(OpenRegisterBus(0x41, 0), -1);
    EXPECT_EQ(OpenRegisterBus(0x41, 5), -1);
    EXPECT_TRUE(bridge.calls.empty());
}

TEST_F(RegisterBusTest, WordWriteAndReadOnTheWire) {
    Open();
    const std::uint32_t query = 0xB32D2300;
    EXPECT_GT(WriteRegisters(4, &query, 1), 0);
    // Replaces the whole memory, so the word written at address 4 is gone and only these four
    // bytes answer the read.
    bridge.memory = {{0, 0x80}, {1, 0x00}, {2, 0x00}, {3, 0x01}};
    std::uint32_t status = 0;
    EXPECT_GT(ReadRegisters(0, &status, 1), 0);
    // Data is lowest byte first, unlike the address: 80 00 00 01 becomes 0x01000080.
    EXPECT_EQ(status, 0x01000080u);

    ASSERT_EQ(bridge.calls.size(), 2u);
    // Comparing the full 127 bytes also requires the unused tail to be zero, not just the eight
    // bytes that matter.
    std::vector<std::uint8_t> write(127, 0);
    const std::uint8_t sent[] = {0x41, 6, 0x00, 0x04, 0x00, 0x23, 0x2D, 0xB3};
    std::memcpy(write.data(), sent, sizeof sent);
    EXPECT_EQ(bridge.calls[0].code, platform::kIoctlI2cWrite);
    EXPECT_EQ(bridge.calls[0].in, write);
    std::vector<std::uint8_t> read(136, 0);
    read[0] = 0x41;
    // Only the two address bytes are counted here; the 4 at index 10 is the number of data bytes
    // wanted.
    read[1] = 2;
    read[10] = 4;
    EXPECT_EQ(bridge.calls[1].code, platform::kIoctlI2cRead);
    EXPECT_EQ(bridge.calls[1].in, read);
}

struct WidthCase {
    int width;
    std::vector<std::uint8_t> writeAddress;
    // Kept apart from writeAddress because the rows differ at width 4, where the read is expected
    // to carry 0x00 as its top byte and the write 0x12.
    std::vector<std::uint8_t> readAddress;
    // A 127-byte buffer less its two leading bytes leaves 125 for address and data: (125 - 1) / 4
    // = 31 words at width 1, and (125 - 4) / 4 rounds down to 30 at width 4.
    std::uint32_t maxWriteWords;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WidthCase.
void PrintTo(const WidthCase& c, std::ostream* os) { *os << "Width" << c.width; }

class RegisterBusWidth : public RegisterBusTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(RegisterBusWidth, AddressBytesAndWordLimits) {
    const WidthCase& c = GetParam();
    Open(c.width);
    // Holds 32 words, one more than the longest read allowed, so the refused read of 32 still
    // describes a real buffer.
    std::uint32_t words[32] = {};
    // The address has four distinct bytes, so each width shows which ones it keeps: width 2 sends
    // 0x56, 0x78.
    EXPECT_GT(WriteRegisters(0x12345678, words, 1), 0);
    EXPECT_GT(ReadRegisters(0x12345678, words, 1), 0);
    ASSERT_EQ(bridge.calls.size(), 2u);
    const auto& write = bridge.calls[0].in;
    const auto& read = bridge.calls[1].in;
    EXPECT_EQ(write[1], c.width + 4);
    EXPECT_EQ(std::vector<std::uint8_t>(write.begin() + 2, write.begin() + 2 + c.width), c.writeAddress);
    EXPECT_EQ(read[1], c.width);
    EXPECT_EQ(std::vector<std::uint8_t>(read.begin() + 2, read.begin() + 2 + c.width), c.readAddress);

    bridge.calls.clear();
    EXPECT_GT(WriteRegisters(0, words, c.maxWriteWords), 0);
    EXPECT_EQ(WriteRegisters(0, words, c.maxWriteWords + 1), -1);
    EXPECT_GT(ReadRegisters(0, words, 31), 0);
    EXPECT_EQ(ReadRegisters(0, words, 32), -1);
    // A limit applied to the 32-bit byte count would take this for a single word, so the word
    // count itself has to be checked.
    EXPECT_EQ(WriteRegisters(0, words, 0x40000001), -1);  // 4 x count wraps to 4
    ASSERT_EQ(bridge.calls.size(), 2u) << "refused counts reach the driver";
    EXPECT_EQ(bridge.calls[0].in[1], c.width + 4 * c.maxWriteWords);
    // 31 words x 4 = 124 at every width, because a read's data count leaves out the address.
    EXPECT_EQ(bridge.calls[1].in[platform::kI2cReadCountOffset], 124);
}

INSTANTIATE_TEST_SUITE_P(Widths, RegisterBusWidth,
                         ::testing::Values(WidthCase{1, {0x78}, {0x78}, 31},
                                           WidthCase{2, {0x56, 0x78}, {0x56, 0x78}, 30},
                                           WidthCase{3, {0x34, 0x56, 0x78}, {0x34, 0x56, 0x78}, 30},
                                           WidthCase{4, {0x12, 0x34, 0x56, 0x78}, {0x00, 0x34, 0x56, 0x78}, 30}),
                         [](const ::testing::TestParamInfo<WidthCase>& row) {
                             // GoogleTest requires case names to be unique and made of letters,
                             // digits or underscores.
                             return "Width" + std::to_string(row.param.width);
                         });

TEST_F(RegisterBusTest, FailedReadLeavesTheWordsAndPrintsTheBridgeLine) {
    Open();
    // Open made no I2C transfer, so number 0 is the read below.
    bridge.failAt = 0;
    std::uint32_t words[2] = {0xAAAAAAAA, 0xBBBBBBBB};
    EXPECT_EQ(ReadRegisters(0, words, 2), -1);
    EXPECT_EQ(words[0], 0xAAAAAAAAu);
    EXPECT_EQ(words[1], 0xBBBBBBBBu);
    EXPECT_EQ(console.Stdout(), "I2c read failed.\n");
}

TEST_F(RegisterBusTest, WriteBlockGoesInPiecesOf120Bytes) {
    Open();
    const auto source = Pattern(248, 1);
    EXPECT_EQ(WriteBlock(0x10, source.data(), 248), ZR_OK);
    // Each piece starts where the last ended: 0x10 + 120 = 0x88, 0x88 + 120 = 0x100, and 248 - 240
    // leaves 8 bytes.
    EXPECT_EQ(bridge.writes, (std::vector<Piece>{{0x10, 120}, {0x88, 120}, {0x100, 8}}));
    EXPECT_EQ(bridge.Memory(0x10, 248), source);

    bridge.writes.clear();
    // A null source is accepted when the length is 0, and no empty transfer is sent.
    EXPECT_EQ(WriteBlock(0x10, nullptr, 0), ZR_OK);
    EXPECT_TRUE(bridge.writes.empty());
}

TEST_F(RegisterBusTest, ReadBlockGoesInPiecesOf16Bytes) {
    Open();
    const auto stored = Pattern(28, 3);
    for (std::uint32_t i = 0; i < 28; ++i) bridge.memory[i] = stored[i];
    std::vector<std::uint8_t> destination(28);
    EXPECT_EQ(ReadBlock(0, destination.data(), 28), ZR_OK);
    // The last piece is shortened to what remains, 28 - 16 = 12, so the read does not run past the
    // destination.
    EXPECT_EQ(bridge.reads, (std::vector<Piece>{{0, 16}, {16, 12}}));
    EXPECT_EQ(destination, stored);
}

// The payload goes right behind the header, at an address equal to the header length. The word at
// address 0 goes last, so anyone who sees it change finds the rest of the message already in
// place.
TEST_F(RegisterBusTest, MessageWritesPayloadThenHeaderThenFirstWordLast) {
    Open();
    const auto header = Pattern(16, 0x40);
    const auto payload = Pattern(4096, 5);
    EXPECT_EQ(WriteMessage(header.data(), 16, payload.data(), 4096), ZR_OK);

    std::vector<Piece> expected;
    // 34 full pieces cover 4080 of the 4096 bytes, which leaves the 16 pushed next.
    for (std::uint32_t i = 0; i < 34; ++i) expected.push_back({0x10 + 120 * i, 120});
    expected.push_back({0x10 + 120 * 34, 16});
    expected.push_back({4, 12});
    expected.push_back({0, 4});
    EXPECT_EQ(bridge.writes, expected);
    EXPECT_EQ(bridge.Memory(0, 16), header);
    EXPECT_EQ(bridge.Memory(0x10, 4096), payload);
}

TEST_F(RegisterBusTest, MessageHeaderLongerThanOnePieceIsSplitToo) {
    Open();
    const auto header = Pattern(248, 9);
    EXPECT_EQ(WriteMessage(header.data(), 248, nullptr, 0), ZR_OK);
    // The first word is held back, so splitting starts at 4: 244 bytes go as 120 + 120 + 4, and
    // then the word at 0 follows.
    EXPECT_EQ(bridge.writes, (std::vector<Piece>{{4, 120}, {124, 120}, {244, 4}, {0, 4}}));
    EXPECT_EQ(bridge.Memory(0, 248), header);
}

// Despite the name, rows with ZR_OK are accepted messages; refused rows have an empty writes list,
// because the lengths are checked before the first transfer.
struct RefusedCase {
    const char* name;
    std::uint32_t headerLength;
    // False passes a null payload pointer, which is an error only when payloadLength is not 0.
    bool payload;
    std::uint32_t payloadLength;
    ResultCode result;
    std::vector<Piece> writes;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RegisterBusMessage : public RegisterBusTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RegisterBusMessage, ResultAndWhatWasWritten) {
    const RefusedCase& c = GetParam();
    Open();
    const auto bytes = Pattern(64, 1);
    EXPECT_EQ(WriteMessage(bytes.data(), c.headerLength, c.payload ? bytes.data() : nullptr, c.payloadLength),
              c.result);
    EXPECT_EQ(bridge.writes, c.writes);
}

// The payload is checked ahead of the header. With a header of 10, a payload of 8 would land at
// address 10, not a multiple of 4, and gives the address error; the same header without a payload
// gives the size error. A header of 0 puts the payload at an aligned address, so there the
// header's own length is what fails. A header of 4 has nothing after its first word, so just one
// write is made.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterBusMessage,
    ::testing::Values(RefusedCase{"HeaderOnly", 8, false, 0, ZR_OK, {{4, 4}, {0, 4}}},
                      RefusedCase{"FirstWordOnly", 4, false, 0, ZR_OK, {{0, 4}}},
                      RefusedCase{"MissingPayload", 8, false, 8, ZRERR_NULL_POINTER, {}},
                      RefusedCase{"PayloadNotWhole", 8, true, 6, ZRERR_WRITE_SIZE_ALIGN, {}},
                      RefusedCase{"HeaderMisalignsPayload", 10, true, 8, ZRERR_WRITE_ADDR_ALIGN, {}},
                      RefusedCase{"HeaderNotWhole", 10, false, 0, ZRERR_WRITE_SIZE_ALIGN, {}},
                      RefusedCase{"PayloadFollowsHeader", 12, true, 8, ZR_OK, {{12, 8}, {4, 8}, {0, 4}}},
                      RefusedCase{"HeaderShorterThanAWord", 0, true, 8, ZRERR_WRITE_SIZE_ALIGN, {}},
                      RefusedCase{"HeaderOfTwoBytes", 2, false, 0, ZRERR_WRITE_SIZE_ALIGN, {}}),
    [](const ::testing::TestParamInfo<RefusedCase>& row) { return std::string(row.param.name); });

TEST_F(RegisterBusTest, AlignmentIsCheckedBeforeAnythingMoves) {
    Open();
    std::uint8_t bytes[16] = {};
    EXPECT_EQ(WriteBlock(2, bytes, 8), ZRERR_WRITE_ADDR_ALIGN);
    EXPECT_EQ(ReadBlock(0, bytes, 6), ZRERR_READ_SIZE_ALIGN);
    // Address and size are both wrong here, and the size error is the one reported.
    EXPECT_EQ(ReadBlock(2, bytes, 6), ZRERR_READ_SIZE_ALIGN);
    EXPECT_EQ(ReadBlock(2, bytes, 8), ZRERR_READ_ADDR_ALIGN);
    EXPECT_TRUE(bridge.calls.empty());
}

struct FailureCase {
    const char* name;
    // The message below takes five transfers: 0 to 2 carry the payload, 3 the header after its
    // first word, and 4 the first word.
    int failAt;
    // Pieces that got through before the failure; they stay written, but the word at address 0 is
    // in none of the rows.
    std::vector<Piece> writes;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RegisterBusFailure : public RegisterBusTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RegisterBusFailure, StopsAtTheFailedPiece) {
    const FailureCase& c = GetParam();
    Open();
    bridge.failAt = c.failAt;
    const auto header = Pattern(16, 0x40);
    const auto payload = Pattern(248, 5);
    EXPECT_EQ(WriteMessage(header.data(), 16, payload.data(), 248), ZRERR_I2C_ERROR);
    EXPECT_EQ(bridge.writes, c.writes);
    EXPECT_EQ(console.Stdout(), "I2c write failed.\n");
    // The failed call is recorded as well, hence the + 1; a retry or a further piece would raise
    // the count.
    EXPECT_EQ(bridge.calls.size(), static_cast<std::size_t>(c.failAt) + 1) << "nothing after the failure";
}

INSTANTIATE_TEST_SUITE_P(Cases, RegisterBusFailure,
                         ::testing::Values(FailureCase{"SecondPayloadPiece", 1, {{0x10, 120}}},
                                           FailureCase{"HeaderPiece", 3, {{0x10, 120}, {0x88, 120}, {0x100, 8}}},
                                           FailureCase{"FirstWord", 4, {{0x10, 120}, {0x88, 120}, {0x100, 8}, {4, 12}}}),
                         [](const ::testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

TEST_F(RegisterBusTest, ReadBlockFailureKeepsThePiecesAlreadyRead) {
    Open();
    for (std::uint32_t i = 0; i < 32; ++i) bridge.memory[i] = static_cast<std::uint8_t>(i);
    bridge.failAt = 1;
    std::vector<std::uint8_t> destination(32, 0xEE);
    EXPECT_EQ(ReadBlock(0, destination.data(), 32), ZRERR_I2C_ERROR);
    // Unlike ReadRegisters, a failed block read can leave the caller's buffer partly filled: the
    // first 16 bytes are new and the rest keep 0xEE.
    for (std::uint32_t i = 0; i < 32; ++i) EXPECT_EQ(destination[i], i < 16 ? i : 0xEE) << i;
    EXPECT_EQ(console.Stdout(), "I2c read failed.\n");
}

TEST_F(RegisterBusTest, ResetLineLevels) {
    Open();
    EXPECT_EQ(SetDspReset(0), 1);
    // Any nonzero level counts as high: 7 must send the same third byte, 0x10, as 1 does.
    EXPECT_EQ(SetDspReset(7), 1);
    bridge.gpioOk = false;
    EXPECT_EQ(SetDspReset(1), 0);
    ASSERT_EQ(bridge.calls.size(), 3u);
    for (const ControlCall& call : bridge.calls) {
        EXPECT_EQ(call.code, platform::kIoctlGpioWrite);
        EXPECT_EQ(call.outSize, 0u);
    }
    EXPECT_EQ(bridge.calls[0].in, (std::vector<std::uint8_t>{0x03, 0x10, 0x00}));
    EXPECT_EQ(bridge.calls[1].in, (std::vector<std::uint8_t>{0x03, 0x10, 0x10}));
    EXPECT_EQ(bridge.calls[2].in, (std::vector<std::uint8_t>{0x03, 0x10, 0x10}));
    // A failed GPIO write is reported by the return value 0 alone, with no console line as for I2C
    // failures.
    EXPECT_TRUE(console.Events().empty());
}

// A pause sleeps to a margin before its end and spins that on the counter,
// offering the processor to other runs between two readings that did not end
// it; it is never shorter than asked.
TEST(DelayMicroseconds, SleepsToAMarginBeforeTheEndThenSpinsOnTheCounter) {
    const struct {
        std::uint32_t microseconds;
        std::uint64_t readStepNs;
        bool sleeps;
    } cases[] = {
        {0, 1000, false},      // over at once
        {15, 1000, false},     // within the margin: all spun
        {1000, 1000, true},    // a poll pause
        {200000, 1000, true},  // the reset pulse
        {0x80000000u, 1000000000, true},  // 2147.48 s: not a negative time
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.microseconds);
        // NowNs() is compared directly with the time asked for, so each case needs a fresh clock.
        testing::VirtualClock clock;
        clock.SetReadStepNs(c.readStepNs);
        // Widened before multiplying, since 200000 x 1000 still fits in 32 bits but 0x80000000 x
        // 1000 does not.
        const std::uint64_t asked = std::uint64_t{c.microseconds} * 1000;
        DelayMicroseconds(c.microseconds);
        EXPECT_GE(clock.NowNs(), asked);
        // For 15 microseconds at a 1000 ns step, the pause must end between 15000 and 17000 ns.
        EXPECT_LE(clock.NowNs(), asked + 2 * c.readStepNs);  // the start's reading and the one that ended it
        EXPECT_EQ(clock.SleptNs() > 0, c.sleeps);
        if (c.sleeps) {
            // Limits how much of the pause may be spun. Written as a sum because the values are
            // unsigned and a subtraction could wrap.
            EXPECT_GE(clock.SleptNs() + platform::kPauseMarginFloorNs + c.readStepNs, asked);
        }
        // Expected to be 0 even where SleptNs() is above 0, so the two are separate counts and the
        // pause must use the nanosecond one.
        EXPECT_EQ(clock.SleptMs(), 0u);
    }
}

}  // namespace
}  // namespace tervane
