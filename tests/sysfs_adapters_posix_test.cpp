// SPDX-License-Identifier: Apache-2.0
// Choosing a Linux bridge by names that last (USB port path, serial) and
// listing the bridges present, over sysfs trees laid out as the kernel lays
// them out.

#include <gtest/gtest.h>
#include <sys/file.h>

#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "info/bridge_list.h"
#include "info/info_run.h"
#include "platform/posix/sysfs_adapters.h"
#include "support/in_process_run.h"
#include "support/recording_console.h"
#include "support/sysfs_tree_posix.h"

namespace tervane {
namespace {

// A rig: two CP2112-like bridges (the adapter and the chip under the USB
// interface's HID device), an adapter of a USB device without serial or
// GPIO chip, and the host's own SMBus controller on no USB at all.
class Rig : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string first = tree_.UsbDevice("1-2.3", "SN0042") + "/0003:10C4:EA90.0001";
        tree_.Adapter(7, "CP2112 SMBus Bridge on hidraw0", first);
        tree_.GpioChip(2, 8, first);
        const std::string second = tree_.UsbDevice("1-2.4", "SN0043") + "/0003:10C4:EA90.0002";
        tree_.Adapter(8, "CP2112 SMBus Bridge on hidraw1", second);
        tree_.GpioChip(3, 8, second);
        tree_.Adapter(9, "i2c-tiny-usb at bus 001 device 009", tree_.UsbDevice("1-5", ""));
        tree_.PlatformAdapter(0, "SMBus I801 adapter at f040");
    }

    testing::SysfsTree tree_;
};

