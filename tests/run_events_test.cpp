// SPDX-License-Identifier: Apache-2.0
// The events file a rig follows a run by (TERVANE_EVENTS): whole runs of the
// tool, in process, against the simulated board on the virtual clock, their
// lines read back and checked one by one; and the run's own output, which
// the file must not change.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bootloader_file.h"
#include "bridge/register_bus.h"
#include "console/result_codes.h"
#include "driver/run.h"
#include "image_builder.h"
#include "platform/bridge_connection.h"
#include "platform/file_lock.h"
#include "platform/single_bridge_interfaces.h"
#include "protocol/dsp_registers.h"
#include "sim_board.h"
#include "support/fake_bridge.h"
#include "support/in_process_run.h"
#include "support/recording_console.h"
#include "support/scoped_environment.h"
#include "support/sim_host.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"
#include "version.h"

namespace tervane {
namespace {

using Json = nlohmann::json;

constexpr char kEvents[] = "TERVANE_EVENTS";
constexpr std::uint64_t kNsPerSecond = 1000000000;

// The board, with the reads of one register answered with a bit flipped.
class FlippedReads : public platform::BridgeConnection {
public:
    explicit FlippedReads(sim::SimBoard& board) : board_(board) {}
    std::optional<std::uint32_t> address;

    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override {
        const bool done = board_.Control(code, in, inSize, out, outSize, returned);
        const auto* bytes = static_cast<const std::uint8_t*>(in);
        if (done && address && code == platform::kIoctlI2cRead &&
            (static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3]) == *address)
            static_cast<std::uint8_t*>(out)[platform::kI2cReadDataOffset] ^= 1;
        return done;
    }

private:
    sim::SimBoard& board_;
};

using Prepare = std::function<void(sim::SimBoard&, FlippedReads&)>;

// One line of the file as the checks read it: its kind and the values that
// matter, with the times left out.
std::string Describe(const Json& line) {
    const std::string event = line.value("event", "");
    if (event == "start") return "start image=" + line["image"].dump() + " bridge=" + line["bridge"].dump();
    if (event == "step") return "step " + line["step"].get<std::string>();
    if (event == "pages") return "pages " + line["done"].dump() + "/" + line["total"].dump();
    if (event == "end")
        return "end code=" + line["code"].dump() + " pass=" + line["pass"].dump() + " message=" +
               line["message"].dump() + " partition=" + line["partition"].dump() +
               " firmwareVersion=" + line["firmwareVersion"].dump();
    return "unknown " + line.dump();
}

class EventsFile : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir_.File("iflash.bin"), sim::MakeBootloaderFile(sim::kDefaultBootloaderBodyBytes));
        sim::ImageRecipe recipe;
        recipe.payload = sim::GeneratePayload(20000, false);
        recipe.firmwareVersion = {1, 2, 3, 4};
        std::vector<std::uint8_t> image;
        std::string error;
        ASSERT_TRUE(sim::BuildImage(recipe, &image, &layout_, &error)) << error;
        WriteFile(image_, image);
        pages_ = static_cast<int>(layout_.sfskPage - layout_.sfsmPage + 1);
    }

    static void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }

    // One run on a fresh board, with the events going to events (null: the
    // variable unset). prepare may set the board's faults first. With a
    // bridge value the run opens that instead, as the tool opens
    // TERVANE_BRIDGE ("": no bridge is present).
    int Run(const char* events, std::vector<std::string> args = {"-c"}, const Prepare& prepare = {},
            const std::optional<std::string>& bridgeValue = std::nullopt) {
        std::remove(dir_.File("flash.bin").c_str());
        std::unique_ptr<sim::SimBoard> board = testing::OpenBoard(dir_.File("flash.bin"));
        FlippedReads connection(*board);
        if (prepare) prepare(*board, connection);
        std::vector<std::string> words = {"tervane", "-s", image_, "-b", dir_.File("iflash.bin")};
        words.insert(words.end(), args.begin(), args.end());
        console_.Clear();
        // Every run starts at the same phase of the clock's milliseconds, so
        // that the times it prints are the same from run to run.
        clock_.Advance(kNsPerSecond - clock_.NowNs() % kNsPerSecond);
        testing::ScopedEnvironment variable(kEvents, events);
        if (bridgeValue) {
            platform::SingleBridgeInterfaces named(*bridgeValue);
            platform::DeviceInterfaceBackend* previous = platform::InstallDeviceInterfaces(&named);
            const int status = testing::RunInProcess(RunTervane, words);
            CloseRegisterBus();
            platform::InstallDeviceInterfaces(previous == &platform::RealDeviceInterfaces() ? nullptr : previous);
            return status;
        }
        testing::ScopedBridge scoped(connection, false);
        const int status = testing::RunInProcess(RunTervane, words);
        // A run that ends at once leaves closing the bus to the end of its process.
        CloseRegisterBus();
        return status;
    }

    // The lines of the events file: each must be one whole JSON object with
    // its event and its time.
    std::vector<Json> Lines() {
        std::ifstream in(eventsPath_, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is not whole";
        std::vector<Json> lines;
        std::int64_t lastMs = 0;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            const Json line = Json::parse(text.substr(start, end - start), nullptr, false);
            EXPECT_TRUE(line.is_object()) << text.substr(start, end - start);
            if (!line.is_object()) continue;
            EXPECT_TRUE(line.contains("event") && line["ms"].is_number_integer()) << line.dump();
            const std::int64_t ms = line.value("ms", std::int64_t{-1});
            // Each run's times count from 0 at its start and never go back.
            EXPECT_TRUE(line.value("event", "") == "start" ? ms == 0 : ms >= lastMs) << line.dump();
            lastMs = ms;
            lines.push_back(line);
        }
        return lines;
    }
    std::vector<std::string> Described() {
        std::vector<std::string> described;
        for (const Json& line : Lines()) described.push_back(Describe(line));
        return described;
    }

    // The lines of a run that got as far as step last, before its end line.
    std::vector<std::string> LinesUpTo(const std::string& last, bool erase = false) const {
        const Json bridge = std::getenv("TERVANE_BRIDGE") ? Json(std::getenv("TERVANE_BRIDGE")) : Json(nullptr);
        std::vector<std::string> lines = {"start image=" + Json(image_).dump() + " bridge=" + bridge.dump()};
        for (const char* step : {"reset", "download", "readout", "begin", "pages", "commit", "erase", "reboot",
                                 "version"}) {
            if (std::string(step) == "erase" && !erase) continue;
            lines.push_back(std::string("step ") + step);
            if (std::string(step) == "pages")
                for (int done = 1; done <= pages_; ++done)
                    lines.push_back("pages " + std::to_string(done) + "/" + std::to_string(pages_));
            if (step == last) break;
        }
        return lines;
    }

    int PrintedMs(const char* label) const {
        std::smatch match;
        const std::string out = console_.Stdout();
        if (!std::regex_search(out, match, std::regex(std::string(label) + " : ([0-9]+) ms"))) return -1;
        return std::stoi(match[1]);
    }

    testing::TempDir dir_;
    testing::VirtualClock clock_;
    testing::RecordingConsole console_{0};
    std::string image_ = dir_.File("fw.sfs");
    std::string eventsPath_ = dir_.File("events.jsonl");
    sim::ImageLayout layout_;
    int pages_ = 0;
};

