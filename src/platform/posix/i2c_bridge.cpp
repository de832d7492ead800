// SPDX-License-Identifier: Apache-2.0
#include "platform/posix/i2c_bridge.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "bridge/bridge_device.h"
#include "platform/clock.h"
#include "platform/posix/sysfs_adapters.h"

namespace tervane::platform {
namespace {

// Opens an i2c-dev adapter, with a GPIO line for reset if one is asked for, and carries out bridge
// control codes on them. OpenI2cBridge turns a sysfs selector into a plain value, parses it, locks
// and checks the adapter and then requests the line; the resulting I2cBridge owns both
// descriptors, and with them the lock and the line, until it is destroyed. System calls go through
// I2cSystem, whose failures are negative errno values, so results are judged by sign and errno is
// not read afterwards. The bridge and its descriptors refer to that I2cSystem, which must outlive
// them.
constexpr char kConsumer[] = "tervane";

// Errno is turned into the return value right after the call, before anything else can overwrite
// it.
class RealSystem : public I2cSystem {
public:
    int Open(const char* path, int flags) override {
        const int fd = ::open(path, flags);
        return fd < 0 ? -errno : fd;
    }
    int Ioctl(int fd, unsigned long request, void* argument) override {
        const int result = ::ioctl(fd, request, argument);
        return result < 0 ? -errno : result;
    }
    int Close(int fd) override { return ::close(fd) < 0 ? -errno : 0; }
    int Flock(int fd, int operation) override { return ::flock(fd, operation) < 0 ? -errno : 0; }
};

// A file descriptor that closes itself through the seam.
class Fd {
public:
    // A negative fd means that nothing is held, and the destructor then closes nothing.
    Fd(I2cSystem& system, int fd) : system_(&system), fd_(fd) {}
    // The source is left with -1, so that only one of the two closes the descriptor.
    Fd(Fd&& other) noexcept : system_(other.system_), fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        // Whatever this object held passes to other and is closed when other is destroyed; for a
        // temporary, that is at the end of the assignment.
        std::swap(system_, other.system_);
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) system_->Close(fd_);
    }
    int get() const { return fd_; }

private:
    I2cSystem* system_;
    int fd_;
};

struct ResetLine {
    std::string chip;  // as the user wrote it, for messages
    std::string path;
    std::uint32_t line = 0;
};

struct I2cValue {
    std::string adapter;
    bool hasReset = false;
    ResetLine reset;
};

bool ParseResetLine(const std::string& text, ResetLine* reset) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, reset->line);
    if (error != std::errc() || end != last) return false;
    reset->chip = text.substr(0, colon);
    reset->path = reset->chip.find('/') == std::string::npos ? "/dev/" + reset->chip : reset->chip;
    return true;
}

// Judges the form only and opens nothing, which lets CheckI2cValue share it with OpenI2cBridge.
// hasReset is set last, once the line has been parsed in full.
bool ParseValue(const std::string& value, I2cValue* parsed, std::string* error) {
    std::optional<std::string> reset;
    if (!SplitResetOption(value, &parsed->adapter, &reset, "reset=CHIP:LINE", error)) return false;
    if (parsed->adapter.empty()) {
        *error = "i2c: needs an adapter, as in i2c:/dev/i2c-1 or i2c:/dev/i2c-1,reset=gpiochip0:17";
        return false;
    }
    if (!reset) return true;
    if (!ParseResetLine(*reset, &parsed->reset)) {
        *error = "bad reset value '" + *reset + "' (use reset=CHIP:LINE, as in reset=gpiochip0:17)";
        return false;
    }
    parsed->hasReset = true;
    return true;
}

// Why an open failed, with the fix for the two failures a new setup meets.
std::string OpenFailure(int negativeErrno, const char* missingHint, const char* deniedHint) {
    switch (-negativeErrno) {
        case ENOENT: return std::string("no such device (") + missingHint + ")";
        case EACCES:
        case EPERM: return std::string("permission denied (") + deniedHint + ")";
        default: return std::strerror(-negativeErrno);
    }
}

