// SPDX-License-Identifier: Apache-2.0
#include "protocol/boot_detection.h"

#include "bridge/register_bus.h"
#include "image/update_progress.h"
#include "platform/clock.h"
#include "protocol/confirmed_read.h"
#include "protocol/dsp_registers.h"

namespace tervane {
namespace {

constexpr std::int64_t kProcessClockTicksPerSecond = 1000;
constexpr std::int64_t kMillisecondsPerSecond = 1000;
constexpr std::int32_t kNoVersion = -1;  // an image's first version word when it carries none

bool VersionReplyReady(std::uint32_t word) {
    return (word & kVersionReplyReadyBit) != 0 && (word & kVersionReplyLengthMask) == kVersionReplyLength;
}

bool VersionMatches(const std::int32_t* read, const ImageInfo& info) {
    for (int i = 0; i < 4; ++i)
        if (read[i] != info.firmwareVersion[i]) return false;
    return true;
}

}  // namespace

ResultCode WaitFirmwareBoot(UpdateStatus& status, const ImageInfo& info, bool manualReset) {
    status.rebootTimeMs = -1;
    const std::int32_t start = platform::ProcessClockMs();
    std::int32_t end = start;
    for (int missed = 0;;) {
        DelayMicroseconds(kBootPollPauseUs);
        // Until the firmware runs, a failed read is just another poll without the signal.
        std::uint32_t word = 0;
        ReadRegisters(kRegBootSignal, &word, 1);
        if (word == kBootSignal) {
            end = platform::ProcessClockMs();
            // A damaged read must not stand for a firmware that runs.
            if (ConfirmRegister(kRegBootSignal, &word) == ZR_OK && word == kBootSignal) break;
        }
        // After a reset by hand the host waits as long as the user takes.
        if (!manualReset && ++missed >= kBootPollLimit) return ZRERR_FW_CANNOT_BOOT;
    }
    // Widened, so that a long wait for a manual reset cannot overflow the conversion.
    const std::int64_t ticks = end - static_cast<std::int64_t>(start);
    status.rebootTimeMs = static_cast<std::int32_t>(ticks * kMillisecondsPerSecond / kProcessClockTicksPerSecond);

    BeginUpdateStep(UpdateStep::kVersion);
    ResultCode read = ReadFirmwareVersion(status.firmwareVersionRead);
    if (read != ZR_OK || info.firmwareVersion[0] == kNoVersion) return read;
    if (VersionMatches(status.firmwareVersionRead, info)) return ZR_OK;
    // A mismatch fails a run whose firmware may be the right one: the
    // firmware is asked once more before the mismatch is reported.
    read = ReadFirmwareVersion(status.firmwareVersionRead);
    if (read != ZR_OK) return read;
    return VersionMatches(status.firmwareVersionRead, info) ? ZR_OK : ZRERR_FW_VERSION_MISMATCH;
}

ResultCode ReadFirmwareVersion(std::int32_t* version) {
    if (version == nullptr) return ZRERR_INVALID_PARAMETER;

    const std::uint32_t query[] = {kVersionQueryWord1, kVersionQueryWord2};
    int written = WriteRegisters(kRegVersionQuery, &query[0], 1);
    if (written < 0) return written;
    written = WriteRegisters(kRegMailbox, &query[1], 1);
    if (written < 0) return written;

    bool ready = false;
    for (int poll = 0; poll < kVersionPollLimit && !ready; ++poll) {
        DelayMicroseconds(kPollPauseUs);
        std::uint32_t reply = 0;
        if (ReadRegisters(kRegMailbox, &reply, 1) < 0) return ZRERR_I2C_ERROR;
        if (!VersionReplyReady(reply)) continue;
        // Bits 16 to 30 are the firmware's own and may change from read to read.
        const ResultCode confirmed =
            ConfirmRegister(kRegMailbox, &reply, kVersionReplyReadyBit | kVersionReplyLengthMask);
        if (confirmed != ZR_OK) return confirmed;
        ready = VersionReplyReady(reply);
    }
    if (!ready) return ZRERR_FW_NO_RESPONSE;

    // The words are the version that decides the run's verdict.
    for (int i = 0; i < 4; ++i) {
        std::uint32_t word = 0;
        if (ReadRegisters(kRegVersionWords[i], &word, 1) < 0) return ZRERR_I2C_ERROR;
        const ResultCode confirmed = ConfirmRegister(kRegVersionWords[i], &word);
        if (confirmed != ZR_OK) return confirmed;
        version[i] = static_cast<std::int32_t>(word);
    }
    return ZR_OK;
}

}  // namespace tervane
