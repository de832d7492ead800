// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/mailbox.h"
#include "support/recording_console.h"
#include "support/scripted_dsp.h"
#include "support/virtual_clock.h"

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

using testing::DspStep;
using testing::FailRead;
using testing::FailWrite;
using testing::Poll;
using testing::Read;
using testing::Write;

constexpr std::uint8_t kCode = CMD_WRITE_PAGE;

// How a command of kCode with these parameter words and payload goes out:
// payload after the command, bytes 4 onward at 4, the first word last.
std::vector<DspStep> CommandSteps(std::uint8_t sequence, std::vector<std::uint32_t> params = {},
                                  std::vector<std::uint32_t> payload = {}) {
    const auto length = static_cast<std::uint32_t>(8 + 4 * params.size());
    std::vector<std::uint8_t> bytes = {kCode, sequence, static_cast<std::uint8_t>(length), 0, 0, 0, 0, 0};
    for (std::uint32_t word : params)
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
    std::vector<std::uint32_t> rest = {Fletcher32(bytes.data(), length)};
    rest.insert(rest.end(), params.begin(), params.end());

    std::vector<DspStep> steps;
    if (!payload.empty()) steps.push_back(Write(length, payload));
    steps.push_back(Write(4, rest));
    steps.push_back(Write(0, {kCode | std::uint32_t{sequence} << 8 | length << 16}));
    return steps;
}

std::uint32_t ReplyWord(const MailboxContext& context, int index) {
    std::uint32_t word;
    std::memcpy(&word, context.reply + 4 * index, 4);
    return word;
}

class Mailbox : public ::testing::Test {
protected:
    void SetUp() override {
        context.command[0] = kCode;
        std::memset(context.reply, 0xA5, sizeof context.reply);
    }

    ResultCode Transact(std::uint32_t commandLength, std::uint32_t replyLength, const void* payload = nullptr,
                        std::uint32_t payloadLength = 0, void* replyPayload = nullptr,
                        std::uint32_t replyPayloadLength = 0) {
        return MailboxTransaction(&context, commandLength, replyLength, payload, payloadLength, replyPayload,
                                  replyPayloadLength);
    }

    testing::VirtualClock clock;
    testing::RecordingConsole console;
    testing::ScriptedDsp dsp;
    testing::ScopedBridge bridge{dsp};
    MailboxContext context{};
};

TEST_F(Mailbox, ShortCommandGoesOutFirstWordLastAndWaitsForDone) {
    context.command[0] = CMD_GET_FLASH_STATUS;
    dsp.Expect({Write(4, {0x001C0009}), Write(0, {0x00080001}), Poll(0, 0x00080001, 3), Poll(0, 0x00000081),
                Read(0, {0x00000081, 0xAABBCCDD, 0x11223344})});
    EXPECT_EQ(Transact(8, 12), ZR_OK);
    EXPECT_EQ(ReplyWord(context, 0), 0x00000081u);
    EXPECT_EQ(ReplyWord(context, 1), 0xAABBCCDDu);
    EXPECT_EQ(ReplyWord(context, 2), 0x11223344u);
    EXPECT_EQ(context.sequence, 1u);
}

TEST_F(Mailbox, PayloadsFollowTheCommandAndTheReply) {
    const std::uint32_t param = 0x10000007;
    std::memcpy(context.command + 8, &param, 4);
    const std::uint32_t payload[] = {0x01020304, 0x05060708};
    std::uint32_t replyPayload[2] = {};
    dsp.Expect(CommandSteps(0, {param}, {payload[0], payload[1]}));
    dsp.Expect({Poll(0, 0x80), Read(0, {0x80, 0, 7}), Read(12, {0xCAFEF00D, 0x0BADBEEF})});
    EXPECT_EQ(Transact(12, 12, payload, sizeof payload, replyPayload, sizeof replyPayload), ZR_OK);
    EXPECT_EQ(replyPayload[0], 0xCAFEF00Du);
    EXPECT_EQ(replyPayload[1], 0x0BADBEEFu);
}

TEST_F(Mailbox, SequenceByteWrapsAfter256Commands) {
    for (int i = 0; i < 257; ++i) {
        dsp.Expect(CommandSteps(static_cast<std::uint8_t>(i)));
        dsp.Expect({Poll(0, 0x80), Read(0, {0x80, 0})});
    }
    for (int i = 0; i < 257; ++i) ASSERT_EQ(Transact(8, 8), ZR_OK) << "command " << i;
    EXPECT_EQ(context.sequence, 257u);
}

