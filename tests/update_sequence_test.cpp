// SPDX-License-Identifier: Apache-2.0
// Whole runs of the tool, in process, against the simulated board on the
// virtual clock: what each stream shows, in order, and how each stage ends.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "bootloader_file.h"
#include "bridge/bridge_device.h"
#include "bridge/register_bus.h"
#include "driver/run.h"
#include "image_builder.h"
#include "platform/bridge_connection.h"
#include "protocol/dsp_registers.h"
#include "sim_board.h"
#include "support/fake_bridge.h"
#include "support/in_process_run.h"
#include "support/recording_console.h"
#include "support/sim_host.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"

namespace tervane {
namespace {

using testing::ConsoleEvent;

// The last of the four version words. Changing only this one shows that the check does not stop at
// the leading numbers.
constexpr std::uint32_t kVersionWord3 = kRegVersionWords[3];

// The board, with a hook that may change what a transfer does: it is handed
// the control call after the board answered and returns the call's result.
class HookedBoard : public platform::BridgeConnection {
public:
    using Hook = std::function<bool(std::uint32_t code, const std::uint8_t* in, std::uint8_t* out, bool result)>;

    // Keeps a reference only, so the board must outlive this wrapper.
    explicit HookedBoard(sim::SimBoard& board) : board_(board) {}
    void SetHook(Hook hook) { hook_ = std::move(hook); }

    // Passes the call to the board first and the hook second. A hook that returns false therefore
    // hides a transfer the board has already carried out; it does not prevent it.
    bool Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) override {
        // Copied before the call because in and out may be the same buffer. The board's answer
        // would then overwrite the request, and the hook could no longer read the register address
        // from it.
        std::vector<std::uint8_t> input(static_cast<const std::uint8_t*>(in),
                                        static_cast<const std::uint8_t*>(in) + inSize);
        const bool result = board_.Control(code, in, inSize, out, outSize, returned);
        // Without a hook the board's result passes through. The hook may also edit out, but the
        // returned count stays as the board set it.
        return hook_ ? hook_(code, input.data(), static_cast<std::uint8_t*>(out), result) : result;
    }

private:
    sim::SimBoard& board_;
    Hook hook_;
};

// The register address of an I2C read buffer.
std::uint32_t ReadAddress(const std::uint8_t* in) { return static_cast<std::uint32_t>(in[2]) << 8 | in[3]; }

// A fresh recipe that tests alter one field at a time, so that a failure can be tied to the field
// that was changed.
sim::ImageRecipe Recipe(std::array<std::uint32_t, 4> version = {1, 2, 3, 4}) {
    sim::ImageRecipe recipe;
    recipe.payload = sim::GeneratePayload(20000, false);
    recipe.firmwareVersion = version;
    return recipe;
}

class UpdateRun : public ::testing::Test {
protected:
    // Each test gets a new flash file in its own directory and a good bootloader. The tool talks
    // to the wrapper, which has no hook until a test sets one.
    void SetUp() override {
        board_ = testing::OpenBoard(dir_.File("flash.bin"));
        hooked_ = std::make_unique<HookedBoard>(*board_);
        WriteFile(dir_.File("iflash.bin"), sim::MakeBootloaderFile(sim::kDefaultBootloaderBodyBytes));
    }

    // Also stores the layout and file size, which EffectiveBytes and the expected texts use. They
    // describe the last image written, so compare against them before writing another.
    std::string WriteImage(const sim::ImageRecipe& recipe, const std::string& name = "fw.sfs") {
        std::vector<std::uint8_t> image;
        std::string error;
        EXPECT_TRUE(sim::BuildImage(recipe, &image, &layout_, &error)) << error;
        WriteFile(dir_.File(name), image);
        imageBytes_ = image.size();
        return dir_.File(name);
    }

    static void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // when the tool opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }

    // One run of the tool with these arguments after the image and bootloader paths.
    int Run(const std::string& image, std::vector<std::string> args = {"-c"}) {
        std::vector<std::string> words = {"tervane", "-s", image, "-b", dir_.File("iflash.bin")};
        words.insert(words.end(), args.begin(), args.end());
        // Dropping the earlier output lets a test with several runs check the latest one by
        // itself.
        console_.Clear();
        testing::ScopedBridge bridge(*hooked_, false);
        const int status = testing::RunInProcess(RunTervane, words);
        // Checked while the scoped bridge still exists, and for failed runs as well: whatever the
        // result, the tool must have closed the bus itself.
        EXPECT_FALSE(BridgeOpened());
        EXPECT_EQ(TheRegisterBus().device->handle, platform::kInvalidHandle) << "the bus was left open";
        return status;
    }

