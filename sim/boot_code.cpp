// SPDX-License-Identifier: Apache-2.0
// The DSP's boot code (the 'C' wait, the boot window, the bootloader download)
// and the firmware it boots.

#include "bootloader_file.h"
#include "byte_order.h"
#include "device_timing.h"
#include "firmware_check.h"
#include "protocol/dsp_registers.h"
#include "sim_board.h"

namespace tervane::sim {
namespace {

// Plays the chip's part from reset until a bootloader or a firmware has taken over, as a state
// machine on phase_. OnRegister0 hands the word at the start of RAM to the handler of the current
// phase. The handlers read their arguments from RAM at once but answer through Schedule, so an
// answer appears after a simulated delay. Reset leads to a wait that ends in a download, collected
// block by block in received_ and checked as a whole, or in EndBootWindow starting the active
// partition's firmware.
constexpr std::uint32_t kMaxBlockWords = kBootloaderBlockBytes / 4;
// A block's checksum word is chosen so that the wrapping 32-bit sum of its words is all ones: if
// the others add up to 0x10, it is 0xFFFFFFEF.
constexpr std::uint32_t kBlockSumOfGoodBlock = 0xFFFFFFFF;
constexpr std::uint32_t kRegBlockIndex = 4;
constexpr std::uint32_t kRegBlockWordCount = 12;

}  // namespace

void SimBoard::ReleaseReset(std::uint64_t now) {
    phase_ = Phase::kBootCode;
    PutU32(ram_.data(), kStatusReady);
    const std::uint64_t windowEnd = now + options_.bootWindowMs * 1000000ull;
    // Clearing schedule_ is what cancels this event when a download starts first.
    Schedule({windowEnd, windowEnd, [this, windowEnd] { EndBootWindow(windowEnd); }, nullptr});
}

void SimBoard::OnRegister0(std::uint64_t now) {
    switch (phase_) {
        case Phase::kBootCode:
            if (GetU32(ram_.data()) != kDownloadStart) return;
            schedule_.clear();  // the boot window closes: the host takes over
            phase_ = Phase::kDownload;
            nextBlock_ = 0;
            received_.clear();
            // The boot code answers the start before the host can read again.
            PutU32(ram_.data(), kStatusSent);
            return;
        case Phase::kDownload: OnDownloadWord(now); return;
        case Phase::kBootloader: OnCommand(now); return;
        case Phase::kFirmware: OnFirmwareWord(now); return;
        default: return;
    }
}

void SimBoard::EndBootWindow(std::uint64_t at) {
    const int active = sim::ActivePartition(flash_->Bytes(), options_.partitionBytes);
    const std::span<const std::uint8_t> partition =
        flash_->Bytes().subspan(static_cast<std::size_t>(active) * options_.partitionBytes, options_.partitionBytes);
    const std::optional<FirmwareInfo> firmware = CheckFirmware(partition);
    // Without firmware that may run, the boot code keeps waiting for a download.
    if (!firmware) return;
    // The phase changes at once, though the firmware answers only later: a download start that
    // comes after this point is no longer taken.
    phase_ = Phase::kFirmware;
    const std::uint64_t bodyBytes = std::uint64_t{firmware->endPage - firmware->firstPage} * kFlashPageBytes;
    // Loading time grows with the body: 8 pages are 32768 bytes, which add 819200 ns to the fixed
    // start-up time.
    const std::uint64_t running = at + Latency(kFirmwareInitNs + bodyBytes * kFlashReadNsPerByte);
    const FirmwareVersion version = firmware->version;
    Schedule({at, running,
              [this, version] {
                  firmwareRunning_ = true;
                  version_ = version;
                  PutU32(ram_.data(), 0);
                  PutU32(ram_.data() + kRegBootSignal, kBootSignal);
              },
              nullptr});
}

void SimBoard::OnDownloadWord(std::uint64_t now) {
    // While busy_ is set an answer is still due, and further words are ignored.
    if (busy_) return;
    switch (GetU32(ram_.data())) {
        case kStatusBlockTag: TakeBlock(now); return;
        case kStatusDone: {
            busy_ = true;
            answerAfterPoll_ = true;
            const bool runs = IsBootloaderFile(received_);
            // A 6164-byte file counts 2000000 + 61640 ns here. The callback empties received_, so
            // its size is still the full one.
            const std::uint64_t at = now + Latency(kBootloaderStartNs + received_.size() * kBlockCheckNsPerByte);
            Schedule({now, at,
                      [this, runs] {
                          busy_ = false;
                          received_.clear();
                          if (runs) {
                              phase_ = Phase::kBootloader;
                              // The first mailbox command must carry sequence number 0.
                              expectedSequence_ = 0;
                              PutU32(ram_.data(), kMailboxIdle);
                          } else {
                              phase_ = Phase::kStopped;
                              PutU32(ram_.data(), kStatusFatal);
                          }
                      },
                      nullptr, true});
            return;
        }
        case kStatusAbort: phase_ = Phase::kStopped; return;
        default: return;
    }
}

void SimBoard::TakeBlock(std::uint64_t now) {
    const std::uint8_t* ram = ram_.data();
    const std::uint32_t index = GetU32(ram + kRegBlockIndex);
    const std::uint32_t words = GetU32(ram + kRegBlockWordCount);
    // The count comes from the host and bounds the reads below, so 0 or a count above the block
    // limit leads to a resend before a sum is taken.
    const bool wordsFit = words >= 1 && words <= kMaxBlockWords;
    std::uint32_t status = kStatusResend;
    if (wordsFit) {
        std::uint32_t sum = 0;
        for (std::uint32_t i = 0; i < kBootloaderHeaderBytes + 4 * words; i += 4) sum += GetU32(ram + i);
        // The fault plan spoils a listed block once: the first insert into corrupted_ succeeds and
        // turns a good block into a resend, the second finds the index there and lets the block
        // pass. Testing the sum first keeps a block that is really damaged from using up the
        // fault.
        const bool good = sum == kBlockSumOfGoodBlock &&
                          !(options_.faults.corruptBlocks.count(index) != 0 && corrupted_.insert(index).second);
        // An intact block out of order is fatal, and so is a repeated one: with nextBlock_ at 3,
        // index 2 stops the download.
        if (good) status = index == nextBlock_ ? kStatusSent : kStatusFatal;
    }
    if (status == kStatusSent) {
        received_.insert(received_.end(), ram + kBootloaderHeaderBytes, ram + kBootloaderHeaderBytes + 4 * words);
        ++nextBlock_;
    }
    busy_ = true;
    answerAfterPoll_ = true;
    const std::uint64_t blockBytes = kBootloaderHeaderBytes + (wordsFit ? 4ull * words : 0);
    const std::uint64_t at = now + Latency(blockBytes * kBlockCheckNsPerByte);
    Schedule({now, at,
              [this, status] {
                  busy_ = false;
                  if (status == kStatusFatal) phase_ = Phase::kStopped;
                  PutU32(ram_.data(), status);
              },
              nullptr, true});
}

void SimBoard::OnFirmwareWord(std::uint64_t now) {
    // Both query words must be in RAM when register 0 is handled, so the host has to write the
    // other one first.
    if (!firmwareRunning_ || GetU32(ram_.data()) != kVersionQueryWord2 ||
        GetU32(ram_.data() + kRegVersionQuery) != kVersionQueryWord1)
        return;
    const FirmwareVersion version = version_;
    const std::uint64_t at = now + Latency(kVersionReplyNs);
    Schedule({now, at,
              [this, version] {
                  for (int i = 0; i < 4; ++i) PutU32(ram_.data() + kRegVersionWords[i], version[i]);
                  PutU32(ram_.data(), kVersionReplyReadyBit | kVersionReplyLength);
              },
              nullptr});
}

}  // namespace tervane::sim
