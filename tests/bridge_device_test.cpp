// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <deque>
#include <string>
#include <vector>

#include "bridge/bridge_device.h"
#include "bridge/bridge_lock.h"
#include "platform/bridge_connection.h"
#include "platform/bridge_listing.h"
#include "platform/device_interface.h"
#include "support/recording_console.h"

namespace tervane {
namespace {

using platform::DeviceInfoSet;
using platform::DeviceInterfaceData;
using platform::Guid;
using platform::Handle;
using platform::kInvalidHandle;

// This and the two handles below are arbitrary but distinct, so a log line shows which object a
// call was given.
constexpr DeviceInfoSet kSet = 0x5E7;
constexpr Handle kOpened = 0x44;
// What the fake reports when an enumeration answer is false, as SetupAPI does past the last
// member.
constexpr std::uint32_t kErrorNoMoreItems = 259;
constexpr std::uint32_t kErrorInvalidUserBuffer = 1784;
const std::string kPath = R"(\\?\usb#vid_0403&pid_6010#bridge)";
// The bytes ahead of the path, its 32 characters and the terminating zero: 4 + 32 + 1 = 37. A
// smaller buffer would cut the path off.
const std::uint32_t kPathDetailSize = platform::kDetailDevicePathOffset + static_cast<std::uint32_t>(kPath.size()) + 1;

constexpr Handle kMutex = 0x77;

// One reply to a detail query. A path is delivered only when ok is true and the caller passed a
// buffer with room beyond the path offset.
struct DetailAnswer {
    bool ok;
    std::uint32_t error;     // last error when !ok
    // Stored for failed answers as well, since that is how the caller learns what size to
    // allocate.
    std::uint32_t required;  // written to the required-size variable
    std::string path = "";   // the member's path; the fake's path when empty
};

// A record of one DeviceIoControl call. The input is copied, because the caller may reuse or free
// its buffer once the call returns.
struct Control {
    std::uint32_t code;
    std::vector<std::uint8_t> in;
    // True when the caller passed one buffer for both directions, as the I2C calls do.
    bool outIsIn;
    bool outIsNull;
    std::uint32_t outSize;
};

// SetupAPI and the driver as a script: each answer is consumed in order and
// every call is logged, so a test shows both what was asked and in what order.
class ScriptedDevices : public platform::DeviceInterfaceBackend {
public:
    // Installing happens in the member initializer, so the fake is in place before a test body can
    // open a bridge. The backend it replaces is kept for the destructor.
    ScriptedDevices() : previous_(platform::InstallDeviceInterfaces(this)) {}
    // An answer left over means the code asked for less than the test expected, so it fails the
    // test even if the other checks passed.
    ~ScriptedDevices() override {
        EXPECT_TRUE(enumAnswers.empty()) << "enumeration answers left over";
        EXPECT_TRUE(detailAnswers.empty()) << "detail answers left over";
        EXPECT_TRUE(controlAnswers.empty()) << "control answers left over";
        EXPECT_TRUE(instanceIds.empty()) << "instance IDs left over";
        // If the real backend was in place before, null is installed instead of its address;
        // another fake would be put back by pointer.
        platform::InstallDeviceInterfaces(previous_ == &platform::RealDeviceInterfaces() ? nullptr : previous_);
    }

    // Logs whether the class and enumerator were given, which pins the search to a call with
    // neither. The class is named later, in the enumeration.
    DeviceInfoSet SetupDiGetClassDevsA(const Guid* classGuid, const char* enumerator, std::uint32_t flags) override {
        log.push_back("ClassDevs guid=" + std::string(classGuid ? "set" : "null") +
                      " enumerator=" + (enumerator ? enumerator : "null") + " flags=" + Hex(flags));
        return classDevsAnswer;
    }

    bool SetupDiEnumDeviceInterfaces(DeviceInfoSet set, const Guid* classGuid, std::uint32_t memberIndex,
                                     DeviceInterfaceData* data) override {
        const bool bridgeClass = classGuid != nullptr && *classGuid == platform::kBridgeInterfaceClass;
        // The caller has to clear the record before each enumeration. A successful call below
        // fills it, so reusing it as it stands would add " dirty" to the log line and break the
        // comparison with kEnum.
        const bool clean = data->Flags == 0 && data->Reserved == 0 && data->InterfaceClassGuid == Guid{};
        log.push_back("Enum set=" + Hex(static_cast<std::uint32_t>(set)) + " class=" + (bridgeClass ? "bridge" : "other") +
                      " index=" + std::to_string(memberIndex) + " cbSize=" + std::to_string(data->cbSize) +
                      (clean ? "" : " dirty"));
        // front() on an empty deque is undefined, so a call beyond the script is reported as a
        // failure and answered with false, which also ends the caller's search.
        if (enumAnswers.empty()) {
            ADD_FAILURE() << "unscripted enumeration";
            return false;
        }
        const bool ok = enumAnswers.front();
        enumAnswers.pop_front();
        if (ok) {
            data->InterfaceClassGuid = *classGuid;
            data->Reserved = 0xABC;  // marks the data as filled by this enumeration
        } else {
            lastError = kErrorNoMoreItems;
        }
        return ok;
    }

