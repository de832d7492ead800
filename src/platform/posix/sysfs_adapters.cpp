// SPDX-License-Identifier: Apache-2.0
#include "platform/posix/sysfs_adapters.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>

namespace tervane::platform {
namespace {

namespace fs = std::filesystem;

// Finds the host's I2C adapters in sysfs, ties each to the USB device above it and to that
// device's GPIO chips, and turns a usb= or serial= selector into a plain /dev value.
// ScanI2cAdapters does the walk; ResolveSysfsSelector accepts a result only if exactly one adapter
// matches, while ListI2cAdapters reports them all with a value to open each by. g_sysfsRoot is the
// one piece of shared state, where an empty string means "/". It has no lock, so InstallSysfsRoot
// must not run while another thread uses it.
std::string g_sysfsRoot;

// Reads the first line without its trailing blanks. A file that is missing or wholly empty gives
// nullopt, while a blank line gives an empty string.
std::optional<std::string> ReadAttribute(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    return line;
}

// The whole text must be one decimal number that fits 32 bits; "12a", "-1" and an empty text give
// nullopt.
std::optional<std::uint32_t> ParseNumber(const std::string& text) {
    std::uint32_t number = 0;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, number);
    if (text.empty() || error != std::errc() || end != last) return std::nullopt;
    return number;
}

std::optional<std::uint32_t> ReadNumber(const fs::path& path) {
    const std::optional<std::string> text = ReadAttribute(path);
    return text ? ParseNumber(*text) : std::nullopt;
}

// Entries in the bus and class folders are links into sys/devices, and only their real paths show
// which device lies under which. A path that cannot be resolved comes back empty.
fs::path Resolved(const fs::path& path) {
    std::error_code error;
    fs::path real = fs::canonical(path, error);
    return error ? fs::path() : real;
}

// The added slash keeps a device "1-2" from claiming paths of "1-20". A folder does not count as
// under itself.
bool Under(const fs::path& path, const fs::path& dir) {
    return !dir.empty() && path.string().rfind(dir.string() + "/", 0) == 0;
}

// A device of a bus or class folder: its name there, its number, and where it really is.
struct Entry {
    std::uint32_t number;
    std::string name;
    fs::path real;
};

// A folder that cannot be opened gives an empty list, so a host without GPIO support still has its
// adapters listed. Names whose rest is not a number are skipped.
std::vector<Entry> Entries(const fs::path& dir, const std::string& prefix) {
    std::vector<Entry> entries;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        const std::optional<std::uint32_t> number = ParseNumber(name.substr(prefix.size()));
        const fs::path real = Resolved(entry.path());
        if (number && !real.empty()) entries.push_back({*number, name, real});
    }
    // Sorted by number, since by name i2c-10 would come before i2c-2.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.number < b.number; });
    return entries;
}

// The nearest folder above that is a USB device: it has busnum and devpath,
// which its interfaces do not.
fs::path UsbDeviceOf(const fs::path& real, const fs::path& devices) {
    // Climbs from the parent and stops at the devices folder. The first match wins, so an adapter
    // behind a hub gets its own USB device and not the hub.
    for (fs::path dir = real.parent_path(); Under(dir, devices); dir = dir.parent_path()) {
        std::error_code error;
        if (fs::exists(dir / "busnum", error) && fs::exists(dir / "devpath", error)) return dir;
    }
    return {};
}

// A chip's number of lines: its own ngpio, or that of the one entry of the
// older GPIO class (named by the chip's base) under the same parent device.
std::optional<std::uint32_t> ChipLines(const Entry& chip, const std::vector<Entry>& classChips) {
    if (const std::optional<std::uint32_t> lines = ReadNumber(chip.real / "ngpio")) return lines;
    std::optional<std::uint32_t> lines;
    int found = 0;
    for (const Entry& legacy : classChips) {
        // The older entry lies one folder deeper: X/gpio/gpiochip512 belongs with X/gpiochip0, so
        // two steps up from the first must equal one step up from the second.
        if (legacy.real.parent_path().parent_path() != chip.real.parent_path()) continue;
        lines = ReadNumber(legacy.real / "ngpio");
        ++found;
    }
    // With several entries under the same parent nothing tells which one is this chip, so no count
    // is given.
    return found == 1 ? lines : std::nullopt;
}

