// SPDX-License-Identifier: Apache-2.0
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "support/temp_path.h"

namespace tervane::testing {

// Ties a directory tree to an object's lifetime; a failed creation fails the test and leaves an
// empty path, which the destructor takes as nothing to remove.
TempDir::TempDir() : path_(MakeTemporaryDirectory("tervane-")) {
    if (path_.empty()) ADD_FAILURE() << "cannot make a temporary directory";
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    // Removal errors go here, as a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tervane::testing