    bool SetupDiGetDeviceInterfaceDetailA(DeviceInfoSet set, DeviceInterfaceData* data, void* detail,
                                          std::uint32_t detailSize, std::uint32_t* requiredSize,
                                          platform::DeviceInfoData* deviceInfo) override {
        // The mark left by SetupDiEnumDeviceInterfaces tells whether this query was given the data
        // of an enumeration that succeeded or a record cleared since.
        std::string entry = "Detail set=" + Hex(static_cast<std::uint32_t>(set)) +
                            " data=" + (data->Reserved == 0xABC ? "enumerated" : "stale") +
                            " size=" + std::to_string(detailSize);
        if (deviceInfo != nullptr) entry += " deviceInfo cbSize=" + std::to_string(deviceInfo->cbSize);
        if (detail != nullptr) {
            std::uint32_t cbSize;
            // Copied out because the buffer is untyped and may not be aligned. Four bytes are read
            // whatever detailSize says, so the caller must allocate at least that many even when
            // the driver asked for 2.
            std::memcpy(&cbSize, detail, sizeof cbSize);
            entry += " cbSize=" + std::to_string(cbSize);
        } else {
            entry += " buffer=null";
        }
        log.push_back(entry);
        if (detailAnswers.empty()) {
            ADD_FAILURE() << "unscripted detail query";
            return false;
        }
        // Taken by value, since pop_front destroys the element.
        const DetailAnswer answer = detailAnswers.front();
        detailAnswers.pop_front();
        if (requiredSize) *requiredSize = answer.required;
        if (!answer.ok) {
            lastError = answer.error;
            return false;
        }
        const std::string& memberPath = answer.path.empty() ? path : answer.path;
        // Numbers the devices from 1 in the order their details are delivered. The instance ID
        // query logs this number, which ties an ID to the member it was asked for. Failed queries
        // do not advance it.
        if (deviceInfo != nullptr) deviceInfo->DevInst = ++devInst;
        // Writes no further than detailSize. With 10 bytes there is room for 6 characters and no
        // terminating zero; with 2 bytes nothing is written, and the subtraction below cannot wrap
        // around.
        if (detail != nullptr && detailSize > platform::kDetailDevicePathOffset) {
            const std::size_t room = detailSize - platform::kDetailDevicePathOffset;
            std::memcpy(static_cast<char*>(detail) + platform::kDetailDevicePathOffset, memberPath.c_str(),
                        std::min(room, memberPath.size() + 1));
        }
        return true;
    }

    // Answers with the next scripted ID, and says which device it was asked for.
    bool SetupDiGetDeviceInstanceIdA(DeviceInfoSet set, platform::DeviceInfoData* deviceInfo, char* id,
                                     std::uint32_t idSize, std::uint32_t* requiredSize) override {
        log.push_back("InstanceId set=" + Hex(static_cast<std::uint32_t>(set)) + " device=" +
                      std::to_string(deviceInfo->DevInst) + " size=" + std::to_string(idSize));
        if (instanceIds.empty()) {
            ADD_FAILURE() << "unscripted instance ID query";
            return false;
        }
        // The ID is consumed before its size is checked, so a caller that retries with a larger
        // buffer needs a second entry in the script.
        const std::string answer = instanceIds.front();
        instanceIds.pop_front();
        if (requiredSize) *requiredSize = static_cast<std::uint32_t>(answer.size() + 1);
        // The terminating zero counts towards the size, so an ID of exactly idSize characters is
        // refused.
        if (answer.size() + 1 > idSize) {
            lastError = platform::kErrorInsufficientBuffer;
            return false;
        }
        std::memcpy(id, answer.c_str(), answer.size() + 1);
        return true;
    }

    bool SetupDiDestroyDeviceInfoList(DeviceInfoSet set) override {
        log.push_back("Destroy set=" + Hex(static_cast<std::uint32_t>(set)));
        return true;
    }

    // The path is logged as received, which exposes a truncated or empty one. The result is
    // createAnswer whatever was asked.
    Handle CreateFileA(const char* openPath, std::uint32_t access, std::uint32_t shareMode, std::uint32_t disposition,
                       std::uint32_t flags) override {
        log.push_back("CreateFile " + std::string(openPath) + " access=" + Hex(access) + " share=" +
                      std::to_string(shareMode) + " disposition=" + std::to_string(disposition) +
                      " flags=" + std::to_string(flags));
        return createAnswer;
    }

    bool DeviceIoControl(Handle device, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                         std::uint32_t outSize, std::uint32_t* returned) override {
        EXPECT_EQ(device, kOpened);
        // Windows requires this pointer for a call that is not overlapped, even when no output is
        // expected.
        EXPECT_NE(returned, nullptr);
        const auto* bytes = static_cast<const std::uint8_t*>(in);
        // Logged before the answer is chosen, so calls that fail are recorded too.
        controls.push_back({code, std::vector<std::uint8_t>(bytes, bytes + inSize), out == in, out == nullptr, outSize});
        bool ok = true;
        // Unlike the enumeration and detail queries, a control call without a scripted answer
        // succeeds, so tests script answers only to make calls fail.
        if (!controlAnswers.empty()) {
            ok = controlAnswers.front();
            controlAnswers.pop_front();
        }
        // Data is delivered only by a read that succeeds, and no more than fits behind the header.
        // After a failure the buffer stays as the caller sent it, which lets a test see whether
        // stale bytes reach the destination.
        if (ok && code == platform::kIoctlI2cRead && !readData.empty())
            std::memcpy(static_cast<std::uint8_t*>(out) + platform::kI2cReadDataOffset, readData.data(),
                        std::min<std::size_t>(readData.size(), outSize - platform::kI2cReadDataOffset));
        return ok;
    }

