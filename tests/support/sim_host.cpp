// SPDX-License-Identifier: Apache-2.0
#include "support/sim_host.h"

#include <gtest/gtest.h>

#include <fstream>

#include "bootloader_file.h"
#include "bridge/register_bus.h"
#include "image/sfs_image.h"
#include "platform/clock.h"
#include "protocol/dsp_registers.h"
#include "protocol/mailbox.h"

namespace tervane::testing {
namespace {

// Plays the host's side against a simulated board: it makes flash files and images, starts a boot
// loader on the DSP and sends it mailbox commands. Update runs the whole path: Download,
// BeginUpdate, WritePage for each page, then Commit. The last three go through Command, which
// needs a boot loader already running and numbers its commands from sequence, a member that
// Download sets back to 0. Write splits long data into transfers of at most this many words.
constexpr std::uint32_t kWordsPerWrite = 30;

std::uint32_t LoadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void StoreU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::unique_ptr<sim::SimBoard> OpenBoard(const std::string& path, const sim::BoardOptions& options) {
    std::string error;
    std::unique_ptr<sim::SimBoard> board = sim::SimBoard::Open(path, options, &error);
    // A failed open marks the test as failed but does not end it, so the caller may receive null.
    EXPECT_TRUE(board) << error;
    return board;
}

void MakeFlashFile(const std::string& path, std::uint32_t partitionBytes,
                   std::span<const std::uint8_t> partition0, std::span<const std::uint8_t> partition1) {
    // Two partitions of equal size, back to back. Neither input may be longer than partitionBytes;
    // what a shorter one leaves stays 0xFF.
    std::vector<std::uint8_t> flash(2 * partitionBytes, 0xFF);
    std::copy(partition0.begin(), partition0.end(), flash.begin());
    std::copy(partition1.begin(), partition1.end(), flash.begin() + partitionBytes);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
}

std::vector<std::uint8_t> SmallImage(std::uint32_t payloadBytes, std::uint32_t major, sim::ImageLayout* layout) {
    sim::ImageRecipe recipe;
    recipe.payload = sim::GeneratePayload(payloadBytes, false);
    recipe.firmwareVersion = {major, 0, 0, 0};
    std::vector<std::uint8_t> image;
    std::string error;
    EXPECT_TRUE(sim::BuildImage(recipe, &image, layout, &error)) << error;
    return image;
}

std::int32_t MailboxReply::Error() const {
    // Zero means no error flag, which includes an empty reply, so callers check done as well.
    if (reply.empty() || (reply[0] & kMailboxErrorFlag) == 0) return 0;
    // The low six bits are a signed number. Shifting left by 2 puts bit 5 in the sign place, and
    // shifting back extends it: 0x3E becomes 0xF8, which is -8, and then -2.
    return static_cast<std::int8_t>(reply[0] << 2) >> 2;
}

std::uint32_t MailboxReply::Word(std::uint32_t offset) const {
    // A word not wholly inside the reply reads as 0.
    return offset + 4 <= reply.size() ? LoadU32(reply.data() + offset) : 0;
}

bool MailboxReply::Committed() const {
    // The first byte must match exactly, so any further bit set in it, such as an error flag,
    // makes this false.
    return done && !reply.empty() && reply[0] == (kMailboxDoneFlag | CMD_VERIFY_AND_COMMIT) && Word(kReplyWord) == 0;
}

std::vector<std::uint8_t> U16s(std::initializer_list<std::uint16_t> values) {
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t v : values) {
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return bytes;
}

std::vector<std::uint8_t> U32s(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> bytes(4 * values.size());
    std::uint8_t* p = bytes.data();
    for (std::uint32_t v : values) StoreU32(p, v), p += 4;
    return bytes;
}

std::optional<std::uint32_t> SimHost::Read(std::uint32_t address) {
    std::uint32_t word = 0;
    if (ReadRegisters(address, &word, 1) < 0) return std::nullopt;
    return word;
}

bool SimHost::Write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    // Only whole words are sent. Empty input sends nothing and succeeds, which Command relies on
    // when there is no payload.
    std::vector<std::uint32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = LoadU32(bytes.data() + 4 * i);
    // For example, 70 words go out as 30, 30 and 10, at byte offsets 0, 120 and 240. If one
    // transfer fails, those before it stay written.
    for (std::size_t i = 0; i < words.size(); i += kWordsPerWrite) {
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(kWordsPerWrite, words.size() - i));
        if (WriteRegisters(address + 4 * static_cast<std::uint32_t>(i), words.data() + i, count) < 0) return false;
    }
    return true;
}

