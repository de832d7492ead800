// SPDX-License-Identifier: Apache-2.0
#include <cstdlib>

#include "support/scoped_environment.h"

namespace tervane::testing {

// Sets the variable, replacing an earlier value, or removes it when value is null.
void SetEnvironment(const std::string& name, const char* value) {
    if (value != nullptr)
        setenv(name.c_str(), value, 1);
    else
        unsetenv(name.c_str());
}

}  // namespace tervane::testing