TEST_F(EventsFile, GoodRunShowsEveryStepEachPageAndTheResult) {
    ASSERT_EQ(Run(eventsPath_.c_str(), {"-c", "-e"}), 0);
    std::vector<std::string> expected = LinesUpTo("version", true);
    expected.push_back("end code=0 pass=true message=\"Firmware Downloaded Successfully.\" partition=1 "
                       "firmwareVersion=\"1.2.3.4\"");
    EXPECT_EQ(Described(), expected);

    const std::vector<Json> lines = Lines();
    ASSERT_FALSE(lines.empty());
    const Json& end = lines.back();
    EXPECT_EQ(end["rebootMs"], PrintedMs("Reboot Time estimated"));
    EXPECT_EQ(end["totalMs"], end["ms"]);
    EXPECT_GE(end["totalMs"].get<int>(), PrintedMs("Total time"));
    EXPECT_EQ(lines.front()["version"], kVersion);

    // A second run appends: the file then holds both.
    ASSERT_EQ(Run(eventsPath_.c_str()), 0);
    EXPECT_EQ(Lines().size(), 2 * lines.size() - 1) << "the second run has no erase step";
}

struct FailureCase {
    const char* name;
    Prepare prepare;
    ResultCode code;
    const char* lastStep;
    const char* end;  // the end line past its code
    bool foreignBootloader = false;  // one the board does not take
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class EventsFileFailure : public EventsFile, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EventsFileFailure, EndsWithTheCodeAndWhatWasKnown) {
    const FailureCase& c = GetParam();
    if (c.foreignBootloader) WriteFile(dir_.File("iflash.bin"), std::vector<std::uint8_t>(6164, 0x5A));
    ASSERT_EQ(Run(eventsPath_.c_str(), {"-c"}, c.prepare), c.code);
    std::vector<std::string> expected = LinesUpTo(c.lastStep);
    expected.push_back("end code=" + std::to_string(c.code) + " pass=false " + c.end);
    EXPECT_EQ(Described(), expected);
    // The reboot is timed once the firmware signalled, which a run that asks its version has seen.
    const Json end = Lines().back();
    EXPECT_EQ(end["rebootMs"].is_number_integer(), std::string(c.lastStep) == "version") << end.dump();
}

