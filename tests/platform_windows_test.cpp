// SPDX-License-Identifier: Apache-2.0
// The Windows side of the platform seam, on the real system calls.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_lock.h"
#include "bridge/register_bus.h"
#include "driver/run.h"
#include "platform/bridge_connection.h"
#include "platform/console.h"
#include "platform/device_interface.h"
#include "platform/directory.h"
#include "platform/file_lock.h"
#include "platform/input_file.h"
#include "support/fake_bridge.h"
#include "support/in_process_run.h"
#include "support/recording_console.h"
#include "support/scripted_dsp.h"
#include "support/temp_dir.h"
#include "support/tool_text.h"
#include "support/virtual_clock.h"
#include "support/working_directory.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tervane {
namespace {

using namespace platform;

// Runs the platform layer against Windows itself: device enumeration, the console, directory
// search, the bridge mutex, the flash file lock and the opening of input files. The fixtures
// acquire system handles in SetUp and give them back in TearDown, which has to cope with a SetUp
// that stopped early. Tests that depend on the real device side skip when TERVANE_BRIDGE puts
// something else in its place. The last test runs the whole program in process with a scripted
// board, to show how a refused file ends a run.
constexpr std::uint32_t kErrorNoMoreItems = 259;
// No driver publishes this class.
constexpr Guid kAbsentInterfaceClass{0x7E4F1C2B, 0x0D6A, 0x4B8E, {0x91, 0x3C, 0x5A, 0x27, 0xE0, 0x64, 0xB1, 0x0F}};
// Human interface devices: keyboards and mice, which Windows and Wine both have.
constexpr Guid kHidInterfaceClass{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

class SetupApi : public ::testing::Test {
protected:
    // A skip leaves set_ invalid, and TearDown still runs afterwards, so the handle check there is
    // what keeps it from destroying a set that was never made.
    void SetUp() override {
        const char* bridge = std::getenv("TERVANE_BRIDGE");
        if (bridge != nullptr && *bridge != '\0') GTEST_SKIP() << "TERVANE_BRIDGE stands in for SetupAPI";
        // No class is named here, so the set spans the interfaces of all classes present; the
        // class is chosen later, in Enumerate.
        set_ = devices_.SetupDiGetClassDevsA(nullptr, nullptr,
                                             kDigcfPresent | kDigcfAllClasses | kDigcfDeviceInterface);
        ASSERT_NE(set_, kInvalidDeviceInfoSet);
    }

    void TearDown() override {
        if (set_ != kInvalidDeviceInfoSet) {
            EXPECT_TRUE(devices_.SetupDiDestroyDeviceInfoList(set_));
        }
    }

    bool Enumerate(const Guid& interfaceClass, DeviceInterfaceData* data) {
        *data = DeviceInterfaceData{};
        // SetupAPI tells the structure's layout by cbSize and refuses the call if it is not filled
        // in first.
        data->cbSize = sizeof(DeviceInterfaceData);
        // Asks for index 0 alone, so true means that the class has at least one member.
        return devices_.SetupDiEnumDeviceInterfaces(set_, &interfaceClass, 0, data);
    }

    DeviceInterfaceBackend& devices_ = RealDeviceInterfaces();
    DeviceInfoSet set_ = kInvalidDeviceInfoSet;
};

TEST_F(SetupApi, AnInterfaceClassWithoutDevicesHasNoMembers) {
    DeviceInterfaceData data;
    EXPECT_FALSE(Enumerate(kAbsentInterfaceClass, &data));
    // The error code tells the plain end of the list from a call that failed for another reason.
    EXPECT_EQ(devices_.GetLastError(), kErrorNoMoreItems);
}

TEST_F(SetupApi, APresentInterfaceGivesItsPathInTheDetailLayoutAndOpens) {
    DeviceInterfaceData data;
    if (!Enumerate(kHidInterfaceClass, &data)) GTEST_SKIP() << "no HID interface on this system";
    EXPECT_EQ(data.InterfaceClassGuid, kHidInterfaceClass);

    std::uint32_t required = 0;
    // The first call passes no buffer. It is meant to fail, and its use is the size it leaves in
    // required for the second call.
    EXPECT_FALSE(devices_.SetupDiGetDeviceInterfaceDetailA(set_, &data, nullptr, 0, &required, nullptr));
    EXPECT_EQ(devices_.GetLastError(), kErrorInsufficientBuffer);
    ASSERT_GT(required, kDetailDataFixedSize);

    std::vector<std::uint8_t> detail(required);
    // The detail's cbSize is the size of its fixed part, not of the buffer with the path behind
    // it. Passing required here would make the call fail.
    const std::uint32_t fixedSize = kDetailDataFixedSize;
    std::memcpy(detail.data(), &fixedSize, sizeof fixedSize);
    DeviceInfoData deviceInfo;
    deviceInfo.cbSize = sizeof deviceInfo;
    ASSERT_TRUE(devices_.SetupDiGetDeviceInterfaceDetailA(set_, &data, detail.data(), required, &required, &deviceInfo))
        << "error " << devices_.GetLastError();
    const char* path = reinterpret_cast<const char*>(detail.data() + kDetailDevicePathOffset);
    EXPECT_EQ(std::string(path, 4), "\\\\?\\");

    // The device the interface belongs to, known by its instance ID (ENUMERATOR\...).
    char id[kMaxDeviceIdBytes] = {};
    ASSERT_TRUE(devices_.SetupDiGetDeviceInstanceIdA(set_, &deviceInfo, id, sizeof id, &required))
        << "error " << devices_.GetLastError();
    EXPECT_NE(std::string(id).find('\\'), std::string::npos) << id;
    EXPECT_FALSE(devices_.SetupDiGetDeviceInstanceIdA(set_, &deviceInfo, nullptr, 0, &required));
    EXPECT_EQ(devices_.GetLastError(), kErrorInsufficientBuffer);
    // The size counts the terminating zero, so an ID of 20 characters asks for 21 bytes.
    EXPECT_EQ(required, std::string(id).size() + 1);

    // Query access only: the system holds keyboards and mice for reading.
    const Handle device = devices_.CreateFileA(path, 0, kFileShareRead | kFileShareWrite, kOpenExisting, 0);
    ASSERT_NE(device, kInvalidHandle) << "error " << devices_.GetLastError();
    // A well-formed request, sent to a device that is not a bridge: the handle opens, but the
    // control code has to come back refused.
    std::uint8_t buffer[kI2cWriteBufferSize] = {0x41};
    std::uint32_t returned = 0;
    EXPECT_FALSE(devices_.DeviceIoControl(device, kIoctlI2cWrite, buffer, sizeof buffer, buffer, sizeof buffer,
                                          &returned))
        << "a HID driver knows nothing of the bridge's control codes";
    EXPECT_TRUE(devices_.CloseHandle(device));
}

TEST(RealConsole, RedirectedOutputHasNoScreenCursorOrAttribute) {
    // Standard output on the NUL device, as when it goes to a file or a pipe.
    const HANDLE nul = ::CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    // Kept so that the process gets its own output back. The checks made while NUL is in place are
    // EXPECTs, which carry on after a failure, so the restoring lines below are reached.
    const HANDLE previous = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::SetStdHandle(STD_OUTPUT_HANDLE, nul);

    ConsoleBackend& console = RealConsole();
    const ConsoleHandle out = console.GetStdOutputHandle();
    ScreenBufferInfo info;
    EXPECT_FALSE(console.GetScreenBufferInfo(out, &info));
    EXPECT_FALSE(console.SetCursorPosition(out, Coord{0, 0}));
    EXPECT_FALSE(console.SetTextAttribute(out, 2));
    EXPECT_FALSE(console.WriteOutputCharacter(out, "row", 3, Coord{0, 0}));

    ::SetStdHandle(STD_OUTPUT_HANDLE, previous);
    ::CloseHandle(nul);
    // Compares handle values only, which still works after the handle is closed. It shows that the
    // backend asked for the current standard output and did not keep an earlier one.
    EXPECT_EQ(out, reinterpret_cast<ConsoleHandle>(nul));
    EXPECT_EQ(info.dwMaximumWindowSize.X, 0) << "the screen info stays zero";
    EXPECT_EQ(info.dwCursorPosition.Y, 0);
}

TEST(RealDirectory, FoundNamesKeepTheirUtf16Characters) {
    testing::ScopedWorkingDirectory directory;
    // The last character before the extension lies outside the 16-bit range and takes two UTF-16
    // units, so these 10 characters are 11 units. A conversion through a narrow code page would
    // lose some of them.
    const std::wstring name = L"\u00e9t\u00e9 \u4e2d\U0001F600.sfs";
    directory.AddFile(name);

    WideChar pattern[kMaxPath] = {};
    // On success the length leaves out the terminating zero, so pattern + length points at that
    // zero and the wildcard is written over it.
    const std::uint32_t length = RealDirectory().GetCurrentDirectoryW(kMaxPath, pattern);
    ASSERT_GT(length, 0u);
    std::wcscpy(pattern + length, L"\\*");
    FindData data;
    const FindHandle find = RealDirectory().FindFirstFileW(pattern, &data);
    ASSERT_NE(find, kInvalidFindHandle);
    std::set<std::wstring> names;
    // FindFirstFileW has already delivered an entry, so it is stored before the next is asked for.
    // The listing also holds "." and "..", which is why the test looks for one name and does not
    // compare the whole set.
    do names.insert(data.cFileName);
    while (RealDirectory().FindNextFileW(find, &data));
    RealDirectory().FindClose(find);
    EXPECT_EQ(names.count(name), 1u);
}

// The named lock of a bridge, on the real kernel objects: a mutex belongs to
// the thread that took it, so the other run is a thread here.
TEST(BridgeLock, HeldByAnotherRunIsRefusedAndFreeOnceReleased) {
    const char* bridge = std::getenv("TERVANE_BRIDGE");
    // Seven is the length of "driver:". A value with that prefix still runs the test, as does an
    // unset or empty one.
    if (bridge != nullptr && *bridge != '\0' && std::strncmp(bridge, "driver:", 7) != 0)
        GTEST_SKIP() << "TERVANE_BRIDGE stands in for the driver";
    const std::string path = R"(\\?\root#tervane_test#0001#{0967f52a-39ce-4594-9e4a-f35482d5d5ae})";
    // The two promises fix the order: the main thread tries the lock only after taken is set, and
    // the other thread keeps it until release is set.
    std::promise<void> taken;
    std::promise<void> release;
    // The lock is taken and released on this one thread, since a Windows mutex can be released
    // only by its owner. An owner asking again would be granted it, so a single thread could not
    // show a refusal.
    std::thread otherRun([&] {
        Handle lock = 0;
        ASSERT_EQ(TakeBridgeLock(path, 0, &lock), tervane::BridgeLock::kTaken);
        taken.set_value();
        release.get_future().wait();
        ReleaseBridgeLock(lock);
    });
    taken.get_future().wait();
    Handle lock = 0;
    // Any spelling of the path names the same bridge.
    EXPECT_EQ(TakeBridgeLock(R"(\\?\ROOT#TERVANE_TEST#0001#{0967F52A-39CE-4594-9E4A-F35482D5D5AE})", 0, &lock),
              tervane::BridgeLock::kHeld);
    EXPECT_EQ(BridgeLockHeld(path), true);
    // Must come before the join, because the other thread waits for it and would never finish.
    release.set_value();
    otherRun.join();
    EXPECT_EQ(BridgeLockHeld(path), false);
    ASSERT_EQ(TakeBridgeLock(path, 0, &lock), tervane::BridgeLock::kTaken);
    ReleaseBridgeLock(lock);
}

// The lock on a simulated board's flash file: a second handle, even in this
// process, is refused while the first is open, and the contents stay readable.
TEST(FlashFileLock, SecondOpenIsRefusedWhileTheFirstHoldsIt) {
    testing::ScopedWorkingDirectory directory;
    std::FILE* first = nullptr;
    std::string error;
    ASSERT_EQ(OpenLockedFile("flash.bin", &first, &error), FileLock::kTaken) << error;
    ASSERT_EQ(std::fwrite("SFSE", 1, 4, first), 4u);
    // Moves the four bytes out of the stdio buffer, without which the reader below could find an
    // empty file.
    std::fflush(first);
    std::FILE* second = nullptr;
    EXPECT_EQ(OpenLockedFile("flash.bin", &second, &error), FileLock::kHeld);
    // Opened with plain fopen, which does not ask for the lock: reading is allowed while a second
    // locked open is refused.
    std::FILE* reader = std::fopen("flash.bin", "rb");
    ASSERT_NE(reader, nullptr);
    char head[4] = {};
    EXPECT_EQ(std::fread(head, 1, 4, reader), 4u);
    EXPECT_EQ(std::string(head, 4), "SFSE");
    std::fclose(reader);
    // Closing the stream is all that gives the lock up, as the next open shows.
    std::fclose(first);
    ASSERT_EQ(OpenLockedFile("flash.bin", &second, &error), FileLock::kTaken) << error;
    std::fclose(second);
}

// Only a file on disk is an image or a bootloader: a device name (with or
// without an extension) or a pipe fails to open, so that the run ends at
// once with the open failure instead of loading NUL as an empty image,
// printing a size for a port or waiting on the console.
class InputFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The pipe has to exist while the tests run. Otherwise its name would fail to open as a
        // missing file, and nothing would be shown about pipes.
        pipe_ = ::CreateNamedPipeA(kPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 64, 64, 0, nullptr);
        ASSERT_NE(pipe_, INVALID_HANDLE_VALUE) << "error " << ::GetLastError();
        std::FILE* file = std::fopen(dir_.File("fw.sfs").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(kImage, 1, sizeof kImage, file);
        std::fclose(file);
    }
    void TearDown() override {
        if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
    }

    static constexpr const char* kPipe = "\\\\.\\pipe\\tervane-input-file-test";
    static constexpr std::uint8_t kImage[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    static constexpr const char* kNotFiles[] = {"CON", "NUL", "nul.sfs", "COM1", "AUX", kPipe};
    testing::TempDir dir_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

TEST_F(InputFiles, OnlyAFileOnDiskOpens) {
    for (const char* path : kNotFiles) EXPECT_EQ(OpenInputFile(path), nullptr) << path;
    EXPECT_EQ(OpenInputFile(dir_.Path().c_str()), nullptr) << "a directory";

    std::FILE* file = OpenInputFile(dir_.File("fw.sfs").c_str());
    ASSERT_NE(file, nullptr);
    // Room for 16 bytes although the file has 8, so that a read returning too much would show in
    // the count.
    std::uint8_t bytes[16] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file), sizeof kImage);
    EXPECT_EQ(std::memcmp(bytes, kImage, sizeof kImage), 0);
    // Seeking to the end and asking the position is a way to get the size, here 8.
    EXPECT_TRUE(SeekInputFile(file, 0, SEEK_END));
    EXPECT_EQ(TellInputFile(file), static_cast<std::int64_t>(sizeof kImage));
    std::fclose(file);
}

TEST_F(InputFiles, ARunGivenADeviceNameEndsAtOnceWithStatusOne) {
    const std::string image = dir_.File("fw.sfs");
    for (const char* path : kNotFiles) {
        // Each name is tried in both roles, the other role being filled by the valid file, so only
        // the name under test can be the cause of the failure.
        for (const bool asImage : {true, false}) {
            SCOPED_TRACE(std::string(path) + (asImage ? " as the image" : " as the bootloader"));
            testing::VirtualClock clock;
            testing::RecordingConsole console{80, 3};
            testing::ScriptedDsp dsp;  // nothing may reach the board
            const char* imagePath = asImage ? path : image.c_str();
            const char* bootloaderPath = asImage ? image.c_str() : path;
            int status = 0;
            {
                // Lives in an inner scope so that the register bus is closed while the bridge
                // still exists, and the bridge is gone before the output is checked.
                testing::ScopedBridge bridge(dsp, false);
                status = testing::RunInProcess(RunTervane, {"tervane", "-s", imagePath, "-b", bootloaderPath});
                CloseRegisterBus();  // what the end of the process does after an exit at once
            }
            // The image is opened first, so a bad image ends the run before the bootloader is
            // mentioned. A bad bootloader comes after the image's size, 8 bytes, has been printed.
            std::string out = std::string(testing::kBanner) + "Opening Firmware Image file:" + imagePath + "\n";
            std::string err = "\n\nERROR: Opening of firmware image file failed[path:" + std::string(path) + "].\n";
            if (!asImage) {
                out += "Reading Firmware Image file of size:8\nOpening Bootloader file:" + std::string(path) + "\n";
                // The two messages differ in more than the file's name: this one has a space
                // before the bracket, the image's has none.
                err = "\n\nERROR: Opening of bootloader file failed [path:" + std::string(path) + "].\n";
            }
            EXPECT_EQ(status, 1);
            EXPECT_EQ(console.Stdout(), out);
            EXPECT_EQ(console.Stderr(), err);
            // No key was waited for, which matters with CON, where an opened console would have
            // left the run waiting for input.
            EXPECT_EQ(console.KeyReads(), 0);
        }
    }
}

}  // namespace
}  // namespace tervane
