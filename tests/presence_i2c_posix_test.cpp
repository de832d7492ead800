// SPDX-License-Identifier: Apache-2.0
// Telling whether a board is in its slot over an i2c-dev adapter: a look is
// one joined read of register 0, a board that does not acknowledge is a
// failed transfer (ENXIO or EREMOTEIO, as adapter drivers report a NAK), an
// adapter node gone is a bridge gone, and one locked by a run is busy.

#include <gtest/gtest.h>
#include <linux/gpio.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/file.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "info/presence.h"
#include "info/presence_watch.h"
#include "platform/posix/i2c_bridge.h"
#include "platform/single_bridge_interfaces.h"
#include "protocol/dsp_registers.h"
#include "support/virtual_clock.h"

namespace tervane {
namespace {

constexpr int kAdapterFd = 1003;
constexpr int kChipFd = 1004;
constexpr int kLineFd = 1005;

// An adapter at /dev/i2c-3 with the slot's board on it, and the GPIO chip of
// its reset line; what a look finds is set between looks.
class SlotKernel : public platform::I2cSystem {
public:
    bool adapterThere = true;
    bool lockedByARun = false;
    int transferResult = 2;  // the messages sent, or -errno

    std::set<int> open;
    std::vector<std::vector<i2c_msg>> transfers;  // the messages of each, their buffers not kept
    std::vector<std::uint8_t> addressSent;        // the first message's bytes of the last transfer
    int resetLevelsSet = 0;

    int Open(const char* path, int) override {
        const std::string name = path;
        const int fd = name == "/dev/i2c-3" && adapterThere ? kAdapterFd : name == "/dev/gpiochip1" ? kChipFd : -ENOENT;
        if (fd >= 0) open.insert(fd);
        return fd;
    }
    int Flock(int, int) override { return lockedByARun ? -EWOULDBLOCK : 0; }
    int Close(int fd) override { return open.erase(fd) == 1 ? 0 : -EBADF; }
    int Ioctl(int fd, unsigned long request, void* argument) override {
        switch (request) {
            case I2C_FUNCS: *static_cast<unsigned long*>(argument) = I2C_FUNC_I2C; return 0;
            case I2C_RDWR: {
                const auto& data = *static_cast<i2c_rdwr_ioctl_data*>(argument);
                transfers.emplace_back(data.msgs, data.msgs + data.nmsgs);
                addressSent.assign(data.msgs[0].buf, data.msgs[0].buf + data.msgs[0].len);
                if (transferResult >= 0 && data.nmsgs == 2)
                    for (std::uint16_t i = 0; i < data.msgs[1].len; ++i) data.msgs[1].buf[i] = 0;
                return transferResult;
            }
            case GPIO_GET_CHIPINFO_IOCTL: static_cast<gpiochip_info*>(argument)->lines = 8; return 0;
            case GPIO_V2_GET_LINE_IOCTL:
                static_cast<gpio_v2_line_request*>(argument)->fd = kLineFd;
                open.insert(kLineFd);
                return 0;
            case GPIO_V2_LINE_SET_VALUES_IOCTL: ++resetLevelsSet; return 0;
            default: ADD_FAILURE() << "unexpected ioctl on " << fd; return -ENOTTY;
        }
    }
};

SlotKernel* g_kernel = nullptr;

std::unique_ptr<platform::BridgeConnection> OpenThroughKernel(const std::string& value, std::string* error) {
    return platform::OpenI2cBridge(value.substr(std::string("i2c:").size()), error, *g_kernel);
}

bool AnyValue(const std::string&) { return true; }

class I2cPresence : public ::testing::Test {
protected:
    Probe Look(std::string* why) {
        g_kernel = &kernel;
        platform::SingleBridgeInterfaces devices("i2c:/dev/i2c-3,reset=gpiochip1:5", &OpenThroughKernel, &AnyValue);
        platform::DeviceInterfaceBackend* previous = platform::InstallDeviceInterfaces(&devices);
        const Probe probe = ProbeBridge(why);
        platform::InstallDeviceInterfaces(previous == &platform::RealDeviceInterfaces() ? nullptr : previous);
        g_kernel = nullptr;
        EXPECT_TRUE(kernel.open.empty()) << "the look left a descriptor open";
        return probe;
    }