    // Serves the device and the mutex alike; the handle value in the log tells them apart.
    bool CloseHandle(Handle device) override {
        log.push_back("CloseHandle " + Hex(static_cast<std::uint32_t>(device)));
        return true;
    }

    std::uint32_t GetLastError() override { return lastError; }

    Handle CreateMutexA(const char* name) override {
        log.push_back("CreateMutex " + std::string(name));
        return kMutex;
    }

    // Returns at once whatever the timeout. A test sets waitAnswer to play a free, a held or an
    // abandoned lock.
    std::uint32_t WaitForSingleObject(Handle object, std::uint32_t milliseconds) override {
        log.push_back("Wait " + Hex(static_cast<std::uint32_t>(object)) + " " + std::to_string(milliseconds));
        return waitAnswer;
    }

    bool ReleaseMutex(Handle mutex) override {
        log.push_back("ReleaseMutex " + Hex(static_cast<std::uint32_t>(mutex)));
        return true;
    }

    static std::string Hex(std::uint32_t value) {
        // The longest text is 0x and eight digits with the terminating zero, 11 characters.
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", value);
        return text;
    }

    DeviceInfoSet classDevsAnswer = kSet;
    std::deque<bool> enumAnswers;
    std::deque<DetailAnswer> detailAnswers;
    std::string path = kPath;
    Handle createAnswer = kOpened;
    std::deque<bool> controlAnswers;  // true when empty
    std::vector<std::uint8_t> readData;
    std::deque<std::string> instanceIds;
    std::uint32_t waitAnswer = platform::kWaitObject0;
    std::uint32_t devInst = 0;

    // Calls in order, except DeviceIoControl, which goes to controls so that its buffers can be
    // compared byte for byte.
    std::vector<std::string> log;
    std::vector<Control> controls;
    std::uint32_t lastError = 0;

private:
    platform::DeviceInterfaceBackend* previous_;
};

const std::string kClassDevs = "ClassDevs guid=null enumerator=null flags=0x16";
// The line for the first member with a cleared record. It appears twice in a normal search, since
// the member is enumerated again once a buffer has been allocated.
const std::string kEnum = "Enum set=0x5E7 class=bridge index=0 cbSize=" + std::to_string(sizeof(DeviceInterfaceData));
// The first query passes no buffer and size 0, purely to learn the size needed.
const std::string kFirstDetail = "Detail set=0x5E7 data=enumerated size=0 buffer=null";
// cbSize is the fixed size of the structure, not that of the buffer, so it stays the same while
// size varies.
std::string DetailWith(std::uint32_t size) {
    return "Detail set=0x5E7 data=enumerated size=" + std::to_string(size) +
           " cbSize=" + std::to_string(platform::kDetailDataFixedSize);
}
const std::string kCreate = "CreateFile " + kPath + " access=0x80000000 share=3 disposition=3 flags=0";
const std::string kDestroy = "Destroy set=0x5E7";
// The named lock of kPath, taken without waiting.
const std::string kLock = R"(CreateMutex Global\tervane-bridge-%5C%5C%3F%5Cusb#vid_0403&pid_6010#bridge)";
const std::string kWait = "Wait 0x77 " + std::to_string(platform::kBridgeLockWaitMs);

class BridgeDeviceTest : public ::testing::Test {
protected:
    // The answers of a present bridge whose driver first asks for a buffer.
    void ScriptPresentBridge() {
        // Two enumerations for one member: one before the size query, one before the query that
        // fetches the path.
        devices.enumAnswers = {true, true};
        devices.detailAnswers = {{false, platform::kErrorInsufficientBuffer, kPathDetailSize},
                                 {true, 0, kPathDetailSize}};
    }

    BridgeDevice* OpenScripted() {
        ScriptPresentBridge();
        bridge = OpenBridge();
        EXPECT_EQ(bridge->handle, kOpened);
        // Drops the calls made while opening, so a test sees only what it causes itself.
        devices.log.clear();
        return bridge;
    }

    // Leaves the process-wide record closed for whatever runs next.
    void TearDown() override {
        // Runs while the fake is still installed, so the handles are closed through it. Some tests
        // have already closed the bridge by then, so a second Close has to be harmless.
        if (bridge != nullptr) bridge->Close(bridge);
    }

    testing::RecordingConsole console;
    ScriptedDevices devices;
    // Points at the shared record that OpenBridge returns; the fixture does not own or delete it.
    BridgeDevice* bridge = nullptr;
};

TEST_F(BridgeDeviceTest, FindsOpensAndThenKeepsTheBridgeWithoutSearching) {
    ScriptPresentBridge();
    bridge = OpenBridge();
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->handle, kOpened);
    EXPECT_TRUE(BridgeOpened());
    // The lock is created and waited for before the device is opened, so a run that does not get
    // it never touches the bridge. The device set is released last, once the path is no longer
    // needed.
    EXPECT_EQ(devices.log, (std::vector<std::string>{kClassDevs, kEnum, kFirstDetail, kEnum,
                                                      DetailWith(kPathDetailSize), kLock, kWait, kCreate, kDestroy}));

