// SPDX-License-Identifier: Apache-2.0
#include "support/sysfs_tree_posix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tervane::testing {

namespace fs = std::filesystem;

// Builds directories, attribute files and relative links under one temporary root. The folder
// UsbDevice returns is meant as the parent for Adapter and GpioChip, so it is made first for a
// bridge on USB; PlatformAdapter hands Adapter a platform folder instead. Write and Link both
// create missing parent folders. GpioChip also advances nextBase_, so the order of its calls
// decides the legacy names.
std::string SysfsTree::UsbDevice(const std::string& port, const std::string& serial) {
    const std::size_t dash = port.find('-');
    const std::string bus = port.substr(0, dash);
    const std::string devpath = port.substr(dash + 1);
    // Only the first dot ends the hub's name: port "1-4.2" gives bus "1", devpath "4.2" and hub
    // "1-4", whose own devpath is "4".
    const std::string hubPort = port.substr(0, port.find('.'));
    const std::string hub = Root() + "/sys/devices/pci0000:00/0000:00:14.0/usb" + bus + "/" + hubPort;
    Write(hub + "/busnum", bus + "\n");
    Write(hub + "/devpath", hubPort.substr(dash + 1) + "\n");
    Write(hub + "/serial", "HUB0001\n");
    const std::string device = hub + "/" + port;
    Write(device + "/busnum", bus + "\n");
    Write(device + "/devpath", devpath + "\n");
    // An empty serial leaves the attribute file out, which differs from a file with an empty line
    // in it.
    if (!serial.empty()) Write(device + "/serial", serial + "\n");
    const std::string interface = device + "/" + port + ":1.0";
    fs::create_directories(interface);
    return interface;
}

void SysfsTree::Adapter(int number, const std::string& name, const std::string& folder) {
    const std::string adapter = folder + "/i2c-" + std::to_string(number);
    Write(adapter + "/name", name + "\n");
    Link(adapter, Root() + "/sys/bus/i2c/devices/i2c-" + std::to_string(number));
}

void SysfsTree::PlatformAdapter(int number, const std::string& name) {
    Adapter(number, name, Root() + "/sys/devices/platform/i2c_designware." + std::to_string(number));
}

void SysfsTree::GpioChip(int number, int lines, const std::string& folder) {
    const std::string chip = folder + "/gpiochip" + std::to_string(number);
    fs::create_directories(chip);
    Link(chip, Root() + "/sys/bus/gpio/devices/gpiochip" + std::to_string(number));
    // The legacy folder is named by the chip's first line, not by its number: after a first chip
    // of 8 lines at gpiochip512, the next is gpiochip520.
    const std::string legacy = folder + "/gpio/gpiochip" + std::to_string(nextBase_);
    Write(legacy + "/ngpio", std::to_string(lines) + "\n");
    Link(legacy, Root() + "/sys/class/gpio/gpiochip" + std::to_string(nextBase_));
    nextBase_ += lines;
}

void SysfsTree::Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

void SysfsTree::Link(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    std::error_code error;
    // The target is relative to the link's own folder, so it stays inside the tree. A name that
    // exists already sets the error, so adding one adapter number twice fails the test.
    fs::create_directory_symlink(fs::relative(from, fs::path(to).parent_path()), to, error);
    EXPECT_FALSE(error) << to << ": " << error.message();
}

}  // namespace tervane::testing
