#include "support/working_directory.h"

#include <fstream>
#include <random>
#include <string>

namespace tervane::testing {

ScopedWorkingDirectory::ScopedWorkingDirectory() : previous_(std::filesystem::current_path()) {
    std::random_device random;
    do {
        path_ = std::filesystem::temp_directory_path() / ("tervane-test-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
    std::filesystem::current_path(path_);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void ScopedWorkingDirectory::AddFile(const std::filesystem::path& name) const {
    std::ofstream(path_ / name, std::ios::binary);
}

}  // namespace tervane::testing
