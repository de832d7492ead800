// SPDX-License-Identifier: Apache-2.0
#pragma once
// The collector's token, read from a file so that it is never on a command
// line, where every user of the host could read it.

#include <string>

namespace tervane::record {

constexpr std::size_t kMaxTokenBytes = 4096;

// The file's text less one trailing newline ("\n" or "\r\n"). False, with
// why, when the file cannot be read, is empty, is over kMaxTokenBytes, or
// holds a byte a bearer token cannot carry (a space, a control character,
// anything outside printable ASCII).
bool ReadTokenFile(const std::string& path, std::string* token, std::string* why);

}  // namespace tervane::record
