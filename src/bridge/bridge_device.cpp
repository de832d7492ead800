// SPDX-License-Identifier: Apache-2.0
#include "bridge/bridge_device.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "bridge/bridge_lock.h"
#include "console/output.h"
#include "platform/bridge_connection.h"
#include "platform/bridge_listing.h"
#include "text/ascii_text.h"
#include "text/message_line.h"

namespace tervane {
namespace {

using platform::kInvalidHandle;

// Set once opening the device has been tried, even if that failed. Until CloseDevice clears it,
// OpenChosenBridge hands back the same device without another search.
bool g_bridgeOpened = false;
// Set when another run's lock or a sharing violation kept the bridge from opening. The next search
// resets it; closing does not.
bool g_bridgeInUse = false;
// The named lock that keeps other runs off the open bridge; 0 when none is held.
platform::Handle g_bridgeLock = 0;
// Why the last search found no bridge to open, as it was said.
std::string g_openFailure;

void CloseDevice(BridgeDevice* device);
int I2cWriteDevice(BridgeDevice* device, std::uint8_t slave, std::uint32_t count, const std::uint8_t* bytes);
int I2cReadDevice(BridgeDevice* device, std::uint8_t slave, std::uint32_t addressCount,
                  const std::uint8_t* addressBytes, std::uint32_t readCount, std::uint8_t* destination);
int SetOptionDevice(BridgeDevice* device, std::uint8_t option);
int GpioWriteDevice(BridgeDevice* device, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2);
int GpioAuxDevice(BridgeDevice* device, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2);

// The one bridge of the process: a handle with its operations as function pointers, each taking
// the device as its first argument. OpenChosenBridge fills in the handle.
BridgeDevice g_bridge = {0,
                         &CloseDevice,
                         &I2cWriteDevice,
                         &I2cReadDevice,
                         &SetOptionDevice,
                         &GpioWriteDevice,
                         &GpioAuxDevice};

// Returns 1 or 0 as the driver accepted the call or not. The operations below add -1 for arguments
// they refuse without reaching the driver, so a caller must not treat every nonzero result as
// success.
int Control(BridgeDevice* device, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
            std::uint32_t outSize) {
    std::uint32_t returned = 0;
    return platform::DeviceIoControl(device->handle, code, in, inSize, out, outSize, &returned) ? 1 : 0;
}

void CloseDevice(BridgeDevice* device) {
    if (device != nullptr) {
        // The handle is closed before the lock is given up below, so another run cannot take the
        // bridge while it is still open here.
        platform::CloseHandle(device->handle);
        device->handle = kInvalidHandle;
    }
    g_bridgeOpened = false;
    g_openFailure.clear();
    // The exchange sets the global to 0 before the release, so a second close finds no lock to
    // release again.
    if (g_bridgeLock != 0) ReleaseBridgeLock(std::exchange(g_bridgeLock, 0));
}

int I2cWriteDevice(BridgeDevice* device, std::uint8_t slave, std::uint32_t count, const std::uint8_t* bytes) {
    if (device == nullptr || count > platform::kI2cMaxWriteBytes) return -1;
    // The driver gets the whole fixed-size buffer whatever the count, and the zero fill keeps
    // stray stack bytes out of the unused part.
    std::uint8_t buffer[platform::kI2cWriteBufferSize] = {};
    buffer[0] = slave;
    buffer[1] = static_cast<std::uint8_t>(count);
    // The test lets bytes be null when there is nothing to send; memcpy does not allow a null
    // source even for zero bytes.
    if (count > 0) std::memcpy(buffer + platform::kI2cWriteDataOffset, bytes, count);
    const int ok = Control(device, platform::kIoctlI2cWrite, buffer, sizeof buffer, buffer, sizeof buffer);
    if (!ok) Out("I2c write failed.\n");
    return ok;
}

int I2cReadDevice(BridgeDevice* device, std::uint8_t slave, std::uint32_t addressCount,
                  const std::uint8_t* addressBytes, std::uint32_t readCount, std::uint8_t* destination) {
    if (device == nullptr || addressCount > platform::kI2cMaxAddressBytes || readCount > platform::kI2cMaxReadBytes)
        return -1;
    // One buffer serves as request and reply: the driver's answer overwrites the slave address,
    // counts and register address set here.
    std::uint8_t buffer[platform::kI2cReadBufferSize] = {};
    buffer[0] = slave;
    buffer[1] = static_cast<std::uint8_t>(addressCount);
    if (addressCount > 0) std::memcpy(buffer + platform::kI2cReadAddressOffset, addressBytes, addressCount);
    buffer[platform::kI2cReadCountOffset] = static_cast<std::uint8_t>(readCount);
    const int ok = Control(device, platform::kIoctlI2cRead, buffer, sizeof buffer, buffer, sizeof buffer);
    // The destination is written only on success and must have room for readCount bytes; after a
    // failure it still holds its old contents.
    if (ok) {
        if (readCount > 0) std::memcpy(destination, buffer + platform::kI2cReadDataOffset, readCount);
    } else {
        Out("I2c read failed.\n");
    }
    return ok;
}

int SetOptionDevice(BridgeDevice* device, std::uint8_t option) {
    if (device == nullptr) return -1;
    // The driver sees only 0 or 1, so an option of 5 is sent as 1. Its one-byte answer is not
    // used.
    std::uint8_t in = option != 0 ? 1 : 0;
    std::uint8_t out = 0;
    return Control(device, platform::kIoctlSetOption, &in, sizeof in, &out, sizeof out);
}

int Gpio(BridgeDevice* device, std::uint32_t code, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
    if (device == nullptr) return -1;
    std::uint8_t in[platform::kGpioBufferSize] = {b0, b1, b2};
    return Control(device, code, in, sizeof in, nullptr, 0);
}

int GpioWriteDevice(BridgeDevice* device, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
    return Gpio(device, platform::kIoctlGpioWrite, b0, b1, b2);
}

int GpioAuxDevice(BridgeDevice* device, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
    return Gpio(device, platform::kIoctlGpioAux, b0, b1, b2);
}

bool EnumerateBridge(platform::DeviceInfoSet set, std::uint32_t index, platform::DeviceInterfaceData* data) {
    *data = platform::DeviceInterfaceData{};
    // SetupAPI checks cbSize to recognise the structure, so it must be set after the reset above
    // and before the call. The result is false once index is past the last member.
    data->cbSize = sizeof(platform::DeviceInterfaceData);
    return platform::SetupDiEnumDeviceInterfaces(set, &platform::kBridgeInterfaceClass, index, data);
}

// Fetches the path of member index, growing the detail buffer as the driver
// asks, and the device it belongs to when deviceInfo is given. Leaves the
// buffer in *detail; false when no path could be had.
bool FetchDetail(platform::DeviceInfoSet set, std::uint32_t index, platform::DeviceInterfaceData* data,
                 std::unique_ptr<std::uint8_t[]>* detail, std::uint32_t* detailSize,
                 platform::DeviceInfoData* deviceInfo) {
    // The first pass has no buffer and a size of 0, so the driver answers with the size it needs;
    // the next pass fetches the path. Further passes happen only if the driver then asks for still
    // more.
    for (;;) {
        // A new buffer arrives zeroed, and the call expects the size of the fixed part at its
        // start.
        if (*detail) {
            const std::uint32_t fixedSize = platform::kDetailDataFixedSize;
            std::memcpy(detail->get(), &fixedSize, sizeof fixedSize);
        }
        std::uint32_t required = 0;
        if (platform::SetupDiGetDeviceInterfaceDetailA(set, data, detail->get(), *detailSize, &required, deviceInfo))
            return true;
        if (platform::DeviceLastError() != platform::kErrorInsufficientBuffer) return false;
        // Each retry has to grow the buffer, or the loop might not end. This can return true with
        // no buffer at all, which is why callers also test the pointer.
        if (required <= *detailSize) return true;  // the driver asked for no more than we hold
        // The driver sees only the size it asked for. The buffer always holds
        // cbSize and a path, and one zero byte more, so however short or
        // unterminated the driver's answer, the path ends inside the buffer.
        const std::uint32_t storage =
            (required > platform::kDetailDevicePathOffset ? required : platform::kDetailDevicePathOffset) + 1;
        // The parentheses zero the block, which supplies the terminating byte. With a required
        // size of 100, above the path offset, 101 bytes are allocated and the driver is told 100.
        detail->reset(new (std::nothrow) std::uint8_t[storage]());
        if (!*detail) return false;
        *detailSize = required;
        // The interface data is fetched again so that the retry starts from a fresh entry.
        if (!EnumerateBridge(set, index, data)) return false;
    }
}

// The result points into the detail buffer, so it is good only while that buffer lives, and the
// buffer must not be null.
const char* DevicePath(const std::unique_ptr<std::uint8_t[]>& detail) {
    return reinterpret_cast<const char*>(detail.get() + platform::kDetailDevicePathOffset);
}

// The caller owns the returned set and must destroy it, unless it is the invalid one.
platform::DeviceInfoSet BridgeInterfaces() {
    return platform::SetupDiGetClassDevsA(
        nullptr, nullptr, platform::kDigcfPresent | platform::kDigcfAllClasses | platform::kDigcfDeviceInterface);
}

// Takes the bridge for this run, then opens it. A bridge that another run
// holds is not opened at all, so nothing can reach it from here.
platform::Handle OpenTaken(const char* path) {
    platform::Handle lock = 0;
    // A listing (tervane-info --list) may hold the lock for a moment.
    switch (TakeBridgeLock(path, platform::kBridgeLockWaitMs, &lock)) {
        case BridgeLock::kTaken: break;
        // Neither failure to get the lock sets g_bridgeOpened, so a later open searches again
        // instead of returning this result.
        case BridgeLock::kHeld:
            Err("bridge %s %s\n", path, platform::kInUseByAnotherRun);
            g_openFailure = text::MessageLine(LastErrText());
            g_bridgeInUse = true;
            return kInvalidHandle;
        case BridgeLock::kFailed:
            Err("bridge %s: cannot take its lock (error %u)\n", path, platform::DeviceLastError());
            g_openFailure = text::MessageLine(LastErrText());
            return kInvalidHandle;
    }
    const platform::Handle handle = platform::CreateFileA(
        path, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite, platform::kOpenExisting, 0);
    g_bridgeOpened = true;
    if (handle == kInvalidHandle) {
        // The error code is read before the lock is released, since the release could replace it.
        g_bridgeInUse = platform::DeviceLastError() == platform::kErrorSharingViolation;
        ReleaseBridgeLock(lock);
    } else {
        // The lock stays held for as long as the bridge is open; CloseDevice releases it.
        g_bridgeLock = lock;
    }
    return handle;
}

// The search for member index 0, the one bridge when none was chosen.
platform::Handle OpenFirstMember(platform::DeviceInfoSet set) {
    platform::DeviceInterfaceData data;
    if (!EnumerateBridge(set, 0, &data)) return kInvalidHandle;
    std::unique_ptr<std::uint8_t[]> detail;
    std::uint32_t detailSize = 0;
    // Without a detail buffer there is no path to open: count it as not found.
    if (!FetchDetail(set, 0, &data, &detail, &detailSize, nullptr) || !detail) return kInvalidHandle;
    return OpenTaken(DevicePath(detail));
}

// An unreadable member is told apart from the end of the list, so that a walk can pass over it and
// go on.
enum class Member { kEnd, kUnreadable, kRead };

Member ReadMember(platform::DeviceInfoSet set, std::uint32_t index, DriverInterface* member) {
    platform::DeviceInterfaceData data;
    if (!EnumerateBridge(set, index, &data)) return Member::kEnd;
    std::unique_ptr<std::uint8_t[]> detail;
    std::uint32_t detailSize = 0;
    platform::DeviceInfoData deviceInfo;
    // As with the interface data, SetupAPI wants the structure's size filled in beforehand.
    deviceInfo.cbSize = sizeof deviceInfo;
    if (!FetchDetail(set, index, &data, &detail, &detailSize, &deviceInfo) || !detail) return Member::kUnreadable;
    char id[platform::kMaxDeviceIdBytes] = {};
    std::uint32_t required = 0;
    if (!platform::SetupDiGetDeviceInstanceIdA(set, &deviceInfo, id, sizeof id, &required)) return Member::kUnreadable;
    // The last byte is forced to zero so that the conversion to a string below stops inside the
    // array.
    id[sizeof id - 1] = '\0';
    member->instanceId = id;
    member->devicePath = DevicePath(detail);
    return Member::kRead;
}

// Walks the members in order and opens the first whose instance ID or path
// is the selector; no other member is opened.
platform::Handle OpenSelectedMember(platform::DeviceInfoSet set, const std::string& selector) {
    // When the walk reaches its end, index equals the number of members seen, unreadable ones
    // included: with members 0 and 1 it stops at 2, and the message says 2 bridges.
    std::uint32_t index = 0;
    for (;; ++index) {
        DriverInterface member;
        const Member read = ReadMember(set, index, &member);
        if (read == Member::kEnd) break;
        if (read == Member::kRead &&
            (text::SameIgnoringAsciiCase(member.instanceId, selector) ||
             text::SameIgnoringAsciiCase(member.devicePath, selector))) {
            Err("TERVANE_BRIDGE is set: using the bridge %s (%s)\n", member.instanceId.c_str(),
                member.devicePath.c_str());
            // The first match settles the search. If it cannot be opened, no other bridge is tried
            // in its place.
            return OpenTaken(member.devicePath.c_str());
        }
    }
    Err("TERVANE_BRIDGE: no bridge matches driver:%s (%u bridge%s found)\n", selector.c_str(), index,
        index == 1 ? "" : "s");
    g_openFailure = text::MessageLine(LastErrText());
    return kInvalidHandle;
}

}  // namespace

BridgeDevice* OpenBridge() { return OpenChosenBridge(platform::ChosenBridgeInterface()); }

// The result is not null even when nothing was opened; the handle is kInvalidHandle then. While a
// bridge counts as opened, the selector is not looked at.
BridgeDevice* OpenChosenBridge(const std::string& selector) {
    if (g_bridgeOpened) return &g_bridge;
    g_bridgeInUse = false;

    g_openFailure.clear();
    platform::Handle result = kInvalidHandle;
    const platform::DeviceInfoSet set = BridgeInterfaces();
    if (set != platform::kInvalidDeviceInfoSet) {
        result = selector.empty() ? OpenFirstMember(set) : OpenSelectedMember(set, selector);
        // The set is released whether or not the open worked; the open handle does not depend on
        // it.
        platform::SetupDiDestroyDeviceInfoList(set);
    } else if (!selector.empty()) {
        Err("TERVANE_BRIDGE: no bridge matches driver:%s (the bridges cannot be listed)\n", selector.c_str());
        g_openFailure = text::MessageLine(LastErrText());
    }
    // A bridge value the platform could not use was said there.
    if (result == kInvalidHandle && g_openFailure.empty()) g_openFailure = platform::DeviceLastErrorLine();
    g_bridge.handle = result;
    return &g_bridge;
}

std::vector<DriverInterface> ListDriverInterfaces() {
    std::vector<DriverInterface> found;
    const platform::DeviceInfoSet set = BridgeInterfaces();
    if (set == platform::kInvalidDeviceInfoSet) return found;
    Member read = Member::kRead;
    // The loop tests the outcome of the previous read, so it runs at least once and ends after the
    // first kEnd. Unreadable members are left out of the list, and no bridge is opened or locked.
    for (std::uint32_t index = 0; read != Member::kEnd; ++index) {
        DriverInterface member;
        read = ReadMember(set, index, &member);
        if (read == Member::kRead) found.push_back(std::move(member));
    }
    platform::SetupDiDestroyDeviceInfoList(set);
    return found;
}

// True also after a failed attempt to open the device, so it does not tell whether the handle is
// usable.
bool BridgeOpened() { return g_bridgeOpened; }

// Refers to the global itself: the text changes with the next search and is emptied on close, so a
// caller that needs it longer must copy it.
const std::string& BridgeOpenFailure() { return g_openFailure; }

bool BridgeInUse() { return g_bridgeInUse; }

}  // namespace tervane
