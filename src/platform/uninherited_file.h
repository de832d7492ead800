// SPDX-License-Identifier: Apache-2.0
#pragma once
// Files a process keeps to itself: no child it starts inherits them.

#include <cstdio>
#include <string>

namespace tervane::platform {

// As fopen(path, mode), with the stream closed on exec (POSIX) or not
// inheritable (Windows); null when it cannot be opened, with the system's
// reason in *why when given.
std::FILE* OpenUninheritedFile(const std::string& path, const char* mode, std::string* why = nullptr);

}  // namespace tervane::platform