    devices.log.clear();
    // The same record comes back, and the empty log below shows that no search, lock or open took
    // place.
    EXPECT_EQ(OpenBridge(), bridge);
    EXPECT_EQ(bridge->handle, kOpened);
    EXPECT_TRUE(devices.log.empty());

    bridge->Close(bridge);
    EXPECT_EQ(bridge->handle, kInvalidHandle);
    EXPECT_FALSE(BridgeOpened());
    // The device is closed while the mutex is still owned. Released first, the mutex would let
    // another run open the bridge while this one still held it.
    EXPECT_EQ(devices.log, (std::vector<std::string>{"CloseHandle 0x44", "ReleaseMutex 0x77", "CloseHandle 0x77"}));
    EXPECT_TRUE(console.Events().empty());
}

TEST_F(BridgeDeviceTest, DetailBufferGrowsUntilTheDriverIsSatisfied) {
    // The driver asks for 12 bytes, then changes its mind and asks for more,
    // then is content with what is held.
    devices.enumAnswers = {true, true, true};
    // The buffer goes from none to 12 bytes and then to 37 + 8 = 45. The third answer asks for 37,
    // which the 45 held already cover, so the growing stops there.
    devices.detailAnswers = {{false, platform::kErrorInsufficientBuffer, 12},
                             {false, platform::kErrorInsufficientBuffer, kPathDetailSize + 8},
                             {false, platform::kErrorInsufficientBuffer, kPathDetailSize}};
    bridge = OpenBridge();
    EXPECT_EQ(bridge->handle, kOpened);
    // The third answer still reports failure, so the fake delivered no path. The buffer holds an
    // empty string, hence the lock name that ends after its prefix and the two spaces after
    // CreateFile. Each new buffer size comes with a fresh enumeration.
    EXPECT_EQ(devices.log, (std::vector<std::string>{kClassDevs, kEnum, kFirstDetail, kEnum, DetailWith(12), kEnum,
                                                      DetailWith(kPathDetailSize + 8),
                                                      // content with the buffer held: it is opened as it stands
                                                      R"(CreateMutex Global\tervane-bridge-)", kWait,
                                                      "CreateFile  access=0x80000000 share=3 disposition=3 flags=0",
                                                      kDestroy}));
}

TEST_F(BridgeDeviceTest, OpenFailureIsKeptUntilClose) {
    ScriptPresentBridge();
    devices.createAnswer = kInvalidHandle;
    bridge = OpenBridge();
    EXPECT_EQ(bridge->handle, kInvalidHandle);
    // BridgeOpened tells that an open was attempted and is remembered, not that the handle is
    // usable. Callers have to check the handle as well.
    EXPECT_TRUE(BridgeOpened());

    devices.log.clear();
    EXPECT_EQ(OpenBridge()->handle, kInvalidHandle);
    EXPECT_TRUE(devices.log.empty()) << "an open that failed is not retried";

    // Close forgets the failed attempt, which is the way to make OpenBridge try again.
    bridge->Close(bridge);
    EXPECT_FALSE(BridgeOpened());
    ScriptPresentBridge();
    devices.createAnswer = kOpened;
    devices.log.clear();
    EXPECT_EQ(OpenBridge()->handle, kOpened);
    // The second attempt starts from the device set again instead of reusing the path found
    // earlier.
    EXPECT_EQ(devices.log.front(), kClassDevs);
    EXPECT_TRUE(console.Events().empty());
}

// The scripted answers of a search that ends before any path is opened, with the exact calls it
// may make.
struct NotFoundCase {
    const char* name;
    DeviceInfoSet classDevs;
    std::deque<bool> enums;
    std::deque<DetailAnswer> details;
    std::vector<std::string> log;
};

void PrintTo(const NotFoundCase& c, std::ostream* os) { *os << c.name; }

class BridgeNotFound : public BridgeDeviceTest, public ::testing::WithParamInterface<NotFoundCase> {};

TEST_P(BridgeNotFound, LeavesNoHandleAndSearchesAgainNextTime) {
    const NotFoundCase& c = GetParam();
    devices.classDevsAnswer = c.classDevs;
    devices.enumAnswers = c.enums;
    devices.detailAnswers = c.details;
    bridge = OpenBridge();
    EXPECT_EQ(bridge->handle, kInvalidHandle);
    // The contrast with a failed CreateFile: when no bridge was found nothing is remembered, so
    // the next call searches again without a Close in between.
    EXPECT_FALSE(BridgeOpened());
    // Compared before the second search below adds its own lines to the log.
    EXPECT_EQ(devices.log, c.log);
    EXPECT_TRUE(console.Events().empty());

    ScriptPresentBridge();
    // The row NoDeviceSet changed this answer, so it is put back for the search that has to
    // succeed.
    devices.classDevsAnswer = kSet;
    EXPECT_EQ(OpenBridge()->handle, kOpened);
}

// NoDeviceSet logs no Destroy, because no set was obtained; the other rows end with one, so the
// set is released on each of those exits. In DriverAsksForNothing the size asked for, 0, is no
// more than what is held, so no buffer is allocated and the search ends without a second query.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeNotFound,
    ::testing::Values(
        NotFoundCase{"NoDeviceSet", platform::kInvalidDeviceInfoSet, {}, {}, {kClassDevs}},
        NotFoundCase{"NoInterface", kSet, {false}, {}, {kClassDevs, kEnum, kDestroy}},
        NotFoundCase{"DetailFails",
                     kSet,
                     {true},
                     {{false, kErrorInvalidUserBuffer, 0}},
                     {kClassDevs, kEnum, kFirstDetail, kDestroy}},
        NotFoundCase{"InterfaceGoneOnRefresh",
                     kSet,
                     {true, false},
                     {{false, platform::kErrorInsufficientBuffer, kPathDetailSize}},
                     {kClassDevs, kEnum, kFirstDetail, kEnum, kDestroy}},
        // With no detail buffer ever held there is no path to open.
        NotFoundCase{"DetailWithoutBuffer", kSet, {true}, {{true, 0, 0}}, {kClassDevs, kEnum, kFirstDetail, kDestroy}},
        NotFoundCase{"DriverAsksForNothing",
                     kSet,
                     {true},
                     {{false, platform::kErrorInsufficientBuffer, 0}},
                     {kClassDevs, kEnum, kFirstDetail, kDestroy}}),
    [](const ::testing::TestParamInfo<NotFoundCase>& row) { return std::string(row.param.name); });