    // A first good update, so that the board has firmware and an active partition.
    void Install(const sim::ImageRecipe& recipe) { ASSERT_EQ(Run(WriteImage(recipe, "old.sfs")), 0); }

    // The size of a padded image once validated: up to its "SFSO" page.
    std::size_t EffectiveBytes() const { return (layout_.sfsoPage + 1) * 4096; }
    // Lower case with no prefix, as the tool prints sizes: 6164 becomes 1814.
    static std::string Hex(std::size_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "%zx", value);
        return text;
    }
    // The row the progress bar was drawn on.
    int BarRow() const {
        // The first cursor move of the run is taken as the bar's; -1 means that none was recorded.
        for (const ConsoleEvent& event : console_.Events())
            if (event.kind == ConsoleEvent::kCursor) return event.y;
        return -1;
    }

    std::string Stdout() const { return console_.Stdout(); }
    std::string Stderr() const { return console_.Stderr(); }
    bool BannerShown(const char* row) const { return Stdout().find(row) != std::string::npos; }

    // Members are destroyed in reverse order: the wrapper goes before the board it refers to, and
    // the board before the directory that holds its flash file.
    testing::TempDir dir_;
    testing::VirtualClock clock_;
    testing::RecordingConsole console_{80, 3};
    std::unique_ptr<sim::SimBoard> board_;
    std::unique_ptr<HookedBoard> hooked_;
    sim::ImageLayout layout_;
    std::size_t imageBytes_ = 0;
};

// One distinctive row of each banner is enough to tell whether it was printed.
constexpr char kPassRow[] = "  ########     ###     ######   ######  \n";
constexpr char kFailRow[] = "   ######   ##   # #      \n";
constexpr char kFailTop[] = "                          \n";

TEST_F(UpdateRun, SuccessfulRunPrintsEveryLineInOrder) {
    const std::string image = WriteImage(Recipe());
    ASSERT_EQ(Run(image), 0);

    // Sizes come from the image just built, not from constants. The file size and the validated
    // size differ here because the image is padded.
    const std::string expected =
        "Velmora I2C firmware update demo tool\n\n"
        "Opening Firmware Image file:" + image + "\n"
        "Reading Firmware Image file of size:" + std::to_string(imageBytes_) + "\n"
        "Opening Bootloader file:" + dir_.File("iflash.bin") + "\n"
        "Waiting. Please reset the board\n\n"
        "Transferring Bootloader of size:6164\n\n"
        "Start transferring image \n"
        "\tEndianness          : Little-Endian \n"
        "\tSFS version         : 1.0.0.0 \n"
        "\tFirmware version    : 1.2.3.4 \n"
        "\tBoot loader size    : 1814h bytes\n"
        "\tImage size          : " + Hex(imageBytes_) + "h bytes\n"
        "\tUnpadded image      : No \n"
        "\tIs Dual Image       : Yes \n"
        "\n\n\tSPI memory has ID   : 005a4015h => SIM25F2M \n"
        "\tSPI memory status   : 00000000h\n"
        "\tImage file size     : " + Hex(EffectiveBytes()) + "h bytes\n"
        "\tpartition 0         : Active\n"
        "\tpartition 1         : Inactive\n"
        "\n\nUpdating partition [1]\n"
        "\n[" +
        std::string("\n\nVerify CRC for partition 1...\n"
                    "Good\n"
                    "Mark partition 1 as active...\n"
                    "Mark partition 0 as inactive...\n"
                    "\nImage transfer completed successfully!\n"
                    "Device rebooting...Verifying firmware version....Read firmware version : [1.2.3.4]\n"
                    "\n\n") +
        "  ########     ###     ######   ######  \n"
        "  ##     ##   ## ##   ##    ## ##    ## \n"
        "  ##     ##  ##   ##  ##       ##       \n"
        "  ########  ##     ##  ######   ######  \n"
        "  ##        #########       ##       ## \n"
        "  ##        ##     ## ##    ## ##    ## \n"
        "  ##        ##     ##  ######   ######  \n"
        "\n\n"
        "\nReboot Time estimated : # ms \n"
        "\nFirmware Downloaded Successfully.Total time : # ms \n";
    // Durations depend on the clock, so each is replaced before comparing: ": 512 ms" becomes ": #
    // ms". The timing test checks the values.
    const std::string shown = std::regex_replace(Stdout(), std::regex(": [0-9]+ ms"), ": # ms");
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(Stderr(), "");
    EXPECT_EQ(console_.KeyReads(), 0);
    // A new board starts with partition 0 active, so the first update goes to partition 1.
    EXPECT_EQ(board_->ActivePartition(), 1);

    // The last page shows at position progressSteps - 1, one step short of the end of the bar.
    const int total = static_cast<int>(layout_.sfskPage - layout_.sfsmPage + 2);
    // The bar is 76 cells wide and advances by half cells. With a total of 25 steps this is 76 *
    // 24 * 2 / 25 = 145.92, cut to 145.
    const int half = static_cast<int>(76.0 * (total - 1) * 2 / total);
    // Two halves make a cell, and the opening bracket takes column 0. For 145 halves the head is
    // at 72 + 1 = 73.
    const int head = half / 2 + 1;
    EXPECT_EQ(console_.CellAt(0, BarRow()), '[');
    EXPECT_EQ(console_.CellAt(head - 1, BarRow()), '#');
    // An odd count of halves shows as 'W', an even one as 'w'; 145 would give 'W'.
    EXPECT_EQ(console_.CellAt(head, BarRow()), half % 2 ? 'W' : 'w');
    EXPECT_EQ(console_.AttributeAt(head, BarRow()), 2);
    EXPECT_EQ(console_.CellAt(78, BarRow()), ']');
    // The attribute must be back at 7, or text printed after the bar would keep its colour.
    EXPECT_EQ(console_.Attribute(), 7);
}