    testing::VirtualClock clock;
    SlotKernel kernel;
};

TEST_F(I2cPresence, OneReadOfRegisterZeroTellsABoardThatAcknowledgesFromOneThatDoesNot) {
    const struct {
        const char* name;
        bool adapterThere;
        bool lockedByARun;
        int transferResult;
        Probe expected;
    } cases[] = {
        {"the board acknowledges", true, false, 2, Probe::kAnswered},
        {"a NAK reported as ENXIO", true, false, -ENXIO, Probe::kSilent},
        {"a NAK reported as EREMOTEIO", true, false, -EREMOTEIO, Probe::kSilent},
        {"the adapter unplugged", false, false, 2, Probe::kBridgeMissing},
        {"the adapter held by a run", true, true, 2, Probe::kBridgeBusy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kernel = SlotKernel{};
        kernel.adapterThere = c.adapterThere;
        kernel.lockedByARun = c.lockedByARun;
        kernel.transferResult = c.transferResult;
        std::string why;
        EXPECT_EQ(Look(&why), c.expected);
        // Nothing but the one read: no write, and the reset line never moved.
        EXPECT_EQ(kernel.resetLevelsSet, 0);
        if (!c.adapterThere || c.lockedByARun) {
            EXPECT_TRUE(kernel.transfers.empty());
            EXPECT_NE(why.find("/dev/i2c-3"), std::string::npos) << why;
            continue;
        }
        ASSERT_EQ(kernel.transfers.size(), 1u);
        const std::vector<i2c_msg>& sent = kernel.transfers[0];
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].addr, kDspSlaveAddress);
        EXPECT_EQ(sent[0].flags, 0);
        EXPECT_EQ(kernel.addressSent, (std::vector<std::uint8_t>{0, 0}));
        EXPECT_EQ(sent[1].addr, kDspSlaveAddress);
        EXPECT_EQ(sent[1].flags, I2C_M_RD);
        EXPECT_EQ(sent[1].len, 4);
    }
}

TEST_F(I2cPresence, LooksAtTheAdapterSayTheBoardInAndOutAndTheBridgeGoneAndBack) {
    // The slot as the kernel shows it at each look, every 200 ms.
    enum class Slot { kBoard, kEmpty, kUnplugged };
    const struct {
        Slot slot;
        PresenceChange expected;
    } looks[] = {
        {Slot::kEmpty, PresenceChange::kNone},      {Slot::kEmpty, PresenceChange::kNone},
        {Slot::kEmpty, PresenceChange::kNone},      {Slot::kEmpty, PresenceChange::kBoardOut},
        {Slot::kBoard, PresenceChange::kNone},      {Slot::kBoard, PresenceChange::kNone},
        {Slot::kBoard, PresenceChange::kNone},      {Slot::kBoard, PresenceChange::kBoardIn},
        {Slot::kUnplugged, PresenceChange::kNone},  {Slot::kUnplugged, PresenceChange::kNone},
        {Slot::kUnplugged, PresenceChange::kNone},  {Slot::kUnplugged, PresenceChange::kBridgeGone},
        {Slot::kBoard, PresenceChange::kBridgeBack}, {Slot::kBoard, PresenceChange::kNone},
        {Slot::kBoard, PresenceChange::kNone},      {Slot::kBoard, PresenceChange::kBoardIn},
        {Slot::kEmpty, PresenceChange::kNone},      {Slot::kEmpty, PresenceChange::kNone},
        {Slot::kEmpty, PresenceChange::kNone},      {Slot::kEmpty, PresenceChange::kBoardOut},
    };
    Presence presence;
    std::int64_t ms = 0;
    for (const auto& look : looks) {
        SCOPED_TRACE(ms);
        kernel.adapterThere = look.slot != Slot::kUnplugged;
        kernel.transferResult = look.slot == Slot::kBoard ? 2 : -ENXIO;
        std::string why;
        EXPECT_EQ(TakeProbe(&presence, Look(&why), ms), look.expected);
        ms += kProbeIntervalMs;
    }
}

}  // namespace
}  // namespace tervane
