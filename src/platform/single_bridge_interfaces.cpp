// SPDX-License-Identifier: Apache-2.0
#include "platform/single_bridge_interfaces.h"

#include <cstring>
#include <utility>

#include "platform/console.h"

namespace tervane::platform {
namespace {

// Answers the Windows device enumeration and handle calls for one bridge described by a text
// value, without searching the system. Enumeration offers at most one interface, and the device
// path it reports is the value itself. CreateFileA gives that path to the opener and files the
// connection under a new handle, which DeviceIoControl looks up to forward a request. Mutex
// handles come from the same counter, so CloseHandle serves both kinds.
constexpr DeviceInfoSet kTheSet = 0x51;
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorNoMoreItems = 259;

}  // namespace

// Only stores its arguments: the value is judged during enumeration and opened in CreateFileA, so
// a bad one shows up there.
SingleBridgeInterfaces::SingleBridgeInterfaces(std::string value, Opener open, Recogniser recognise)
    : value_(std::move(value)), open_(open), recognise_(recognise) {}

// The filters are ignored here because the class is compared during enumeration. Nothing is
// allocated for the set, which is why destroying it only checks the number.
DeviceInfoSet SingleBridgeInterfaces::SetupDiGetClassDevsA(const Guid*, const char*, std::uint32_t) {
    return kTheSet;
}

bool SingleBridgeInterfaces::SetupDiEnumDeviceInterfaces(DeviceInfoSet set, const Guid* classGuid,
                                                         std::uint32_t memberIndex,
                                                         DeviceInterfaceData* data) {
    if (set != kTheSet || classGuid == nullptr || data == nullptr) {
        lastError_ = kErrorInvalidParameter;
        return false;
    }
    // A caller counting up from 0 gets the bridge at index 0 and error 259 at index 1, which ends
    // its loop. An empty value gives 259 at once.
    bool present = !value_.empty() && *classGuid == kBridgeInterfaceClass && memberIndex == 0;
    // Tested only once the class and index match, so a full enumeration reports an unrecognised
    // value once, not again at index 1.
    if (present && !recognise_(value_)) {
        Report(UnknownBridgeLine(value_));
        present = false;
    }
    if (!present) {
        lastError_ = kErrorNoMoreItems;
        return false;
    }
    data->InterfaceClassGuid = *classGuid;
    data->Flags = 1;  // SPINT_ACTIVE
    return true;
}

bool SingleBridgeInterfaces::SetupDiGetDeviceInterfaceDetailA(DeviceInfoSet set, DeviceInterfaceData* data,
                                                              void* detail, std::uint32_t detailSize,
                                                              std::uint32_t* requiredSize, DeviceInfoData* deviceInfo) {
    if (set != kTheSet || data == nullptr || (deviceInfo != nullptr && deviceInfo->cbSize != sizeof(DeviceInfoData))) {
        lastError_ = kErrorInvalidParameter;
        return false;
    }
    // Set before the size check, so even a call that only asks for the size leaves deviceInfo
    // usable for SetupDiGetDeviceInstanceIdA, which insists on this number.
    if (deviceInfo != nullptr) deviceInfo->DevInst = 1;
    // Room for the header before the path, the text and its terminator: a 12-character value needs
    // the offset plus 13 bytes. Callers ask first with a null detail, then again with a buffer
    // that large.
    const std::uint32_t needed = kDetailDevicePathOffset + static_cast<std::uint32_t>(value_.size()) + 1;
    if (requiredSize) *requiredSize = needed;
    if (detail == nullptr || detailSize < needed) {
        lastError_ = kErrorInsufficientBuffer;
        return false;
    }
    std::memcpy(static_cast<char*>(detail) + kDetailDevicePathOffset, value_.c_str(), value_.size() + 1);
    return true;
}

bool SingleBridgeInterfaces::SetupDiGetDeviceInstanceIdA(DeviceInfoSet set, DeviceInfoData* deviceInfo, char* id,
                                                         std::uint32_t idSize, std::uint32_t* requiredSize) {
    if (set != kTheSet || deviceInfo == nullptr || deviceInfo->DevInst != 1) {
        lastError_ = kErrorInvalidParameter;
        return false;
    }
    // The instance id is the same text as the device path, but with no header before it, so 12
    // characters need 13 bytes.
    const std::uint32_t needed = static_cast<std::uint32_t>(value_.size()) + 1;
    if (requiredSize) *requiredSize = needed;
    if (id == nullptr || idSize < needed) {
        lastError_ = kErrorInsufficientBuffer;
        return false;
    }
    std::memcpy(id, value_.c_str(), needed);
    return true;
}

bool SingleBridgeInterfaces::SetupDiDestroyDeviceInfoList(DeviceInfoSet set) { return set == kTheSet; }

Handle SingleBridgeInterfaces::CreateFileA(const char* path, std::uint32_t, std::uint32_t, std::uint32_t,
                                           std::uint32_t) {
    std::string error;
    std::unique_ptr<BridgeConnection> connection = open_(path ? path : "", &error);
    if (!connection) {
        Report(error);
        // The kind of failure is read from the opener's message, so an opener must keep the
        // kInUseByAnotherRun wording in it for callers to see a sharing violation instead of a
        // missing file.
        lastError_ = error.find(kInUseByAnotherRun) != std::string::npos ? kErrorSharingViolation : kErrorFileNotFound;
        return kInvalidHandle;
    }
    // Connections and mutexes draw on one counter, so a number is never in both containers.
    const Handle handle = nextHandle_++;
    open_connections_[handle] = std::move(connection);
    return handle;
}

bool SingleBridgeInterfaces::DeviceIoControl(Handle device, std::uint32_t code, void* in, std::uint32_t inSize,
                                             void* out, std::uint32_t outSize, std::uint32_t* returned) {
    auto it = open_connections_.find(device);
    if (it == open_connections_.end()) {
        lastError_ = kErrorInvalidHandle;
        return false;
    }
    return it->second->Control(code, in, inSize, out, outSize, returned);
}

bool SingleBridgeInterfaces::CloseHandle(Handle device) {
    // The mutexes are tried only when no connection had this handle. Erasing a connection destroys
    // it, which for a Unix socket bridge closes the socket.
    if (open_connections_.erase(device) == 0 && mutexes_.erase(device) == 0) {
        lastError_ = kErrorInvalidHandle;
        return false;
    }
    return true;
}

std::uint32_t SingleBridgeInterfaces::GetLastError() { return lastError_; }

std::string SingleBridgeInterfaces::LastErrorLine() { return lastErrorLine_; }

void SingleBridgeInterfaces::Report(const std::string& what) {
    // The stored line has no newline; only the copy written to standard error gets one.
    lastErrorLine_ = "TERVANE_BRIDGE: " + what;
    const std::string line = lastErrorLine_ + "\n";
    WriteStderr(line.data(), line.size());
}

// The name is ignored, and two calls with the same name give two unrelated handles. A bridge held
// by another run is noticed when CreateFileA opens it, not here.
Handle SingleBridgeInterfaces::CreateMutexA(const char*) {
    const Handle handle = nextHandle_++;
    mutexes_.insert(handle);
    return handle;
}

// Returns at once whatever the timeout, as a mutex here has no owner to wait for; only an unknown
// handle fails.
std::uint32_t SingleBridgeInterfaces::WaitForSingleObject(Handle object, std::uint32_t) {
    if (mutexes_.count(object) == 0) {
        lastError_ = kErrorInvalidHandle;
        return kWaitFailed;
    }
    return kWaitObject0;
}

bool SingleBridgeInterfaces::ReleaseMutex(Handle mutex) {
    if (mutexes_.count(mutex) == 0) {
        lastError_ = kErrorInvalidHandle;
        return false;
    }
    return true;
}

}  // namespace tervane::platform
