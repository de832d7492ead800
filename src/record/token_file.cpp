// SPDX-License-Identifier: Apache-2.0
#include "record/token_file.h"

#include <cstdio>
#include <memory>

#include "platform/input_file.h"

namespace tervane::record {

// Reads at most two bytes more than a token may have, strips one line end, then checks length and
// characters; token is written only when every check has passed.
bool ReadTokenFile(const std::string& path, std::string* token, std::string* why) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::OpenInputFile(path.c_str()), std::fclose);
    if (!file) {
        *why = "the token file " + path + " cannot be read";
        return false;
    }
    std::string text(kMaxTokenBytes + 2, '\0');  // room for the newline and one byte too many
    // A token of 4096 bytes with "\r\n" fills all 4098 and passes once stripped; 4097 bytes
    // without a line end stay 4097 and are refused.
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    if (std::ferror(file.get()) != 0) {
        *why = "the token file " + path + " cannot be read";
        return false;
    }
    if (text.ends_with('\n')) text.pop_back();
    if (text.ends_with('\r')) text.pop_back();
    if (text.empty()) {
        *why = "the token file " + path + " is empty";
        return false;
    }
    if (text.size() > kMaxTokenBytes) {
        *why = "the token in " + path + " is over " + std::to_string(kMaxTokenBytes) + " bytes";
        return false;
    }
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and caught by the first test;
        // where it is unsigned, by the second.
        if (c <= ' ' || c > '~') {
            *why = "the token in " + path + " holds a space, a control character or a byte beyond ASCII";
            return false;
        }
    }
    *token = text;
    return true;
}

}  // namespace tervane::record
