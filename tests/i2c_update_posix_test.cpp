// SPDX-License-Identifier: Apache-2.0
// Whole updates over the Linux hardware path: the bridge value
// "i2c:/dev/i2c-3,reset=gpiochip1:5" opened by the i2c-dev backend, with a
// kernel for tests behind the backend's system calls that carries every I2C
// transfer and every change of the reset line to the simulated board.

#include <gtest/gtest.h>
#include <linux/gpio.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bootloader_file.h"
#include "bridge/bridge_device.h"
#include "bridge/register_bus.h"
#include "driver/run.h"
#include "image_builder.h"
#include "platform/posix/i2c_bridge.h"
#include "platform/posix/sysfs_adapters.h"
#include "platform/single_bridge_interfaces.h"
#include "protocol/dsp_registers.h"
#include "sim_board.h"
#include "support/in_process_run.h"
#include "support/recording_console.h"
#include "support/sim_host.h"
#include "support/sysfs_tree_posix.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"

namespace tervane {
namespace {

constexpr char kBridgeValue[] = "i2c:/dev/i2c-3,reset=gpiochip1:5";
// Far from the descriptors this process really holds: a real file may stand in for the adapter.
constexpr int kAdapterFd = 1003;
constexpr int kChipFd = 1004;
constexpr int kLineFd = 1005;
constexpr std::uint32_t kChipLines = 8;
constexpr std::uint32_t kResetOffset = 5;
// What i2c-dev allows in one I2C_RDWR call.
constexpr std::uint32_t kMaxMessages = I2C_RDWR_IOCTL_MAX_MSGS;
constexpr std::uint16_t kMaxMessageBytes = 8192;

// i2c-dev and the GPIO character device as the kernel offers them, with the
// DSP board on the bus and on the reset line. The board's driver controls
// say what one I2C transfer can be: a write, a read, or address bytes and a
// read joined by a repeated start. A real file may stand in for the
// adapter's node: it is then opened, locked and closed for real.
class BoardKernel : public platform::I2cSystem {
public:
    explicit BoardKernel(sim::SimBoard& board, std::string adapterNode = "")
        : board_(board), adapterNode_(std::move(adapterNode)) {}

    int Open(const char* path, int flags) override {
        const std::string name = path;
        if (name == "/dev/i2c-3" && !adapterNode_.empty()) {
            adapterFd_ = platform::RealI2cSystem().Open(adapterNode_.c_str(), flags);
            if (adapterFd_ >= 0) open_.insert(adapterFd_);
            return adapterFd_;
        }
        const int fd = name == "/dev/i2c-3" ? kAdapterFd : name == "/dev/gpiochip1" ? kChipFd : -ENOENT;
        if (fd >= 0 && !open_.insert(fd).second) return -EBUSY;
        return fd;
    }

    int Flock(int fd, int operation) override {
        if (open_.count(fd) == 0) return -EBADF;
        return adapterNode_.empty() ? 0 : platform::RealI2cSystem().Flock(fd, operation);
    }

    int Ioctl(int fd, unsigned long request, void* argument) override {
        if (open_.count(fd) == 0) return -EBADF;
        if (fd == adapterFd_ && request == I2C_FUNCS) {
            *static_cast<unsigned long*>(argument) = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
            return 0;
        }
        if (fd == adapterFd_ && request == I2C_RDWR) return Transfer(*static_cast<i2c_rdwr_ioctl_data*>(argument));
        if (fd == kChipFd && request == GPIO_GET_CHIPINFO_IOCTL) {
            static_cast<gpiochip_info*>(argument)->lines = kChipLines;
            return 0;
        }
        if (fd == kChipFd && request == GPIO_V2_GET_LINE_IOCTL)
            return RequestLine(*static_cast<gpio_v2_line_request*>(argument));
        if (fd == kLineFd && request == GPIO_V2_LINE_SET_VALUES_IOCTL) {
            const auto& values = *static_cast<const gpio_v2_line_values*>(argument);
            if ((values.mask & 1) != 0) DriveReset((values.bits & 1) != 0);
            return 0;
        }
        return -ENOTTY;
    }

    int Close(int fd) override {
        if (open_.erase(fd) != 1) return -EBADF;
        return fd == adapterFd_ && !adapterNode_.empty() ? platform::RealI2cSystem().Close(fd) : 0;
    }

