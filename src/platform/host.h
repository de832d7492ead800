// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a record says of where and by whom it was made: this host's name, and
// random bytes from the system's own source, for ids no other run repeats.

#include <cstddef>
#include <string>

namespace tervane::platform {

// The host's name; empty when the system gives none.
std::string HostName();

// Fills data with size bytes from the system's random source; false when it
// cannot.
bool RandomBytes(void* data, std::size_t size);

}  // namespace tervane::platform
