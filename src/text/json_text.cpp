// SPDX-License-Identifier: Apache-2.0
#include "text/json_text.h"

namespace tervane::text {

// Copies the text into the JSON value, so the view need not outlive the call.
nlohmann::ordered_json TextOrNull(std::string_view text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(std::string(text));
}

}  // namespace tervane::text