    bool AllClosed() const { return open_.empty(); }
    int transfers = 0;

private:
    int Transfer(const i2c_rdwr_ioctl_data& data) {
        if (data.msgs == nullptr || data.nmsgs == 0 || data.nmsgs > kMaxMessages) return -EINVAL;
        for (std::uint32_t i = 0; i < data.nmsgs; ++i)
            if (data.msgs[i].len > kMaxMessageBytes) return -EINVAL;
        ++transfers;
        const i2c_msg* first = data.msgs;
        const bool written = (first->flags & I2C_M_RD) == 0;
        bool acknowledged = false;
        if (data.nmsgs == 1 && written) {
            acknowledged = Write(*first);
        } else if (data.nmsgs == 1) {
            acknowledged = Read(nullptr, *first);
        } else if (data.nmsgs == 2 && written && (data.msgs[1].flags & I2C_M_RD) != 0 &&
                   data.msgs[1].addr == first->addr) {
            acknowledged = Read(first, data.msgs[1]);
        } else {
            ADD_FAILURE() << "a transfer of " << data.nmsgs << " messages that the bridge cannot make";
            return -EOPNOTSUPP;
        }
        // A missing acknowledgement, as most adapter drivers report it.
        return acknowledged ? static_cast<int>(data.nmsgs) : -EREMOTEIO;
    }

    bool Write(const i2c_msg& message) {
        std::uint8_t buffer[platform::kI2cWriteBufferSize] = {};
        if (message.len > platform::kI2cMaxWriteBytes) return false;
        buffer[0] = static_cast<std::uint8_t>(message.addr);
        buffer[1] = static_cast<std::uint8_t>(message.len);
        std::memcpy(buffer + platform::kI2cWriteDataOffset, message.buf, message.len);
        std::uint32_t returned = 0;
        return board_.Control(platform::kIoctlI2cWrite, buffer, sizeof buffer, nullptr, 0, &returned);
    }

    bool Read(const i2c_msg* address, const i2c_msg& read) {
        std::uint8_t buffer[platform::kI2cReadBufferSize] = {};
        const std::uint16_t addressBytes = address ? address->len : 0;
        if (addressBytes > platform::kI2cMaxAddressBytes || read.len > platform::kI2cMaxReadBytes) return false;
        buffer[0] = static_cast<std::uint8_t>(read.addr);
        buffer[1] = static_cast<std::uint8_t>(addressBytes);
        if (address) std::memcpy(buffer + platform::kI2cReadAddressOffset, address->buf, addressBytes);
        buffer[platform::kI2cReadCountOffset] = static_cast<std::uint8_t>(read.len);
        std::uint32_t returned = 0;
        if (!board_.Control(platform::kIoctlI2cRead, buffer, sizeof buffer, buffer, sizeof buffer, &returned))
            return false;
        std::memcpy(read.buf, buffer + platform::kI2cReadDataOffset, read.len);
        return true;
    }

    int RequestLine(gpio_v2_line_request& request) {
        if (request.num_lines != 1 || request.offsets[0] >= kChipLines) return -EINVAL;
        if (request.offsets[0] != kResetOffset) {
            ADD_FAILURE() << "line " << request.offsets[0] << " requested; the DSP's reset is line " << kResetOffset;
            return -EINVAL;
        }
        if ((request.config.flags & GPIO_V2_LINE_FLAG_OUTPUT) == 0) return -EINVAL;
        if (!open_.insert(kLineFd).second) return -EBUSY;
        // An output line starts at the value the request gives it, low when it gives none.
        bool high = false;
        for (std::uint32_t i = 0; i < request.config.num_attrs; ++i) {
            const gpio_v2_line_config_attribute& attribute = request.config.attrs[i];
            if (attribute.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && (attribute.mask & 1) != 0)
                high = (attribute.attr.values & 1) != 0;
        }
        DriveReset(high);
        request.fd = kLineFd;
        return 0;
    }

    void DriveReset(bool high) {
        const std::uint8_t bytes[platform::kGpioBufferSize] = {kGpioResetCommand, kGpioResetLine,
                                                               high ? kGpioLevelHigh : kGpioLevelLow};
        std::uint32_t returned = 0;
        board_.Control(platform::kIoctlGpioWrite, bytes, sizeof bytes, nullptr, 0, &returned);
    }

