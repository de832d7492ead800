#pragma once
// Formatted lines on standard output and standard error, each one write
// through the console seam.

namespace tervane {

void Out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Err(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tervane
