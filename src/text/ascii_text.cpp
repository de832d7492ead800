// SPDX-License-Identifier: Apache-2.0
#include "text/ascii_text.h"

#include <algorithm>

namespace tervane::text {
namespace {

// Byte-wise text helpers that do not consult the locale. Lowering and comparing both go through
// LowerByte, so they agree on which letters are the same.
char LowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string Printable(std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        // Unsigned, because a negative char shifted right would index outside kHex. Byte 0x1B
        // comes out as \x1B.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0x0F];
        }
    }
    return shown;
}

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), LowerByte);
    return lower;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // With both ends given, texts of different length compare unequal and neither is read past its
    // end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return LowerByte(x) == LowerByte(y); });
}

}  // namespace tervane::text