TEST_F(Rig, SelectorFindsTheAdapterAndTheResetChipOfOneUsbDevice) {
    const struct {
        const char* selector;
        const char* value;
    } cases[] = {
        {"usb=1-2.3", "/dev/i2c-7"},
        {"usb=1-2.4,reset=5", "/dev/i2c-8,reset=gpiochip3:5"},
        {"serial=SN0042,reset=0", "/dev/i2c-7,reset=gpiochip2:0"},
        {"usb=1-5", "/dev/i2c-9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        std::string value;
        std::string error;
        EXPECT_TRUE(platform::ResolveSysfsSelector(c.selector, tree_.Root(), &value, &error)) << error;
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(Rig, SelectorThatCannotBeResolvedSaysWhy) {
    const struct {
        const char* name;
        const char* selector;
        const char* error;
    } cases[] = {
        {"no such port", "usb=1-9",
         "i2c:usb=1-9 matches no USB I2C adapter (present: i2c-7 at usb=1-2.3 serial=SN0042, "
         "i2c-8 at usb=1-2.4 serial=SN0043, i2c-9 at usb=1-5)"},
        {"the hub's serial is not the bridge's", "serial=HUB0001",
         "i2c:serial=HUB0001 matches no USB I2C adapter (present: i2c-7 at usb=1-2.3 serial=SN0042, "
         "i2c-8 at usb=1-2.4 serial=SN0043, i2c-9 at usb=1-5)"},
        {"reset on a device without GPIO chip", "usb=1-5,reset=1", "USB device 1-5 has no GPIO chip for reset=1"},
        {"empty port", "usb=", "i2c:usb= needs a USB port path, as in i2c:usb=1-2.3"},
        {"empty serial", "serial=,reset=1", "i2c:serial= needs a serial number, as in i2c:serial=SN0042"},
        {"reset not a number", "usb=1-2.3,reset=gpiochip2:5",
         "bad reset value 'gpiochip2:5' (the number of a line on the USB device's GPIO chip, as in reset=5)"},
        {"reset twice", "usb=1-2.3,reset=1,reset=2", "reset= given more than once"},
        {"unknown option", "serial=SN0042,speed=400k",
         "unknown i2c option 'speed=400k' (the one option is reset=LINE)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string value;
        std::string error;
        EXPECT_FALSE(platform::ResolveSysfsSelector(c.selector, tree_.Root(), &value, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(SysfsSelector, TwoMatchesAndTwoChipsAreRefused) {
    testing::SysfsTree tree;
    // Two bridges of a batch programmed with one serial.
    const std::string first = tree.UsbDevice("1-2.3", "SN0042");
    tree.Adapter(7, "CP2112", first);
    tree.GpioChip(2, 8, first);
    tree.GpioChip(4, 16, first);
    tree.Adapter(8, "CP2112", tree.UsbDevice("3-1", "SN0042"));
    std::string value;
    std::string error;
    EXPECT_FALSE(platform::ResolveSysfsSelector("serial=SN0042", tree.Root(), &value, &error));
    EXPECT_EQ(error, "i2c:serial=SN0042 matches 2 I2C adapters (i2c-7 at usb=1-2.3 serial=SN0042, "
                     "i2c-8 at usb=3-1 serial=SN0042): choose one by usb=PORT or by /dev/i2c-N");
    EXPECT_FALSE(platform::ResolveSysfsSelector("usb=1-2.3,reset=3", tree.Root(), &value, &error));
    EXPECT_EQ(error, "USB device 1-2.3 has 2 GPIO chips (gpiochip2, gpiochip4): name one, as in "
                     "i2c:/dev/i2c-7,reset=gpiochip2:3");
    // Without reset= the chips do not matter.
    EXPECT_TRUE(platform::ResolveSysfsSelector("usb=1-2.3", tree.Root(), &value, &error)) << error;
    EXPECT_EQ(value, "/dev/i2c-7");
}

TEST(SysfsSelector, NoSysfsAtAllMatchesNothing) {
    testing::TempDir empty;
    std::string value;
    std::string error;
    EXPECT_FALSE(platform::ResolveSysfsSelector("usb=1-2.3", empty.Path(), &value, &error));
    EXPECT_EQ(error, "i2c:usb=1-2.3 matches no USB I2C adapter (none present)");
}

// The nodes as the lister finds them: one held by a running update, one
// that this user may not open.
class NodeLocks : public platform::I2cSystem {
public:
    int Open(const char* path, int flags) override {
        EXPECT_EQ(flags & O_ACCMODE, O_RDONLY) << "a listing opens nothing for writing";
        const std::string node = path;
        if (node == "/dev/i2c-0") return -EACCES;
        opened.push_back(node);
        return 100 + static_cast<int>(opened.size());
    }
    int Ioctl(int, unsigned long, void*) override {
        ADD_FAILURE() << "a listing sends nothing to an adapter";
        return -ENOTTY;
    }
    int Close(int) override { return 0; }
    int Flock(int fd, int operation) override {
        EXPECT_EQ(operation, LOCK_EX | LOCK_NB);
        return opened.at(static_cast<std::size_t>(fd - 101)) == "/dev/i2c-8" ? -EWOULDBLOCK : 0;
    }
    std::vector<std::string> opened;
};

TEST_F(Rig, ListShowsEveryAdapterWithItsValueIdentityAndHolder) {
    NodeLocks locks;
    const std::vector<platform::ListedBridge> bridges = platform::ListI2cAdapters(tree_.Root(), locks);
    // The values last, after the padding: copied to the line's end, each is the value alone.
    EXPECT_EQ(BridgeListText(bridges),
              "SMBus I801 adapter at f040, /dev/i2c-0, not on USB, in use: cannot tell" + std::string(43, ' ') +
                  "i2c:/dev/i2c-0\n"
                  "CP2112 SMBus Bridge on hidraw0, /dev/i2c-7, USB 1-2.3, serial SN0042, gpiochip2 (8 lines), free" +
                  std::string(19, ' ') +
                  "i2c:usb=1-2.3\n"
                  "CP2112 SMBus Bridge on hidraw1, /dev/i2c-8, USB 1-2.4, serial SN0043, gpiochip3 (8 lines), "
                  "in use by another run  i2c:usb=1-2.4\n"
                  "i2c-tiny-usb at bus 001 device 009, /dev/i2c-9, USB 1-5, no GPIO chip, free" +
                  std::string(39, ' ') + "i2c:usb=1-5\n");

    const nlohmann::json json = nlohmann::json::parse(BridgeListJson(bridges));
    ASSERT_EQ(json["bridges"].size(), 4u);
    EXPECT_EQ(json["bridges"][0], nlohmann::json::parse(R"({"value":"i2c:/dev/i2c-0","inUse":null,
        "adapter":"SMBus I801 adapter at f040","device":"/dev/i2c-0","usbPort":null,"serial":null,
        "gpioChip":null,"gpioLines":null,"gpioChips":[]})"));
    EXPECT_EQ(json["bridges"][2], nlohmann::json::parse(R"({"value":"i2c:usb=1-2.4","inUse":true,
        "adapter":"CP2112 SMBus Bridge on hidraw1","device":"/dev/i2c-8","usbPort":"1-2.4","serial":"SN0043",
        "gpioChip":"gpiochip3","gpioLines":8,"gpioChips":["gpiochip3"]})"));
    EXPECT_EQ(json["bridges"][3]["inUse"], false);

    // Each listed value selects the bridge it stands for.
    for (const platform::ListedBridge& bridge : bridges) {
        if (bridge.usbPort.empty()) continue;
        std::string value;
        std::string error;
        EXPECT_TRUE(platform::ResolveSysfsSelector(bridge.value.substr(4), tree_.Root(), &value, &error)) << error;
        EXPECT_EQ(value, bridge.node);
    }
}

// Two adapters of one USB device: the port names both, so each is listed by its node.
TEST(SysfsList, AdaptersSharingAPortAreListedByNode) {
    testing::SysfsTree tree;
    const std::string device = tree.UsbDevice("2-1", "FT0001");
    tree.Adapter(4, "channel A", device);
    tree.Adapter(5, "channel B", device);
    NodeLocks locks;
    const std::vector<platform::ListedBridge> bridges = platform::ListI2cAdapters(tree.Root(), locks);
    ASSERT_EQ(bridges.size(), 2u);
    EXPECT_EQ(bridges[0].value, "i2c:/dev/i2c-4");
    EXPECT_EQ(bridges[1].value, "i2c:/dev/i2c-5");
}

// A bridge with two GPIO chips and a serial that serial= cannot carry: the
// JSON gives every chip and no single one for reset=, the text says that
// reset= must name one, and the value is the port, which works.
TEST(SysfsList, SeveralChipsAndAnUnselectableSerial) {
    testing::SysfsTree tree;
    const struct {
        int adapter;
        const char* port;
        const char* serial;
    } devices[] = {{6, "1-1", "A,B"}, {7, "1-2", "key=value"}};
    for (const auto& d : devices) {
        const std::string device = tree.UsbDevice(d.port, d.serial);
        tree.Adapter(d.adapter, "CP2112", device);
        tree.GpioChip(2 * d.adapter, 8, device);
        tree.GpioChip(2 * d.adapter + 1, 4, device);
    }
    NodeLocks locks;
    const std::vector<platform::ListedBridge> bridges = platform::ListI2cAdapters(tree.Root(), locks);
    EXPECT_EQ(BridgeListText(bridges),
              "CP2112, /dev/i2c-6, USB 1-1, serial A,B (not for serial=), GPIO chips gpiochip12 and gpiochip13, "
              "reset= needs one (i2c:/dev/i2c-6,reset=CHIP:LINE), free        i2c:usb=1-1\n"
              "CP2112, /dev/i2c-7, USB 1-2, serial key=value (not for serial=), GPIO chips gpiochip14 and gpiochip15, "
              "reset= needs one (i2c:/dev/i2c-7,reset=CHIP:LINE), free  i2c:usb=1-2\n");

    const nlohmann::json json = nlohmann::json::parse(BridgeListJson(bridges));
    EXPECT_EQ(json["bridges"][0]["serial"], "A,B");
    EXPECT_EQ(json["bridges"][0]["gpioChip"], nullptr);
    EXPECT_EQ(json["bridges"][0]["gpioLines"], nullptr);
    EXPECT_EQ(json["bridges"][0]["gpioChips"], nlohmann::json::parse(R"(["gpiochip12","gpiochip13"])"));
    for (const platform::ListedBridge& bridge : bridges) {
        std::string value;
        std::string error;
        EXPECT_TRUE(platform::ResolveSysfsSelector(bridge.value.substr(4), tree.Root(), &value, &error)) << error;
        EXPECT_EQ(value, bridge.node);
    }
}

// The command itself, on the real system calls: the tree's nodes do not
// exist here, so whether they are held cannot be told.
TEST_F(Rig, ListCommandPrintsTheSameAndExitsZero) {
    testing::RecordingConsole console;
    const std::string previous = platform::InstallSysfsRoot(tree_.Root());
    EXPECT_EQ(testing::RunInProcess(RunTervaneInfo, {"tervane-info", "--list", "--json"}), 0);
    const nlohmann::json json = nlohmann::json::parse(console.Stdout());
    ASSERT_EQ(json["bridges"].size(), 4u);
    EXPECT_EQ(json["bridges"][1]["value"], "i2c:usb=1-2.3");
    EXPECT_EQ(json["bridges"][1]["inUse"], nullptr);

    console.Clear();
    EXPECT_EQ(testing::RunInProcess(RunTervaneInfo, {"tervane-info", "--list"}), 0);
    EXPECT_EQ(console.Stdout().substr(0, 27), "SMBus I801 adapter at f040,");

    platform::InstallSysfsRoot(testing::TempDir().Path());
    console.Clear();
    EXPECT_EQ(testing::RunInProcess(RunTervaneInfo, {"tervane-info", "--list"}), 0);
    EXPECT_EQ(console.Stdout(), "No bridge found.\n");
    EXPECT_EQ(console.Stderr(), "");
    platform::InstallSysfsRoot(previous);

    console.Clear();
    EXPECT_EQ(testing::RunInProcess(RunTervaneInfo, {"tervane-info", "--list", "-d"}), 1);
    EXPECT_EQ(console.Stderr(), "\n\nERROR: --list reads no board: it takes no option but --json\n");
}

}  // namespace
}  // namespace tervane
