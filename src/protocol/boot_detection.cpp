#include "protocol/boot_detection.h"

#include "bridge/register_bus.h"
#include "platform/clock.h"
#include "protocol/dsp_registers.h"

namespace tervane {
namespace {

constexpr std::int64_t kProcessClockTicksPerSecond = 1000;
constexpr std::int64_t kMillisecondsPerSecond = 1000;
constexpr std::int32_t kNoVersion = -1;  // an image's first version word when it carries none

bool VersionReplyReady(std::uint32_t word) {
    return (word & kVersionReplyReadyBit) != 0 && (word & kVersionReplyLengthMask) == kVersionReplyLength;
}

}  // namespace

ResultCode WaitFirmwareBoot(UpdateStatus& status, const ImageInfo& info, bool manualReset) {
    status.rebootTimeMs = -1;
    const std::int32_t start = platform::ProcessClockMs();
    for (int missed = 0;;) {
        DelayMicroseconds(kBootPollPauseUs);
        // Until the firmware runs, a failed read is just another poll without the signal.
        std::uint32_t word = 0;
        ReadRegisters(kRegBootSignal, &word, 1);
        if (word == kBootSignal) break;
        // After a reset by hand the host waits as long as the user takes.
        if (!manualReset && ++missed >= kBootPollLimit) return ZRERR_FW_CANNOT_BOOT;
    }
    // Widened, so that a long wait for a manual reset cannot overflow the conversion.
    const std::int64_t ticks = platform::ProcessClockMs() - static_cast<std::int64_t>(start);
    status.rebootTimeMs = static_cast<std::int32_t>(ticks * kMillisecondsPerSecond / kProcessClockTicksPerSecond);

    const ResultCode read = ReadFirmwareVersion(status.firmwareVersionRead);
    if (read != ZR_OK || info.firmwareVersion[0] == kNoVersion) return read;
    for (int i = 0; i < 4; ++i)
        if (status.firmwareVersionRead[i] != info.firmwareVersion[i]) return ZRERR_FW_VERSION_MISMATCH;
    return ZR_OK;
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
        ready = VersionReplyReady(reply);
    }
    if (!ready) return ZRERR_FW_NO_RESPONSE;

    for (int i = 0; i < 4; ++i) {
        std::uint32_t word = 0;
        if (ReadRegisters(kRegVersionWords[i], &word, 1) < 0) return ZRERR_I2C_ERROR;
        version[i] = static_cast<std::int32_t>(word);
    }
    return ZR_OK;
}

}  // namespace tervane