bool SimHost::WriteWord(std::uint32_t address, std::uint32_t word) { return WriteRegisters(address, &word, 1) >= 0; }

void SimHost::Reset() {
    SetDspReset(0);
    // Holds the reset line at 0 for 1 ms of platform time.
    platform::PassTime(1000000);
    SetDspReset(1);
}

std::uint32_t SimHost::WaitWhile(std::uint32_t address, std::initializer_list<std::uint32_t> values,
                                 std::int32_t limitMs) {
    const std::int32_t start = platform::ProcessClockMs();
    for (;;) {
        const std::optional<std::uint32_t> word = Read(address);
        if (!word) return 0;
        // Ends on the first word not among values, or at the time limit with the word last read,
        // so a caller that gets back a value it waited on has timed out. A failed read gives 0.
        if (std::find(values.begin(), values.end(), *word) == values.end() ||
            platform::ProcessClockMs() - start >= limitMs)
            return *word;
        platform::PassTime(10000);
    }
}

std::uint32_t SimHost::StartDownload() {
    WriteWord(kRegMailbox, kDownloadStart);
    return Read(kRegMailbox).value_or(0);
}

std::uint32_t SimHost::SendBlock(std::uint32_t index, std::span<const std::uint8_t> data, bool badChecksum) {
    const auto words = static_cast<std::uint32_t>(data.size() / 4);
    // The sum covers tag, index, word count and data, modulo 2^32, and the header carries its
    // complement. Adding both gives 0xFFFFFFFF: 5 and 0xFFFFFFFA, for instance. A bad checksum is
    // off by one.
    std::uint32_t sum = kStatusBlockTag + index + words;
    for (std::uint32_t i = 0; i < words; ++i) sum += LoadU32(data.data() + 4 * i);
    const std::vector<std::uint8_t> header = U32s({index, ~sum + (badChecksum ? 1u : 0u), words});
    // Data and header are put in place first; the tag in the mailbox goes last because it
    // announces the block.
    Write(kBootloaderHeaderBytes, data);
    Write(4, header);
    WriteWord(kRegMailbox, kStatusBlockTag);
    return WaitWhile(kRegMailbox, {kStatusBlockTag});
}

std::uint32_t SimHost::Download(std::span<const std::uint8_t> file) {
    Reset();
    // The mailbox reads 0 until the DSP reports its state after the reset. Anything but ready, or
    // a refused start, ends the download with 0.
    if (WaitWhile(kRegMailbox, {0}) != kStatusReady || StartDownload() != kStatusSent) return 0;
    std::uint32_t index = 0;
    for (std::size_t at = 0; at < file.size(); at += kBootloaderBlockBytes, ++index) {
        const auto block = file.subspan(at, std::min<std::size_t>(kBootloaderBlockBytes, file.size() - at));
        std::uint32_t status = SendBlock(index, block);
        // A block is sent at most four times in all, with the same index each time.
        for (int resend = 0; status == kStatusResend && resend < 3; ++resend) status = SendBlock(index, block);
        if (status != kStatusSent) return status;
    }
    WriteWord(kRegMailbox, kStatusDone);
    sequence = 0;
    return WaitWhile(kRegMailbox, {kStatusDone});
}

