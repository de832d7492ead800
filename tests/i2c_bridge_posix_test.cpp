// SPDX-License-Identifier: Apache-2.0
#include "platform/posix/i2c_bridge.h"

#include <gtest/gtest.h>
#include <linux/gpio.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bridge/bridge_device.h"
#include "bridge/register_bus.h"
#include "platform/bridge_listing.h"
#include "platform/single_bridge_interfaces.h"
#include "protocol/dsp_registers.h"
#include "support/fake_bridge.h"
#include "support/recording_console.h"
#include "support/virtual_clock.h"

namespace tervane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A copy of one i2c_msg. The bytes are copied because the message itself only points to a buffer
// that belongs to the caller and may be gone when the test looks.
struct Message {
    std::uint16_t addr;
    std::uint16_t flags;
    std::uint16_t len;
    Bytes data;  // what a write message carried; empty for a read

    // Lets a test compare a whole transfer with its expected messages in one check.
    bool operator==(const Message&) const = default;
};

// Each kind of descriptor has its own number, so the fake can tell when a call goes to the wrong
// one.
constexpr int kAdapterFd = 3;
constexpr int kChipFd = 4;
constexpr int kLineFd = 5;

// An i2c adapter at /dev/i2c-1 and a GPIO chip at /dev/gpiochip0, with every
// call the backend made and every descriptor it still holds.
class FakeSystem : public platform::I2cSystem {
public:
    // A negative value is the error that opening the path gives, such as -EACCES; a path that is
    // not listed gives -ENOENT.
    std::map<std::string, int> files = {{"/dev/i2c-1", kAdapterFd}, {"/dev/gpiochip0", kChipFd}};
    int functionsResult = 0;
    // By default the adapter offers both plain I2C and emulated SMBus. A test that leaves only the
    // latter gets an adapter the backend must refuse.
    unsigned long functions = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
    int chipInfoResult = 0;
    // Lines count from 0, so 31 is the last one that exists.
    std::uint32_t chipLines = 32;
    int lineRequestResult = 0;
    int transferResult = 0;
    // What a take returns once flockHeldFor has run down; 0 means the lock was gained.
    int flockResult = 0;
    int flockHeldFor = 0;  // so many takes find the lock held first
    // Each read message is filled from the start of these bytes. They must be at least as many as
    // the longest read, or at() throws.
    Bytes readData;
    // One entry for each attempt to take the lock, refused ones included, so its size counts the
    // tries.
    std::vector<int> locks;

    std::vector<std::string> opened;
    // Descriptors opened and not yet closed. It must be empty once a connection is gone or an
    // opening has failed.
    std::set<int> held;
    std::vector<std::vector<Message>> transfers;
    std::vector<gpio_v2_line_request> lineRequests;
    std::vector<gpio_v2_line_values> lineValues;

    int Open(const char* path, int) override {
        opened.push_back(path);
        const auto it = files.find(path);
        if (it == files.end()) return -ENOENT;
        // An error is not a descriptor, so it is returned without being held.
        if (it->second >= 0) held.insert(it->second);
        return it->second;
    }

    int Ioctl(int fd, unsigned long request, void* argument) override {
        switch (request) {
            case I2C_FUNCS:
                // The adapter answers for its functions, the chip for its lines and the line's own
                // descriptor for its level. A call on the wrong one fails the test here.
                EXPECT_EQ(fd, kAdapterFd);
                *static_cast<unsigned long*>(argument) = functions;
                return functionsResult;
            case I2C_RDWR: return Transfer(fd, static_cast<i2c_rdwr_ioctl_data*>(argument));
            case GPIO_GET_CHIPINFO_IOCTL:
                EXPECT_EQ(fd, kChipFd);
                static_cast<gpiochip_info*>(argument)->lines = chipLines;
                return chipInfoResult;
            case GPIO_V2_GET_LINE_IOCTL: {
                EXPECT_EQ(fd, kChipFd);
                auto* lineRequest = static_cast<gpio_v2_line_request*>(argument);
                // The request is copied before the result is written into it, so a test sees what
                // the backend asked for, also when the request is then refused.
                lineRequests.push_back(*lineRequest);
                if (lineRequestResult < 0) return lineRequestResult;
                // As in the kernel, the line comes back as a new descriptor in the request itself.
                // It counts as held from here on, apart from the chip's.
                lineRequest->fd = kLineFd;
                held.insert(kLineFd);
                return 0;
            }
            case GPIO_V2_LINE_SET_VALUES_IOCTL:
                EXPECT_EQ(fd, kLineFd);
                lineValues.push_back(*static_cast<gpio_v2_line_values*>(argument));
                return 0;
            default:
                // A call the fake does not know fails the test, so a new ioctl in the backend
                // cannot go unnoticed.
                ADD_FAILURE() << "unexpected ioctl " << std::hex << request;
                return -ENOTTY;
        }
    }