// From the assignment to *adapter on, the caller's Fd owns the descriptor, so the later failures
// return without closing it. The lock goes with that descriptor.
bool OpenAdapter(I2cSystem& system, const std::string& path, Fd* adapter, std::string* error) {
    const int fd = system.Open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + path + ": " +
                 OpenFailure(fd, "is i2c-dev loaded? 'modprobe i2c-dev'; 'i2cdetect -l' lists the buses",
                             "join the group that owns it, usually i2c");
        return false;
    }
    *adapter = Fd(system, fd);
    // One run per adapter, taken before anything goes to it and held as long
    // as the descriptor is open (the reset line's request is exclusive already).
    int locked = system.Flock(fd, LOCK_EX | LOCK_NB);
    if (locked == -EWOULDBLOCK) {
        // A listing may hold it for a moment: that is waited out once.
        Sleep(kBridgeLockWaitMs);
        locked = system.Flock(fd, LOCK_EX | LOCK_NB);
    }
    // Only this error means that someone else has the adapter, and here it has come twice, with
    // the wait between; other lock failures are reported with their own reason.
    if (locked == -EWOULDBLOCK) {
        *error = path + " " + kInUseByAnotherRun;
        return false;
    }
    if (locked < 0) {
        *error = "cannot lock " + path + ": " + std::strerror(-locked);
        return false;
    }
    unsigned long functions = 0;
    if (system.Ioctl(fd, I2C_FUNCS, &functions) < 0) {
        *error = path + " is not an I2C adapter";
        return false;
    }
    // Transfer sends raw messages through I2C_RDWR, which an adapter limited to SMBus commands
    // cannot carry out, so it is refused here and not at the first transfer.
    if ((functions & I2C_FUNC_I2C) == 0) {
        *error = path + " cannot make plain I2C transfers (its adapter offers SMBus only)";
        return false;
    }
    return true;
}

// The chip's descriptor is needed only to ask for the line. The kernel answers with a separate
// descriptor in request.fd, which keeps the line held after the chip is closed on return.
bool RequestResetLine(I2cSystem& system, const ResetLine& reset, Fd* line, std::string* error) {
    const std::string name = reset.chip + ":" + std::to_string(reset.line);
    const int chipFd = system.Open(reset.path.c_str(), O_RDWR | O_CLOEXEC);
    if (chipFd < 0) {
        *error = "cannot open " + reset.path + ": " +
                 OpenFailure(chipFd, "'gpiodetect' lists the GPIO chips",
                             "give your group the gpiochip with a udev rule");
        return false;
    }
    const Fd chip(system, chipFd);
    gpiochip_info info{};
    if (system.Ioctl(chipFd, GPIO_GET_CHIPINFO_IOCTL, &info) < 0) {
        *error = reset.path + " is not a GPIO chip";
        return false;
    }
    // Lines count from zero, so a chip with 32 lines accepts 0 to 31.
    if (reset.line >= info.lines) {
        *error = reset.chip + " has no line " + std::to_string(reset.line) + " (it has " +
                 std::to_string(info.lines) + ")";
        return false;
    }
    gpio_v2_line_request request{};
    request.offsets[0] = reset.line;
    std::memcpy(request.consumer, kConsumer, sizeof kConsumer);
    request.num_lines = 1;
    request.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
    // Driven high from the start: opening the bridge must not reset the DSP.
    request.config.num_attrs = 1;
    request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    request.config.attrs[0].attr.values = 1;
    request.config.attrs[0].mask = 1;
    const int result = system.Ioctl(chipFd, GPIO_V2_GET_LINE_IOCTL, &request);
    if (result < 0) {
        *error = result == -EBUSY ? "GPIO line " + name + " is busy (another program or driver holds it; "
                                    "'gpioinfo " + reset.chip + "' shows which)"
                                  : "cannot request GPIO line " + name + ": " + std::strerror(-result);
        return false;
    }
    *line = Fd(system, request.fd);
    return true;
}

class I2cBridge : public BridgeConnection {
public:
    I2cBridge(I2cSystem& system, Fd adapter, Fd resetLine)
        : system_(system), adapter_(std::move(adapter)), resetLine_(std::move(resetLine)) {}

    // The sizes are checked before a handler runs, because the handlers read the buffers at fixed
    // offsets without further checks. A code not listed here fails.
    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override {
        if (returned) *returned = 0;
        if (in == nullptr) return false;
        const auto* bytes = static_cast<const std::uint8_t*>(in);
        switch (code) {
            case kIoctlI2cWrite:
                return inSize == kI2cWriteBufferSize && Write(bytes);
            case kIoctlI2cRead:
                return inSize == kI2cReadBufferSize && out != nullptr && outSize >= kI2cReadBufferSize &&
                       Read(bytes, static_cast<std::uint8_t*>(out));
            // Accepted when the size fits, but nothing is sent to the adapter; kIoctlGpioAux is
            // treated the same way.
            case kIoctlSetOption:
                return inSize == kOptionBufferSize;
            case kIoctlGpioWrite:
                return inSize == kGpioBufferSize && DriveReset(bytes);
            case kIoctlGpioAux:
                return inSize == kGpioBufferSize;
            default:
                return false;
        }
    }

private:
    // The messages go out as one transaction, with a repeated start between them and a stop after
    // the last. Success returns the number of messages, so only a negative result is a failure.
    bool Transfer(i2c_msg* messages, std::uint32_t count) {
        i2c_rdwr_ioctl_data transfer{messages, count};
        return system_.Ioctl(adapter_.get(), I2C_RDWR, &transfer) >= 0;
    }

