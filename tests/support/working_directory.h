// SPDX-License-Identifier: Apache-2.0
#pragma once
// A fresh, empty temporary directory made the working directory of the
// process for the life of the scope; the previous working directory comes
// back before the temporary one is removed.

#include <filesystem>

#include "support/temp_dir.h"

namespace tervane::testing {

class ScopedWorkingDirectory {
public:
    ScopedWorkingDirectory();
    ~ScopedWorkingDirectory();
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

    // Creates an empty file of that name in the working directory.
    void AddFile(const std::filesystem::path& name) const;

private:
    std::filesystem::path previous_;
    TempDir directory_;
};

}  // namespace tervane::testing