    int Close(int fd) override {
        // erase returns 0 for a descriptor that is not held, which catches both a second close and
        // a close of something never opened.
        EXPECT_EQ(held.erase(fd), 1u) << "closed a descriptor not held: " << fd;
        return 0;
    }

    int Flock(int fd, int operation) override {
        EXPECT_EQ(fd, kAdapterFd);
        // The lock must be asked for without blocking. A blocking take would hang a run for as
        // long as another one holds the adapter.
        EXPECT_EQ(operation, LOCK_EX | LOCK_NB);
        locks.push_back(fd);
        // With a count of 1 the first take is refused and the second gets flockResult; with 2 both
        // the first and second are refused.
        if (flockHeldFor > 0) {
            --flockHeldFor;
            return -EWOULDBLOCK;
        }
        return flockResult;
    }

private:
    int Transfer(int fd, i2c_rdwr_ioctl_data* transfer) {
        EXPECT_EQ(fd, kAdapterFd);
        // One entry is added per ioctl, with all its messages inside. This is how a test tells one
        // joined transfer from two separate ones.
        std::vector<Message>& messages = transfers.emplace_back();
        for (std::uint32_t i = 0; i < transfer->nmsgs; ++i) {
            const i2c_msg& message = transfer->msgs[i];
            const bool read = (message.flags & I2C_M_RD) != 0;
            // A read's buffer holds nothing of meaning before the transfer, so only its address,
            // flags and length are kept.
            messages.push_back({message.addr, message.flags, message.len,
                                read ? Bytes() : Bytes(message.buf, message.buf + message.len)});
            // A failed transfer leaves the read buffer as it was, so a test can see whether the
            // backend passes on bytes that never arrived.
            if (read && transferResult >= 0) {
                for (std::uint16_t b = 0; b < message.len; ++b) message.buf[b] = readData.at(b);
            }
        }
        // I2C_RDWR returns the number of messages carried out, not 0, when it succeeds.
        return transferResult < 0 ? transferResult : static_cast<int>(transfer->nmsgs);
    }
};

// Rising bytes make a shifted or swapped byte visible: Sequence(3, 0xA0) is A0 A1 A2. Past 0xFF
// the values start again at 0.
Bytes Sequence(std::size_t count, std::uint8_t first) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// The backend opened on the fake and presented as the process's bridge, so
// that the tool's own bridge operations build the control buffers.
class I2cBridgeTest : public ::testing::Test {
protected:
    void Open(const std::string& value) {
        std::string error;
        connection_ = platform::OpenI2cBridge(value, &error, system_);
        ASSERT_NE(connection_, nullptr) << error;
        // The connection has to be presented before OpenBridge is called, as the device is
        // expected to work on it.
        bridge_ = std::make_unique<testing::ScopedBridge>(*connection_);
        device_ = OpenBridge();
    }

    void TearDown() override {
        // The bridge refers to the connection and so goes first. Only after the connection is gone
        // can the check tell whether its descriptors were closed.
        bridge_.reset();
        connection_.reset();
        EXPECT_TRUE(system_.held.empty()) << "a descriptor was left open";
    }

    testing::RecordingConsole console_;
    // Declared before connection_, so it is destroyed after it: the connection still uses it to
    // close its descriptors.
    FakeSystem system_;
    std::unique_ptr<platform::BridgeConnection> connection_;
    std::unique_ptr<testing::ScopedBridge> bridge_;
    BridgeDevice* device_ = nullptr;
};

