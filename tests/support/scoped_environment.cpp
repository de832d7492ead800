// SPDX-License-Identifier: Apache-2.0
#include "support/scoped_environment.h"

#include <cstdlib>

namespace tervane::testing {

// Copies the variable's old value before changing it, since the change may invalidate getenv's
// pointer; the destructor puts it back, or unsets the name.
ScopedEnvironment::ScopedEnvironment(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* previous = std::getenv(name_.c_str())) previous_ = previous;
    SetEnvironment(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() { SetEnvironment(name_, previous_ ? previous_->c_str() : nullptr); }

}  // namespace tervane::testing
