// SPDX-License-Identifier: Apache-2.0
// What the gang refuses before it starts any run: names that cannot name a
// file on every system, files that are not there, bridge values a run could
// not read; all of them at once, one line each, and nothing made.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gang/gang_checks.h"
#include "platform/bridge_connection.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"
#include "support/working_directory.h"

namespace tervane::gang {
namespace {

TEST(GangChecks, NamesThatAreWindowsDevicesOrLookLikeOptionsAreRefused) {
    struct Case {
        const char* name;
        bool refused;
    };
    // A device name is refused in any case and with anything after its first dot, so "aux.tar.gz"
    // counts as "aux". The part before the dot has to match whole: "console", "COM10" and "a.CON"
    // pass, and so does "COM0", since the digits run from 1 to 9. A hyphen is refused only at the
    // start.
    const Case cases[] = {
        {"CON", true},      {"con", true},      {"Nul.txt", true}, {"aux.tar.gz", true}, {"PRN.", true},
        {"COM1", true},     {"com9.log", true}, {"LpT5", true},    {"-s", true},         {"-", true},
        {"COM0", false},    {"COM10", false},   {"console", false}, {"nulls", false},    {"left-1", false},
        {"a.CON", false},   {"1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty text means the name is accepted; otherwise it holds the reason.
        EXPECT_EQ(!NameRefusal(c.name).empty(), c.refused) << NameRefusal(c.name);
    }
}

TEST(GangChecks, EveryRefusalIsOneLineAndNothingIsMade) {
    const testing::TempDir dir;
    std::ofstream(dir.File("fw.sfs")) << "image";
    std::filesystem::create_directory(dir.File("boot"));
    GangOptions options;
    options.imagePath = dir.File("fw.sfs");
    options.bootloaderPath = dir.File("boot");
    const std::string flash = dir.File("flash.bin");
    // Each board has one fault of its own: a bad bus value, a device name, an unknown bridge
    // holding an escape character, and a missing flash file.
    const std::vector<GangBoard> boards{
        {"1", "sim:" + flash + ",bus=9q"},
        {"NUL", "sim:" + flash},
        {"3", "usb:\x1b[1A"},
        {"4", "sim:"},
    };

    testing::RecordingConsole console(0);
    EXPECT_FALSE(CheckBeforeStart(options, boards));
    // The files come first, then the boards in the order given. The escape character is printed as
    // \x1B, so it cannot move the cursor and each refusal stays on its line.
    EXPECT_EQ(console.Stderr(),
              "tervane-gang: the bootloader " + dir.File("boot") + ": a folder, not a file\n"
              "tervane-gang: board 1: bridge sim:" + flash +
                  ",bus=9q: sim: bad value '9q' for bus (100k, 400k, 1m or 0)\n"
              "tervane-gang: board NUL: a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9), not a file name\n"
              "tervane-gang: board 3: bridge usb:\\x1B[1A: unknown bridge 'usb:\\x1B[1A' (this build knows " +
                  platform::KnownBridgePrefixes() + ")\n"
              "tervane-gang: board 4: bridge sim:: sim: no flash file given (sim:FILE[,key=value...])\n");
    EXPECT_FALSE(std::filesystem::exists(flash)) << "a check opens no board";

    // A new working directory, so no iflash.bin is there for the default to find.
    const testing::ScopedWorkingDirectory empty;
    options.bootloaderPath.clear();
    options.imagePath = dir.File("none.sfs");
    const std::vector<std::string> refusals = RefusalsBeforeStart(options, {{"1", "sim:" + flash}});
    // Without -b the run loads tervane's default from the working directory.
    ASSERT_EQ(refusals.size(), 2u);
    // The refusals are returned without the program's name, which appears only in the printed
    // lines.
    EXPECT_EQ(refusals[0], "the image " + dir.File("none.sfs") + ": no such file");
    EXPECT_EQ(refusals[1], "the bootloader iflash.bin: no such file");

    options.imagePath = dir.File("fw.sfs");
    // One file serves as both image and bootloader, and its content is just a word: the check does
    // not look inside.
    options.bootloaderPath = dir.File("fw.sfs");
    EXPECT_TRUE(CheckBeforeStart(options, {{"left", "sim:" + flash + ",bus=1m"}}));
    EXPECT_FALSE(std::filesystem::exists(flash));
}

}  // namespace
}  // namespace tervane::gang
