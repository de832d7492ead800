// SPDX-License-Identifier: Apache-2.0
// Uninherited files on POSIX: glibc's "e" mode opens with O_CLOEXEC.

#include "platform/uninherited_file.h"

namespace tervane::platform {

std::FILE* OpenUninheritedFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

}  // namespace tervane::platform
