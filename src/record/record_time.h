// SPDX-License-Identifier: Apache-2.0
#pragma once
// Times in the record: UTC ISO 8601, kept in one form ("2026-12-17T21:03:04.512Z")
// so that comparing the text compares the times, in SQL as in C++.

#include <string>
#include <string_view>

namespace tervane::record {

// A full UTC time ("...Z" or "...+00:00", with 0 to 9 digits of fraction) in
// the one form, milliseconds truncated. False when it is not one.
bool CanonicalTime(std::string_view text, std::string* canonical);

// A bound for a query: a full time as CanonicalTime makes it, or the front of
// one down to the day ("2026-12-17", "2026-12-17T21", "2026-12-17T21:03",
// "2026-12-17T21:03:04"), kept as it is: as a text it sorts before every time
// that begins with it. False when it is neither.
bool TimeBound(std::string_view text, std::string* bound);

// Now, in the one form.
std::string UtcNow();

}  // namespace tervane::record
