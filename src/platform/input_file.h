// SPDX-License-Identifier: Apache-2.0
#pragma once
// The two input files: opened for reading as raw bytes, with positions that
// reach past 2 GiB, so that a file too big to load is told from one that fits.

#include <cstdint>
#include <cstdio>

namespace tervane::platform {

// The file at path opened as fopen(path, "rb") would; null when it cannot be
// opened or is not a regular file (a directory, a FIFO, a device, a pipe;
// on Windows also a device name such as CON, NUL or COM1).
std::FILE* OpenInputFile(const char* path);

// The stream's position in bytes; -1 when it cannot be told.
std::int64_t TellInputFile(std::FILE* stream);
// As fseek with a 64-bit offset; false when the stream cannot move there.
bool SeekInputFile(std::FILE* stream, std::int64_t offset, int origin);

}  // namespace tervane::platform
