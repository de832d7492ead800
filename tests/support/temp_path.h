// SPDX-License-Identifier: Apache-2.0
#pragma once
// A fresh, uniquely named directory under the system's temporary directory.

#include <string>

namespace tervane::testing {

// The new directory's path; empty when none could be made.
std::string MakeTemporaryDirectory(const std::string& prefix);

}  // namespace tervane::testing