TEST_F(UpdateRun, TimingsComeFromTheClock) {
    ASSERT_EQ(Run(WriteImage(Recipe())), 0);
    std::smatch reboot;
    std::smatch total;
    const std::string out = Stdout();
    ASSERT_TRUE(std::regex_search(out, reboot, std::regex("Reboot Time estimated : ([0-9]+) ms")));
    ASSERT_TRUE(std::regex_search(out, total, std::regex("Total time : ([0-9]+) ms")));
    // The board's boot window alone is half a second; the total spans the whole update after the first pulse.
    EXPECT_GE(std::stoi(reboot[1]), 500);
    // The reboot is the last part of the update, so the total must exceed it.
    EXPECT_GT(std::stoi(total[1]), std::stoi(reboot[1]));
    // Nothing can take longer than the virtual clock has run, so its current reading is an upper
    // limit.
    EXPECT_LE(std::stoi(total[1]), static_cast<int>(clock_.NowNs() / 1000000));
}

TEST_F(UpdateRun, SecondRunWritesTheOtherPartition) {
    ASSERT_EQ(Run(WriteImage(Recipe({1, 0, 0, 0}))), 0);
    ASSERT_EQ(Run(WriteImage(Recipe({2, 0, 0, 0}), "new.sfs")), 0);
    // The first run left partition 1 active. The active partition is listed first, so the order is
    // reversed from that on a new board.
    EXPECT_NE(Stdout().find("\tpartition 1         : Active\n\tpartition 0         : Inactive\n"),
              std::string::npos);
    EXPECT_NE(Stdout().find("Read firmware version : [2.0.0.0]\n"), std::string::npos);
    EXPECT_EQ(board_->ActivePartition(), 0);
}

TEST_F(UpdateRun, KeyPromptUnlessNoKeyPrompt) {
    ASSERT_EQ(Run(WriteImage(Recipe()), {}), 0);
    EXPECT_EQ(console_.KeyReads(), 1);
    // The prompt is 23 characters long with its two line breaks, and nothing may follow it.
    EXPECT_EQ(Stdout().substr(Stdout().size() - 23), "\nPress any key to exit\n");
}

