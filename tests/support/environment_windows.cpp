// SPDX-License-Identifier: Apache-2.0
#include <cstdlib>

#include "support/scoped_environment.h"

namespace tervane::testing {

// An empty value removes the variable, which is all that an empty value can
// mean to the tool as well.
void SetEnvironment(const std::string& name, const char* value) {
    _putenv_s(name.c_str(), value != nullptr ? value : "");
}

}  // namespace tervane::testing
