// SPDX-License-Identifier: Apache-2.0
#include "bridge/bridge_lock.h"

#include <cstdint>
#include <cstdio>

#include "text/ascii_text.h"

namespace tervane {
namespace {

constexpr char kNamePrefix[] = "Global\\tervane-bridge-";
// Kernel object names are at most MAX_PATH characters.
constexpr std::size_t kMaxNameChars = 260;

bool KeptAsIs(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '#' || c == '&' || c == '_' || c == '.' ||
           c == '-' || c == '{' || c == '}';
}

// FNV-1a: a path too long for a name is known by its hash.
std::uint64_t Hash(const std::string& text) {
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3u;
    }
    return hash;
}

}  // namespace

std::string BridgeLockName(const std::string& devicePath) {
    const std::string lower = text::AsciiLower(devicePath);
    // A backslash would open a namespace: every character outside a plain
    // set is spelled out, so that two paths never share a name.
    std::string name = kNamePrefix;
    for (const char c : lower) {
        if (KeptAsIs(c)) {
            name += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            name += escaped;
        }
    }
    if (name.size() <= kMaxNameChars) return name;
    char hashed[24];
    std::snprintf(hashed, sizeof hashed, "%016llX", static_cast<unsigned long long>(Hash(lower)));
    return kNamePrefix + std::string(hashed);
}

BridgeLock TakeBridgeLock(const std::string& devicePath, std::uint32_t waitMs, platform::Handle* lock) {
    const platform::Handle mutex = platform::CreateMutexA(BridgeLockName(devicePath).c_str());
    if (mutex == 0) return BridgeLock::kFailed;
    switch (platform::WaitForSingleObject(mutex, waitMs)) {
        // An abandoned mutex was held by a run that ended without closing: it is ours now.
        case platform::kWaitObject0:
        case platform::kWaitAbandoned:
            *lock = mutex;
            return BridgeLock::kTaken;
        case platform::kWaitTimeout:
            platform::CloseHandle(mutex);
            return BridgeLock::kHeld;
        default:
            platform::CloseHandle(mutex);
            return BridgeLock::kFailed;
    }
}

void ReleaseBridgeLock(platform::Handle lock) {
    platform::ReleaseMutex(lock);
    platform::CloseHandle(lock);
}

std::optional<bool> BridgeLockHeld(const std::string& devicePath) {
    platform::Handle lock = 0;
    switch (TakeBridgeLock(devicePath, 0, &lock)) {
        case BridgeLock::kTaken:
            ReleaseBridgeLock(lock);
            return false;
        case BridgeLock::kHeld: return true;
        case BridgeLock::kFailed: break;
    }
    return std::nullopt;
}

}  // namespace tervane
