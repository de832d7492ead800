// SPDX-License-Identifier: Apache-2.0
#pragma once
// Drives the simulated board as a host would, with raw register sequences of
// its own (reset line, download handshake, mailbox commands, a whole
// partition update), so that the board is tested without the tool's protocol
// code. Runs on the register bus that a ScopedBridge opens on the board.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image_builder.h"
#include "sim_board.h"
#include "support/fake_bridge.h"
#include "support/temp_dir.h"

namespace tervane::testing {

// Opens a board on path with options; fails the test when it cannot.
std::unique_ptr<sim::SimBoard> OpenBoard(const std::string& path, const sim::BoardOptions& options = {});

// Writes a flash file whose partitions hold these images (empty: erased).
void MakeFlashFile(const std::string& path, std::uint32_t partitionBytes,
                   std::span<const std::uint8_t> partition0, std::span<const std::uint8_t> partition1);

// A small valid image: the payload of the given size, firmware version
// {major, 0, 0, 0}.
std::vector<std::uint8_t> SmallImage(std::uint32_t payloadBytes, std::uint32_t major, sim::ImageLayout* layout);

struct MailboxCommand {
    std::uint8_t code = 0;
    std::vector<std::uint8_t> params;  // command bytes from 8 on
    std::vector<std::uint8_t> payload;
    std::uint32_t replyLength = 12;
    std::uint32_t replyPayloadLength = 0;
    std::optional<std::uint8_t> sequence;  // default: the host's own counter
    bool badChecksum = false;
};

struct MailboxReply {
    bool done = false;  // the done flag came before the time limit
    std::vector<std::uint8_t> reply;
    std::vector<std::uint8_t> payload;
    // The device error when the error flag is set, else 0.
    std::int32_t Error() const;
    std::uint32_t Word(std::uint32_t offset) const;
    // A completed verify-and-commit with a good verdict.
    bool Committed() const;
};

// Parameter bytes: u16 and u32 fields, little-endian, in order.
std::vector<std::uint8_t> U16s(std::initializer_list<std::uint16_t> values);
std::vector<std::uint8_t> U32s(std::initializer_list<std::uint32_t> values);

class SimHost {
public:
    explicit SimHost(sim::SimBoard& board) : bridge_(board) {}

    // One word; nullopt when the transfer failed.
    std::optional<std::uint32_t> Read(std::uint32_t address);
    // Words in transfers of at most 30; false when one failed.
    bool Write(std::uint32_t address, std::span<const std::uint8_t> bytes);
    bool WriteWord(std::uint32_t address, std::uint32_t word);
    void Reset();
    // Reads the register until it holds none of the values or limitMs passes
    // on the process clock; returns the last value read, 0 when a read fails.
    std::uint32_t WaitWhile(std::uint32_t address, std::initializer_list<std::uint32_t> values,
                            std::int32_t limitMs = 10000);

    // Writes 0 to register 0 and returns the board's answer.
    std::uint32_t StartDownload();
    // Writes one block, its tag last, and returns the board's answer.
    std::uint32_t SendBlock(std::uint32_t index, std::span<const std::uint8_t> data, bool badChecksum = false);
    // Reset, start, every block (resending on 'T'), 'D'; returns register 0
    // once the board has dealt with the 'D'.
    std::uint32_t Download(std::span<const std::uint8_t> file);

    MailboxReply Command(const MailboxCommand& command);
    std::uint8_t sequence = 0;

    MailboxReply BeginUpdate(std::span<const std::uint8_t> image, const sim::ImageLayout& layout);
    MailboxReply WritePage(std::span<const std::uint8_t> image, std::uint32_t page);
    MailboxReply Commit(std::uint32_t partition, const sim::ImageLayout& layout);
    // Downloads a bootloader, then begins, writes every body page and commits;
    // returns the commit's reply, or the first that failed.
    MailboxReply Update(std::span<const std::uint8_t> image, const sim::ImageLayout& layout);

private:
    ScopedBridge bridge_;
};

}  // namespace tervane::testing