TEST_F(BridgeDeviceTest, ShortDetailSizesCannotOverrunTheBuffer) {
    // 2 bytes cannot hold cbSize; in 10 bytes the driver's path is cut off
    // without its terminating zero.
    const struct {
        std::uint32_t required;
        std::string path;
    } cases[] = {{2, ""}, {10, kPath.substr(0, 6)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.required);
        devices.log.clear();
        devices.enumAnswers = {true, true};
        devices.detailAnswers = {{false, platform::kErrorInsufficientBuffer, c.required}, {true, 0, c.required}};
        bridge = OpenBridge();
        // An assertion rather than an expectation, because the lines below index the log. The nine
        // calls are the same as in a normal open, so index 4 is the query with a buffer and index
        // 7 the CreateFile.
        ASSERT_EQ(devices.log.size(), 9u);
        EXPECT_EQ(devices.log[4], DetailWith(c.required));
        // Of 10 bytes, 4 lie ahead of the path, which leaves its first 6 characters. The path has
        // to end there although the driver wrote no zero; with 2 bytes it is empty.
        EXPECT_EQ(devices.log[7], "CreateFile " + c.path + " access=0x80000000 share=3 disposition=3 flags=0");
        // Without this the next case would get the remembered bridge back and make no calls at
        // all.
        bridge->Close(bridge);
    }
}

TEST_F(BridgeDeviceTest, ControlBuffersAreLaidOutByteForByte) {
    BridgeDevice* device = OpenScripted();
    // 125 bytes is the most one transfer carries. The elements after the third are zero.
    const std::uint8_t data[125] = {0xA1, 0xA2, 0xA3};
    const std::uint8_t address[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::uint8_t destination[125];

    EXPECT_EQ(device->I2cWrite(device, 0x41, 3, data), 1);
    // With a length of 0 the data pointer is not needed, and the call is still sent to the driver.
    EXPECT_EQ(device->I2cWrite(device, 0x41, 0, nullptr), 1);
    EXPECT_EQ(device->I2cWrite(device, 0x41, 125, data), 1);
    EXPECT_EQ(device->I2cRead(device, 0x41, 2, address, 4, destination), 1);
    EXPECT_EQ(device->I2cRead(device, 0x41, 8, address, 125, destination), 1);
    EXPECT_EQ(device->SetOption(device, 0x80), 1);
    EXPECT_EQ(device->SetOption(device, 0), 1);
    EXPECT_EQ(device->GpioWrite(device, 3, 0x10, 0x10), 1);
    EXPECT_EQ(device->GpioAux(device, 7, 8, 9), 1);
    ASSERT_EQ(devices.controls.size(), 9u);

    // One byte for the device address, one for the length and 125 for data: 127. The whole buffer
    // is sent even for 3 bytes, with the unused rest zero.
    auto write3 = std::vector<std::uint8_t>(127, 0);
    write3[0] = 0x41;
    write3[1] = 3;
    write3[2] = 0xA1;
    write3[3] = 0xA2;
    write3[4] = 0xA3;
    auto write0 = std::vector<std::uint8_t>(127, 0);
    write0[0] = 0x41;
    auto write125 = std::vector<std::uint8_t>(127, 0);
    write125[0] = 0x41;
    write125[1] = 125;
    std::memcpy(write125.data() + 2, data, 125);
    // Device address, length of the register address, 8 bytes for that address, the number of
    // bytes to read and 125 for data: 1 + 1 + 8 + 1 + 125 = 136.
    auto read4 = std::vector<std::uint8_t>(136, 0);
    read4[0] = 0x41;
    read4[1] = 2;
    // Only two of the eight address bytes were asked for, so 3 to 8 must not show up after these;
    // the gap up to index 10 stays zero.
    read4[2] = 1;
    read4[3] = 2;
    read4[10] = 4;
    auto read125 = std::vector<std::uint8_t>(136, 0);
    read125[0] = 0x41;
    read125[1] = 8;
    std::memcpy(read125.data() + 2, address, 8);
    read125[10] = 125;

    struct Expected {
        std::uint32_t code;
        std::vector<std::uint8_t> in;
        bool outIsIn;
        bool outIsNull;
        std::uint32_t outSize;
    };
    // SetOption sends a single 0 or 1, so 0x80 arrives as 1, and it takes its answer in a separate
    // one-byte buffer. The two GPIO calls pass their arguments as three bytes and ask for no
    // output.
    const Expected expected[] = {
        {0x222C10, write3, true, false, 127},  {0x222C10, write0, true, false, 127},
        {0x222C10, write125, true, false, 127}, {0x222C18, read4, true, false, 136},
        {0x222C18, read125, true, false, 136},  {0x222C48, {1}, false, false, 1},
        {0x222C48, {0}, false, false, 1},       {0x222C00, {3, 0x10, 0x10}, false, true, 0},
        {0x222C08, {7, 8, 9}, false, true, 0},
    };
    // Matches by position, so the expected rows must stay in the order of the calls above.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE("control " + std::to_string(i));
        EXPECT_EQ(devices.controls[i].code, expected[i].code);
        EXPECT_EQ(devices.controls[i].in, expected[i].in);
        EXPECT_EQ(devices.controls[i].outIsIn, expected[i].outIsIn);
        EXPECT_EQ(devices.controls[i].outIsNull, expected[i].outIsNull);
        EXPECT_EQ(devices.controls[i].outSize, expected[i].outSize);
    }
    EXPECT_TRUE(console.Events().empty());
}