INSTANTIATE_TEST_SUITE_P(
    EventsFile, EventsFileFailure,
    ::testing::Values(
        FailureCase{"DeviceErrorAtCommit",
                    [](sim::SimBoard& board, FlippedReads&) {
                        board.Faults().commandErrors[CMD_VERIFY_AND_COMMIT] = BLERR_VERIFY;
                    },
                    ZRERR_SEND_I2C_ERROR, "commit",
                    "message=\"ZRERR_SEND_I2C_ERROR\" partition=1 firmwareVersion=null"},
        FailureCase{"BootloaderNeverStarts", {}, ZRERR_DEVICE_TIMEOUT, "readout",
                    "message=\"Aborting. timeout waiting for device\" partition=null firmwareVersion=null", true},
        FailureCase{"VersionMismatch",
                    [](sim::SimBoard&, FlippedReads& reads) { reads.address = kRegVersionWords[3]; },
                    ZRERR_FW_VERSION_MISMATCH, "version",
                    "message=\"In-correct Firmware Version\" partition=1 firmwareVersion=\"1.2.3.5\""}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

TEST_F(EventsFile, RunRefusedBeforeTheUpdateEndsWithOneAndItsReason) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> bridge;
        std::string message;
    };
    const std::string none = dir_.File("none.sfs");
    const std::string held = dir_.File("held.bin");
    // Another run's hold on a flash file.
    std::FILE* holder = nullptr;
    std::string error;
    ASSERT_EQ(platform::OpenLockedFile(held, &holder, &error), platform::FileLock::kTaken) << error;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> holding(holder, &std::fclose);
    const Case cases[] = {
        {"NoImage", {"-c", "-s", none}, std::nullopt, "Opening of firmware image file failed[path:" + none + "]."},
        {"NoBridge", {"-c"}, "", "Cannot open I2C interface. Error Number: -1"},
        // The line that said what was wrong with the bridge, not only that there was none.
        {"BridgeInUse", {"-c"}, "sim:" + held,
         "TERVANE_BRIDGE: sim: flash file '" + held + "' is in use by another run"},
        {"MistypedSimKey", {"-c"}, "sim:" + dir_.File("b.bin") + ",bogus=1",
         "TERVANE_BRIDGE: sim: unknown key 'bogus' (size, bus, latency, window, stats, present, fail, flip, flipread, "
         "flipread2, stuck, stale, cut, error, hang, corrupt)"},
        {"UnknownKind", {"-c"}, "usb:1", "TERVANE_BRIDGE: unknown bridge 'usb:1' (this build knows " +
                                             platform::KnownBridgePrefixes() + ")"},
        {"MissingValue", {"-c", "-b"}, std::nullopt, "Missing bootloader path parameter."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(eventsPath_.c_str());
        EXPECT_EQ(Run(eventsPath_.c_str(), c.args, {}, c.bridge), 1);
        // What the run printed is as it was: the reason, then the tool's own line.
        if (c.bridge && !c.bridge->empty()) {
            EXPECT_EQ(console_.Stderr(), c.message + "\n\n\nERROR: Cannot open I2C interface. Error Number: -1\n");
        }
        const std::vector<std::string> lines = Described();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("start image=", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1], "end code=1 pass=false message=" + Json(c.message).dump() +
                                " partition=null firmwareVersion=null");
    }
}

TEST_F(EventsFile, OutputAndStatusAreTheSameWithOrWithoutTheFile) {
    const Prepare commitFails = [](sim::SimBoard& board, FlippedReads&) {
        board.Faults().commandErrors[CMD_VERIFY_AND_COMMIT] = BLERR_VERIFY;
    };
    const std::string unopenable = dir_.File("no-such-dir/events.jsonl");
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing run" : "good run");
        const Prepare prepare = fails ? commitFails : Prepare();
        const int status = Run(nullptr, {"-c"}, prepare);
        const std::string out = console_.Stdout();
        const std::string err = console_.Stderr();
        for (const std::string& events : {eventsPath_, unopenable}) {
            SCOPED_TRACE(events);
            EXPECT_EQ(Run(events.c_str(), {"-c"}, prepare), status);
            EXPECT_EQ(console_.Stdout(), out);
            EXPECT_EQ(console_.Stderr(), err);
        }
        EXPECT_FALSE(Lines().empty());
    }
}

}  // namespace
}  // namespace tervane
