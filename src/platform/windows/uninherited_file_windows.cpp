// SPDX-License-Identifier: Apache-2.0
// Uninherited files on Windows: the C runtime's "N" mode makes the handle
// not inheritable.

#include "platform/uninherited_file.h"

namespace tervane::platform {

std::FILE* OpenUninheritedFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), (std::string(mode) + "N").c_str());
}

}  // namespace tervane::platform