MailboxReply SimHost::Command(const MailboxCommand& command) {
    // The length covers header and parameters only; the payload lies directly behind them, at that
    // address.
    const auto length = static_cast<std::uint32_t>(kMailboxHeaderBytes + command.params.size());
    std::vector<std::uint8_t> bytes(length, 0);
    bytes[0] = command.code;
    bytes[1] = command.sequence.value_or(sequence);
    bytes[2] = static_cast<std::uint8_t>(length);
    bytes[3] = static_cast<std::uint8_t>(length >> 8);
    std::copy(command.params.begin(), command.params.end(), bytes.begin() + kMailboxHeaderBytes);
    // Computed while the checksum's own bytes are still zero, so it must follow the filling of all
    // other fields.
    StoreU32(bytes.data() + 4, Fletcher32(bytes.data(), length) + (command.badChecksum ? 1u : 0u));

    MailboxReply result;
    // The first word, with the command code, goes last, so that the command appears only when its
    // payload and parameters are in place. The same word is then polled for the done flag.
    if (!Write(length, command.payload) || !Write(4, std::span(bytes).subspan(4)) ||
        !Write(0, std::span(bytes).first(4)))
        return result;
    const std::int32_t start = platform::ProcessClockMs();
    std::uint32_t first = 0;
    do {
        const std::optional<std::uint32_t> word = Read(0);
        // A failed read or 60 seconds without an answer returns with done false and leaves
        // sequence as it was.
        if (!word || platform::ProcessClockMs() - start > 60000) return result;
        first = *word;
    } while ((first & kMailboxDoneFlag) == 0);
    result.done = true;
    // Error -1, decoded from the low six bits as in Error(), makes the next number 1. Any other
    // answer adds one, and 255 wraps to 0. This happens even if the command brought its own
    // number.
    sequence = (first & kMailboxErrorFlag) != 0 && static_cast<std::int8_t>((first & 0x3F) << 2) >> 2 == -1
                   ? 1
                   : static_cast<std::uint8_t>(sequence + 1);
    result.reply.resize(command.replyLength);
    ReadBlock(0, result.reply.data(), command.replyLength);
    // The reply's payload starts right after the reply itself, so replyLength must be what the
    // device really uses.
    result.payload.resize(command.replyPayloadLength);
    if (command.replyPayloadLength > 0)
        ReadBlock(command.replyLength, result.payload.data(), command.replyPayloadLength);
    return result;
}

MailboxReply SimHost::BeginUpdate(std::span<const std::uint8_t> image, const sim::ImageLayout& layout) {
    std::vector<std::uint8_t> headers(image.begin(), image.begin() + 4 * kHeaderWords);
    // The start of page 1 follows that of page 0, so the image must reach at least that far into
    // its second page.
    headers.insert(headers.end(), image.begin() + kPageBytes, image.begin() + kPageBytes + 4 * kHeaderWords);
    // Both pages are included, hence the 1: pages 3 to 10 make 8 pages.
    const std::uint32_t range = (layout.sfskPage + 1 - layout.sfsmPage) * kPageBytes;
    return Command({CMD_BEGIN_UPDATE, U32s({range, kBeginUpdatePayloadBytes}), headers});
}

MailboxReply SimHost::WritePage(std::span<const std::uint8_t> image, std::uint32_t page) {
    auto bytes = image.subspan(page * kPageBytes, kPageBytes);
    // Fill words at the page's end are not sent. The count stops at 4, so a page of nothing but
    // fill still sends one word.
    std::uint32_t n = kPageBytes;
    while (n > 4 && LoadU32(bytes.data() + n - 4) == kFillWord) n -= 4;
    return Command({CMD_WRITE_PAGE, U16s({static_cast<std::uint16_t>(page), static_cast<std::uint16_t>(n)}),
                    std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + n)});
}

MailboxReply SimHost::Commit(std::uint32_t partition, const sim::ImageLayout& layout) {
    // The page range ends one past the last page, unlike the inclusive range in Update.
    std::vector<std::uint8_t> params = U16s({static_cast<std::uint16_t>(partition),
                                             static_cast<std::uint16_t>(layout.sfsmPage),
                                             static_cast<std::uint16_t>(layout.sfskPage + 1), 0});
    const std::vector<std::uint8_t> tail = U32s({kTagSFSE, kCommitFlag});
    params.insert(params.end(), tail.begin(), tail.end());
    return Command({CMD_VERIFY_AND_COMMIT, params});
}

MailboxReply SimHost::Update(std::span<const std::uint8_t> image, const sim::ImageLayout& layout) {
    // Without an idle boot loader no command is sent, and the empty reply has done false.
    if (Download(sim::MakeBootloaderFile(sim::kDefaultBootloaderBodyBytes)) != kMailboxIdle) return {};
    const MailboxReply begin = BeginUpdate(image, layout);
    if (!begin.done || begin.Error() != 0) return begin;
    for (std::uint32_t page = layout.sfsmPage; page <= layout.sfskPage; ++page) {
        const MailboxReply written = WritePage(image, page);
        // Stops at the first page that fails and hands back its reply, so nothing is committed
        // after a failed write.
        if (!written.done || written.Error() != 0) return written;
    }
    // The partition to commit is the one named in the reply to BeginUpdate.
    return Commit(begin.Word(kReplyWord), layout);
}

}  // namespace tervane::testing
