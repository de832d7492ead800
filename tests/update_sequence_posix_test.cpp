// SPDX-License-Identifier: Apache-2.0
// Whole runs whose image or bootloader cannot be loaded: paths that are not
// regular files (POSIX opens a directory or a device as readily as a file), and
// files too big for the 32-bit size count, made cheaply as sparse files.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "bootloader_file.h"
#include "bridge/bridge_device.h"
#include "bridge/register_bus.h"
#include "driver/run.h"
#include "support/fake_bridge.h"
#include "support/recording_console.h"
#include "support/sim_host.h"
#include "support/temp_dir.h"
#include "support/tool_text.h"
#include "support/virtual_clock.h"

namespace tervane {
namespace {

constexpr std::int64_t k2GiB = std::int64_t{1} << 31;
constexpr std::int64_t k4GiB = std::int64_t{1} << 32;

enum class Input { kGood, kDirectory, kDevice, kGoodThenHoleTo4GiB, kHoleOver2GiB };

// Makes the input at path; a good one holds bytes. Returns the file's size.
std::int64_t Make(Input input, const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::int64_t size = 0;
    switch (input) {
        case Input::kDirectory: EXPECT_EQ(mkdir(path.c_str(), 0700), 0); return 0;
        case Input::kDevice: EXPECT_EQ(symlink("/dev/null", path.c_str()), 0); return 0;
        case Input::kGood: size = static_cast<std::int64_t>(bytes.size()); break;
        case Input::kGoodThenHoleTo4GiB: size = k4GiB + static_cast<std::int64_t>(bytes.size()); break;
        case Input::kHoleOver2GiB: size = k2GiB + 1; break;
    }
    std::ofstream file(path, std::ios::binary);
    if (input != Input::kHoleOver2GiB)
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    EXPECT_EQ(truncate(path.c_str(), size), 0);
    return size;
}

// Where the run stops, and so what it prints last.
enum class Stop { kImageOpen, kImageRead, kBootloaderOpen, kBootloaderRead };

TEST(UpdateRunFiles, InputsThatCannotBeLoadedEndTheRunWithStatusOne) {
    struct Case {
        const char* name;
        Input image;
        Input bootloader;
        Stop stop;
    };
    const Case cases[] = {
        {"image is a directory", Input::kDirectory, Input::kGood, Stop::kImageOpen},
        {"image is a device", Input::kDevice, Input::kGood, Stop::kImageOpen},
        {"bootloader is a directory", Input::kGood, Input::kDirectory, Stop::kBootloaderOpen},
        {"bootloader is a device", Input::kGood, Input::kDevice, Stop::kBootloaderOpen},
        // Its size in 32 bits would be the good image's own.
        {"a good image followed by 4 GiB", Input::kGoodThenHoleTo4GiB, Input::kGood, Stop::kImageRead},
        {"an image just over 2 GiB", Input::kHoleOver2GiB, Input::kGood, Stop::kImageRead},
        {"a good bootloader followed by 4 GiB", Input::kGood, Input::kGoodThenHoleTo4GiB, Stop::kBootloaderRead},
    };
    sim::ImageLayout layout;
    const std::vector<std::uint8_t> image = testing::SmallImage(8192, 1, &layout);
    const std::vector<std::uint8_t> bootloader = sim::MakeBootloaderFile(sim::kDefaultBootloaderBodyBytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        testing::VirtualClock clock;
        testing::RecordingConsole console{80, 3};
        std::unique_ptr<sim::SimBoard> board = testing::OpenBoard(dir.File("flash.bin"));
        const std::string imagePath = dir.File("image");
        const std::string bootloaderPath = dir.File("bootloader");
        const std::int64_t imageSize = Make(c.image, imagePath, image);
        Make(c.bootloader, bootloaderPath, bootloader);

        const char* argv[] = {"tervane", "-s", imagePath.c_str(), "-b", bootloaderPath.c_str()};
        testing::ScopedBridge bridge(*board, false);
        const int status = RunTervane(5, argv);

        std::string out = std::string(testing::kBanner) + "Opening Firmware Image file:" + imagePath + "\n";
        std::string err;
        switch (c.stop) {
            case Stop::kImageOpen:
                err = "\n\nERROR: Opening of firmware image file failed[path:" + imagePath + "].\n";
                break;
            case Stop::kImageRead:
                out += "Reading Firmware Image file of size:" + std::to_string(imageSize) + "\n";
                err = "\n\nERROR: Failed to read the firmware image file\n";
                break;
            case Stop::kBootloaderOpen:
            case Stop::kBootloaderRead:
                out += "Reading Firmware Image file of size:" + std::to_string(imageSize) + "\n" +
                       "Opening Bootloader file:" + bootloaderPath + "\n";
                err = c.stop == Stop::kBootloaderOpen
                          ? "\n\nERROR: Opening of bootloader file failed [path:" + bootloaderPath + "].\n"
                          : "\n\nERROR: Failed to read the bootloader file\n";
                break;
        }
        // A file that opens but cannot be read whole goes through the common
        // cleanup; one that does not open ends the run at once.
        const bool cleanup = c.stop == Stop::kImageRead || c.stop == Stop::kBootloaderRead;
        if (cleanup) out += "\nPress any key to exit\n";

        EXPECT_EQ(status, 1);
        EXPECT_EQ(console.Stdout(), out);
        EXPECT_EQ(console.Stderr(), err);
        EXPECT_EQ(console.KeyReads(), cleanup ? 1 : 0);
        EXPECT_EQ(BridgeOpened(), !cleanup);
        EXPECT_EQ(board->Counters().transfers, 0u) << "nothing went to the board";
        CloseRegisterBus();  // what the end of the process does after an exit at once
    }
}

}  // namespace
}  // namespace tervane
