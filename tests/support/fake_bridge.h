// SPDX-License-Identifier: Apache-2.0
#pragma once
// Bridges for tests. A RegisterDevice sees the driver's control buffers the
// way a DSP behind the bridge would: register writes and reads at slave 0x41
// with two-byte addresses, and the GPIO bytes. A ScopedBridge presents one
// connection as the bridge of the process and opens the register bus on it.

#include <cstdint>
#include <vector>

#include "platform/bridge_connection.h"
#include "platform/single_bridge_interfaces.h"

namespace tervane::testing {

struct ControlCall {
    std::uint32_t code;
    std::vector<std::uint8_t> in;
    std::uint32_t outSize;
};

class RegisterDevice : public platform::BridgeConnection {
public:
    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override;

    // Every control call, as the driver received it.
    std::vector<ControlCall> calls;

protected:
    // A register write of count bytes at address; false fails the driver call.
    virtual bool OnWrite(std::uint32_t address, const std::uint8_t* data, std::uint32_t count) = 0;
    // A register read of count bytes at address; false fails the driver call.
    virtual bool OnRead(std::uint32_t address, std::uint8_t* data, std::uint32_t count) = 0;
    virtual bool OnGpio(std::uint32_t, const std::uint8_t*) { return true; }
    virtual bool OnOption(std::uint8_t) { return true; }
};

class ScopedBridge {
public:
    // Presents connection as the bridge; with openBus, opens the register bus
    // on it (slave 0x41, two-byte addresses) and closes it at the end.
    explicit ScopedBridge(platform::BridgeConnection& connection, bool openBus = true);
    ~ScopedBridge();
    ScopedBridge(const ScopedBridge&) = delete;
    ScopedBridge& operator=(const ScopedBridge&) = delete;

private:
    platform::SingleBridgeInterfaces devices_;
    platform::DeviceInterfaceBackend* previous_;
    bool openBus_;
};

}  // namespace tervane::testing