    sim::SimBoard& board_;
    std::string adapterNode_;
    int adapterFd_ = kAdapterFd;
    std::set<int> open_;
};

BoardKernel* g_kernel = nullptr;

// The i2c row of the bridge registry, with the kernel above in place of the real one.
std::unique_ptr<platform::BridgeConnection> OpenThroughKernel(const std::string& value, std::string* error) {
    const std::string prefix = "i2c:";
    if (value.compare(0, prefix.size(), prefix) != 0) {
        *error = "not an i2c: value";
        return nullptr;
    }
    return platform::OpenI2cBridge(value.substr(prefix.size()), error, *g_kernel);
}

bool AnyValue(const std::string&) { return true; }

constexpr char kPassRow[] = "  ########     ###     ######   ######  \n";

struct Outcome {
    int status = 0;
    bool pass = false;
    std::string out;
    std::string err;
    sim::BusCounters counters;
};

class I2cUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir_.File("iflash.bin"), sim::MakeBootloaderFile(sim::kDefaultBootloaderBodyBytes));
        WriteImage("old.sfs", kOld);
        WriteImage("new.sfs", kNew);
    }

    void WriteImage(const std::string& name, const sim::FirmwareVersion& version) {
        sim::ImageRecipe recipe;
        recipe.payload = sim::GeneratePayload(20000, false);
        recipe.firmwareVersion = version;
        std::vector<std::uint8_t> image;
        sim::ImageLayout layout;
        std::string error;
        ASSERT_TRUE(sim::BuildImage(recipe, &image, &layout, &error)) << error;
        WriteFile(dir_.File(name), image);
    }

    static std::string FileText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }

    // One run of the tool, as a fresh process would make it, on a board
    // powered up afresh on the flash file.
    Outcome Run(const std::string& image, const sim::FaultPlan& faults = {}, const std::string& adapterNode = "") {
        sim::BoardOptions options;
        options.faults = faults;
        std::unique_ptr<sim::SimBoard> board = testing::OpenBoard(dir_.File("flash.bin"), options);
        if (!board) return {-1};
        BoardKernel kernel(*board, adapterNode);
        g_kernel = &kernel;
        platform::SingleBridgeInterfaces devices(bridgeValue_, &OpenThroughKernel, &AnyValue);
        platform::DeviceInterfaceBackend* previous = platform::InstallDeviceInterfaces(&devices);
        console_.Clear();

        Outcome outcome;
        outcome.status =
            testing::RunInProcess(RunTervane, {"tervane", "-c", "-b", dir_.File("iflash.bin"), dir_.File(image)});

        // A run that could not open its bridge ends at once, leaving the
        // record as it found it open-failed; the next run is a fresh process.
        if (outcome.status == 1 && BridgeOpened()) CloseRegisterBus();
        EXPECT_FALSE(BridgeOpened());
        EXPECT_TRUE(kernel.AllClosed()) << "the run left a descriptor open";
        // Only a run that found no bridge sends nothing.
        if (outcome.status != 1) {
            EXPECT_GT(kernel.transfers, 0);
        }
        platform::InstallDeviceInterfaces(previous == &platform::RealDeviceInterfaces() ? nullptr : previous);
        g_kernel = nullptr;
        outcome.out = console_.Stdout();
        outcome.err = console_.Stderr();
        outcome.pass = outcome.out.find(kPassRow) != std::string::npos;
        outcome.counters = board->Counters();
        return outcome;
    }

    // The firmware a board powered up afresh on the flash boots; none when nothing boots.
    std::optional<sim::FirmwareVersion> Booted() {
        return testing::OpenBoard(dir_.File("flash.bin"))->BootAndReadVersion();
    }

    // As every end-to-end run is judged: a run that exits 0 shows PASS and
    // leaves the new firmware booting; one that fails exits with a negative
    // code, shows no PASS and leaves the old or the new firmware booting.
    void ExpectSound(const Outcome& run) {
        const std::optional<sim::FirmwareVersion> booted = Booted();
        ASSERT_TRUE(booted.has_value()) << "no firmware boots\n" << run.out << run.err;
        if (run.status == 0) {
            EXPECT_TRUE(run.pass) << run.out;
            EXPECT_EQ(*booted, kNew);
        } else {
            EXPECT_LT(run.status, 0) << run.err;
            EXPECT_FALSE(run.pass) << run.out;
            EXPECT_TRUE(*booted == kOld || *booted == kNew);
        }
    }

    // The old firmware installed over the same path; the transfers of an
    // update of the new one follow.
    void InstallOld() {
        const Outcome first = Run("old.sfs");
        ASSERT_EQ(first.status, 0) << first.out << first.err;
        ASSERT_EQ(Booted(), kOld);
    }

    static constexpr sim::FirmwareVersion kOld = {1, 0, 0, 0};
    static constexpr sim::FirmwareVersion kNew = {1, 2, 3, 4};

    std::string bridgeValue_ = kBridgeValue;
    testing::TempDir dir_;
    testing::VirtualClock clock_;
    testing::RecordingConsole console_{80, 3};
};

TEST_F(I2cUpdate, UpdatesTheBoardAndFlipsThePartitions) {
    InstallOld();
    const Outcome run = Run("new.sfs");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("Device rebooting...Verifying firmware version....Read firmware version : [1.2.3.4]\n"),
              std::string::npos)
        << run.out;
    ExpectSound(run);
    EXPECT_EQ(testing::OpenBoard(dir_.File("flash.bin"))->ActivePartition(), 0);
}

