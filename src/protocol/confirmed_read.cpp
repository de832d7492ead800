// SPDX-License-Identifier: Apache-2.0
#include "protocol/confirmed_read.h"

#include <cstring>
#include <vector>

#include "bridge/register_bus.h"

namespace tervane {
namespace {

bool AgreeWhereDecides(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t length,
                       std::span<const std::uint8_t> decides) {
    // Without a mask every byte counts; with one, a difference matters only where the mask has a
    // bit set. Bytes 0xC0 and 0xC5 under mask 0xC0 agree: their XOR is 0x05, and 0x05 & 0xC0 is 0.
    if (decides.empty()) return std::memcmp(a, b, length) == 0;
    for (std::uint32_t i = 0; i < length; ++i)
        if ((a[i] ^ b[i]) & decides[i]) return false;
    return true;
}

// Reads into `again` with `read` until it agrees with `data`, each miss
// becoming the value the next read must agree with.
template <typename Read>
ResultCode ReadUntilTwoAgree(std::uint8_t* data, std::uint8_t* again, std::uint32_t length,
                             std::span<const std::uint8_t> decides, Read read) {
    // The caller's own read comes first, so with three attempts a value is settled within four
    // reads or refused.
    for (int attempt = 0; attempt < kConfirmReadAttempts; ++attempt) {
        const ResultCode result = read(again);
        if (result != ZR_OK) return result;
        if (AgreeWhereDecides(data, again, length, decides)) return ZR_OK;
        // Each read is compared with the one just before it, not with the first. For reads A, B, B
        // the first comparison misses, B replaces A, and the second agrees, leaving B in `data`.
        std::memcpy(data, again, length);
    }
    return ZRERR_INVALID_DATA;
}

}  // namespace

ResultCode ConfirmBlock(std::uint32_t address, void* data, std::uint32_t length,
                        std::span<const std::uint8_t> decides) {
    std::vector<std::uint8_t> again(length);
    return ReadUntilTwoAgree(static_cast<std::uint8_t*>(data), again.data(), length, decides,
                             [&](std::uint8_t* into) { return ReadBlock(address, into, length); });
}

ResultCode ConfirmRegister(std::uint32_t address, std::uint32_t* word, std::uint32_t decides) {
    std::uint32_t again = 0;
    // The mask is copied in the host's own byte order, the same order in which the two words are
    // compared byte by byte, so each mask bit falls on its own register bit.
    std::uint8_t mask[sizeof decides];
    std::memcpy(mask, &decides, sizeof mask);
    // The lambda can ignore its argument, since the buffer passed to it is `again` itself.
    return ReadUntilTwoAgree(reinterpret_cast<std::uint8_t*>(word), reinterpret_cast<std::uint8_t*>(&again),
                             sizeof again, mask, [&](std::uint8_t*) {
                                 return ReadRegisters(address, &again, 1) < 0 ? ZRERR_I2C_ERROR : ZR_OK;
                             });
}

ResultCode ConfirmBeyondBurst(std::uint32_t address, void* data, std::uint32_t length) {
    // One more than the longest burst: five agreeing reads cannot all come from one fault that
    // lasts four.
    constexpr int kAgreeingReads = kLongestReadBurst + 1;
    auto* bytes = static_cast<std::uint8_t*>(data);
    std::vector<std::uint8_t> again(length);
    // The caller's confirming pair counts, so three more matching reads finish the run.
    int agreeing = 2;
    for (int read = 0; agreeing < kAgreeingReads; ++read) {
        // Room for a burst that ends the run of agreeing reads and for a
        // whole run after it.
        if (read == 2 * kAgreeingReads) return ZRERR_INVALID_DATA;
        const ResultCode result = ReadBlock(address, again.data(), length);
        if (result != ZR_OK) return result;
        if (std::memcmp(bytes, again.data(), length) == 0) {
            ++agreeing;
        } else {
            // The differing read becomes the new candidate and counts as its own first agreement,
            // so four more must match it. A miss on the first read here followed by four matches
            // ends after five reads.
            std::memcpy(bytes, again.data(), length);
            agreeing = 1;
        }
    }
    return ZR_OK;
}

}  // namespace tervane
