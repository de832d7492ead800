#pragma once
// Formatted lines on standard output and standard error, each one write
// through the console seam.

namespace tervane {

void Out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Err(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Standard output sent on now: before a wait, so that a file or a pipe shows
// what the user is waiting on.
void FlushOut();

}  // namespace tervane