TEST_F(UpdateRun, ManualResetSendsNoPulseAndWaitsForTheUser) {
    const std::string image = WriteImage(Recipe());
    // The board has just powered up, which the first wait takes as the
    // user's reset. The second reset comes long after the tool's own limit
    // of boot polls would have run out.
    constexpr int kPollsBeforeTheUserResets = 600;
    int pulses = 0;
    int bootPolls = 0;
    // Plays the user: it watches the tool's transfers and resets the board by itself at a chosen
    // poll.
    hooked_->SetHook([&](std::uint32_t code, const std::uint8_t* in, std::uint8_t*, bool result) {
        if (code == platform::kIoctlGpioWrite) ++pulses;
        // The poll counter comes last in the condition, so only reads of the boot signal in the
        // final stage are counted. Testing for equality makes the reset happen once.
        if (code == platform::kIoctlI2cRead && ReadAddress(in) == kRegBootSignal &&
            Stdout().find("Verifying firmware version") != std::string::npos &&
            ++bootPolls == kPollsBeforeTheUserResets) {
            for (const std::uint8_t level : {kGpioLevelLow, kGpioLevelHigh}) {
                const std::uint8_t gpio[] = {kGpioResetCommand, kGpioResetLine, level};
                // Sent straight to the board and not through the wrapper, so the hook is not
                // entered again and this pulse is not counted as the tool's.
                board_->Control(platform::kIoctlGpioWrite, gpio, sizeof gpio, nullptr, 0, nullptr);
            }
        }
        return result;
    });
    ASSERT_EQ(Run(image, {"-c", "-d"}), 0) << Stderr();
    EXPECT_EQ(pulses, 0) << "the tool drove the reset line";
    // More polls than the trigger point shows that the tool kept waiting up to the reset and read
    // the signal again after it.
    EXPECT_GT(bootPolls, kPollsBeforeTheUserResets);
    EXPECT_NE(Stdout().find("Waiting. Please reset the board\n\nTransferring Bootloader"), std::string::npos);
    EXPECT_NE(Stdout().find("\nImage transfer completed successfully!\n"
                            "Please reset the device again...\n"
                            "Verifying firmware version....Read firmware version : [1.2.3.4]\n"),
              std::string::npos)
        << Stdout();
    EXPECT_EQ(Stdout().find("Device rebooting"), std::string::npos);
    EXPECT_EQ(board_->ActivePartition(), 1);
}

struct SummaryCase {
    const char* name;
    std::function<void(sim::ImageRecipe&)> change;
    // FILE and EFFECTIVE stand for the two sizes in hex, which are known only once the image has
    // been built.
    std::vector<std::string> lines;  // expected summary lines, in order
    std::vector<std::string> absent;
};

void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name; }

class Summary : public UpdateRun, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(Summary, ShowsTheImageAsValidated) {
    // The change is applied to an otherwise good recipe, and the run must still succeed: these are
    // variations, not errors.
    sim::ImageRecipe recipe = Recipe();
    GetParam().change(recipe);
    ASSERT_EQ(Run(WriteImage(recipe)), 0) << Stderr();
    const std::string out = Stdout();
    std::size_t at = 0;
    // Taken by value because the placeholders are replaced in the copy; the parameter itself is
    // constant.
    for (std::string line : GetParam().lines) {
        line = std::regex_replace(line, std::regex("FILE"), Hex(imageBytes_));
        line = std::regex_replace(line, std::regex("EFFECTIVE"), Hex(EffectiveBytes()));
        const std::size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
        // The next search starts after this match, so lines that are all present but in the wrong
        // order fail.
        at = found + line.size();
    }
    for (const std::string& line : GetParam().absent) EXPECT_EQ(out.find(line), std::string::npos) << line;
}

