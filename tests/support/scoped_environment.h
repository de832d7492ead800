// SPDX-License-Identifier: Apache-2.0
#pragma once
// An environment variable set (or unset) for a scope; what was there before
// comes back at its end.

#include <optional>
#include <string>

namespace tervane::testing {

class ScopedEnvironment {
public:
    // value null unsets the variable.
    ScopedEnvironment(std::string name, const char* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Sets name to value, or unsets it when value is null.
void SetEnvironment(const std::string& name, const char* value);

}  // namespace tervane::testing
