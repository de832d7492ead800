// SPDX-License-Identifier: Apache-2.0
#pragma once
// One board connection of the server: the driver-socket protocol read off a
// stream socket and answered by a bridge, one request and one reply per
// control call, all integers little-endian.
//
// Request: u32 control code, u32 input length, the input bytes, u32 output
// capacity. Reply: u32 success flag (1 completed, 0 failed), u32 output
// length n (at most the capacity), n output bytes.

#include "platform/bridge_connection.h"

namespace tervane::boardserver {

// The largest input or output buffer a request may name; the bridge's own are
// at most 136 bytes. A request beyond it ends the connection.
constexpr std::uint32_t kMaxControlBuffer = 4096;

// Answers requests on fd with board until the peer closes the connection,
// breaks the protocol, sends nothing for idleMs milliseconds, or takes no
// reply for as long. Returns how many control calls went to the board.
std::uint64_t ServeBoard(int fd, platform::BridgeConnection& board, int idleMs);

}  // namespace tervane::boardserver
