// SPDX-License-Identifier: Apache-2.0
#pragma once
// A file that must outlive a power cut once it is there: written whole under
// a temporary name beside it, synced, renamed over its own name, and its
// folder synced, so that after a crash it is either absent or complete.

#include <string>

namespace tervane::platform {

// Writes data as path, replacing any file there. False, with why in error (no
// line end), when it cannot; nothing then stands at path that was not there.
bool WriteFileDurably(const std::string& path, const std::string& data, std::string* error);

// The name the file has while it is being written: a leftover of a crash.
std::string DurableTempPath(const std::string& path);

}  // namespace tervane::platform
