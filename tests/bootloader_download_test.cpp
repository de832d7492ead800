// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/bootloader_download.h"
#include "support/recording_console.h"
#include "support/scripted_dsp.h"
#include "support/virtual_clock.h"

namespace tervane {
namespace {

using testing::FailRead;
using testing::FailWrite;
using testing::Poll;
using testing::Write;

constexpr std::uint32_t C = 0x43, S = 0x53, T = 0x54, F = 0x46, O = 0x4F, D = 0x44, R = 0x52, A = 0x41;

std::vector<std::uint32_t> Words(std::uint32_t count, std::uint32_t first = 0x1000) {
    std::vector<std::uint32_t> words(count);
    for (std::uint32_t i = 0; i < count; ++i) words[i] = first + i * 0x01010101;
    return words;
}

std::vector<std::uint8_t> Bytes(const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t word : words)
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
    return bytes;
}

// The transfers of one block: its data from 0x10, header words 1 to 3, then
// the tag. The checksum is whatever makes header and data add up to 0xFFFFFFFF.
std::vector<testing::DspStep> Block(const std::vector<std::uint32_t>& data, std::uint32_t index) {
    const auto count = static_cast<std::uint32_t>(data.size());
    std::uint32_t sum = R + index + count;
    for (std::uint32_t word : data) sum += word;
    return {Write(0x10, data), Write(4, {index, 0xFFFFFFFF - sum, count}), Write(0, {R})};
}

std::vector<testing::DspStep> Join(std::vector<std::vector<testing::DspStep>> parts) {
    std::vector<testing::DspStep> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class BootloaderDownload : public ::testing::Test {
protected:
    // The DSP shows 'C' at once and takes the start word.
    void ExpectStart() { dsp.Expect({Poll(0, C), Write(0, {0})}); }

    ResultCode Download(const std::vector<std::uint8_t>& image, bool manualReset = false) {
        return DownloadBootloader(image.data(), static_cast<std::uint32_t>(image.size()), manualReset);
    }

    double ElapsedMs() const { return static_cast<double>(clock.NowNs()) / 1e6; }

    testing::VirtualClock clock;
    testing::RecordingConsole console;
    testing::ScriptedDsp dsp;
    testing::ScopedBridge bridge{dsp};
};

TEST_F(BootloaderDownload, HeaderOfAOneWordBlock) {
    ExpectStart();
    dsp.Expect({Poll(0, S), Write(0x10, {0x12345678}), Write(4, {0, 0xEDCBA934, 1}), Write(0, {0x52}), Poll(0, S),
                Write(0, {D})});
    EXPECT_EQ(Download(Bytes({0x12345678})), ZR_OK);
}

// What the host sends and what it ends with, for whole status sequences
// after the start write.
struct TransferCase {
    std::string name;
    std::uint32_t imageBytes;
    std::vector<testing::DspStep> script;
    ResultCode result;
};

void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class BootloaderTransfer : public BootloaderDownload, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(BootloaderTransfer, FollowsTheStatusTable) {
    const TransferCase& c = GetParam();
    std::vector<std::uint8_t> image = Bytes(Words(c.imageBytes / 4 + 1));
    image.resize(c.imageBytes);
    ExpectStart();
    dsp.Expect(c.script);
    EXPECT_EQ(Download(image), c.result);
}

std::vector<TransferCase> TransferCases() {
    const auto b0 = Block(Words(1024), 0);            // block 0 of any image of 4096 bytes or more
    const auto b1 = Block({Words(1025).back()}, 1);  // block 1 of a 4100-byte image
    const auto small = Block(Words(2), 0);  // the only block of an 8-byte image
    return {
        {"EmptyImage", 0, {Poll(0, S), Write(0, {D})}, ZR_OK},
        {"EmptyImageWith0x80", 0, {Poll(0, 0x80), Write(0, {D})}, ZR_OK},
        {"OneFullBlock", 4096, Join({{Poll(0, S)}, b0, {Poll(0, R, 3), Poll(0, D), Poll(0, S), Write(0, {D})}}), ZR_OK},
        {"FullBlockThenOneWord", 4100,
         Join({{Poll(0, S)}, b0, {Poll(0, R), Poll(0, S)}, b1,
               {Poll(0, 0x80), Write(0, {D})}}),
         ZR_OK},
        {"LastBlockNotWholeWords", 4097, Join({{Poll(0, S)}, b0, {Poll(0, S)}}), ZRERR_WRITE_SIZE_ALIGN},
        {"OkBeforeAnyBlock", 8, {Poll(0, O)}, ZR_OK},
        {"OkWithBlocksLeft", 4100, Join({{Poll(0, S)}, b0, {Poll(0, O)}}), ZR_OK},
        {"ZeroAfterStart", 8, {Poll(0, 0, 2)}, ZRERR_FAILED},
        {"ReadyAgain", 8, {Poll(0, C, 2)}, ZRERR_FAILED},
        {"AbortLetter", 8, {Poll(0, A, 2)}, ZRERR_FAILED},
        {"AboveSentAlt", 8, {Poll(0, 0x81, 2)}, ZRERR_FAILED},
        {"ResendBeforeAnyBlock", 8, {Poll(0, T, 2)}, ZRERR_FAILED},
        {"Fatal", 8, Join({{Poll(0, S)}, small, {Poll(0, F, 2)}}), ZRERR_FATAL},
        {"StatusReadFails", 8, Join({{Poll(0, S)}, small, {Poll(0, R), FailRead(0)}}), ZRERR_I2C_ERROR},
        {"BlockWriteFails", 8, {Poll(0, S), FailWrite(0x10)}, ZRERR_I2C_ERROR},
        // Three resends of block 0, then block 1; its own resends count from 0 again.
        {"ThreeResendsThenNext", 4100,
         Join({{Poll(0, S)}, b0, {Poll(0, T)}, b0, {Poll(0, T)}, b0, {Poll(0, T)}, b0, {Poll(0, S)},
               b1, {Poll(0, T)},
               b1, {Poll(0, S), Write(0, {D})}}),
         ZR_OK},
        {"FourthResendGivesUp", 8,
         Join({{Poll(0, S)}, small, {Poll(0, T)}, small, {Poll(0, T)}, small, {Poll(0, T)}, small,
               {Poll(0, T, 2), Write(0, {A})}}),
         ZRERR_RETRIES_EXCEEDED},
        // 'R' and 'D' between do not reset the count: the fourth 'T' still gives up.
        {"WaitingStatusKeepsTheCount", 8,
         Join({{Poll(0, S)}, small, {Poll(0, T)}, small, {Poll(0, R), Poll(0, T)}, small, {Poll(0, D), Poll(0, T)},
               small, {Poll(0, T, 2), Write(0, {A})}}),
         ZRERR_RETRIES_EXCEEDED},
        // A status that would end the run is read again, and the two reads
        // that agree decide; 'T' with resends left goes at once.
        {"FatalDamagedIn", 8, Join({{Poll(0, S)}, small, {Poll(0, F), Poll(0, R, 2), Poll(0, S), Write(0, {D})}}),
         ZR_OK},
        {"UnknownDamagedIn", 8, Join({{Poll(0, S)}, small, {Poll(0, S | 0x100), Poll(0, S, 2), Write(0, {D})}}),
         ZR_OK},
        {"ZeroDamagedInBeforeAnyBlock", 8, Join({{Poll(0, 0), Poll(0, S, 2)}, small, {Poll(0, S), Write(0, {D})}}),
         ZR_OK},
        {"FourthResendDamagedIn", 8,
         Join({{Poll(0, S)}, small, {Poll(0, T)}, small, {Poll(0, T)}, small, {Poll(0, T)}, small,
               {Poll(0, T), Poll(0, S, 2), Write(0, {D})}}),
         ZR_OK},
        {"FatalNeverAgrees", 8, Join({{Poll(0, S)}, small, {Poll(0, F), Poll(0, R), Poll(0, F), Poll(0, R)}}),
         ZRERR_INVALID_DATA},
        {"ConfirmingReadFails", 8, Join({{Poll(0, S)}, small, {Poll(0, F), FailRead(0)}}), ZRERR_I2C_ERROR},
        // A resend that fails on the bus is left to the DSP's next status.
        {"FailedResendIgnored", 8,
         Join({{Poll(0, S)}, small, {Poll(0, T), FailWrite(0x10), Poll(0, S), Write(0, {D})}}), ZR_OK},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, BootloaderTransfer, ::testing::ValuesIn(TransferCases()),
                         [](const auto& row) { return row.param.name; });

TEST_F(BootloaderDownload, ReadyOnTheLastAllowedPoll) {
    clock.SetReadStepNs(100'000);  // coarse pauses: only the number of polls matters here
    dsp.Expect({Poll(0, 0, 4000), FailRead(0), Poll(0, D, 998), Poll(0, C), Write(0, {0}), Poll(0, O)});
    EXPECT_EQ(Download({}), ZR_OK);
}

TEST_F(BootloaderDownload, NeverReadyTimesOutAfterThePauseOfTheLastPoll) {
    dsp.Expect({Poll(0, 0, 5000)});
    EXPECT_EQ(Download({}), ZRERR_RESET_TIMEOUT);
    EXPECT_GE(ElapsedMs(), 5000.0);
    EXPECT_LT(ElapsedMs(), 5050.0);
}

TEST_F(BootloaderDownload, ManualResetWaitsPastThePollLimit) {
    clock.SetReadStepNs(100'000);  // coarse pauses: only the number of polls matters here
    dsp.Expect({Poll(0, 0, 7000), Poll(0, C), Write(0, {0}), Poll(0, O)});
    EXPECT_EQ(Download({}, true), ZR_OK);
}

// Each transfer takes 10 ms, so 1000 reads of one status span 10 s.
TEST_F(BootloaderDownload, UnchangedStatusGivesUpAfterTenSeconds) {
    dsp.SetWireTimeNs(10'000'000);
    ExpectStart();
    dsp.Expect(Join({{Poll(0, S)}, Block(Words(2), 0), {Poll(0, R, 1001)}}));
    EXPECT_EQ(Download(Bytes(Words(2))), ZRERR_DEVICE_TIMEOUT);
}

TEST_F(BootloaderDownload, NewStatusRestartsTheWait) {
    dsp.SetWireTimeNs(10'000'000);
    ExpectStart();
    dsp.Expect(Join({{Poll(0, S)}, Block(Words(2), 0), {Poll(0, R, 1000), Poll(0, D, 1000), Poll(0, R, 1000)},
                     {Poll(0, S), Write(0, {D})}}));
    EXPECT_EQ(Download(Bytes(Words(2))), ZR_OK);
}

}  // namespace
}  // namespace tervane
