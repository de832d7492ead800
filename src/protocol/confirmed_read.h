// SPDX-License-Identifier: Apache-2.0
#pragma once
// Replies, partition headers, the boot signal and the version words come
// back from the DSP under no checksum: one bit flipped on the bus could make
// the tool erase the wrong pages, pass a check or turn a verdict. A value
// that decides is therefore read again, and taken only when two reads in a
// row agree on the bits that decide. Other bits a sound device may change
// from one read to the next, so they are left out of the comparison.

#include <cstdint>
#include <span>

#include "console/result_codes.h"

namespace tervane {

// Reads after the first that may be spent looking for two that agree.
constexpr int kConfirmReadAttempts = 3;

// `data` holds `length` bytes just read from DSP address `address`. Reads
// them again (ReadBlock) until two reads in a row agree, and leaves the
// agreed bytes in `data`. With `decides`, a mask of `length` bytes, only the
// bits set in it are compared. ZRERR_INVALID_DATA when no two ever agree; a
// failed read ends with its own result.
ResultCode ConfirmBlock(std::uint32_t address, void* data, std::uint32_t length,
                        std::span<const std::uint8_t> decides = {});

// The same for one register word (ReadRegisters), comparing the bits of
// `decides`; a failed read is ZRERR_I2C_ERROR.
ResultCode ConfirmRegister(std::uint32_t address, std::uint32_t* word, std::uint32_t decides = 0xFFFFFFFF);

// The most reads in a row that one fault is taken to damage alike: a data
// line held low or high for a few transfers, or the same bit flipped in a
// read and in the one after it.
constexpr int kLongestReadBurst = 4;

// Two agreeing reads cannot tell a value from the same damage twice. For a
// reading that would let the run past a check, `data` holds `length` bytes
// at `address` on which a confirmation agreed: they are read again until
// more reads of them in a row than a burst lasts agree, the confirming pair
// counting as the first two, and that value is left in `data`.
// ZRERR_INVALID_DATA when no such run of reads comes in a few tries.
ResultCode ConfirmBeyondBurst(std::uint32_t address, void* data, std::uint32_t length);

}  // namespace tervane
