#pragma once
// A fresh, empty directory under the system's temporary directory, made the
// working directory of the process for the life of the scope; the previous
// working directory comes back and the directory is removed at the end.

#include <filesystem>

namespace tervane::testing {

class ScopedWorkingDirectory {
public:
    ScopedWorkingDirectory();
    ~ScopedWorkingDirectory();
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Creates an empty file of that name in the directory.
    void AddFile(const std::filesystem::path& name) const;

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

}  // namespace tervane::testing
