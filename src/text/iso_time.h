// SPDX-License-Identifier: Apache-2.0
#pragma once
// Times as the records write them: UTC ISO 8601 with milliseconds.

#include <cstdint>
#include <string>

namespace tervane::text {

// "2026-12-17T21:03:04.512Z" for milliseconds since 1970 (UTC).
std::string IsoUtc(std::int64_t unixMs);

}  // namespace tervane::text
