// SPDX-License-Identifier: Apache-2.0
#pragma once
// Formatted lines on standard output and standard error, each one write
// through the console seam, and each sent on as soon as it has ended.

#include <string>

namespace tervane {

void Out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Err(const char* format, ...) __attribute__((format(printf, 1, 2)));
// What the last Err wrote: the error a run that ends before its update
// printed last, for the record of why it ended.
const std::string& LastErrText();
// Standard output sent on now: before a wait, so that a file or a pipe shows
// what the user is waiting on.
void FlushOut();

}  // namespace tervane