TEST_F(BridgeDeviceTest, RefusedArgumentsSendNothing) {
    BridgeDevice* device = OpenScripted();
    // One element beyond the limits of 125 and 8, so that the oversized lengths below still
    // describe real memory.
    const std::uint8_t data[126] = {};
    const std::uint8_t address[9] = {};
    std::uint8_t destination[126];
    // -1 marks a call refused before reaching the driver, as opposed to 0 for one the driver
    // failed. Both limits are exact: 125 data bytes and 8 address bytes pass in the layout test,
    // 126 and 9 do not.
    EXPECT_EQ(device->I2cWrite(device, 0x41, 126, data), -1);
    EXPECT_EQ(device->I2cRead(device, 0x41, 9, address, 4, destination), -1);
    EXPECT_EQ(device->I2cRead(device, 0x41, 2, address, 126, destination), -1);
    EXPECT_EQ(device->I2cWrite(nullptr, 0x41, 1, data), -1);
    EXPECT_EQ(device->I2cRead(nullptr, 0x41, 2, address, 4, destination), -1);
    EXPECT_EQ(device->SetOption(nullptr, 1), -1);
    EXPECT_EQ(device->GpioWrite(nullptr, 3, 0x10, 0), -1);
    EXPECT_EQ(device->GpioAux(nullptr, 3, 0x10, 0), -1);
    EXPECT_TRUE(devices.controls.empty());
    EXPECT_TRUE(console.Events().empty());

    // Close with no device still forgets the open bridge.
    device->Close(nullptr);
    EXPECT_FALSE(BridgeOpened());
    // The handle itself is untouched, as there was no device to close. TearDown closes it through
    // the pointer it still has.
    EXPECT_EQ(device->handle, kOpened);
}

TEST_F(BridgeDeviceTest, ReadCopiesExactlyTheBytesAskedFor) {
    BridgeDevice* device = OpenScripted();
    // Six bytes are on offer and four are asked for. The 0xEE fill in the last two places shows
    // that nothing is written past the count.
    devices.readData = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    std::uint8_t destination[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    const std::uint8_t address[2] = {0, 0};
    EXPECT_EQ(device->I2cRead(device, 0x41, 2, address, 4, destination), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(destination, destination + 6),
              (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44, 0xEE, 0xEE}));
}