// Byte 0 of the reply, as the done flag shows it, and what the host makes of it.
struct ReplyCase {
    std::string name;
    std::uint8_t byte0;
    ResultCode result;
    std::uint32_t sequenceAfter;  // from 5
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class MailboxReply : public Mailbox, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(MailboxReply, DeviceErrorEndsAfterTheFirstWord) {
    const ReplyCase& c = GetParam();
    context.sequence = 5;
    const std::uint32_t first = 0x00080500u | c.byte0;
    dsp.Expect(CommandSteps(5));
    dsp.Expect({Poll(0, first)});
    // The reply confirms a good status byte; an error is confirmed by a second read of the word.
    if (c.result == ZR_OK)
        dsp.Expect({Read(0, {first, 0x600D})});
    else
        dsp.Expect({Poll(0, first)});
    EXPECT_EQ(Transact(8, 8), c.result);
    EXPECT_EQ(context.sequence, c.sequenceAfter);
    EXPECT_EQ(ReplyWord(context, 0), first);
    // After a device error the rest of the reply area still holds the earlier reply.
    EXPECT_EQ(ReplyWord(context, 1), c.result == ZR_OK ? 0x600Du : 0xA5A5A5A5u);
}

INSTANTIATE_TEST_SUITE_P(Cases, MailboxReply,
                         ::testing::Values(ReplyCase{"MessageError", 0xFF, ZRERR_I2C_MESSAGE, 1},
                                           ReplyCase{"UnsupportedFlash", 0xFB, ZRERR_UNSUPPORTED_FLASH, 6},
                                           ReplyCase{"ChecksumError", 0xFE, ZRERR_DEVICE_REJECTED, 6},
                                           ReplyCase{"OtherError", 0xC3, ZRERR_SEND_I2C_ERROR, 6},
                                           ReplyCase{"Done", 0x80, ZR_OK, 6},
                                           ReplyCase{"DoneLowBitsIgnored", 0x85, ZR_OK, 6}),
                         [](const auto& row) { return row.param.name; });

// The done word and the reply carry no checksum: a done flag counts only when
// the read after it shows the same status byte (the reply after a good one,
// the word again after an error); otherwise the poll goes on, and gives up
// with -103 when no two reads ever agree.
struct DoneCase {
    std::string name;
    std::vector<DspStep> reads;
    ResultCode result;
    std::uint32_t sequenceAfter;  // from 0
};

void PrintTo(const DoneCase& c, std::ostream* os) { *os << c.name; }

class MailboxDone : public Mailbox, public ::testing::WithParamInterface<DoneCase> {};

TEST_P(MailboxDone, CountsOnlyWhenTheNextReadAgrees) {
    const DoneCase& c = GetParam();
    dsp.Expect(CommandSteps(0));
    dsp.Expect(c.reads);
    EXPECT_EQ(Transact(8, 8), c.result);
    EXPECT_EQ(context.sequence, c.sequenceAfter);
}

constexpr std::uint32_t kCommandWord = 0x00080008;  // the command as written, still in the mailbox

INSTANTIATE_TEST_SUITE_P(
    Cases, MailboxDone,
    ::testing::Values(
        DoneCase{"DoneFlagReadTooEarly",
                 {Poll(0, kCommandWord | 0x80), Read(0, {kCommandWord, 0}), Poll(0, 0x80), Read(0, {0x80, 0})},
                 ZR_OK, 1},
        DoneCase{"ErrorFlagDamagedIn", {Poll(0, 0xC8), Poll(0, 0x88), Poll(0, 0x88), Read(0, {0x88, 0})}, ZR_OK, 1},
        DoneCase{"ErrorFlagDamagedOut",
                 {Poll(0, 0xBE), Read(0, {0xFE, 0}), Poll(0, 0xFE), Poll(0, 0xFE)}, ZRERR_DEVICE_REJECTED, 1},
        // Of a good reply only the flags decide; after an error, its code too.
        DoneCase{"SpareBitsChangeAtEveryRead", {Poll(0, 0x12345685), Read(0, {0xEDCBA9BA, 0})}, ZR_OK, 1},
        DoneCase{"ErrorCodeMustAgree", {Poll(0, 0xFE), Poll(0, 0xFB), Poll(0, 0x123456FB), Poll(0, 0x654321FB)},
                 ZRERR_UNSUPPORTED_FLASH, 1},
        DoneCase{"DoneNeverConfirmed",
                 {Poll(0, 0x80), Read(0, {kCommandWord, 0}), Poll(0, 0x80), Read(0, {kCommandWord, 0}), Poll(0, 0x80),
                  Read(0, {kCommandWord, 0})},
                 ZRERR_INVALID_DATA, 0},
        DoneCase{"ErrorNeverConfirmed",
                 {Poll(0, 0xFE), Poll(0, 0x80), Poll(0, 0x80), Read(0, {0xFE, 0}), Poll(0, 0xFE), Poll(0, 0x80)},
                 ZRERR_INVALID_DATA, 0}),
    [](const auto& row) { return row.param.name; });

// A command whose completion nothing after it shows (an erase) counts as done
// only when the word read after the reply shows the done flag too: a flag set
// in a poll and in the reply read after it is no reply while the mailbox
// still holds the command.
class MailboxDoneThrice : public Mailbox, public ::testing::WithParamInterface<DoneCase> {};

TEST_P(MailboxDoneThrice, CountsOnlyWhenTheWordAfterTheReplyAgrees) {
    const DoneCase& c = GetParam();
    dsp.Expect(CommandSteps(0));
    dsp.Expect(c.reads);
    EXPECT_EQ(DoneThriceTransaction(&context, 8, 8), c.result);
    EXPECT_EQ(context.sequence, c.sequenceAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MailboxDoneThrice,
    ::testing::Values(
        DoneCase{"Done", {Poll(0, 0x80), Read(0, {0x85, 0}), Poll(0, 0x9A)}, ZR_OK, 1},
        DoneCase{"DoneFlagReadTooEarlyTwice",
                 {Poll(0, kCommandWord | 0x80), Read(0, {kCommandWord | 0x80, 0}), Poll(0, kCommandWord),
                  Poll(0, 0x80), Read(0, {0x80, 0}), Poll(0, 0x80)},
                 ZR_OK, 1},
        // An error ends the run as before: it skips nothing.
        DoneCase{"ErrorNeedsNoThirdRead", {Poll(0, 0xFE), Poll(0, 0xFE)}, ZRERR_DEVICE_REJECTED, 1},
        DoneCase{"ThirdReadFails", {Poll(0, 0x80), Read(0, {0x80, 0}), FailRead(0)}, ZRERR_I2C_ERROR, 1},
        DoneCase{"NeverConfirmed",
                 {Poll(0, 0x80), Read(0, {0x80, 0}), Poll(0, kCommandWord), Poll(0, 0x80), Read(0, {0x80, 0}),
                  Poll(0, kCommandWord), Poll(0, 0x80), Read(0, {0x80, 0}), Poll(0, kCommandWord)},
                 ZRERR_INVALID_DATA, 0}),
    [](const auto& row) { return row.param.name; });

// Failures on the bus: where the exchange stops, and whether the command counted.
struct FailureCase {
    std::string name;
    std::uint32_t replyLength;
    std::uint32_t replyPayloadLength;
    std::vector<DspStep> script;
    ResultCode result;
    std::uint32_t sequenceAfter;  // from 0
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class MailboxFailure : public Mailbox, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MailboxFailure, StopsAtTheFailingTransfer) {
    const FailureCase& c = GetParam();
    std::uint32_t replyPayload[2] = {};
    dsp.Expect(c.script);
    EXPECT_EQ(Transact(8, c.replyLength, nullptr, 0, replyPayload, c.replyPayloadLength), c.result);
    EXPECT_EQ(context.sequence, c.sequenceAfter);
}

std::vector<DspStep> With(std::vector<DspStep> steps, std::vector<DspStep> more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MailboxFailure,
    ::testing::Values(
        FailureCase{"CommandWriteFails", 8, 0, {FailWrite(4)}, ZRERR_I2C_ERROR, 0},
        FailureCase{"PollReadFails", 8, 0, With(CommandSteps(0), {Poll(0, 0x00080008, 2), FailRead(0)}),
                    ZRERR_I2C_ERROR, 0},
        FailureCase{"ReplyReadFails", 28, 0,
                    With(CommandSteps(0), {Poll(0, 0x80), Read(0, {0x80, 0, 0, 0}), FailRead(16)}), ZRERR_I2C_ERROR,
                    1},
        FailureCase{"ReplyPayloadNotWholeWords", 12, 6, With(CommandSteps(0), {Poll(0, 0x80), Read(0, {0x80, 0, 0})}),
                    ZRERR_READ_SIZE_ALIGN, 1},
        FailureCase{"ReplyPayloadReadFails", 12, 8,
                    With(CommandSteps(0), {Poll(0, 0x80), Read(0, {0x80, 0, 0}), FailRead(12)}), ZRERR_I2C_ERROR, 1}),
    [](const auto& row) { return row.param.name; });

// A payload that nothing else guards: read back before the command word
// releases it, written again while it reads back otherwise.
struct CheckedPayloadCase {
    std::string name;
    std::vector<DspStep> placing;  // the payload's writes and read-backs
    ResultCode result;             // the command is given only when this is 0
};

void PrintTo(const CheckedPayloadCase& c, std::ostream* os) { *os << c.name; }

class MailboxCheckedPayload : public Mailbox, public ::testing::WithParamInterface<CheckedPayloadCase> {};

const std::vector<std::uint32_t> kGuardedPayload = {0x11111111, 0x22222222, 0x33333333,
                                                    0x44444444, 0x55555555, 0x66666666};
// The first 16-byte piece read back with one bit off: the comparison stops there.
const std::vector<std::uint32_t> kDamagedPiece = {0x11111111, 0x22232222, 0x33333333, 0x44444444};

std::vector<DspStep> Repeat(int times, std::vector<DspStep> steps) {
    std::vector<DspStep> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), steps.begin(), steps.end());
    return all;
}