TEST_F(I2cBridgeTest, WriteIsOneMessageOfTheBytesToTheSlave) {
    Open("/dev/i2c-1");
    // An empty write still goes out as a message, and 125 bytes is the most one may carry: a count
    // of 126 is refused in ControlBuffersThatDoNotFitAreRefused.
    for (std::uint32_t count : {0u, 6u, 125u}) {
        SCOPED_TRACE(count);
        system_.transfers.clear();
        const Bytes data = Sequence(count, 0x80);
        EXPECT_EQ(device_->I2cWrite(device_, kDspSlaveAddress, count, data.data()), 1);
        ASSERT_EQ(system_.transfers.size(), 1u);
        EXPECT_EQ(system_.transfers[0],
                  (std::vector<Message>{{kDspSlaveAddress, 0, static_cast<std::uint16_t>(count), data}}));
    }
}

TEST_F(I2cBridgeTest, RegisterWriteGoesOutAddressFirst) {
    Open("/dev/i2c-1");
    // The register address 4 goes out high byte first, as 00 04, while the word goes out low byte
    // first: 0xB32D2300 becomes 00 23 2D B3. Together they make the 6 bytes expected below.
    const std::uint32_t word = 0xB32D2300;
    EXPECT_GT(WriteRegisters(4, &word, 1), 0);
    ASSERT_EQ(system_.transfers.size(), 1u);
    EXPECT_EQ(system_.transfers[0],
              (std::vector<Message>{{0x41, 0, 6, {0x00, 0x04, 0x00, 0x23, 0x2D, 0xB3}}}));
}

TEST_F(I2cBridgeTest, ReadJoinsAddressAndDataWithARepeatedStart) {
    struct Case {
        const char* name;
        std::uint32_t addressCount;
        std::uint32_t readCount;
    };
    const Case cases[] = {
        {"register read", 2, 4},
        {"longest", 8, 125},
        {"no address bytes: a plain read", 0, 3},
    };
    Open("/dev/i2c-1");
    // Enough bytes for the longest read in the cases.
    system_.readData = Sequence(125, 0x10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system_.transfers.clear();
        const Bytes address = Sequence(c.addressCount, 0xA0);
        // One byte more than is asked for, set to 0xEE, shows whether the read writes past its
        // end.
        Bytes destination(c.readCount + 1, 0xEE);
        EXPECT_EQ(device_->I2cRead(device_, kDspSlaveAddress, c.addressCount, address.data(), c.readCount,
                                   destination.data()),
                  1);
        std::vector<Message> expected;
        // With no address bytes there must be no empty write message before the read.
        if (c.addressCount > 0)
            expected.push_back({kDspSlaveAddress, 0, static_cast<std::uint16_t>(c.addressCount), address});
        expected.push_back({kDspSlaveAddress, I2C_M_RD, static_cast<std::uint16_t>(c.readCount), {}});
        // Both messages must be in one ioctl. The kernel then joins them with a repeated start,
        // whereas two ioctls would put a stop between the address and the data.
        ASSERT_EQ(system_.transfers.size(), 1u);
        EXPECT_EQ(system_.transfers[0], expected);
        // For the register read this is 10 11 12 13 and then the untouched EE.
        Bytes landed = Sequence(c.readCount, 0x10);
        landed.push_back(0xEE);
        EXPECT_EQ(destination, landed);
    }
}

