// SPDX-License-Identifier: Apache-2.0
#include "console/output.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/console.h"

namespace tervane {
namespace {

std::string g_lastErr;

std::string Format(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size <= 0) return {};
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(size));
    return text;
}

}  // namespace

void Out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    platform::WriteStdout(text.data(), text.size());
    // Each line out as it is printed: a log in a file or a pipe then holds
    // everything up to the moment its run ended, however it ended. (A
    // terminal takes each line as it comes anyway.)
    if (text.find('\n') != std::string::npos) platform::FlushStdout();
}

void Err(const char* format, ...) {
    va_list args;
    va_start(args, format);
    g_lastErr = Format(format, args);
    va_end(args);
    platform::WriteStderr(g_lastErr.data(), g_lastErr.size());
}

const std::string& LastErrText() { return g_lastErr; }

void FlushOut() { platform::FlushStdout(); }

}  // namespace tervane
