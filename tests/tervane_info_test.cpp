// SPDX-License-Identifier: Apache-2.0
// Whole runs of tervane-info, in process, against the simulated board on the
// virtual clock: what it reports, that its verdict on an image is the one
// tervane then comes to, and that it never writes the flash.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <ostream>
#include <string>
#include <vector>

#include "bootloader_file.h"
#include "console/result_codes.h"
#include "driver/run.h"
#include "image_builder.h"
#include "info/info_run.h"
#include "platform/bridge_connection.h"
#include "platform/single_bridge_interfaces.h"
#include "protocol/dsp_registers.h"
#include "sim_board.h"
#include "info/readout_report.h"
#include "support/bus_transcript.h"
#include "support/fake_bridge.h"
#include "support/in_process_run.h"
#include "support/recording_console.h"
#include "support/sim_host.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"

namespace tervane {
namespace {

using Json = nlohmann::json;

// The board, counting the mailbox commands it is given: a command is the
// write of its first word to register 0, with the length its code has.
class CountingBoard : public platform::BridgeConnection {
public:
    // Keeps a reference only: the board has to outlive this object.
    explicit CountingBoard(sim::SimBoard& board) : board_(board) {}

    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override {
        const auto* bytes = static_cast<const std::uint8_t*>(in);
        // The size test comes first because the lines below read up to bytes[7]. Bytes 2 and 3 are
        // the register address, so both zero means register 0, and the data starts at byte 4.
        if (code == platform::kIoctlI2cWrite && inSize >= 8 && bytes[1] >= 6 && bytes[2] == 0 && bytes[3] == 0) {
            const std::uint8_t* word = bytes + 4;
            const std::uint8_t command = word[0] & kMailboxCodeMask;
            // The length sits in the upper half of the word, low byte first: bytes 08 01 give
            // 0x0108, or 264.
            const std::uint32_t length = static_cast<std::uint32_t>(word[2] | word[3] << 8);
            // A write to register 0 whose length does not fit its code is passed on like any other
            // but not counted. Counting happens before the board answers, so a command whose
            // transfer fails is counted too.
            if (CommandLength(command) != 0 && CommandLength(command) == length) ++commands[command];
        }
        const bool done = board_.Control(code, in, inSize, out, outSize, returned);
        // Recorded after the board has run, since the entry needs the reply bytes in out and the
        // result.
        testing::RecordControl(&transcript, code, in, inSize, out, done);
        return done;
    }

    // Keyed by the masked command code. It keeps adding up over runs until Info clears it together
    // with the transcript.
    std::map<std::uint8_t, int> commands;
    testing::BusTranscript transcript;

private:
    sim::SimBoard& board_;
};

sim::ImageRecipe Recipe(std::uint32_t major) {
    sim::ImageRecipe recipe;
    recipe.payload = sim::GeneratePayload(20000, false);
    recipe.firmwareVersion = {major, 0, 0, 0};
    return recipe;
}

struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
};

class InfoRun : public ::testing::Test {
protected:
    void SetUp() override {
        OpenTheBoard();
        Write(dir_.File("iflash.bin"), sim::MakeBootloaderFile(sim::kDefaultBootloaderBodyBytes));
    }

    void OpenTheBoard() {
        // The counter goes first because it refers to the board about to be replaced. The new one
        // starts with no commands and an empty transcript.
        counting_.reset();
        board_ = testing::OpenBoard(dir_.File("flash.bin"));
        counting_ = std::make_unique<CountingBoard>(*board_);
    }

    static void Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }

    std::vector<std::uint8_t> Flash() const {
        std::ifstream file(dir_.File("flash.bin"), std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // Leaves the layout of the image built last in layout_, where tests look up page counts and
    // offsets. A failed build is recorded with EXPECT_TRUE, as ASSERT_TRUE cannot be used in a
    // function that returns a value; the path comes back all the same.
    std::string WriteImage(const sim::ImageRecipe& recipe, const std::string& name) {
        std::vector<std::uint8_t> image;
        std::string error;
        EXPECT_TRUE(sim::BuildImage(recipe, &image, &layout_, &error)) << error;
        Write(dir_.File(name), image);
        return dir_.File(name);
    }

    // Runs either program's entry point in this process with the counting board as its bridge.
    // Clearing the console first makes the outcome hold this run's text alone, and the bridge is
    // in place just for the length of the call.
    Outcome Call(int (*program)(int, const char* const*), std::vector<std::string> words) {
        console_.Clear();
        testing::ScopedBridge bridge(*counting_, false);
        Outcome outcome;
        outcome.status = testing::RunInProcess(program, words);
        outcome.out = console_.Stdout();
        outcome.err = console_.Stderr();
        return outcome;
    }

    Outcome Update(const std::string& image) {
        // With -c the run does not wait for a key press at its end. Neither -f nor -w is given, so
        // a mismatch in storage size or magic number can stop the update.
        return Call(RunTervane, {"tervane", "-c", "-s", image, "-b", dir_.File("iflash.bin")});
    }

    // A readout that must leave the flash as it found it and send none of
    // the commands that write it.
    Outcome Info(std::vector<std::string> args) {
        const std::vector<std::uint8_t> before = Flash();
        // Cleared so that the checks below cover this readout alone. After the call both still
        // hold its traffic, which callers go on to examine.
        counting_->commands.clear();
        counting_->transcript.clear();
        std::vector<std::string> words = {"tervane-info", "-b", dir_.File("iflash.bin")};
        // The caller's words follow the default -b, so a test can pass a second -b that takes its
        // place, as the missing bootloader case does.
        words.insert(words.end(), args.begin(), args.end());
        const Outcome outcome = Call(RunTervaneInfo, words);
        EXPECT_TRUE(Flash() == before) << "the readout changed the flash file";
        // This is a list of what is allowed: a command of any other code fails the test, even one
        // that would leave the flash file unchanged.
        for (const auto& [command, count] : counting_->commands)
            EXPECT_TRUE(command == CMD_GET_FLASH_INFO || command == CMD_GET_FLASH_STATUS ||
                        command == CMD_READ_PARTITION)
                << "command " << int{command} << " sent " << count << " times";
        return outcome;
    }

    static Json Parse(const Outcome& outcome) {
        Json document = Json::parse(outcome.out, nullptr, false);
        EXPECT_FALSE(document.is_discarded()) << outcome.out;
        return document;
    }

    // Members are destroyed in reverse order, so the counter goes before the board it refers to,
    // and the directory goes last, after the board that uses a file in it.
    testing::TempDir dir_;
    testing::VirtualClock clock_;
    testing::RecordingConsole console_{0, 0};
    std::unique_ptr<sim::SimBoard> board_;
    std::unique_ptr<CountingBoard> counting_;
    sim::ImageLayout layout_;
};

TEST_F(InfoRun, AfterTwoUpdatesNamesBothPartitionsTheActiveOneAndTheRunningVersion) {
    ASSERT_EQ(Update(WriteImage(Recipe(1), "one.sfs")).status, 0);
    ASSERT_EQ(Update(WriteImage(Recipe(2), "two.sfs")).status, 0);

    const Outcome outcome = Info({"--json"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const Json document = Parse(outcome);
    // The id 5914645 is 0x5A4015, which the table prints as 005a4015h.
    EXPECT_EQ(document["flash"], Json::parse(R"({"id": 5914645, "name": "SIM25F2M", "status": 0})"));
    // The second update wrote partition 0 and cleared the tag of partition 1, whose header is otherwise left.
    auto partition = [&](int index, bool current, const char* version) {
        return Json{{"index", index},
                    {"valid", current},
                    {"active", current},
                    {"firmwareVersion", version},
                    {"sfsVersion", "1.0.0.0"},
                    {"magic", sim::kDefaultMagicNumber},
                    {"sizePages", layout_.sizePages},
                    {"storageBoundaryPage", layout_.storageBoundary}};
    };
    // The two elements are objects, not key and value pairs, so the braces build a JSON array.
    // Both entries can use layout_ from the second image because the two recipes differ in nothing
    // but the version.
    const Json expected = {partition(0, true, "2.0.0.0"), partition(1, false, "1.0.0.0")};
    EXPECT_EQ(document["partitions"], expected);
    EXPECT_EQ(document["running"]["firmwareVersion"], "2.0.0.0");
    EXPECT_GE(document["running"]["rebootTimeMs"].get<int>(), 500) << "the board's boot window";
    EXPECT_TRUE(document["bootError"].is_null());
    EXPECT_FALSE(document.contains("image"));
    // Shows that the counter does see the readout's commands; with an empty map the check in Info
    // would pass without testing anything.
    EXPECT_GT(counting_->commands[CMD_READ_PARTITION], 0);
    EXPECT_NE(outcome.err.find("Transferring Bootloader of size:6164\n"), std::string::npos) << outcome.err;
}

TEST_F(InfoRun, TheBridgesOwnLinesGoToStandardErrorAndLeaveTheJsonWhole) {
    ASSERT_EQ(Update(WriteImage(Recipe(1), "one.sfs")).status, 0);
    // The first transfer of the readout, a poll for the boot code, fails once and is polled again.
    board_->Faults().failTransfers.insert(board_->Counters().transfers + 1);

    const Outcome outcome = Info({"--json"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // Parsing the whole of standard output is the real check here: a stray bridge line in it would
    // make the JSON invalid.
    EXPECT_EQ(Parse(outcome)["running"]["firmwareVersion"], "1.0.0.0");
    EXPECT_NE(outcome.err.find("I2c read failed.\n"), std::string::npos) << outcome.err;
}

TEST_F(InfoRun, TableShowsTheFlashTheRunningFirmwareAndBothPartitions) {
    ASSERT_EQ(Update(WriteImage(Recipe(1), "one.sfs")).status, 0);

    const Outcome outcome = Info({});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // The size column is 12 wide, the ten letters of "Size pages" and two blanks, so a two-digit
    // size is followed by ten blanks. The boundary is the last column and gets no padding.
    const std::string size = std::to_string(layout_.sizePages);
    const std::string boundary = std::to_string(layout_.storageBoundary);
    // An erased partition 0 beside the one the first update wrote.
    const std::string expected =
        "Flash:             005a4015h SIM25F2M, status 00000000h\n"
        "Running firmware:  1.0.0.0, booted in # ms\n"
        "\n"
        "Partition  Tag   Active  Firmware  SFS version  Magic      Size pages  Storage boundary\n"
        "0          none  no      none      none         ffffffffh  65535       65535\n"
        "1          SFSE  yes     1.0.0.0   1.0.0.0      4d565454h  " + size + std::string(12 - size.size(), ' ') +
        boundary + "\n";
    // The boot time is measured and not fixed by the test, so its digits are replaced by # before
    // the whole table is compared.
    EXPECT_EQ(std::regex_replace(outcome.out, std::regex("in [0-9]+ ms"), "in # ms"), expected);
}

// The flash identity comes under no checksum: one damaged read of it is
// read again, and the readout is the one a sound bus gives.
struct FlashReadCase {
    const char* name;
    std::uint8_t command;
    std::uint32_t offset;  // the reply byte damaged
    // The bit within that byte, from 0 to 7.
    std::uint32_t bit;
};

// GoogleTest finds this function by the type of the parameter and prints the name with it;
// otherwise it would show the raw bytes of the struct.
void PrintTo(const FlashReadCase& c, std::ostream* out) { *out << c.name; }

class DamagedFlashReadout : public InfoRun, public ::testing::WithParamInterface<FlashReadCase> {};

// An undamaged readout comes first, for two reasons: its flash object is the expected result, and
// its transcript tells which read transfer carries the byte to damage. This works because the
// second readout starts from the same flash and sends the same reads up to the damaged one.
TEST_P(DamagedFlashReadout, ChangesNothingReported) {
    const FlashReadCase& c = GetParam();
    ASSERT_EQ(Update(WriteImage(Recipe(1), "one.sfs")).status, 0);
    const Outcome reference = Info({"--json"});
    ASSERT_EQ(reference.status, 0) << reference.err;

    // The first read of the reply that carries the byte, in a run that reads as the last one did.
    const std::vector<testing::ReadInfo> reads = testing::ReadsOf(counting_->transcript);
    // A reply may be fetched in several reads, so the one wanted covers the half-open range from
    // address to address + bytes that contains the offset.
    const auto read = std::find_if(reads.begin(), reads.end(), [&](const testing::ReadInfo& r) {
        return r.kind == testing::ReadKind::kReply && r.command == c.command && r.address <= c.offset &&
               c.offset < r.address + r.bytes;
    });
    ASSERT_NE(read, reads.end());
    // The key is the number of read transfers made so far plus the position of the chosen read
    // within a readout. The value counts bits from the start of that read: the byte three after
    // its start with bit 5 gives 8 * 3 + 5 = 29. Nothing may use the bus between this line and the
    // next Info call, or another read would be hit.
    board_->Faults().flipReads[board_->Counters().readTransfers + read->number] =
        8 * (c.offset - read->address) + c.bit;

    const Outcome damaged = Info({"--json"});
    EXPECT_EQ(damaged.status, 0) << damaged.err;
    EXPECT_EQ(Parse(damaged)["flash"], Parse(reference)["flash"]);
}

INSTANTIATE_TEST_SUITE_P(
    InfoRun, DamagedFlashReadout,
    ::testing::Values(FlashReadCase{"FlashId", CMD_GET_FLASH_INFO, kReplyWord + 2, 0},
                      FlashReadCase{"FlashName", CMD_GET_FLASH_INFO, kReplyFlashName + 1, 5},
                      FlashReadCase{"FlashStatus", CMD_GET_FLASH_STATUS, kReplyWord, 1}),
    [](const ::testing::TestParamInfo<FlashReadCase>& param) { return std::string(param.param.name); });

// The flash name is the device's bytes: in the table, printable ASCII shows as
// it is and any other byte as \xNN, so that none can steer the terminal; the
// JSON escapes control characters and replaces bytes that are not UTF-8.
struct FlashNameCase {
    const char* name;
    std::string bytes;  // at most 16, NUL-padded
    std::string shown;  // in the table
    std::string json;   // the JSON name, parsed
};

void PrintTo(const FlashNameCase& c, std::ostream* out) { *out << c.name; }

// Needs no board: the readout is filled in by hand and given straight to the two formatting
// functions.
class FlashNameShown : public ::testing::TestWithParam<FlashNameCase> {};

TEST_P(FlashNameShown, AsTextThatCannotSteerTheTerminal) {
    const FlashNameCase& c = GetParam();
    BoardReadout readout;
    // The copy adds no terminator. A shorter name relies on the rest of the field being zero
    // already, and a name of sixteen bytes fills it with no NUL at all, so the formatting has to
    // stop at the field's length.
    c.bytes.copy(readout.status.flashName, kFlashNameLength);
    const std::string table = ReadoutTable(readout, "");
    EXPECT_EQ(table.substr(0, table.find('\n')), "Flash:             00000000h " + c.shown + ", status 00000000h");
    const std::string json = ReadoutJson(readout, "");
    EXPECT_EQ(Json::parse(json)["flash"]["name"], c.json);
    // Newlines are let through, as the JSON text is laid out over lines. Where char is signed,
    // bytes from 0x80 up are negative, and b > 0 keeps them from being taken for control
    // characters.
    EXPECT_TRUE(std::none_of(json.begin(), json.end(), [](char b) { return b != '\n' && b > 0 && b < 0x20; }))
        << "a control byte reached the JSON as it is";
}

// The last row shows the two rules apart. The table escapes all three bytes, while the JSON keeps
// 0x7F, which is valid UTF-8, and puts U+FFFD in place of 0x80 and of 0xFF.
INSTANTIATE_TEST_SUITE_P(
    InfoRun, FlashNameShown,
    ::testing::Values(
        FlashNameCase{"Printable", "SIM25F2M", "SIM25F2M", "SIM25F2M"},
        FlashNameCase{"AllSixteenUsed", "W25Q128JV-SPI-16", "W25Q128JV-SPI-16", "W25Q128JV-SPI-16"},
        FlashNameCase{"SpaceAndTilde", " a~", " a~", " a~"},
        FlashNameCase{"EscapeSequence", "\x1b[31mRED", "\\x1B[31mRED", "\x1b[31mRED"},
        FlashNameCase{"CarriageReturnAndBell", "AB\rC\a", "AB\\x0DC\\x07", "AB\rC\a"},
        FlashNameCase{"DeleteAndHighBytes", "\x7f\x80\xff", "\\x7F\\x80\\xFF", "\x7f\uFFFD\uFFFD"}),
    [](const ::testing::TestParamInfo<FlashNameCase>& param) { return std::string(param.param.name); });

// Declared ahead because the two types need each other: a case holds a function that takes the
// fixture, and the fixture has the case as its parameter type.
class ImageCheck;

struct ImageCase {
    const char* name;
    // A function and not a path, since the image goes into the fixture's temporary directory,
    // which does not exist yet when the cases are listed.
    std::function<std::string(ImageCheck&)> image;  // writes the image; returns its path
    Json verdict;                                // the image object, "file" aside
    int tervaneStatus;                           // what tervane then comes to with it
};

void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

class ImageCheck : public InfoRun, public ::testing::WithParamInterface<ImageCase> {
public:
    // Public, unlike the helpers of InfoRun, so that the lambdas in the case table can call it
    // from outside the class.
    std::string Image(const sim::ImageRecipe& recipe) { return WriteImage(recipe, "new.sfs"); }
    // Writes the bytes as they are, without the image builder, for content that is no image at
    // all.
    std::string File(const std::vector<std::uint8_t>& bytes) {
        Write(dir_.File("new.sfs"), bytes);
        return dir_.File("new.sfs");
    }
};

// The first update fills partition 1, which makes partition 0 the target in every case. The
// readout has to come before the second update, because a successful update changes the very flash
// that the verdict is about.
TEST_P(ImageCheck, SaysWhatTervaneThenDoes) {
    ASSERT_EQ(Update(WriteImage(Recipe(1), "installed.sfs")).status, 0);
    const std::string image = GetParam().image(*this);

    const Outcome outcome = Info({"--json", "-s", image});
    // Status 0 is expected even for an image that tervane refuses: the refusal is part of the
    // report and not a failure of the readout.
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    Json verdict = Parse(outcome)["image"];
    EXPECT_EQ(verdict["file"], image);
    // The path lies in a temporary directory and cannot stand in the case table, so it is checked
    // by itself and then taken out.
    verdict.erase("file");
    EXPECT_EQ(verdict, GetParam().verdict);

    EXPECT_EQ(Update(image).status, GetParam().tervaneStatus);
}

// The parameters are Json so that a case can pass nullptr, which becomes a JSON null, for what
// cannot be told about an invalid image.
Json Verdict(bool valid, Json error, Json version, Json magic, Json storage, bool wouldUpdate) {
    return {{"valid", valid},       {"error", error},           {"firmwareVersion", version},
            {"targetPartition", 0}, {"magicMatches", magic},    {"storageSizeMatches", storage},
            {"wouldUpdate", wouldUpdate}};
}

// The installed image is Recipe(1), and the second and third cases each change one property
// against it. Such an image stays valid with a null error; what turns false is its one match and
// wouldUpdate, and tervane ends with the code for that mismatch.
INSTANTIATE_TEST_SUITE_P(
    InfoRun, ImageCheck,
    ::testing::Values(
        ImageCase{"Matching",
                  [](ImageCheck& check) { return check.Image(Recipe(2)); },
                  Verdict(true, nullptr, "2.0.0.0", true, true, true), ZR_OK},
        ImageCase{"MagicNumberDiffers",
                  [](ImageCheck& check) {
                      sim::ImageRecipe recipe = Recipe(2);
                      recipe.magicNumber = 0x12345678;
                      return check.Image(recipe);
                  },
                  Verdict(true, nullptr, "2.0.0.0", false, true, false), ZRERR_MAGIC_MISMATCH},
        ImageCase{"StorageSizeDiffers",
                  [](ImageCheck& check) {
                      // A longer body moves the persistent-storage area.
                      sim::ImageRecipe recipe = Recipe(2);
                      recipe.payload = sim::GeneratePayload(60000, false);
                      return check.Image(recipe);
                  },
                  Verdict(true, nullptr, "2.0.0.0", true, false, false), ZRERR_PARTITION_SIZE_MISMATCH},
        ImageCase{"Invalid",
                  [](ImageCheck& check) { return check.File(std::vector<std::uint8_t>(3 * 4096, 0)); },
                  Verdict(false, {{"code", -114}, {"message", "Invalid Firmware Image."}}, nullptr, nullptr,
                          nullptr, false),
                  ZRERR_INVALID_IMAGE}),
    [](const ::testing::TestParamInfo<ImageCase>& param) { return std::string(param.param.name); });

TEST_F(InfoRun, ImageVerdictInTheTable) {
    ASSERT_EQ(Update(WriteImage(Recipe(1), "installed.sfs")).status, 0);
    sim::ImageRecipe recipe = Recipe(3);
    recipe.magicNumber = 0x12345678;
    const std::string image = WriteImage(recipe, "new.sfs");

    const Outcome outcome = Info({"-s", image});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string expected = "\n"
                                 "Image:                 " + image + "\n"
                                 "Image valid:           yes\n"
                                 "Firmware change:       1.0.0.0 -> 3.0.0.0\n"
                                 "Target partition:      0\n"
                                 "Magic number:          differs: tervane needs -w\n"
                                 "Storage size:          matches\n"
                                 "tervane would update:  no\n";
    // The start of the tail is an unsigned difference. With a shorter output it would wrap round
    // and substr would throw, so the test stops here first.
    ASSERT_GE(outcome.out.size(), expected.size());
    EXPECT_EQ(outcome.out.substr(outcome.out.size() - expected.size()), expected) << outcome.out;
}

TEST_F(InfoRun, FirmwareThatDoesNotBootIsReportedAndTheBoardStillRead) {
    ASSERT_EQ(Update(WriteImage(Recipe(1), "one.sfs")).status, 0);
    // One body byte of the active partition changed: its CRC no longer holds.
    counting_.reset();
    // The board is gone while the file is edited, and the one opened afterwards starts from the
    // changed bytes. The counter had to go before it.
    board_.reset();
    {
        std::fstream flash(dir_.File("flash.bin"), std::ios::binary | std::ios::in | std::ios::out);
        // The first update wrote partition 1, which starts one partition size into the file. If
        // sfsmPage were 2, the byte would lie 2 * 4096 + 100 = 8292 bytes after that start.
        const std::streamoff at = sim::kDefaultPartitionBytes + layout_.sfsmPage * 4096 + 100;
        flash.seekg(at);
        // Inverting all eight bits is sure to change the byte, whatever it was.
        const char byte = static_cast<char>(flash.get() ^ 0xFF);
        // Reading moved the position on by one, and a file stream also needs a seek between a read
        // and a write.
        flash.seekp(at);
        flash.put(byte);
    }
    // The stream was closed at the end of the block above, so the change has reached the file by
    // now.
    OpenTheBoard();

    const Outcome outcome = Info({"--json"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const Json document = Parse(outcome);
    EXPECT_TRUE(document["running"].is_null());
    EXPECT_EQ(document["bootError"], Json::parse(R"({"code": -303, "message": "Firmware Cannot Boot"})"));
    // The tag and the header were not touched, so the partition still counts as active with its
    // version, although nothing runs from it.
    EXPECT_EQ(document["partitions"][1]["active"], true);
    EXPECT_EQ(document["partitions"][1]["firmwareVersion"], "1.0.0.0");

    const Outcome table = Info({});
    EXPECT_NE(table.out.find("Running firmware:  none: Firmware Cannot Boot\n"), std::string::npos) << table.out;
}

struct FailureCase {
    const char* name;
    std::function<void(sim::FaultPlan&)> fault;
    // DIR stands for the temporary directory, whose path is not known until the test runs.
    std::vector<std::string> args;
    int status;
    std::string errTail;  // the end of standard error, as tervane prints it
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailingStep : public InfoRun, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingStep, EndsWithTervanesMessageAndCodeAndNoReadout) {
    ASSERT_EQ(Update(WriteImage(Recipe(1), "one.sfs")).status, 0);
    // Set after the update, which would otherwise meet the fault itself.
    GetParam().fault(board_->Faults());
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) arg = std::regex_replace(arg, std::regex("DIR"), dir_.Path());

    const Outcome outcome = Info(args);
    EXPECT_EQ(outcome.status, GetParam().status);
    // A failing run prints no part of a report, even when the fault comes after some of the board
    // has been read.
    EXPECT_EQ(outcome.out, "");
    const std::string tail = std::regex_replace(GetParam().errTail, std::regex("DIR"), dir_.Path());
    ASSERT_GE(outcome.err.size(), tail.size()) << outcome.err;
    // Progress lines may come before the message, so the end of standard error is compared and not
    // the whole.
    EXPECT_EQ(outcome.err.substr(outcome.err.size() - tail.size()), tail);
}

// The first two cases make the board answer a command with an error; the last two leave it sound
// and name a file that does not exist.
INSTANTIATE_TEST_SUITE_P(
    InfoRun, FailingStep,
    ::testing::Values(
        FailureCase{"FlashQuery", [](sim::FaultPlan& f) { f.commandErrors[CMD_GET_FLASH_INFO] = -5; }, {},
                    ZRERR_UNSUPPORTED_FLASH, "\n\nERROR: Unsupported flash memory!\n"},
        FailureCase{"PartitionRead", [](sim::FaultPlan& f) { f.commandErrors[CMD_READ_PARTITION] = -3; }, {},
                    ZRERR_SEND_I2C_ERROR, "\n\nERROR: ZRERR_SEND_I2C_ERROR\n"},
        FailureCase{"NoBootloaderFile", [](sim::FaultPlan&) {}, {"-b", "DIR/missing.bin"}, 1,
                    "\n\nERROR: Opening of bootloader file failed [path:DIR/missing.bin].\n"},
        FailureCase{"NoImageFile", [](sim::FaultPlan&) {}, {"-s", "DIR/missing.sfs"}, 1,
                    "\n\nERROR: Opening of firmware image file failed[path:DIR/missing.sfs].\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tervane