// An unpadded image has nothing to trim, so both sizes equal the file's. The version word
// 0x0A0B0C0D prints from its high byte down as 10.11.12.13. Where the SFS version is missing, two
// neighbouring lines are matched as one to show that nothing is printed between them.
INSTANTIATE_TEST_SUITE_P(
    UpdateRun, Summary,
    ::testing::Values(
        SummaryCase{"PaddedDual", [](sim::ImageRecipe&) {},
                    {"\tImage size          : FILEh bytes\n", "\tUnpadded image      : No \n",
                     "\tIs Dual Image       : Yes \n", "\tImage file size     : EFFECTIVEh bytes\n"},
                    {}},
        SummaryCase{"UnpaddedSingle",
                    [](sim::ImageRecipe& r) {
                        r.padded = false;
                        r.dual = false;
                    },
                    {"\tImage size          : FILEh bytes\n", "\tUnpadded image      : Yes \n",
                     "\tIs Dual Image       : No \n", "\tImage file size     : FILEh bytes\n"},
                    {}},
        SummaryCase{"NoSfsVersion", [](sim::ImageRecipe& r) { r.sfsVersion = sim::kNoVersionWord; },
                    {"\tEndianness          : Little-Endian \n\tFirmware version    : 1.2.3.4 \n"},
                    {"SFS version"}},
        SummaryCase{"SfsVersionBytes", [](sim::ImageRecipe& r) { r.sfsVersion = 0x0A0B0C0D; },
                    {"\tSFS version         : 10.11.12.13 \n"},
                    {}},
        SummaryCase{"NoFirmwareVersion",
                    [](sim::ImageRecipe& r) { r.firmwareVersion.fill(sim::kNoVersionWord); },
                    {"\tFirmware version    : -1.-1.-1.-1 \n", "Read firmware version : [-1.-1.-1.-1]\n"},
                    {}}),
    [](const ::testing::TestParamInfo<SummaryCase>& param) { return std::string(param.param.name); });

TEST_F(UpdateRun, EraseNoticeOnlyWhenStoragePagesWereErased) {
    const std::string notice = "\nPERSISTANT STORAGE PARTITION WAS ERASED!!!\n\n";
    const std::string image = WriteImage(Recipe());
    ASSERT_EQ(Run(image), 0);
    EXPECT_EQ(Stdout().find(notice), std::string::npos);

    // The first run made partition 1 active, so this one writes partition 0, and the notice must
    // fall between its CRC line and "Good".
    ASSERT_EQ(Run(image, {"-c", "-e"}), 0);
    EXPECT_NE(Stdout().find("Verify CRC for partition 0...\n" + notice + "Good\n"), std::string::npos);

    // No storage area in the header (boundary one page before the end): nothing to erase.
    std::vector<std::uint8_t> unused;
    std::string error;
    sim::ImageRecipe small = Recipe();
    sim::ImageLayout layout;
    // Built once only to learn where the pages fall; the recipe is then resized from that layout
    // and built again.
    ASSERT_TRUE(sim::BuildImage(small, &unused, &layout, &error));
    small.sizePages = layout.sfsoPage + 2;
    small.storageBoundary = layout.sfsoPage;
    // The -f option turns off the size comparison with the firmware already on the board, so the
    // changed size does not end the run before the erase step.
    ASSERT_EQ(Run(WriteImage(small, "nostorage.sfs"), {"-c", "-e", "-f"}), 0) << Stderr();
    EXPECT_EQ(Stdout().find(notice), std::string::npos);
}

TEST_F(UpdateRun, DownloadFailureReportsThreeLinesAndNoBanner) {
    // Fails every I2C read but lets writes and the reset line through, so the tool can pulse the
    // board yet never sees it answer.
    hooked_->SetHook([](std::uint32_t code, const std::uint8_t*, std::uint8_t*, bool result) {
        return code == platform::kIoctlI2cRead ? false : result;  // 'C' is never seen
    });
    EXPECT_EQ(Run(WriteImage(Recipe())), ZRERR_RESET_TIMEOUT);
    EXPECT_EQ(Stderr(),
              "\nERROR: Couldn't download the bootloader. Error Number:-115\n"
              "\n\nERROR: Time-out waiting for Reset.\n");
    EXPECT_EQ(Stdout().find("Start transferring image"), std::string::npos);
    EXPECT_FALSE(BannerShown(kPassRow) || BannerShown(kFailRow));
}

