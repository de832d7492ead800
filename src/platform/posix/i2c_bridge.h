// SPDX-License-Identifier: Apache-2.0
#pragma once
// The bridge on a Linux host: the I2C controls go to an i2c-dev adapter
// (/dev/i2c-N), the DSP reset line to a line of a GPIO character device.
// Value: "/dev/i2c-N[,reset=CHIP:LINE]", the part after "i2c:", or a sysfs
// selector (sysfs_adapters.h) that names the adapter by its USB device.

#include <memory>
#include <optional>
#include <string>

#include "platform/bridge_connection.h"

namespace tervane::platform {

// The system calls the backend makes. Each returns what the call returns on
// success and -errno on failure, so that errno goes no further than here.
class I2cSystem {
public:
    virtual ~I2cSystem() = default;
    virtual int Open(const char* path, int flags) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual int Close(int fd) = 0;
    // flock(2): a run takes its adapter for itself with LOCK_EX | LOCK_NB.
    virtual int Flock(int fd, int operation) = 0;
};

I2cSystem& RealI2cSystem();

// Splits "HEAD[,reset=VALUE]" into its head and the value of reset=, the one
// option; resetForm shows that option's form in the message on any other.
bool SplitResetOption(const std::string& value, std::string* head, std::optional<std::string>* reset,
                      const char* resetForm, std::string* error);

// The value read as OpenI2cBridge reads it, a sysfs selector's form
// included; opens nothing and does not look the selector up.
bool CheckI2cValue(const std::string& value, std::string* error);

// On failure returns null and puts one line (no line end) into *error.
std::unique_ptr<BridgeConnection> OpenI2cBridge(const std::string& value, std::string* error,
                                                I2cSystem& system);

}  // namespace tervane::platform
