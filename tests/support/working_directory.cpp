// SPDX-License-Identifier: Apache-2.0
#include "support/working_directory.h"

#include <fstream>
#include <system_error>

namespace tervane::testing {

// Moves the process into its own temporary directory and back; a failed return is ignored, since
// the destructor must not throw.
ScopedWorkingDirectory::ScopedWorkingDirectory() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory_.Path());
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

void ScopedWorkingDirectory::AddFile(const std::filesystem::path& name) const {
    // The temporary stream creates the file and closes it at once.
    std::ofstream(name, std::ios::binary);
}

}  // namespace tervane::testing
