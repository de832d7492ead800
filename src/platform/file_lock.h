// SPDX-License-Identifier: Apache-2.0
#pragma once
// A file that one process at a time may hold: opened for reading and
// writing, created empty when missing (never truncated), and locked without
// waiting for as long as the stream stays open. A run holds a simulated
// board's flash file this way.

#include <cstdio>
#include <string>

namespace tervane::platform {

enum class FileLock { kTaken, kHeld, kFailed };

// On kTaken *file is the open stream, positioned at the start. On kFailed
// *error says why (no line end).
FileLock OpenLockedFile(const std::string& path, std::FILE** file, std::string* error);

}  // namespace tervane::platform
