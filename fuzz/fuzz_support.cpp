// SPDX-License-Identifier: Apache-2.0
#include "fuzz_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "protocol/dsp_registers.h"

namespace tervane::fuzzing {
namespace {

// Plays the device side of the mailbox from one flat byte array of registers. OnWrite stores the
// bytes and, when the write starts at the mailbox register, runs Execute, which puts the reply
// into the same array before the write returns; OnRead then hands it back. Two pieces of state
// link separate commands: the header words saved when an update begins and the commit flag, which
// together change what later reads of partition 1 return.
constexpr std::uint32_t kRegisterBytes = 0x2000;
constexpr std::uint32_t kTargetPartition = 1;

// Least significant byte first: 34 12 with width 2 gives 0x1234. The caller must keep offset plus
// width within the vector.
std::uint32_t Le(const std::vector<std::uint8_t>& bytes, std::uint32_t offset, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[offset + i];
    return value;
}

void Put(std::vector<std::uint8_t>& bytes, std::uint32_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Screen calls report failure and input gives -1 at once, so a prompt cannot block a run.
class NullConsole : public platform::ConsoleBackend {
public:
    platform::ConsoleHandle GetStdOutputHandle() override { return 1; }
    bool GetScreenBufferInfo(platform::ConsoleHandle, platform::ScreenBufferInfo*) override { return false; }
    bool SetCursorPosition(platform::ConsoleHandle, platform::Coord) override { return false; }
    bool SetTextAttribute(platform::ConsoleHandle, std::uint16_t) override { return false; }
    void PutConsoleChar(char) override {}
    void WriteStdout(const char*, std::size_t) override {}
    void WriteStderr(const char*, std::size_t) override {}
    int ReadStdinChar() override { return -1; }
};

}  // namespace

void SilenceConsole() {
    // Static because only the address is handed over, and the object must outlive this call.
    static NullConsole console;
    platform::InstallConsole(&console);
}

WellBehavedBootloader::WellBehavedBootloader() : registers_(kRegisterBytes, 0) {
    Put(registers_, kRegMailbox, kMailboxIdle);
}

// Bytes are stored before the command runs, so one write can carry the code and its parameters.
// Anything sent by a separate write must come before the mailbox write.
bool WellBehavedBootloader::OnWrite(std::uint32_t address, const std::uint8_t* data, std::uint32_t count) {
    if (address + count > registers_.size()) return false;
    std::memcpy(registers_.data() + address, data, count);
    if (address == kRegMailbox) Execute();
    return true;
}

bool WellBehavedBootloader::OnRead(std::uint32_t address, std::uint8_t* data, std::uint32_t count) {
    if (address + count > registers_.size()) return false;
    std::memcpy(data, registers_.data() + address, count);
    return true;
}

void WellBehavedBootloader::Execute() {
    // A copy, because parameters are still read from it after the reply has begun to overwrite the
    // registers.
    const std::vector<std::uint8_t> command(registers_.begin(), registers_.begin() + kMailboxCommandBytes);
    const std::uint8_t code = command[0] & kMailboxCodeMask;
    std::uint32_t replyLength = kShortReplyLength;
    // Taken before the reply area is cleared: the payload begins inside it.
    if (code == CMD_BEGIN_UPDATE)
        header_.assign(registers_.begin() + kBeginUpdateLength,
                       registers_.begin() + kBeginUpdateLength + kBeginUpdatePayloadBytes / 2);
    std::fill(registers_.begin() + kReplyWord, registers_.begin() + kMailboxReplyBytes, 0);
    switch (code) {
        case CMD_GET_FLASH_INFO:
            replyLength = kGetFlashInfoReplyLength;
            Put(registers_, kReplyWord, 0x5A4011);
            std::memcpy(registers_.data() + kReplyFlashName, "FUZZ25F", 7);
            break;
        case CMD_READ_PARTITION: {
            // The requested length can reach 65535, so it is cut to the room left behind the short
            // reply in the 8192 registers.
            const std::uint32_t count = std::min(Le(command, kMailboxParam1, 2), kRegisterBytes - replyLength);
            std::fill_n(registers_.begin() + replyLength, count, 0xFF);
            // After the commit the target holds the header words the update carried.
            if (committed_ && Le(command, kMailboxParam0, 2) == kTargetPartition)
                std::copy_n(header_.begin(), std::min<std::size_t>(count, header_.size()),
                            registers_.begin() + replyLength);
            break;
        }
        case CMD_BEGIN_UPDATE:
            beginRange = Le(command, kMailboxParam0, 4);
            Put(registers_, kReplyWord, kTargetPartition);
            break;
        // Nothing clears this flag again, so a fresh update needs a new object.
        case CMD_VERIFY_AND_COMMIT: committed_ = true; break;
        case CMD_WRITE_PAGE:
            // A page is a multiple of 4 bytes, from 4 to a whole page.
            if (const std::uint32_t n = Le(command, kMailboxParam1, 2); n == 0 || n % 4 != 0 || n > 4096)
                std::abort();
            ++pagesWritten;
            break;
        default: break;
    }
    // Codes without a case also end up here and count as done. For a partition read the length
    // covers only the short reply, not the data behind it.
    registers_[0] = static_cast<std::uint8_t>(kMailboxDoneFlag | code);
    registers_[2] = static_cast<std::uint8_t>(replyLength);
}

}  // namespace tervane::fuzzing
