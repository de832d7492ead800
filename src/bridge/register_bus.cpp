// SPDX-License-Identifier: Apache-2.0
#include "bridge/register_bus.h"

#include <cstring>

#include "platform/bridge_connection.h"
#include "platform/clock.h"
#include "platform/pause.h"
#include "protocol/dsp_registers.h"

namespace tervane {
namespace {

// Moves 32-bit words between the host and the DSP's registers over I2C, with one process-wide
// record holding the bridge, slave address and address width. OpenRegisterBus fills that record
// and has to succeed before the transfer calls can work. Block calls cut a byte range into pieces
// and hand each to WriteRegisters or ReadRegisters, which make one bridge transfer per call.
// WriteMessage builds on both levels and sends the message's first word last, to the mailbox
// register.
RegisterBus g_bus;
double g_counterFrequency = 0.0;
bool g_frequencyKnown = false;

constexpr std::uint32_t kMaxAddressBytes = 4;
// Reads keep only the low 24 address bits, while writes send the address as given: at width 4,
// 0x12345678 is read as 00 34 56 78 but written as 12 34 56 78.
constexpr std::uint32_t kReadAddressMask = 0xFFFFFF;

// The pointer is null until the first open; after that a failed open shows only in the handle, so
// both are tested.
bool BusOpen() { return g_bus.device != nullptr && g_bus.device->handle != platform::kInvalidHandle; }

// The register address, most significant byte first, in addressWidth bytes.
void SplitAddress(std::uint32_t address, std::uint8_t* out) {
    // At width 2, 0x1234 gives 0x12 (shift 8), then 0x34 (shift 0); address bits above the width
    // are dropped.
    for (std::int32_t i = 0; i < g_bus.addressWidth; ++i)
        out[i] = static_cast<std::uint8_t>(address >> (8 * (g_bus.addressWidth - 1 - i)));
}

// Register data goes least significant byte first, the opposite of the address: 0x11223344 becomes
// 44 33 22 11. Shifting keeps this the same on any host byte order.
void WordsToBytes(const std::uint32_t* words, std::uint32_t count, std::uint8_t* out) {
    for (std::uint32_t i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
}

}  // namespace

RegisterBus& TheRegisterBus() { return g_bus; }

int OpenRegisterBus(std::uint8_t slaveAddress, std::int32_t addressWidth) {
    // Checked before the bridge is touched; SplitAddress writes addressWidth bytes, and the read
    // path gives it a buffer of just kMaxAddressBytes.
    if (addressWidth < 1 || addressWidth > static_cast<std::int32_t>(kMaxAddressBytes)) return -1;
    g_bus.device = OpenBridge();
    if (!BusOpen()) return -1;
    g_bus.device->SetOption(g_bus.device, kBridgeOptionOn);
    g_bus.slaveAddress = slaveAddress;
    g_bus.addressWidth = addressWidth;
    return 0;
}

int CloseRegisterBus() {
    if (g_bus.device != nullptr) g_bus.device->Close(g_bus.device);
    return 0;
}

int WriteRegisters(std::uint32_t address, const std::uint32_t* words, std::uint32_t count) {
    if (!BusOpen()) return -1;
    const std::uint32_t width = static_cast<std::uint32_t>(g_bus.addressWidth);
    // Bounding count first keeps 4 * count from wrapping: 0x40000000 words would come out as 0
    // bytes and pass the next test.
    if (count > platform::kI2cMaxWriteBytes / 4) return -1;
    const std::uint32_t n = 4 * count;
    // Address and data share one transfer, so the address bytes come off the room for data.
    if (n > platform::kI2cMaxWriteBytes - width) return -1;
    std::uint8_t transfer[platform::kI2cMaxWriteBytes] = {};
    SplitAddress(address, transfer);
    WordsToBytes(words, count, transfer + width);
    const int result = g_bus.device->I2cWrite(g_bus.device, g_bus.slaveAddress, width + n, transfer);
    // A zero from the bridge becomes -1, so callers need only test for a negative result.
    return result == 0 ? -1 : result;
}

int ReadRegisters(std::uint32_t address, std::uint32_t* words, std::uint32_t count) {
    if (!BusOpen()) return -1;
    if (count > platform::kI2cMaxReadBytes / 4) return -1;
    const std::uint32_t n = 4 * count;
    std::uint8_t addressBytes[kMaxAddressBytes] = {};
    SplitAddress(address & kReadAddressMask, addressBytes);
    std::uint8_t data[platform::kI2cMaxReadBytes];
    const int result = g_bus.device->I2cRead(g_bus.device, g_bus.slaveAddress,
                                             static_cast<std::uint32_t>(g_bus.addressWidth), addressBytes, n, data);
    if (result == 0) return -1;
    // The caller's words are filled only on a positive result; on failure they keep their old
    // contents.
    if (result > 0) {
        for (std::uint32_t i = 0; i < count; ++i) {
            words[i] = static_cast<std::uint32_t>(data[4 * i]) | static_cast<std::uint32_t>(data[4 * i + 1]) << 8 |
                       static_cast<std::uint32_t>(data[4 * i + 2]) << 16 |
                       static_cast<std::uint32_t>(data[4 * i + 3]) << 24;
        }
    }
    return result;
}

ResultCode WriteBlock(std::uint32_t address, const void* source, std::uint32_t byteCount) {
    if (address % 4 != 0) return ZRERR_WRITE_ADDR_ALIGN;
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    std::uint32_t words[kWriteBlockPieceBytes / 4];
    while (byteCount > 0) {
        // 300 bytes at 0x1000 go as 120 to 0x1000, 120 to 0x1078 and 60 to 0x10F0. If a piece
        // fails, the earlier ones have already been written.
        const std::uint32_t piece = byteCount < kWriteBlockPieceBytes ? byteCount : kWriteBlockPieceBytes;
        std::memcpy(words, bytes, piece);
        if (WriteRegisters(address, words, piece / 4) < 0) return ZRERR_I2C_ERROR;
        address += piece;
        bytes += piece;
        byteCount -= piece;
    }
    return ZR_OK;
}

ResultCode ReadBlock(std::uint32_t address, void* destination, std::uint32_t byteCount) {
    // Size is tested before address, so a call with both misaligned reports the size.
    if (byteCount % 4 != 0) return ZRERR_READ_SIZE_ALIGN;
    if (address % 4 != 0) return ZRERR_READ_ADDR_ALIGN;
    auto* bytes = static_cast<std::uint8_t*>(destination);
    std::uint32_t words[kReadBlockPieceBytes / 4];
    while (byteCount > 0) {
        // 40 bytes are read as 16, 16 and 8; a failure midway leaves the earlier pieces in the
        // destination.
        const std::uint32_t piece = byteCount < kReadBlockPieceBytes ? byteCount : kReadBlockPieceBytes;
        if (ReadRegisters(address, words, piece / 4) < 0) return ZRERR_I2C_ERROR;
        std::memcpy(bytes, words, piece);
        address += piece;
        bytes += piece;
        byteCount -= piece;
    }
    return ZR_OK;
}

// Offsets within the message serve as register addresses. With a 12-byte header and 8-byte
// payload, the payload goes to address 12, the header words to 4 and 8, and the first word to
// kRegMailbox. An error on the way returns before the mailbox is written.
ResultCode WriteMessage(const void* header, std::uint32_t headerLength, const void* payload,
                        std::uint32_t payloadLength) {
    // Guarantees a first word to send, and keeps headerLength - 4 below from wrapping.
    if (headerLength < 4) return ZRERR_WRITE_SIZE_ALIGN;
    if (payloadLength != 0) {
        if (payload == nullptr) return ZRERR_NULL_POINTER;
        if (payloadLength % 4 != 0) return ZRERR_WRITE_SIZE_ALIGN;
        // With a payload, a misaligned header length is caught here as an address error; without
        // one, the size check below reports it.
        const ResultCode result = WriteBlock(headerLength, payload, payloadLength);
        if (result != ZR_OK) return result;
    }
    if ((headerLength - 4) % 4 != 0) return ZRERR_WRITE_SIZE_ALIGN;
    const auto* bytes = static_cast<const std::uint8_t*>(header);
    std::uint32_t words[kWriteBlockPieceBytes / 4];
    for (std::uint32_t offset = 4; offset < headerLength;) {
        const std::uint32_t left = headerLength - offset;
        const std::uint32_t piece = left < kWriteBlockPieceBytes ? left : kWriteBlockPieceBytes;
        std::memcpy(words, bytes + offset, piece);
        if (WriteRegisters(offset, words, piece / 4) < 0) return ZRERR_I2C_ERROR;
        offset += piece;
    }
    std::uint32_t first;
    std::memcpy(&first, bytes, 4);
    if (WriteRegisters(kRegMailbox, &first, 1) < 0) return ZRERR_I2C_ERROR;
    return ZR_OK;
}

// Any non-zero level drives the line high. The device is used directly, so OpenRegisterBus must
// have run before.
int SetDspReset(int level) {
    return g_bus.device->GpioWrite(g_bus.device, kGpioResetCommand, kGpioResetLine,
                                   level != 0 ? kGpioLevelHigh : kGpioLevelLow);
}

void DelayMicroseconds(std::uint32_t microseconds) {
    // Read before the frequency lookup, so the time the first call spends on that lookup counts
    // toward the pause.
    const std::int64_t start = platform::QueryPerformanceCounter();
    if (!g_frequencyKnown) {
        g_counterFrequency = static_cast<double>(platform::QueryPerformanceFrequency());
        g_frequencyKnown = true;
    }
    // At a 10 MHz counter, 50 microseconds make 500 ticks; a fraction of a tick is cut off.
    const auto ticks = static_cast<std::int64_t>(static_cast<double>(microseconds) * g_counterFrequency / 1000000.0);
    // Asleep but for the last stretch, so other runs on this host (a gang of
    // boards) have the core; the pause still ends at the first reading past its end.
    platform::PauseUntil(start, start + ticks);
}

}  // namespace tervane