TEST_F(UpdateRun, ChecksAgainstTheActivePartitionUnlessSwitchedOff) {
    // The comparisons need something to compare with: this puts firmware with the default magic
    // number in partition 1.
    Install(Recipe({1, 0, 0, 0}));

    sim::ImageRecipe otherMagic = Recipe();
    otherMagic.magicNumber = 0x12345678;
    const std::string magicImage = WriteImage(otherMagic, "magic.sfs");
    EXPECT_EQ(Run(magicImage), ZRERR_MAGIC_MISMATCH);
    EXPECT_EQ(Stderr(), "\n\nWarning: Magic Number Mis-match\n");
    EXPECT_NE(Stdout().find("Start transferring image \n"
                            "Magic number not match, abort downloading!!!\n"
                            "\tTo bypass this warning use the -w command line option."),
              std::string::npos);
    EXPECT_EQ(Stdout().find("Endianness"), std::string::npos) << "no summary after a failed preparation";
    EXPECT_EQ(board_->ActivePartition(), 1) << "nothing was written";
    // The same image passes with -w. This also makes its magic number the active one, which the
    // storage case below relies on.
    EXPECT_EQ(Run(magicImage, {"-c", "-w"}), 0) << Stderr();

    sim::ImageRecipe otherStorage = Recipe();
    sim::ImageLayout layout;
    std::vector<std::uint8_t> unused;
    std::string error;
    // The first build only supplies the normal page count; the recipe is then made two pages
    // larger.
    ASSERT_TRUE(sim::BuildImage(otherStorage, &unused, &layout, &error));
    otherStorage.sizePages = layout.sizePages + 2;
    // Matches the firmware installed by the -w run, so the magic number check passes and the size
    // check is the one that stops the run.
    otherStorage.magicNumber = 0x12345678;
    const std::string storageImage = WriteImage(otherStorage, "storage.sfs");
    EXPECT_EQ(Run(storageImage), ZRERR_PARTITION_SIZE_MISMATCH);
    EXPECT_EQ(Stderr(), "\n\nWarning: Partition Sizes between the Firmware and the Image don't match\n");
    EXPECT_NE(Stdout().find("Persistant Storage Sizes don't match, abort downloading!!!\n"
                            "\tTo bypass this warning use the -f command line option."),
              std::string::npos);
    EXPECT_EQ(Run(storageImage, {"-c", "-f"}), 0) << Stderr();
    EXPECT_NE(Stdout().find("PERSISTANT STORAGE PARTITION WAS ERASED!!!"), std::string::npos) << "-f also erases";
}

TEST_F(UpdateRun, InvalidImageEndsThePreparation) {
    const std::string path = dir_.File("garbage.sfs");
    // Long enough to be read as a file, but with no valid header anywhere in it.
    WriteFile(path, std::vector<std::uint8_t>(10000, 0x5A));
    EXPECT_EQ(Run(path), ZRERR_INVALID_IMAGE);
    EXPECT_EQ(Stderr(), "\n\nERROR: Invalid Firmware Image.\n");
    EXPECT_EQ(Stdout().find("Endianness"), std::string::npos);
}

TEST_F(UpdateRun, FailedPageMarksTheBarAndStops) {
    // The board itself reports the error for this command, so the transfer works and the failure
    // comes from the device's answer.
    board_->Faults().commandErrors[CMD_WRITE_PAGE] = BLERR_WRITE;
    EXPECT_EQ(Run(WriteImage(Recipe())), ZRERR_SEND_I2C_ERROR);
    EXPECT_EQ(Stderr(), "\n\nERROR: ZRERR_SEND_I2C_ERROR\n");
    // Page 1 failed: a red F at its position, then grey again.
    bool redF = false;
    for (const ConsoleEvent& event : console_.Events())
        if (event.kind == ConsoleEvent::kConsoleChar && event.text == "F" && event.attribute == 4) redF = true;
    EXPECT_TRUE(redF);
    EXPECT_EQ(console_.Attribute(), 7);
    EXPECT_EQ(Stdout().find("Verify CRC"), std::string::npos) << "no verification after a failed page";
    EXPECT_FALSE(BannerShown(kPassRow) || BannerShown(kFailRow));
}

struct CommitCase {
    const char* name;
    bool badCrc;
    // Zero means that no fault is injected.
    std::int32_t deviceError;
    ResultCode expected;
    const char* message;
};

void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.name; }

class CommitFailure : public UpdateRun, public ::testing::WithParamInterface<CommitCase> {};

