// SPDX-License-Identifier: Apache-2.0
#pragma once
// The DSP's register interface as the host relies on it, phase by phase:
// every register address, status value and command code in one place.
// The simulated board shares this header.

#include <cstdint>

namespace tervane {

// The DSP on the bus.
constexpr std::uint8_t kDspSlaveAddress = 0x41;
constexpr int kDspAddressWidth = 2;

// Register 0 is the one the DSP watches in every phase; the host writes it last.
constexpr std::uint32_t kRegMailbox = 0x0000;

// Boot code and bootloader download (register 0).
constexpr std::uint32_t kStatusReady = 0x43;        // 'C': ready for the bootloader
constexpr std::uint32_t kStatusSent = 0x53;         // 'S': block taken, send the next
constexpr std::uint32_t kStatusSentAlt = 0x80;      // acts as 'S'
constexpr std::uint32_t kStatusResend = 0x54;       // 'T': checksum failed, send again
constexpr std::uint32_t kStatusFatal = 0x46;        // 'F'
constexpr std::uint32_t kStatusOk = 0x4F;           // 'O': done early
constexpr std::uint32_t kStatusDone = 0x44;         // 'D': host has nothing left
constexpr std::uint32_t kStatusBlockTag = 0x52;     // 'R': the tag of the block just written
constexpr std::uint32_t kStatusAbort = 0x41;        // 'A': host gives up
constexpr std::uint32_t kDownloadStart = 0;         // host: take the download

constexpr std::uint32_t kBootloaderBlockBytes = 4096;
constexpr std::uint32_t kBootloaderHeaderBytes = 16;
constexpr std::uint32_t kBootloaderMaxResends = 3;
constexpr int kReadyPollLimit = 5000;
constexpr std::uint32_t kPollPauseUs = 1000;

// Mailbox (bootloader running). Byte 0 of a command or reply.
constexpr std::uint8_t kMailboxDoneFlag = 0x80;
constexpr std::uint8_t kMailboxErrorFlag = 0x40;
constexpr std::uint8_t kMailboxCodeMask = 0x3F;     // a 6-bit two's-complement error code
constexpr std::uint8_t kMailboxCodeSignBit = 0x20;
constexpr std::uint32_t kMailboxIdle = 0x00000080;
constexpr int kMailboxIdlePollLimit = 100;
constexpr std::uint32_t kMailboxHeaderBytes = 8;
constexpr std::uint32_t kMailboxCommandBytes = 24;
constexpr std::uint32_t kMailboxReplyBytes = 28;

// Mailbox commands: code, command length, reply length.
constexpr std::uint8_t CMD_GET_FLASH_INFO = 0;
constexpr std::uint8_t CMD_GET_FLASH_STATUS = 1;
constexpr std::uint8_t CMD_ERASE_PAGE = 3;
constexpr std::uint8_t CMD_READ_PARTITION = 5;
constexpr std::uint8_t CMD_WRITE_PAGE = 8;
constexpr std::uint8_t CMD_BEGIN_UPDATE = 12;
constexpr std::uint8_t CMD_VERIFY_AND_COMMIT = 13;

constexpr std::uint32_t kGetFlashInfoLength = 8;
constexpr std::uint32_t kGetFlashInfoReplyLength = 28;
constexpr std::uint32_t kGetFlashStatusLength = 8;
constexpr std::uint32_t kGetFlashStatusReplyLength = 12;
constexpr std::uint32_t kErasePageLength = 12;
constexpr std::uint32_t kReadPartitionLength = 12;
constexpr std::uint32_t kWritePageLength = 12;
constexpr std::uint32_t kBeginUpdateLength = 16;
constexpr std::uint32_t kVerifyAndCommitLength = 24;
constexpr std::uint32_t kShortReplyLength = 12;

// The command length of each code the bootloader serves; 0 for any other code.
constexpr std::uint32_t CommandLength(std::uint8_t code) {
    switch (code) {
        case CMD_GET_FLASH_INFO: return kGetFlashInfoLength;
        case CMD_GET_FLASH_STATUS: return kGetFlashStatusLength;
        case CMD_ERASE_PAGE: return kErasePageLength;
        case CMD_READ_PARTITION: return kReadPartitionLength;
        case CMD_WRITE_PAGE: return kWritePageLength;
        case CMD_BEGIN_UPDATE: return kBeginUpdateLength;
        case CMD_VERIFY_AND_COMMIT: return kVerifyAndCommitLength;
        default: return 0;
    }
}

// Offsets of command parameters and reply words.
constexpr std::uint32_t kMailboxParam0 = 8;
constexpr std::uint32_t kMailboxParam1 = 10;
constexpr std::uint32_t kMailboxParam2 = 12;
constexpr std::uint32_t kMailboxParam3 = 14;
constexpr std::uint32_t kMailboxParam4 = 16;
constexpr std::uint32_t kMailboxParam5 = 20;
constexpr std::uint32_t kReplyWord = 8;
constexpr std::uint32_t kReplyFlashName = 12;

constexpr std::uint32_t kBeginUpdatePayloadBytes = 520;  // 65 words of page 0, 65 of page 1
constexpr std::uint32_t kCommitFlag = 1;

// Firmware running.
constexpr std::uint32_t kRegBootSignal = 0x0004;
constexpr std::uint32_t kBootSignal = 0x8BADD00D;
constexpr std::uint32_t kRegVersionQuery = 0x0004;
constexpr std::uint32_t kVersionQueryWord1 = 0xB32D2300;  // to register 4
constexpr std::uint32_t kVersionQueryWord2 = 0x0103000D;  // then to register 0
constexpr std::uint32_t kVersionReplyReadyBit = 0x80000000;
constexpr std::uint32_t kVersionReplyLengthMask = 0x0000FFFF;
constexpr std::uint32_t kVersionReplyLength = 4;
constexpr std::uint32_t kRegVersionWords[4] = {0x0008, 0x000C, 0x0010, 0x0014};
constexpr int kBootPollLimit = 200;
constexpr std::uint32_t kBootPollPauseUs = 10000;
constexpr int kVersionPollLimit = 50;

constexpr std::uint32_t kResetPulseUs = 200000;

}  // namespace tervane