TEST_F(BridgeDeviceTest, DriverFailuresReturnZeroAndOnlyI2cPrints) {
    BridgeDevice* device = OpenScripted();
    // One failure for each of the five calls below.
    devices.controlAnswers = {false, false, false, false, false};
    // Present although the read fails. The destination must keep its fill, so nothing is copied
    // out after an error.
    devices.readData = {0x11, 0x22, 0x33, 0x44};
    std::uint8_t destination[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const std::uint8_t bytes[4] = {};

    EXPECT_EQ(device->SetOption(device, 1), 0);
    EXPECT_EQ(device->GpioWrite(device, 3, 0x10, 0), 0);
    EXPECT_EQ(device->GpioAux(device, 3, 0x10, 0), 0);
    EXPECT_TRUE(console.Events().empty());

    EXPECT_EQ(device->I2cWrite(device, 0x41, 4, bytes), 0);
    EXPECT_EQ(device->I2cRead(device, 0x41, 2, bytes, 4, destination), 0);
    EXPECT_EQ(console.Stdout(), "I2c write failed.\nI2c read failed.\n");
    EXPECT_EQ(console.Stderr(), "");
    EXPECT_EQ(std::vector<std::uint8_t>(destination, destination + 4),
              (std::vector<std::uint8_t>{0xEE, 0xEE, 0xEE, 0xEE}));
}

// The driver's interfaces as a test rig has them: three bridges, each known
// by its device instance ID and its device path.
struct Member {
    std::string instanceId;
    std::string path;
};
// In enumeration order. The last two differ only in their serial number, so a selector has to
// match the whole ID. Each path is the ID in lower case with # for the backslashes, between a
// prefix and the interface class.
const Member kMembers[] = {
    {R"(ROOT\TERVANE_BRIDGE\0000)", R"(\\?\root#tervane_bridge#0000#{0967f52a-39ce-4594-9e4a-f35482d5d5ae})"},
    {R"(USB\VID_1234&PID_5678\SN0042)", R"(\\?\usb#vid_1234&pid_5678#sn0042#{0967f52a-39ce-4594-9e4a-f35482d5d5ae})"},
    {R"(USB\VID_1234&PID_5678\SN0043)", R"(\\?\usb#vid_1234&pid_5678#sn0043#{0967f52a-39ce-4594-9e4a-f35482d5d5ae})"},
};

class BridgeChoice : public BridgeDeviceTest {
protected:
    // The answers of one member whose driver first asks for a buffer.
    void ScriptMember(const Member& member) {
        const std::uint32_t size =
            platform::kDetailDevicePathOffset + static_cast<std::uint32_t>(member.path.size()) + 1;
        // Appends, where ScriptPresentBridge assigns, so that several members can be scripted one
        // after another.
        devices.enumAnswers.insert(devices.enumAnswers.end(), {true, true});
        devices.detailAnswers.push_back({false, platform::kErrorInsufficientBuffer, size});
        devices.detailAnswers.push_back({true, 0, size, member.path});
        // A single ID per member, asked for once its detail query has succeeded.
        devices.instanceIds.push_back(member.instanceId);
    }

    // Every member is walked through, then the enumeration ends.
    void ScriptAllMembers() {
        for (const Member& member : kMembers) ScriptMember(member);
        // The false answer is what ends a walk that found no match.
        devices.enumAnswers.push_back(false);
    }

    std::vector<std::string> Logged(const std::string& prefix) const {
        std::vector<std::string> lines;
        // rfind with position 0 looks at the start of the line only, so this tests for a prefix.
        for (const std::string& line : devices.log)
            if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        return lines;
    }
};

// The selector may be an instance ID or a device path. The cases cover the first, second and third
// member, so both stopping early and walking to the end are exercised.
TEST_F(BridgeChoice, OpensOnlyTheMemberTheSelectorNamesCaseIgnored) {
    const struct {
        const char* name;
        std::string selector;
        std::size_t member;
    } cases[] = {
        {"instance ID", R"(usb\vid_1234&pid_5678\sn0042)", 1},
        {"device path", R"(\\?\USB#VID_1234&PID_5678#SN0043#{0967F52A-39CE-4594-9E4A-F35482D5D5AE})", 2},
        {"root-enumerated test device", R"(ROOT\TERVANE_BRIDGE\0000)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        devices.log.clear();
        console.Clear();
        // Nothing is scripted past the match, so a search that went on would fail as unscripted.
        for (std::size_t i = 0; i <= c.member; ++i) ScriptMember(kMembers[i]);
        bridge = OpenChosenBridge(c.selector);
        EXPECT_EQ(bridge->handle, kOpened);
        EXPECT_EQ(Logged("CreateFile "), (std::vector<std::string>{"CreateFile " + kMembers[c.member].path +
                                                                    " access=0x80000000 share=3 disposition=3 flags=0"}));
        // Each member is read with the device it belongs to; none past the match.
        EXPECT_EQ(Logged("InstanceId").size(), c.member + 1);
        // The last index enumerated is that of the match.
        EXPECT_EQ(Logged("Enum").back(), "Enum set=0x5E7 class=bridge index=" + std::to_string(c.member) +
                                             " cbSize=" + std::to_string(sizeof(DeviceInterfaceData)));
        EXPECT_NE(Logged("Detail").back().find("deviceInfo cbSize=" + std::to_string(sizeof(platform::DeviceInfoData))),
                  std::string::npos);
        // The choice is announced with both names of the member as the driver spells them, not as
        // the selector was typed.
        EXPECT_EQ(console.Stderr(), "TERVANE_BRIDGE is set: using the bridge " + kMembers[c.member].instanceId + " (" +
                                        kMembers[c.member].path + ")\n");
        EXPECT_EQ(devices.log.back(), kDestroy);
        bridge->Close(bridge);
    }
}

TEST_F(BridgeChoice, SelectorThatMatchesNothingOpensNothingAndSaysHowManyWereFound) {
    ScriptAllMembers();
    // Shares all but the last two characters with two of the members, so a partial match would
    // open the wrong bridge.
    bridge = OpenChosenBridge(R"(USB\VID_1234&PID_5678\SN0099)");
    EXPECT_EQ(bridge->handle, kInvalidHandle);
    EXPECT_FALSE(BridgeOpened());
    EXPECT_TRUE(Logged("CreateFile").empty());
    // No lock is created either, so a mistyped selector does not get in the way of other runs.
    EXPECT_TRUE(Logged("CreateMutex").empty());
    EXPECT_EQ(console.Stderr(),
              "TERVANE_BRIDGE: no bridge matches driver:USB\\VID_1234&PID_5678\\SN0099 (3 bridges found)\n");
}

TEST_F(BridgeChoice, UnsetTheFirstMemberIsTakenAsBefore) {
    ScriptMember(kMembers[0]);
    // An ID left in the script would fail the test when the fake is destroyed.
    devices.instanceIds.clear();  // the search asks for no instance ID
    bridge = OpenChosenBridge("");
    EXPECT_EQ(bridge->handle, kOpened);
    EXPECT_TRUE(Logged("InstanceId").empty());
    // Both are for the first member: the initial enumeration and the one after the buffer was
    // allocated.
    EXPECT_EQ(Logged("Enum").size(), 2u);
    EXPECT_EQ(console.Stderr(), "");
}

TEST_F(BridgeChoice, ListsEveryReadableMemberWithoutOpeningAny) {
    ScriptMember(kMembers[0]);
    // The second member vanishes between its enumeration and its detail query.
    devices.enumAnswers.push_back(true);
    // In a plain open this answer ends the search; the listing skips the member and goes on. No
    // instance ID is scripted for it, as it is not asked for one.
    devices.detailAnswers.push_back({false, kErrorInvalidUserBuffer, 0});
    ScriptMember(kMembers[2]);
    devices.enumAnswers.push_back(false);
    const std::vector<DriverInterface> found = ListDriverInterfaces();
    // Asserted because the elements are indexed below. Two of the three members remain, in
    // enumeration order.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].instanceId, kMembers[0].instanceId);
    EXPECT_EQ(found[0].devicePath, kMembers[0].path);
    EXPECT_EQ(found[1].instanceId, kMembers[2].instanceId);
    EXPECT_TRUE(Logged("CreateFile").empty());
    // Listing takes no lock, so it also works while another run is using a bridge.
    EXPECT_TRUE(Logged("CreateMutex").empty());
    EXPECT_EQ(devices.log.back(), kDestroy);
}

// Another run holds the bridge: nothing is opened, so nothing can be sent.
TEST_F(BridgeDeviceTest, BridgeHeldByAnotherRunIsNotOpened) {
    ScriptPresentBridge();
    devices.waitAnswer = platform::kWaitTimeout;
    bridge = OpenBridge();
    EXPECT_EQ(bridge->handle, kInvalidHandle);
    EXPECT_FALSE(BridgeOpened());
    // The mutex handle is closed but not released, because a wait that timed out never gave
    // ownership. CreateFile is absent, and the device set is still freed.
    EXPECT_EQ(devices.log, (std::vector<std::string>{kClassDevs, kEnum, kFirstDetail, kEnum, DetailWith(kPathDetailSize),
                                                      kLock, kWait, "CloseHandle 0x77", kDestroy}));
    EXPECT_EQ(console.Stderr(), "bridge " + kPath + " is in use by another run\n");
    EXPECT_TRUE(devices.controls.empty());
}

// A run that ended without closing left the lock abandoned: the next run takes it.
TEST_F(BridgeDeviceTest, AbandonedLockIsTaken) {
    ScriptPresentBridge();
    // Windows grants ownership with this result too, so it has to be treated like a normal wait.
    // Taking it for a failure would refuse the bridge after a crashed run.
    devices.waitAnswer = platform::kWaitAbandoned;
    bridge = OpenBridge();
    EXPECT_EQ(bridge->handle, kOpened);
    EXPECT_EQ(console.Stderr(), "");
}

TEST(BridgeLockName, OnePathOneNameWhateverItsCase) {
    const std::string path = R"(\\?\USB#VID_1234&PID_5678#SN0042#{0967f52a-39ce-4594-9e4a-f35482d5d5ae})";
    std::string lower = path;
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(BridgeLockName(path),
              R"(Global\tervane-bridge-%5C%5C%3F%5Cusb#vid_1234&pid_5678#sn0042#{0967f52a-39ce-4594-9e4a-f35482d5d5ae})");
    EXPECT_EQ(BridgeLockName(path), BridgeLockName(lower));
    // No character of a path opens a namespace, and escaping keeps paths apart.
    EXPECT_NE(BridgeLockName(R"(a\b)"), BridgeLockName("a/b"));
    // The percent sign has to be escaped too; otherwise a\b would turn into a%5Cb and share a name
    // with the path spelled that way.
    EXPECT_NE(BridgeLockName(R"(a\b)"), BridgeLockName("a%5Cb"));
    EXPECT_EQ(BridgeLockName(R"(a\b)").find('\\', 7), std::string::npos);
    // A path too long for a kernel object name is known by its hash.
    const std::string longPath = R"(\\?\root#)" + std::string(300, 'x');
    // The path has 309 characters, so it cannot appear in full within 260.
    EXPECT_LE(BridgeLockName(longPath).size(), 260u);
    // The two paths differ only in their final character, so a name made by cutting the path short
    // would be the same for both.
    EXPECT_NE(BridgeLockName(longPath), BridgeLockName(longPath + "y"));
}

}  // namespace
}  // namespace tervane
