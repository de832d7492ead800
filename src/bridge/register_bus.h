// SPDX-License-Identifier: Apache-2.0
#pragma once
// The DSP's 32-bit registers behind one I2C slave address, reached through
// the bridge: word reads and writes, chunked blocks, messages whose first
// word goes last, the DSP reset line and the microsecond busy-wait.

#include <cstdint>

#include "bridge/bridge_device.h"
#include "console/result_codes.h"

namespace tervane {

struct RegisterBus {
    BridgeDevice* device = nullptr;
    std::uint8_t slaveAddress = 0;
    std::int32_t addressWidth = 0;
};

// The one bus of the process.
RegisterBus& TheRegisterBus();

constexpr std::uint32_t kWriteBlockPieceBytes = 120;
constexpr std::uint32_t kReadBlockPieceBytes = 16;

int OpenRegisterBus(std::uint8_t slaveAddress, std::int32_t addressWidth);
int CloseRegisterBus();
int WriteRegisters(std::uint32_t address, const std::uint32_t* words, std::uint32_t count);
int ReadRegisters(std::uint32_t address, std::uint32_t* words, std::uint32_t count);
ResultCode WriteBlock(std::uint32_t address, const void* source, std::uint32_t byteCount);
ResultCode ReadBlock(std::uint32_t address, void* destination, std::uint32_t byteCount);
ResultCode WriteMessage(const void* header, std::uint32_t headerLength, const void* payload,
                        std::uint32_t payloadLength);
int SetDspReset(int level);
void DelayMicroseconds(std::uint32_t microseconds);

}  // namespace tervane