struct Selector {
    std::string key;  // "usb" or "serial"
    std::string wanted;
    bool hasReset = false;
    std::uint32_t line = 0;
};

const char* const kKeys[] = {"usb=", "serial="};

bool ParseSelector(const std::string& text, Selector* selector, std::string* error) {
    std::string first;
    std::optional<std::string> reset;
    if (!SplitResetOption(text, &first, &reset, "reset=LINE", error)) return false;
    const std::size_t equals = first.find('=');
    selector->key = first.substr(0, equals);
    selector->wanted = first.substr(equals + 1);
    if (selector->wanted.empty()) {
        *error = selector->key == "usb" ? "i2c:usb= needs a USB port path, as in i2c:usb=1-2.3"
                                        : "i2c:serial= needs a serial number, as in i2c:serial=SN0042";
        return false;
    }
    if (!reset) return true;
    const std::optional<std::uint32_t> line = ParseNumber(*reset);
    if (!line) {
        *error = "bad reset value '" + *reset + "' (the number of a line on the USB device's GPIO chip, as in reset=5)";
        return false;
    }
    selector->hasReset = true;
    selector->line = *line;
    return true;
}

std::string Describe(const SysfsAdapter& adapter) {
    std::string text = adapter.name + " at usb=" + adapter.usbPort;
    if (!adapter.serial.empty()) text += " serial=" + adapter.serial;
    return text;
}

std::string DescribeAll(const std::vector<const SysfsAdapter*>& adapters) {
    std::string text;
    for (const SysfsAdapter* adapter : adapters) text += (text.empty() ? "" : ", ") + Describe(*adapter);
    return text;
}

// True means held, false free, and nullopt that it could not be found out, as when the node is
// missing or may not be opened. The lock belongs to the open description, so an adapter that this
// process holds through another descriptor also counts as held.
std::optional<bool> HeldByAnotherRun(I2cSystem& system, const std::string& node) {
    const int fd = system.Open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // Closing the only descriptor lets go of a lock just taken.
    const int locked = system.Flock(fd, LOCK_EX | LOCK_NB);
    system.Close(fd);
    if (locked == -EWOULDBLOCK) return true;
    if (locked < 0) return std::nullopt;
    return false;
}

}  // namespace

std::vector<SysfsAdapter> ScanI2cAdapters(const std::string& root) {
    // Only the sysfs walk follows root; the nodes named from its results stay under /dev.
    const fs::path sys = fs::path(root.empty() ? "/" : root) / "sys";
    const fs::path devices = Resolved(sys / "devices");
    const std::vector<Entry> chips = Entries(sys / "bus" / "gpio" / "devices", "gpiochip");
    const std::vector<Entry> classChips = Entries(sys / "class" / "gpio", "gpiochip");
    std::vector<SysfsAdapter> adapters;
    for (const Entry& entry : Entries(sys / "bus" / "i2c" / "devices", "i2c-")) {
        // Added before the USB lookup, so an adapter that is not on USB is still returned, with
        // its USB fields left empty.
        SysfsAdapter& adapter = adapters.emplace_back();
        adapter.name = entry.name;
        adapter.adapterName = ReadAttribute(entry.real / "name").value_or("");
        const fs::path usb = UsbDeviceOf(entry.real, devices);
        if (usb.empty()) continue;
        const std::optional<std::string> bus = ReadAttribute(usb / "busnum");
        const std::optional<std::string> port = ReadAttribute(usb / "devpath");
        if (!bus || !port) continue;
        adapter.usbDevice = usb.string();
        // Bus 1 with devpath 2.3 becomes "1-2.3", the form that usb= is compared with.
        adapter.usbPort = *bus + "-" + *port;
        adapter.serial = ReadAttribute(usb / "serial").value_or("");
        for (const Entry& chip : chips)
            if (Under(chip.real, usb)) adapter.chips.push_back({chip.name, ChipLines(chip, classChips)});
    }
    return adapters;
}

bool IsSysfsSelector(const std::string& value) {
    for (const char* key : kKeys)
        if (value.rfind(key, 0) == 0) return true;
    return false;
}

bool CheckSysfsSelector(const std::string& text, std::string* error) {
    Selector selector;
    return ParseSelector(text, &selector, error);
}

