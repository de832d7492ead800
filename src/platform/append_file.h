// SPDX-License-Identifier: Apache-2.0
#pragma once
// A file that another process follows as it grows: each append is one write
// at the end of the file, so a reader never sees half of one beside another
// writer's, and nothing waits in a buffer of ours.

#include <cstddef>
#include <cstdint>

namespace tervane::platform {

using AppendFile = std::intptr_t;
constexpr AppendFile kNoAppendFile = -1;

// Opens path for appending, creating it when missing, without ever waiting;
// kNoAppendFile when it cannot be opened or is not a regular file.
AppendFile OpenAppendFile(const char* path);
// Writes size bytes at the end of the file; false when they were not all written.
bool AppendToFile(AppendFile file, const char* data, std::size_t size);
void CloseAppendFile(AppendFile file);

}  // namespace tervane::platform
