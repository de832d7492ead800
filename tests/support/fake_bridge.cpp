// SPDX-License-Identifier: Apache-2.0
#include "support/fake_bridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "bridge/register_bus.h"
#include "protocol/dsp_registers.h"

namespace tervane::testing {
namespace {

// Puts a connection owned by the test in the place of the process's bridge and decodes the driver
// calls that reach it. ScopedBridge installs interfaces whose opener hands out Borrowed objects,
// and these pass Control on through g_connection. When the connection is a RegisterDevice, its
// Control records the call, checks the buffer and hands the contents to OnWrite, OnRead, OnGpio or
// OnOption. There is a single pointer for the process and a ScopedBridge leaves it null at its
// end, so two of them must not overlap.
platform::BridgeConnection* g_connection = nullptr;

// Forwards to the connection under test, which the test owns.
class Borrowed : public platform::BridgeConnection {
public:
    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override {
        // A Borrowed that outlives the ScopedBridge finds null here, and its calls fail without
        // touching the test's connection.
        return g_connection != nullptr && g_connection->Control(code, in, inSize, out, outSize, returned);
    }
};

// The caller owns and deletes just the forwarder, so closing and reopening the bridge leaves the
// test's connection and its recorded calls intact.
std::unique_ptr<platform::BridgeConnection> OpenBorrowed(const std::string&, std::string*) {
    return std::make_unique<Borrowed>();
}

bool AnyValue(const std::string&) { return true; }

}  // namespace

bool RegisterDevice::Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                             std::uint32_t outSize, std::uint32_t* returned) {
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    // Recorded before the checks below, so rejected calls are listed too.
    calls.push_back({code, std::vector<std::uint8_t>(bytes, bytes + inSize), outSize});
    if (returned) *returned = 0;
    switch (code) {
        case platform::kIoctlI2cWrite: {
            // Byte 1 counts the two address bytes and the data. Below 2, the subtraction in the
            // OnWrite call would wrap to a huge count. With 6 there, and 0x12 and 0x34 after it,
            // four data bytes go to address 0x1234.
            if (inSize != platform::kI2cWriteBufferSize || bytes[0] != kDspSlaveAddress || bytes[1] < 2) return false;
            const std::uint32_t address = static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
            return OnWrite(address, bytes + 4, bytes[1] - 2u);
        }
        case platform::kIoctlI2cRead: {
            if (inSize != platform::kI2cReadBufferSize || bytes[0] != kDspSlaveAddress || bytes[1] != 2) return false;
            const std::uint32_t address = static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
            const std::uint32_t count = bytes[platform::kI2cReadCountOffset];
            std::uint8_t data[platform::kI2cMaxReadBytes] = {};
            // The device fills a zeroed local buffer first, so a failed read leaves the caller's
            // out buffer as it was.
            if (!OnRead(address, data, count)) return false;
            std::memcpy(static_cast<std::uint8_t*>(out) + platform::kI2cReadDataOffset, data, count);
            return true;
        }
        case platform::kIoctlGpioWrite:
        case platform::kIoctlGpioAux:
            return inSize == platform::kGpioBufferSize && OnGpio(code, bytes);
        case platform::kIoctlSetOption:
            return inSize == platform::kOptionBufferSize && OnOption(bytes[0]);
        default:
            return false;
    }
}

ScopedBridge::ScopedBridge(platform::BridgeConnection& connection, bool openBus)
    : devices_("test:bridge", &OpenBorrowed, &AnyValue),
      previous_(platform::InstallDeviceInterfaces(&devices_)),
      openBus_(openBus) {
    // Set before the bus opens, so that control calls made during the opening already find the
    // connection.
    g_connection = &connection;
    if (openBus_) {
        EXPECT_EQ(OpenRegisterBus(kDspSlaveAddress, kDspAddressWidth), 0);
    }
}

ScopedBridge::~ScopedBridge() {
    // Closed while g_connection is still set, so that control calls made by the closing reach the
    // device. The interfaces go back last, but before the member devices_ is destroyed.
    if (openBus_) CloseRegisterBus();
    g_connection = nullptr;
    platform::InstallDeviceInterfaces(previous_ == &platform::RealDeviceInterfaces() ? nullptr : previous_);
}

}  // namespace tervane::testing
