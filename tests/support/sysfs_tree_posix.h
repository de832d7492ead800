// SPDX-License-Identifier: Apache-2.0
#pragma once
// A sysfs tree in a temporary directory, laid out as the kernel lays out USB
// I2C bridges: the adapter and the GPIO chip under an interface of the USB
// device (busnum, devpath, serial), reached by links from the bus folders,
// and adapters that hang under no USB device at all.

#include <string>

#include "support/temp_dir.h"

namespace tervane::testing {

class SysfsTree {
public:
    const std::string& Root() const { return dir_.Path(); }

    // A USB device at port "BUS-PATH" behind a hub (which has a serial of
    // its own); returns the folder of its first interface.
    std::string UsbDevice(const std::string& port, const std::string& serial);
    // An adapter i2c-N under folder, with its name attribute.
    void Adapter(int number, const std::string& name, const std::string& folder);
    // An adapter under a platform device, on no USB at all.
    void PlatformAdapter(int number, const std::string& name);
    // A GPIO chip gpiochipN under folder. The number of lines is in the
    // older GPIO class only, as on kernels that keep it.
    void GpioChip(int number, int lines, const std::string& folder);

private:
    void Write(const std::string& path, const std::string& text);
    void Link(const std::string& from, const std::string& to);

    TempDir dir_;
    int nextBase_ = 512;
};

}  // namespace tervane::testing
