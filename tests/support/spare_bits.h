// SPDX-License-Identifier: Apache-2.0
#pragma once
// The bits of the DSP's answers that decide nothing, which a sound device may
// change at every read: bytes 1 to 7 of a mailbox reply, the low six bits of
// its byte 0 when the done flag is set without the error flag, and bits 16 to
// 30 of the firmware's version reply status. These give them new values, so
// that a test can show the host compares none of them. Inline, as both the
// unit tests' fakes and the campaign's rig use them.

#include <algorithm>
#include <cstdint>

#include "protocol/dsp_registers.h"

namespace tervane::testing {

// `data` holds `count` bytes read from mailbox address `address` while a reply
// is there; `seed` differs from one read to the next.
inline void VaryReplySpareBits(std::uint32_t address, std::uint8_t* data, std::uint32_t count, std::uint8_t seed) {
    const std::uint32_t end = std::min(address + count, kMailboxHeaderBytes);
    for (std::uint32_t offset = address; offset < end; ++offset) {
        std::uint8_t& byte = data[offset - address];
        const auto spare = static_cast<std::uint8_t>(seed + offset);
        if (offset != 0)
            byte = spare;
        else if ((byte & (kMailboxDoneFlag | kMailboxErrorFlag)) == kMailboxDoneFlag)
            byte = static_cast<std::uint8_t>(kMailboxDoneFlag | (spare & kMailboxCodeMask));
    }
}

// `data` holds the version reply's status word, little-endian: bits 16 to 23
// in byte 2, 24 to 30 in byte 3 beside the ready bit.
inline void VaryVersionStatusSpareBits(std::uint8_t* data, std::uint8_t seed) {
    data[2] = seed;
    data[3] = static_cast<std::uint8_t>((data[3] & 0x80) | ((seed + 1) & 0x7F));
}

}  // namespace tervane::testing