TEST_P(MailboxCheckedPayload, CommandFollowsOnlyAPayloadThatReadsBackWhole) {
    const CheckedPayloadCase& c = GetParam();
    const std::uint32_t param = 0x00000208;
    std::memcpy(context.command + 8, &param, 4);
    dsp.Expect(c.placing);
    if (c.result == ZR_OK) {
        dsp.Expect(CommandSteps(0, {param}));
        dsp.Expect({Poll(0, 0x80), Read(0, {0x80, 0, 1})});
    }
    EXPECT_EQ(CheckedPayloadTransaction(&context, 12, 12, kGuardedPayload.data(), 24), c.result);
    EXPECT_EQ(context.sequence, c.result == ZR_OK ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MailboxCheckedPayload,
    ::testing::Values(
        CheckedPayloadCase{"ReadsBackAsSent", {Write(12, kGuardedPayload), Read(12, kGuardedPayload)}, ZR_OK},
        CheckedPayloadCase{"DamagedOnceIsWrittenAgain",
                           {Write(12, kGuardedPayload), Read(12, kDamagedPiece), Write(12, kGuardedPayload),
                            Read(12, kGuardedPayload)},
                           ZR_OK},
        CheckedPayloadCase{"NeverReadsBackAsSent",
                           Repeat(kCheckedPayloadAttempts, {Write(12, kGuardedPayload), Read(12, kDamagedPiece)}),
                           ZRERR_WRITE_FAILED},
        CheckedPayloadCase{"ReadBackFails", {Write(12, kGuardedPayload), FailRead(12)}, ZRERR_I2C_ERROR},
        CheckedPayloadCase{"PayloadWriteFails", {FailWrite(12)}, ZRERR_I2C_ERROR}),
    [](const auto& row) { return row.param.name; });

// Each transfer takes 10 ms, so 6000 polls span the minute one command may take.
TEST_F(Mailbox, CompletionPollGivesUpAfterAMinute) {
    dsp.SetWireTimeNs(10'000'000);
    dsp.Expect(CommandSteps(0));
    dsp.Expect({Poll(0, 0x00080008, 6000)});
    EXPECT_EQ(Transact(8, 8), ZRERR_DEVICE_TIMEOUT);
    EXPECT_EQ(context.sequence, 0u);
}

TEST_F(Mailbox, CompletionJustInsideTheMinute) {
    dsp.SetWireTimeNs(10'000'000);
    dsp.Expect(CommandSteps(0));
    dsp.Expect({Poll(0, 0x00080008, 5999), Poll(0, 0x80), Read(0, {0x80, 0})});
    EXPECT_EQ(Transact(8, 8), ZR_OK);
}

TEST_F(Mailbox, IdleOnlyOnExactlyTheDoneFlag) {
    dsp.Expect({Poll(0, 0x81, 50), FailRead(0), Poll(0, 0x00000180, 48), Poll(0, 0x80)});
    EXPECT_EQ(WaitMailboxIdle(), ZR_OK);
}

TEST_F(Mailbox, NotIdleTimesOutAfterAHundredPolls) {
    dsp.Expect({Poll(0, 0x81, 100)});
    EXPECT_EQ(WaitMailboxIdle(), ZRERR_DEVICE_TIMEOUT);
    EXPECT_GE(clock.NowNs(), 100'000'000u);
}

}  // namespace
}  // namespace tervane