// A fault at a few points of the update: in the bootloader download, in the
// pages, and near the end, around the commit and the reboot.
TEST_F(I2cUpdate, FailedTransferOrPowerCutLeavesABootableBoard) {
    InstallOld();
    const Outcome reference = Run("new.sfs");
    ASSERT_EQ(reference.status, 0);
    const std::uint64_t transfers = reference.counters.transfers;

    for (const std::uint64_t at : {transfers / 10, transfers / 2, transfers - transfers / 20}) {
        SCOPED_TRACE("transfer " + std::to_string(at) + " of " + std::to_string(transfers));
        ASSERT_NO_FATAL_FAILURE(InstallOld());
        sim::FaultPlan failed;
        failed.failTransfers = {at};
        ExpectSound(Run("new.sfs", failed));

        ASSERT_NO_FATAL_FAILURE(InstallOld());
        sim::FaultPlan cut;
        cut.cutAtTransfer = at;
        const Outcome powerCut = Run("new.sfs", cut);
        EXPECT_NE(powerCut.status, 0);
        ExpectSound(powerCut);
        // With the power back, the update goes through.
        const Outcome again = Run("new.sfs");
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        ExpectSound(again);
    }
}

// One run per adapter, with a real file standing in for the adapter's node:
// a run that finds it held by another ends as "no bridge" and sends nothing.
TEST_F(I2cUpdate, AdapterHeldByAnotherRunIsRefusedAndSentNothing) {
    InstallOld();
    const std::string node = dir_.File("i2c-3");
    std::ofstream(node) << "";
    std::unique_ptr<sim::SimBoard> otherBoard = testing::OpenBoard(dir_.File("other.bin"));
    BoardKernel otherKernel(*otherBoard, node);
    std::string error;
    std::unique_ptr<platform::BridgeConnection> otherRun = platform::OpenI2cBridge("/dev/i2c-3", &error, otherKernel);
    ASSERT_NE(otherRun, nullptr) << error;

    const std::string flashBefore = FileText(dir_.File("flash.bin"));
    const Outcome refused = Run("new.sfs", {}, node);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "TERVANE_BRIDGE: /dev/i2c-3 is in use by another run\n"
                           "\n\nERROR: Cannot open I2C interface. Error Number: -1\n");
    EXPECT_EQ(refused.counters.transfers, 0u);
    EXPECT_EQ(FileText(dir_.File("flash.bin")), flashBefore);

    otherRun.reset();
    const Outcome after = Run("new.sfs", {}, node);
    EXPECT_EQ(after.status, 0) << after.out << after.err;
    ExpectSound(after);
}

// The adapter and its reset chip found through sysfs by the USB device's
// port path or serial: the same update, byte for byte, as by their nodes.
TEST_F(I2cUpdate, BridgeChosenThroughSysfsUpdatesExactlyAsByItsNodes) {
    testing::SysfsTree tree;
    const std::string bridge = tree.UsbDevice("1-4.2", "SN0042") + "/0003:10C4:EA90.0001";
    tree.Adapter(3, "CP2112 SMBus Bridge on hidraw0", bridge);
    tree.GpioChip(1, 8, bridge);
    const std::string previousRoot = platform::InstallSysfsRoot(tree.Root());

    InstallOld();
    const std::string oldFlash = FileText(dir_.File("flash.bin"));
    const Outcome byNode = Run("new.sfs");
    ASSERT_EQ(byNode.status, 0) << byNode.out << byNode.err;
    for (const char* value : {"i2c:usb=1-4.2,reset=5", "i2c:serial=SN0042,reset=5"}) {
        SCOPED_TRACE(value);
        std::ofstream(dir_.File("flash.bin"), std::ios::binary) << oldFlash;
        bridgeValue_ = value;
        const Outcome chosen = Run("new.sfs");
        EXPECT_EQ(chosen.status, 0) << chosen.err;
        // The reboot and total times are read in whole milliseconds of a clock
        // that has run on from the run before, so either may differ by one.
        const auto untimed = [](const std::string& out) { return out.substr(0, out.rfind("Reboot Time")); };
        EXPECT_EQ(untimed(chosen.out), untimed(byNode.out));
        EXPECT_EQ(chosen.err, "");
        EXPECT_EQ(chosen.counters.transfers, byNode.counters.transfers);
        EXPECT_EQ(chosen.counters.dataBytes, byNode.counters.dataBytes);
        ExpectSound(chosen);
    }
    platform::InstallSysfsRoot(previousRoot);
}

}  // namespace
}  // namespace tervane