    bool Write(const std::uint8_t* buffer) {
        const std::uint8_t count = buffer[1];
        // The count comes from the caller's buffer and must be checked before the copy into the
        // fixed array.
        if (count > kI2cMaxWriteBytes) return false;
        std::uint8_t data[kI2cMaxWriteBytes];
        std::memcpy(data, buffer + kI2cWriteDataOffset, count);
        i2c_msg message{buffer[0], 0, count, data};
        return Transfer(&message, 1);
    }

    // The address bytes and the read are joined by a repeated start, so no
    // other master can move the DSP's address pointer between them.
    bool Read(const std::uint8_t* buffer, std::uint8_t* out) {
        const std::uint8_t addressCount = buffer[1];
        const std::uint8_t readCount = buffer[kI2cReadCountOffset];
        if (addressCount > kI2cMaxAddressBytes || readCount > kI2cMaxReadBytes) return false;
        std::uint8_t address[kI2cMaxAddressBytes];
        std::memcpy(address, buffer + kI2cReadAddressOffset, addressCount);
        std::uint8_t data[kI2cMaxReadBytes] = {};
        i2c_msg messages[2] = {{buffer[0], 0, addressCount, address}, {buffer[0], I2C_M_RD, readCount, data}};
        // With no address bytes only the second message is sent, a plain read from wherever the
        // device's pointer stands.
        const bool ok = addressCount > 0 ? Transfer(messages, 2) : Transfer(messages + 1, 1);
        // A failed read leaves the caller's buffer as it was.
        if (ok) std::memcpy(out + kI2cReadDataOffset, data, readCount);
        return ok;
    }

    bool DriveReset(const std::uint8_t* bytes) {
        // Without a reset line the user resets the DSP by hand.
        if (resetLine_.get() < 0) return true;
        if (bytes[0] != kGpioResetCommand || bytes[1] != kGpioResetLine) return false;
        gpio_v2_line_values values{};
        // The bit for the reset line in the caller's byte becomes 1 or 0, because the request
        // holds a single line, at bit 0 whatever its number on the chip.
        values.bits = (bytes[2] & kGpioResetLine) != 0 ? 1 : 0;
        values.mask = 1;
        return system_.Ioctl(resetLine_.get(), GPIO_V2_LINE_SET_VALUES_IOCTL, &values) >= 0;
    }

    I2cSystem& system_;
    // Members are destroyed in reverse order, so the reset line is released before the adapter and
    // its lock.
    Fd adapter_;
    Fd resetLine_;
};

}  // namespace

// For "/dev/i2c-1,reset=gpiochip0:17" the comma is at 10, so the head is the first 10 characters
// and the option starts at 11. *reset must be empty on entry, or the first reset= counts as a
// repeat. A trailing comma leaves an empty option, which is refused as unknown.
bool SplitResetOption(const std::string& value, std::string* head, std::optional<std::string>* reset,
                      const char* resetForm, std::string* error) {
    std::size_t comma = value.find(',');
    *head = value.substr(0, comma);
    while (comma != std::string::npos) {
        const std::size_t start = comma + 1;
        comma = value.find(',', start);
        const std::string option = value.substr(start, comma == std::string::npos ? comma : comma - start);
        if (option.rfind("reset=", 0) != 0) {
            *error = "unknown i2c option '" + option + "' (the one option is " + resetForm + ")";
            return false;
        }
        // Tests whether a value is present, not what it holds: "reset=" with nothing after it is
        // stored as an empty string here and left for the caller's parser to refuse.
        if (*reset) {
            *error = "reset= given more than once";
            return false;
        }
        *reset = option.substr(6);
    }
    return true;
}

I2cSystem& RealI2cSystem() {
    static RealSystem system;
    return system;
}

bool CheckI2cValue(const std::string& value, std::string* error) {
    if (IsSysfsSelector(value)) return CheckSysfsSelector(value, error);
    I2cValue parsed;
    return ParseValue(value, &parsed, error);
}

std::unique_ptr<BridgeConnection> OpenI2cBridge(const std::string& value, std::string* error,
                                                I2cSystem& system) {
    std::string resolved = value;
    // A selector comes back in the plain form, such as "/dev/i2c-7,reset=gpiochip2:5", so one
    // parser serves both ways of naming an adapter.
    if (IsSysfsSelector(value) && !ResolveSysfsSelector(value, SysfsRoot(), &resolved, error)) return nullptr;
    I2cValue parsed;
    if (!ParseValue(resolved, &parsed, error)) return nullptr;
    Fd adapter(system, -1);
    if (!OpenAdapter(system, parsed.adapter, &adapter, error)) return nullptr;
    Fd resetLine(system, -1);
    // The line is requested only once the adapter's lock is held, so a run that finds the adapter
    // in use does not touch the reset line. On failure the local Fd objects close what was opened.
    if (parsed.hasReset && !RequestResetLine(system, parsed.reset, &resetLine, error)) return nullptr;
    return std::make_unique<I2cBridge>(system, std::move(adapter), std::move(resetLine));
}

}  // namespace tervane::platform
