// SPDX-License-Identifier: Apache-2.0
#pragma once
// The sfsimage commands. Each takes the arguments after its name and returns
// the exit status; messages go to standard output and standard error.

#include <cstdint>
#include <string>
#include <vector>

namespace tervane::sfsimage {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a file could not be made, read or written, or is no image the tool sends
constexpr int kExitUsage = 2;

int Build(const std::vector<std::string>& args);
int Bootloader(const std::vector<std::string>& args);
int Info(const std::vector<std::string>& args);

// Shared by the commands.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t* value);  // decimal or 0x hex
bool ParseSize(const std::string& text, std::uint64_t max, std::uint64_t* bytes);    // with k or M suffix
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes);
bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
int Fail(const std::string& message);   // prints "sfsimage: message" on standard error, returns kExitFailed
int Usage(const std::string& message);  // the same with a pointer to --help, returns kExitUsage

}  // namespace tervane::sfsimage
