// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>

namespace tervane::testing {

// Waits, in real time as real processes take it, for a condition; false when
// it does not come within a bound far above what any run here needs.
bool WaitFor(const std::function<bool()>& condition);

}  // namespace tervane::testing
