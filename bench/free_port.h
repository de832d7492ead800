// SPDX-License-Identifier: Apache-2.0
#pragma once
// A loopback TCP port for a server started as a child process.

namespace tervane::bench {

// A loopback TCP port nobody listens on now; 0 when none can be had.
int FreePort();

}  // namespace tervane::bench
