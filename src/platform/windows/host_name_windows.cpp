// SPDX-License-Identifier: Apache-2.0
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/host_name.h"

namespace tervane::platform {

// Empty on failure; on success the call sets size to the length without the terminator, so the
// name fits exactly.
std::string HostName() {
    char name[256] = {};
    DWORD size = sizeof(name);
    if (!::GetComputerNameExA(ComputerNameDnsHostname, name, &size)) return {};
    return std::string(name, size);
}

}  // namespace tervane::platform
