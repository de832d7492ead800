// SPDX-License-Identifier: Apache-2.0
#include "text/message_line.h"

namespace tervane::text {

// Trims blanks at both ends first, so that the prefix is found behind blank lines: "\nERROR: no
// link\r\n" gives "no link". Line breaks inside the message stay.
std::string MessageLine(std::string_view message) {
    constexpr std::string_view kBlank = " \t\r\n";
    constexpr std::string_view kErrorPrefix = "ERROR: ";
    const std::size_t first = message.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    message = message.substr(first, message.find_last_not_of(kBlank) + 1 - first);
    if (message.starts_with(kErrorPrefix)) message.remove_prefix(kErrorPrefix.size());
    return std::string(message);
}

}  // namespace tervane::text
