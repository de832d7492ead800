// SPDX-License-Identifier: Apache-2.0
#pragma once
// One open bridge that answers the driver's five control codes. The simulated
// board, the driver socket, Linux i2c-dev and the tests' scripted devices all
// stand behind this one interface.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/device_interface.h"

namespace tervane::platform {

// The device interface class that the bridge driver publishes:
// {0967F52A-39CE-4594-9E4A-F35482D5D5AE}.
constexpr Guid kBridgeInterfaceClass{0x0967F52A, 0x39CE, 0x4594, {0x9E, 0x4A, 0xF3, 0x54, 0x82, 0xD5, 0xD5, 0xAE}};

// The driver's control codes (device type 0x22, METHOD_BUFFERED, FILE_ANY_ACCESS).
constexpr std::uint32_t kIoctlGpioWrite = 0x222C00;
constexpr std::uint32_t kIoctlGpioAux = 0x222C08;
constexpr std::uint32_t kIoctlI2cWrite = 0x222C10;
constexpr std::uint32_t kIoctlI2cRead = 0x222C18;
constexpr std::uint32_t kIoctlSetOption = 0x222C48;

// Sizes of the control buffers.
constexpr std::uint32_t kI2cWriteBufferSize = 127;
constexpr std::uint32_t kI2cReadBufferSize = 136;
constexpr std::uint32_t kOptionBufferSize = 1;
constexpr std::uint32_t kGpioBufferSize = 3;

// Layout of the I2C buffers.
constexpr std::uint32_t kI2cMaxWriteBytes = 125;
constexpr std::uint32_t kI2cMaxAddressBytes = 8;
constexpr std::uint32_t kI2cMaxReadBytes = 125;
constexpr std::uint32_t kI2cWriteDataOffset = 2;
constexpr std::uint32_t kI2cReadAddressOffset = 2;
constexpr std::uint32_t kI2cReadCountOffset = 10;
constexpr std::uint32_t kI2cReadDataOffset = 11;

class BridgeConnection {
public:
    virtual ~BridgeConnection() = default;
    // One DeviceIoControl call: true when the driver completed the request.
    // in and out may be the same buffer.
    virtual bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                         std::uint32_t outSize, std::uint32_t* returned) = 0;
};

using BridgeOpener = std::unique_ptr<BridgeConnection> (*)(const std::string& rest,
                                                           std::string* error);
// Reads the value as the opener does and stops there: opens nothing,
// creates nothing. On refusal puts the opener's own line into *error.
using BridgeChecker = bool (*)(const std::string& rest, std::string* error);

// A kind of bridge, chosen by the prefix of a TERVANE_BRIDGE value ("sim:").
struct BridgeBackend {
    const char* prefix;
    BridgeOpener open;
    BridgeChecker check;
};

// True when the value names a backend that this build has.
bool IsKnownBridge(const std::string& value);

// The prefixes of the backends this build has, as a list for messages ("sim:, unix:").
std::string KnownBridgePrefixes();
// "unknown bridge 'VALUE' (this build knows sim:, unix:)".
std::string UnknownBridgeLine(const std::string& value);

// Whether a run could read a TERVANE_BRIDGE value: its kind, its options
// and their values, a selector's form, each read by the code a run opens
// the bridge with. Nothing is opened or created, so what only an open can
// tell (a device missing or held, a selector that matches nothing) is not
// checked. On refusal puts the line a run would say (no line end, without
// "TERVANE_BRIDGE: ") into *error.
bool CheckBridgeValue(const std::string& value, std::string* error);

// How a backend's open says that another run holds its bridge ("PATH is in
// use by another run"), so that an open can tell it from a missing bridge.
constexpr const char* kInUseByAnotherRun = "is in use by another run";

// Opens the bridge that a TERVANE_BRIDGE value names. On failure returns null
// and puts one line (no line end) saying what was wrong into *error.
std::unique_ptr<BridgeConnection> OpenBridgeConnection(const std::string& value, std::string* error);

}  // namespace tervane::platform