TEST_F(I2cBridgeTest, FailedTransferFailsTheControlAndLeavesTheDestination) {
    Open("/dev/i2c-1");
    // Each transfer from here on fails, for the read and the write alike.
    system_.transferResult = -EREMOTEIO;
    const std::uint8_t address[] = {0x00, 0x00};
    std::uint8_t destination[4] = {1, 2, 3, 4};
    EXPECT_EQ(device_->I2cRead(device_, kDspSlaveAddress, 2, address, 4, destination), 0);
    // The caller's bytes must stay as they were, so a failed read cannot be taken for data.
    EXPECT_EQ(Bytes(destination, destination + 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(device_->I2cWrite(device_, kDspSlaveAddress, 2, address), 0);
    EXPECT_EQ(console_.Stdout(), "I2c read failed.\nI2c write failed.\n");
}

TEST_F(I2cBridgeTest, ControlBuffersThatDoNotFitAreRefused) {
    Open("/dev/i2c-1");
    // The buffer starts with the slave address and then the count. 126 is one more than the
    // longest transfer.
    std::uint8_t write[platform::kI2cWriteBufferSize] = {kDspSlaveAddress, 126};
    std::uint8_t read[platform::kI2cReadBufferSize] = {kDspSlaveAddress, 2};
    read[platform::kI2cReadCountOffset] = 126;
    std::uint8_t gpio[platform::kGpioBufferSize] = {};
    std::uint32_t returned = 0;
    EXPECT_FALSE(connection_->Control(platform::kIoctlI2cWrite, write, sizeof write, write, sizeof write, &returned));
    EXPECT_FALSE(connection_->Control(platform::kIoctlI2cWrite, write, 5, write, 5, &returned));
    EXPECT_FALSE(connection_->Control(platform::kIoctlI2cRead, read, sizeof read, read, sizeof read, &returned));
    // The count now fits, so what is left to refuse is the output buffer of only 12 bytes.
    read[platform::kI2cReadCountOffset] = 4;
    EXPECT_FALSE(connection_->Control(platform::kIoctlI2cRead, read, sizeof read, read, 12, &returned));
    EXPECT_FALSE(connection_->Control(0x222C20, gpio, sizeof gpio, nullptr, 0, &returned));
    // The refusals come before the bus is touched: not one transfer was made.
    EXPECT_TRUE(system_.transfers.empty());
}

TEST_F(I2cBridgeTest, ResetLineIsRequestedHighAsAnOutputAndFollowsTheLevel) {
    Open("/dev/i2c-1,reset=gpiochip0:17");
    // The adapter is opened before the chip.
    EXPECT_EQ(system_.opened, (std::vector<std::string>{"/dev/i2c-1", "/dev/gpiochip0"}));
    EXPECT_EQ(system_.held, (std::set<int>{kAdapterFd, kLineFd})) << "the chip is closed once the line is held";
    EXPECT_EQ(system_.locks, (std::vector<int>{kAdapterFd})) << "the adapter is taken for this run";

    ASSERT_EQ(system_.lineRequests.size(), 1u);
    const gpio_v2_line_request& request = system_.lineRequests[0];
    EXPECT_EQ(request.num_lines, 1u);
    // The offset is the line's number on the chip, the 17 given after the colon.
    EXPECT_EQ(request.offsets[0], 17u);
    EXPECT_STREQ(request.consumer, "tervane");
    EXPECT_EQ(request.config.flags, GPIO_V2_LINE_FLAG_OUTPUT);
    ASSERT_EQ(request.config.num_attrs, 1u);
    EXPECT_EQ(request.config.attrs[0].attr.id, GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES);
    EXPECT_EQ(request.config.attrs[0].attr.values, 1u);
    EXPECT_EQ(request.config.attrs[0].mask, 1u);

    // Low and then high: each call must give one change of level, as the two entries below show.
    EXPECT_EQ(SetDspReset(0), 1);
    EXPECT_EQ(SetDspReset(1), 1);
    EXPECT_EQ(device_->GpioAux(device_, kGpioResetCommand, kGpioResetLine, kGpioLevelLow), 1);
    // Three calls succeeded but only two levels were set: GpioAux is accepted and does nothing to
    // the line.
    ASSERT_EQ(system_.lineValues.size(), 2u);
    EXPECT_EQ(system_.lineValues[0].bits, 0u);
    EXPECT_EQ(system_.lineValues[0].mask, 1u);
    EXPECT_EQ(system_.lineValues[1].bits, 1u);
    EXPECT_EQ(system_.lineValues[1].mask, 1u);

    // Another pin or command is nothing this line can carry out.
    EXPECT_EQ(device_->GpioWrite(device_, kGpioResetCommand, 0x20, 0x20), 0);
    // Still two, so the refused write did not move the reset line.
    EXPECT_EQ(system_.lineValues.size(), 2u);
}

TEST_F(I2cBridgeTest, WithoutAResetLineTheGpioControlsDoNothing) {
    Open("/dev/i2c-1");
    EXPECT_EQ(system_.opened, (std::vector<std::string>{"/dev/i2c-1"}));
    // With no line to drive, the reset still reports success, so a caller does not stop on a board
    // whose reset is not wired.
    EXPECT_EQ(SetDspReset(0), 1);
    EXPECT_EQ(device_->GpioAux(device_, 1, 2, 3), 1);
    EXPECT_EQ(device_->SetOption(device_, 1), 1);
    EXPECT_TRUE(system_.lineValues.empty());
}

TEST_F(I2cBridgeTest, ChipMayBeNamedByPath) {
    // This replaces the default files, so gpiochip0 is no longer there. A chip given with its path
    // is opened as written, where a bare name such as gpiochip0 is looked for under /dev.
    system_.files = {{"/dev/i2c-1", kAdapterFd}, {"/dev/gpiochip2", kChipFd}};
    Open("/dev/i2c-1,reset=/dev/gpiochip2:3");
    EXPECT_EQ(system_.opened.back(), "/dev/gpiochip2");
    ASSERT_EQ(system_.lineRequests.size(), 1u);
    EXPECT_EQ(system_.lineRequests[0].offsets[0], 3u);
}

TEST(I2cBridgeOpen, EachFailureIsOneClearLineAndLeavesNothingOpen) {
    struct Case {
        const char* name;
        std::string value;
        // Changes the fake before the opening. A plain function pointer is enough because none of
        // the lambdas below captures anything.
        void (*setUp)(FakeSystem&);
        std::string error;
    };
    const auto none = [](FakeSystem&) {};
    const Case cases[] = {
        {"no adapter named", ",reset=gpiochip0:17", none,
         "i2c: needs an adapter, as in i2c:/dev/i2c-1 or i2c:/dev/i2c-1,reset=gpiochip0:17"},
        {"missing device node", "/dev/i2c-7", none,
         "cannot open /dev/i2c-7: no such device (is i2c-dev loaded? 'modprobe i2c-dev'; "
         "'i2cdetect -l' lists the buses)"},
        {"no permission", "/dev/i2c-1", [](FakeSystem& s) { s.files["/dev/i2c-1"] = -EACCES; },
         "cannot open /dev/i2c-1: permission denied (join the group that owns it, usually i2c)"},
        {"adapter held by another run", "/dev/i2c-1,reset=gpiochip0:17",
         [](FakeSystem& s) { s.flockResult = -EWOULDBLOCK; }, "/dev/i2c-1 is in use by another run"},
        {"not an I2C adapter", "/dev/i2c-1", [](FakeSystem& s) { s.functionsResult = -ENOTTY; },
         "/dev/i2c-1 is not an I2C adapter"},
        {"SMBus-only adapter", "/dev/i2c-1", [](FakeSystem& s) { s.functions = I2C_FUNC_SMBUS_EMUL; },
         "/dev/i2c-1 cannot make plain I2C transfers (its adapter offers SMBus only)"},
        {"unknown option", "/dev/i2c-1,speed=400k", none,
         "unknown i2c option 'speed=400k' (the one option is reset=CHIP:LINE)"},
        {"reset twice", "/dev/i2c-1,reset=gpiochip0:1,reset=gpiochip0:2", none, "reset= given more than once"},
        {"reset without a line", "/dev/i2c-1,reset=gpiochip0", none,
         "bad reset value 'gpiochip0' (use reset=CHIP:LINE, as in reset=gpiochip0:17)"},
        {"reset with an empty line", "/dev/i2c-1,reset=gpiochip0:", none,
         "bad reset value 'gpiochip0:' (use reset=CHIP:LINE, as in reset=gpiochip0:17)"},
        {"reset without a chip", "/dev/i2c-1,reset=:17", none,
         "bad reset value ':17' (use reset=CHIP:LINE, as in reset=gpiochip0:17)"},
        {"reset line not a number", "/dev/i2c-1,reset=gpiochip0:17a", none,
         "bad reset value 'gpiochip0:17a' (use reset=CHIP:LINE, as in reset=gpiochip0:17)"},
        {"reset line negative", "/dev/i2c-1,reset=gpiochip0:-1", none,
         "bad reset value 'gpiochip0:-1' (use reset=CHIP:LINE, as in reset=gpiochip0:17)"},
        {"missing GPIO chip", "/dev/i2c-1,reset=gpiochip9:17", none,
         "cannot open /dev/gpiochip9: no such device ('gpiodetect' lists the GPIO chips)"},
        {"not a GPIO chip", "/dev/i2c-1,reset=gpiochip0:17", [](FakeSystem& s) { s.chipInfoResult = -ENOTTY; },
         "/dev/gpiochip0 is not a GPIO chip"},
        {"line beyond the chip", "/dev/i2c-1,reset=gpiochip0:32", none, "gpiochip0 has no line 32 (it has 32)"},
        {"busy line", "/dev/i2c-1,reset=gpiochip0:17", [](FakeSystem& s) { s.lineRequestResult = -EBUSY; },
         "GPIO line gpiochip0:17 is busy (another program or driver holds it; 'gpioinfo gpiochip0' shows which)"},
    };
    // The case of an adapter held by another run waits before it gives up; on the virtual clock
    // that wait takes no real time.
    testing::VirtualClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem system;
        c.setUp(system);
        std::string error;
        EXPECT_EQ(platform::OpenI2cBridge(c.value, &error, system), nullptr);
        EXPECT_EQ(error, c.error);
        // A late failure has more to give back: with a busy line, both the adapter and the chip
        // are already open by then.
        EXPECT_TRUE(system.held.empty());
    }
}

// tervane-info --list takes each adapter's lock for a moment to tell whether
// a run holds it: a run that starts then waits that out, once.
TEST(I2cBridgeOpen, ALockHeldForAMomentIsWaitedOutOnce) {
    testing::VirtualClock clock;
    FakeSystem listed;
    // The first take is refused and the second succeeds, as when a listing lets go during the
    // wait.
    listed.flockHeldFor = 1;
    std::string error;
    EXPECT_NE(platform::OpenI2cBridge("/dev/i2c-1", &error, listed), nullptr) << error;
    EXPECT_EQ(listed.locks.size(), 2u);
    // Exactly one wait was made between the two takes.
    EXPECT_EQ(clock.SleptMs(), platform::kBridgeLockWaitMs);

    FakeSystem held;
    // The lock is still held at the second take, so the opening fails and does not wait again.
    held.flockHeldFor = 2;
    EXPECT_EQ(platform::OpenI2cBridge("/dev/i2c-1", &error, held), nullptr);
    EXPECT_EQ(error, "/dev/i2c-1 is in use by another run");
    EXPECT_EQ(held.locks.size(), 2u) << "one wait, not a queue";
    EXPECT_TRUE(held.held.empty());
}

// The real system calls, through the backend table the tool uses.
TEST(I2cBridgeOpen, RealCallsReportAMissingNodeAndARegularFile) {
    std::string error;
    EXPECT_EQ(platform::OpenBridgeConnection("i2c:/dev/no-such-i2c-adapter", &error), nullptr);
    EXPECT_EQ(error, "cannot open /dev/no-such-i2c-adapter: no such device (is i2c-dev loaded? "
                     "'modprobe i2c-dev'; 'i2cdetect -l' lists the buses)");

    // mkstemp writes the name it chose over the six X's, so it needs a string it may change.
    std::string path = ::testing::TempDir() + "i2c_bridge_XXXXXX";
    const int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    // Only the file's name is needed; the backend opens it again by itself.
    close(fd);
    // A regular file opens without trouble, so it is the question about its I2C functions that has
    // to turn it down.
    EXPECT_EQ(platform::OpenBridgeConnection("i2c:" + path, &error), nullptr);
    EXPECT_EQ(error, path + " is not an I2C adapter");
    unlink(path.c_str());
}

TEST(I2cBridgeOpen, TheToolSaysWhatWasWrongOnStandardError) {
    testing::RecordingConsole console;
    platform::SingleBridgeInterfaces devices("i2c:/dev/i2c-1,reset=gpiochip0");
    // The interfaces are swapped for the whole process, so the previous ones are kept to be put
    // back below.
    platform::DeviceInterfaceBackend* previous = platform::InstallDeviceInterfaces(&devices);
    EXPECT_EQ(OpenRegisterBus(kDspSlaveAddress, kDspAddressWidth), -1);
    CloseRegisterBus();
    // The local object must not stay installed after the test ends. If the real interfaces were
    // there before, they are restored by passing null and not their address.
    platform::InstallDeviceInterfaces(previous == &platform::RealDeviceInterfaces() ? nullptr : previous);
    // The tool puts the variable's name before the backend's message, so the user sees where the
    // bad value came from.
    EXPECT_EQ(console.Stderr(),
              "TERVANE_BRIDGE: bad reset value 'gpiochip0' (use reset=CHIP:LINE, as in reset=gpiochip0:17)\n");
}

}  // namespace
}  // namespace tervane
