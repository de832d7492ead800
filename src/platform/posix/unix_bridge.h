// SPDX-License-Identifier: Apache-2.0
#pragma once
// The driver socket: a bridge whose control calls are each forwarded, as one
// request and one reply, to a process listening on a Unix stream socket.
//
// Request: u32 control code, u32 input length, the input bytes, u32 output
// capacity. Reply: u32 success flag (1 completed, 0 failed), u32 output
// length n (at most the capacity), n output bytes. All little-endian.

#include <memory>
#include <string>

#include "platform/bridge_connection.h"

namespace tervane::platform {

// Connects to the socket at path; the connection lives as long as the
// returned bridge. On failure returns null and puts one line saying why into *error.
std::unique_ptr<BridgeConnection> OpenUnixBridge(const std::string& path, std::string* error);
// Whether path could name the socket (not empty, not too long); connects to nothing.
bool CheckUnixValue(const std::string& path, std::string* error);

}  // namespace tervane::platform