TEST_P(CommitFailure, EndsWithItsOwnResultAndNoBanner) {
    // Makes partition 1 active, so the failing run works on partition 0 and the check at the end
    // can tell whether the switch was made.
    Install(Recipe({1, 0, 0, 0}));
    std::vector<std::uint8_t> image;
    std::string error;
    // Built here instead of through WriteImage because the bytes may have to be changed before
    // they are written.
    ASSERT_TRUE(sim::BuildImage(Recipe(), &image, &layout_, &error));
    // One flipped bit after the build leaves the stored checksum out of date. The image still
    // passes the earlier validation, so the error comes from the CRC check.
    if (GetParam().badCrc) image[0x30] ^= 1;
    const std::string path = dir_.File("commit.sfs");
    WriteFile(path, image);
    if (GetParam().deviceError) board_->Faults().commandErrors[CMD_VERIFY_AND_COMMIT] = GetParam().deviceError;

    EXPECT_EQ(Run(path), GetParam().expected);
    EXPECT_EQ(Stderr(), GetParam().message);
    EXPECT_EQ(Stdout().find("Good\n"), std::string::npos);
    EXPECT_FALSE(BannerShown(kPassRow) || BannerShown(kFailRow));
    EXPECT_EQ(board_->ActivePartition(), 1) << "the old firmware stays active";
}

// The two cases tell a checksum the device found wrong from a command the device could not carry
// out; each has its own result and message.
INSTANTIATE_TEST_SUITE_P(
    UpdateRun, CommitFailure,
    ::testing::Values(CommitCase{"WrongCrc", true, 0, ZRERR_CRC, "\n\nERROR: CRC Check Error.\n"},
                      CommitCase{"DeviceError", false, BLERR_VERIFY, ZRERR_SEND_I2C_ERROR,
                                 "\n\nERROR: ZRERR_SEND_I2C_ERROR\n"}),
    [](const ::testing::TestParamInfo<CommitCase>& param) { return std::string(param.param.name); });

struct BootCase {
    const char* name;
    std::uint32_t readAddress;  // reads of this register are changed
    // A failed read looks like a board that does not answer; a flipped bit looks like one that
    // answers with the wrong value.
    bool failRead;              // fail them, or flip a bit of the answer
    ResultCode expected;
    const char* message;
};

void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

class BootFailure : public UpdateRun, public ::testing::WithParamInterface<BootCase> {};

TEST_P(BootFailure, ShowsTheFailBannerAndTheCode) {
    const BootCase& c = GetParam();
    // Leaves everything but reads of the chosen register alone, so the transfer and the commit go
    // through and only the check after the reboot fails.
    hooked_->SetHook([&c](std::uint32_t code, const std::uint8_t* in, std::uint8_t* out, bool result) {
        if (code != platform::kIoctlI2cRead || ReadAddress(in) != c.readAddress) return result;
        if (c.failRead) return false;
        // Flips the lowest bit of the first data byte, which is enough to make the word differ
        // from the image's version.
        out[platform::kI2cReadDataOffset] ^= 1;
        return result;
    });
    EXPECT_EQ(Run(WriteImage(Recipe())), c.expected);
    EXPECT_EQ(Stderr(), c.message);
    const std::string out = Stdout();
    const std::size_t verifying = out.find("Verifying firmware version....");
    ASSERT_NE(verifying, std::string::npos);
    // Searched from the verification line on, so the banner must come after the reboot and not
    // earlier.
    EXPECT_NE(out.find("\n\n" + std::string(kFailTop) + kFailRow, verifying), std::string::npos) << out;
    const std::string last = "###### \n\n\n\nFailed! error code = " + std::to_string(c.expected) + "\n\n";
    // Compares the tail of the output, so the error code has to be the last thing printed.
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
    EXPECT_EQ(out.find("Read firmware version"), std::string::npos);
    // The boot check runs after the partitions have been switched, so its failure does not bring
    // the old one back.
    EXPECT_EQ(board_->ActivePartition(), 1) << "the commit stands";
}

INSTANTIATE_TEST_SUITE_P(
    UpdateRun, BootFailure,
    ::testing::Values(BootCase{"NoBootSignal", kRegBootSignal, true, ZRERR_FW_CANNOT_BOOT,
                               "\n\nERROR: Firmware Cannot Boot\n"},
                      BootCase{"VersionMismatch", kVersionWord3, false, ZRERR_FW_VERSION_MISMATCH,
                               "\n\nERROR: In-correct Firmware Version \n"}),
    [](const ::testing::TestParamInfo<BootCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tervane
