// SPDX-License-Identifier: Apache-2.0
#pragma once
// Text as bytes: how a name or a message from outside (a rig file, a device,
// a child's output) shows on a terminal, and case told apart or not the way
// Windows tells names apart (ASCII letters only, whatever the locale).
// Below every other module: the platform layer uses it too.

#include <string>
#include <string_view>

namespace tervane::text {

// Printable ASCII as it is and every other byte as \xNN (upper-case hex), so
// that no name, device string or message can move the cursor or end a line.
std::string Printable(std::string_view text);

// A-Z made a-z; every other byte as it is.
std::string AsciiLower(std::string_view text);

// Equal but for the case of ASCII letters.
bool SameIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace tervane::text
