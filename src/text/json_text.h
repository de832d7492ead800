// SPDX-License-Identifier: Apache-2.0
#pragma once
// Text in the JSON the tools write, where "none" is null rather than "".

#include <string_view>

#include <nlohmann/json.hpp>

namespace tervane::text {

// The text as a JSON string; null when it is empty.
nlohmann::ordered_json TextOrNull(std::string_view text);

}  // namespace tervane::text
