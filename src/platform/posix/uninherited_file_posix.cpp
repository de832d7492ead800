// SPDX-License-Identifier: Apache-2.0
// Uninherited files on POSIX: glibc's "e" mode opens with O_CLOEXEC.

#include <cerrno>
#include <cstring>

#include "platform/uninherited_file.h"

namespace tervane::platform {

std::FILE* OpenUninheritedFile(const std::string& path, const char* mode, std::string* why) {
    std::FILE* file = std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
    if (file == nullptr && why != nullptr) *why = std::strerror(errno);
    return file;
}

}  // namespace tervane::platform