bool ResolveSysfsSelector(const std::string& text, const std::string& root, std::string* value, std::string* error) {
    Selector selector;
    if (!ParseSelector(text, &selector, error)) return false;
    const std::vector<SysfsAdapter> adapters = ScanI2cAdapters(root);
    std::vector<const SysfsAdapter*> onUsb;
    // Both lists point into adapters, which must not change while they are in use.
    std::vector<const SysfsAdapter*> matches;
    for (const SysfsAdapter& adapter : adapters) {
        if (adapter.usbDevice.empty()) continue;
        onUsb.push_back(&adapter);
        const std::string& have = selector.key == "usb" ? adapter.usbPort : adapter.serial;
        if (have == selector.wanted) matches.push_back(&adapter);
    }
    const std::string named = "i2c:" + selector.key + "=" + selector.wanted;
    if (matches.empty()) {
        *error = named + " matches no USB I2C adapter (" +
                 (onUsb.empty() ? std::string("none present") : "present: " + DescribeAll(onUsb)) + ")";
        return false;
    }
    // Two devices may share a serial number, and one USB device may carry several adapters. The
    // message proposes usb=PORT only when the selector was not already a port.
    if (matches.size() > 1) {
        *error = named + " matches " + std::to_string(matches.size()) + " I2C adapters (" + DescribeAll(matches) +
                 "): choose one by " + (selector.key == "usb" ? "" : "usb=PORT or by ") + "/dev/i2c-N";
        return false;
    }
    const SysfsAdapter& adapter = *matches.front();
    *value = "/dev/" + adapter.name;
    if (!selector.hasReset) return true;
    // The selector gives a line number but no chip, so the device must have exactly one. With
    // i2c-7, gpiochip2 and reset=5 the result is "/dev/i2c-7,reset=gpiochip2:5". On failure here
    // *value already holds the node, so callers must go by the return value.
    if (adapter.chips.size() != 1) {
        std::string names;
        for (const ListedGpioChip& chip : adapter.chips) names += (names.empty() ? "" : ", ") + chip.name;
        *error = adapter.chips.empty()
                     ? "USB device " + adapter.usbPort + " has no GPIO chip for reset=" + std::to_string(selector.line)
                     : "USB device " + adapter.usbPort + " has " + std::to_string(adapter.chips.size()) +
                           " GPIO chips (" + names + "): name one, as in i2c:/dev/" + adapter.name + ",reset=" +
                           adapter.chips.front().name + ":" + std::to_string(selector.line);
        return false;
    }
    *value += ",reset=" + adapter.chips.front().name + ":" + std::to_string(selector.line);
    return true;
}

std::vector<ListedBridge> ListI2cAdapters(const std::string& root, I2cSystem& system) {
    const std::vector<SysfsAdapter> adapters = ScanI2cAdapters(root);
    // Counted in a pass of its own, because whether a port names one adapter is known only after
    // all have been seen.
    std::map<std::string, int> adaptersPerPort;
    for (const SysfsAdapter& adapter : adapters)
        if (!adapter.usbPort.empty()) ++adaptersPerPort[adapter.usbPort];
    std::vector<ListedBridge> listed;
    for (const SysfsAdapter& adapter : adapters) {
        ListedBridge& bridge = listed.emplace_back();
        bridge.adapterName = adapter.adapterName;
        bridge.node = "/dev/" + adapter.name;
        bridge.usbPort = adapter.usbPort;
        bridge.serial = adapter.serial;
        bridge.gpioChips = adapter.chips;
        // The port path lasts; where it names more than one adapter, only the node tells them apart.
        const bool byPort = !adapter.usbPort.empty() && adaptersPerPort[adapter.usbPort] == 1;
        bridge.value = byPort ? "i2c:usb=" + adapter.usbPort : "i2c:" + bridge.node;
        // Opens the node and takes its lock for a moment; OpenAdapter's single wait and second try
        // allow for that.
        bridge.inUse = HeldByAnotherRun(system, bridge.node);
    }
    return listed;
}

const std::string& SysfsRoot() { return g_sysfsRoot; }

std::string InstallSysfsRoot(std::string root) {
    // After the swap root holds the previous value, which is returned so that the caller can put
    // it back.
    std::swap(g_sysfsRoot, root);
    return root;
}

std::vector<ListedBridge> ListHostAdapters() { return ListI2cAdapters(SysfsRoot(), RealI2cSystem()); }

}  // namespace tervane::platform
