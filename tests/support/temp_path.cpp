// SPDX-License-Identifier: Apache-2.0
#include "support/temp_path.h"

#include <filesystem>
#include <random>
#include <system_error>

namespace tervane::testing {

// Draws random names until one can be created as a new directory, giving up after 100 attempts.
std::string MakeTemporaryDirectory(const std::string& prefix) {
    std::random_device random;
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return {};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / (prefix + std::to_string(random()));
        // False for a name that exists already, so a directory made by another process is not
        // taken over; the next attempt draws a new number.
        if (std::filesystem::create_directory(candidate, error)) return candidate.string();
    }
    return {};
}

}  // namespace tervane::testing
