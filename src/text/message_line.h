// SPDX-License-Identifier: Apache-2.0
#pragma once
// A message the tool printed, as one line for a record or a row: the tool's
// messages open with blank lines, some with "ERROR: ", and end with a line end.

#include <string>
#include <string_view>

namespace tervane::text {

// The message without the blank lines and spaces around it and without a
// leading "ERROR: "; empty when nothing is left.
std::string MessageLine(std::string_view message);

}  // namespace tervane::text
