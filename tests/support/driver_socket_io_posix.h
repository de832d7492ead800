// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the tests that speak the driver socket share: whole reads from a
// stream socket and the protocol's little-endian words.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tervane::testing {

// Reads exactly size bytes; false when the connection ends or fails first.
bool ReceiveAll(int fd, std::uint8_t* data, std::size_t size);

void PutLe32(std::vector<std::uint8_t>* out, std::uint32_t value);
std::uint32_t GetLe32(const std::uint8_t* bytes);

}  // namespace tervane::testing
