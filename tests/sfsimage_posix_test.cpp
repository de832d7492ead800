// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "bootloader_file.h"
#include "byte_order.h"
#include "image/sfs_image.h"
#include "image_builder.h"
#include "support/sim_host.h"
#include "support/tool_process.h"
#include "version.h"

namespace tervane::testing {
namespace {

// Runs the sfsimage tool as a child process in a temporary directory and judges it by its exit
// status, its printed text and the files it writes. Sfsimage turns a line of arguments into one
// run, while FileBytes and WriteFile move images between disk and memory. The build and bootloader
// commands are tested for their refusals and for the bytes they produce. The info command gets
// images that SparseImage builds in memory, whole or altered, and must describe them or say why
// they are refused.
struct ProcessRun {
    int status;
    std::string output;  // standard output and standard error
};

// Runs sfsimage with the words of args.
ProcessRun Sfsimage(const TempDir& dir, const std::string& args) {
    std::vector<std::string> words;
    std::istringstream in(args);
    // Splits on white space with no quoting, so neither an argument nor the temporary directory's
    // path may contain a space. An empty string runs the tool with no arguments.
    for (std::string word; in >> word;) words.push_back(word);
    const ToolRun run = RunTool(SFSIMAGE_BINARY, words, dir.Path(), nullptr);
    return {run.status, run.out + run.err};
}

std::vector<std::uint8_t> FileBytes(const std::string& path) {
    // A file that cannot be opened yields an empty vector, which the callers notice through their
    // size checks.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SfsimageCommand, RefusesBadArgumentsWithTheReason) {
    TempDir dir;
    const std::string out = dir.File("out.sfs");
    const struct {
        std::string args;
        // 2 for a command line that is refused as written, 1 for one that is well formed but
        // cannot be carried out, such as a payload file that does not exist.
        int status;
        const char* message;
    } cases[] = {
        {"", 2, "no command given"},
        {"make " + out, 2, "unknown command 'make'"},
        {"build", 2, "build needs an output file"},
        {"build " + out, 2, "either --payload FILE or --generate BYTES"},
        {"build " + out + " --generate 1k --payload x", 2, "either --payload FILE or --generate BYTES"},
        {"build " + out + " --generate", 2, "--generate needs a value"},
        {"build " + out + " --generate 1G", 2, "bad payload size '1G'"},
        {"build " + out + " --generate 1k --fw-version 1.2.3", 2, "bad firmware version '1.2.3'"},
        {"build " + out + " --generate 1k --sfs-version 1.2.3.256", 2, "bad SFS version '1.2.3.256'"},
        {"build " + out + " --generate 1k --magic 0x1g", 2, "bad magic number '0x1g'"},
        {"build " + out + " --generate 1k --pad", 2, "unknown option '--pad'"},
        {"build " + out + " --payload x --sparse", 2, "--sparse goes with --generate"},
        {"build " + out + " --generate 1k --magic 0xFFFFFFFF", 1, "magic number 0xFFFFFFFF"},
        {"build " + out + " --generate 1k --size-pages 4", 1, "size in pages must be 5 to 65535"},
        {"build " + out + " --payload " + dir.File("missing"), 1, "cannot read"},
        {"bootloader " + out + " --size 6", 2, "bad bootloader size '6'"},
        {"bootloader " + out + " --size", 2, "--size needs a value"},
        {"bootloader " + out + " --big", 2, "unknown option '--big'"},
    };
    for (const auto& c : cases) {
        const ProcessRun run = Sfsimage(dir, c.args);
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.args << ": " << run.output;
        // Each row checks the same path, so a file left behind by one refused run would make the
        // later rows fail too.
        EXPECT_FALSE(std::filesystem::exists(out)) << c.args;
    }
    const ProcessRun help = Sfsimage(dir, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("usage: sfsimage build OUT", 0), 0u);
    const ProcessRun version = Sfsimage(dir, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, std::string("sfsimage ") + kVersion + "\n");
}

TEST(SfsimageCommand, WritesTheImageAndTheBootloaderFile) {
    TempDir dir;
    const std::string payload = dir.File("body.bin");
    // The temporary stream is closed at the end of this statement, so the payload is in the file
    // before the tool starts.
    std::ofstream(payload, std::ios::binary) << "firmware body";
    const ProcessRun build = Sfsimage(dir, "build " + dir.File("fw.sfs") + " --payload " + payload +
                               " --fw-version 2.0.0.0x10 --single --unpadded --size-pages 9");
    ASSERT_EQ(build.status, 0) << build.output;
    EXPECT_NE(build.output.find("20480 bytes, single header, unpadded; body pages 2 to 3"), std::string::npos)
        << build.output;
    const std::vector<std::uint8_t> image = FileBytes(dir.File("fw.sfs"));
    // Pages 0 and 1, body pages 2 and 3 and the SFSO page 4 make 5 * 4096 = 20480 bytes. The
    // header still states the 9 pages asked for; the unpadded file just stops short of them.
    ASSERT_EQ(image.size(), 5 * kPageBytes) << "up to the SFSO page";
    EXPECT_EQ(sim::GetU16(image.data() + kHeaderSizePages), 9);
    EXPECT_EQ(sim::GetU32(image.data() + kHeaderFirmwareVersion + 12), 0x10u);
    // The payload starts 12 bytes into page 2 and is 13 bytes long, so it ends at 25.
    EXPECT_EQ(std::string(image.begin() + 2 * kPageBytes + 12, image.begin() + 2 * kPageBytes + 25), "firmware body");

    const ProcessRun bootloader = Sfsimage(dir, "bootloader " + dir.File("iflash.bin") + " --size 8k");
    ASSERT_EQ(bootloader.status, 0) << bootloader.output;
    const std::vector<std::uint8_t> file = FileBytes(dir.File("iflash.bin"));
    EXPECT_EQ(file.size(), 8192u + 20);
    EXPECT_TRUE(sim::IsBootloaderFile(file));
}

// A padded dual image whose payload fills pages 2 to 4 sparsely: SFSK at 5, SFSO at 6, 11 pages.
std::vector<std::uint8_t> SparseImage() {
    sim::ImageRecipe recipe;
    // Three pages less the bytes that precede the payload in the SFSM block, so that the block
    // ends exactly with page 4 and SFSK falls on page 5.
    recipe.payload = sim::GeneratePayload(3 * kPageBytes - sim::kSfsmPayload, true);
    std::vector<std::uint8_t> image;
    sim::ImageLayout layout;
    std::string error;
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed build is recorded
    // and the image is returned all the same.
    EXPECT_TRUE(sim::BuildImage(recipe, &image, &layout, &error)) << error;
    return image;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Opening truncates the file, so a test may write a shorter image over a longer one at the
    // same path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

TEST(SfsimageInfo, ShowsWhatAnUpdateSendsOfAValidImage) {
    TempDir dir;
    WriteFile(dir.File("fw.sfs"), SparseImage());
    const ProcessRun run = Sfsimage(dir, "info " + dir.File("fw.sfs"));
    EXPECT_EQ(run.status, 0) << run.output;
    // The file is 11 * 4096 = 45056 bytes, and the effective size ends with the SFSO page: 7 *
    // 4096 = 28672. The SFSO page itself is not sent, which leaves pages 2 to 5. Page 4 goes out
    // as 1024 bytes only, and the total is 7688 instead of the 16384 of four whole pages.
    for (const char* line : {": valid SFS image\n",
                             "file              : 45056 bytes, padded, effective size 28672 bytes",
                             "header in page 0, dual (page 1 too)", "  page 2         : SFSM, 3 pages",
                             "  page 6         : SFSO, 5 pages", "pages sent        : 2 to 5 (4 pages)",
                             "  page 4         : 1024 bytes\n", "  page 5         : 4096 bytes (SFSK, whole)",
                             "matches the header", "on the bus        : 7688 image bytes"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
}

TEST(SfsimageInfo, SaysWhyAnImageIsRefused) {
    const std::vector<std::uint8_t> good = SparseImage();
    // Each altered case works on its own copy, so the changes do not add up from row to row.
    const auto changed = [&](auto change) {
        std::vector<std::uint8_t> image = good;
        change(image);
        return image;
    };
    // The numbers follow from the changes: a block at page 2 that claims 100 pages leads to page
    // 102, and a magic number of fill leaves page 0 with 20 used words, the 80 bytes that end with
    // the firmware version. The last two images pass validation and are refused for the update
    // alone.
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
        const char* reason;
    } cases[] = {
        {"empty", {}, "invalid SFS image: the file is too short to hold a header (0 bytes)"},
        {"truncated", {good.begin(), good.begin() + 100}, "invalid SFS image: the file ends before page 1 (100 bytes)"},
        {"garbage", std::vector<std::uint8_t>(8192, 0x5A),
         "invalid SFS image: neither page 0 nor page 1 begins with SFSE"},
        {"one byte long", changed([](auto& i) { i.push_back(0xFF); }),
         "invalid SFS image: the file is longer than its size of 11 pages (45056 bytes)"},
        {"chain beyond the file", changed([](auto& i) { sim::PutU16(i.data() + 2 * kPageBytes + 4, 100); }),
         "invalid SFS image: the block chain leaves the file at page 102 before an SFSO block"},
        {"block of no pages", changed([](auto& i) { sim::PutU16(i.data() + 2 * kPageBytes + 4, 0); }),
         "invalid SFS image: the chain block at page 2 (SFSM) has no pages"},
        {"SFSM page number off", changed([](auto& i) { sim::PutU16(i.data() + kHeaderSfsmPageNumber, 5); }),
         "valid SFS image, but the update refuses it: page 4 is tagged"},
        {"magic number of fill", changed([](auto& i) { sim::PutU32(i.data() + kHeaderMagicNumber, 0xFFFFFFFF); }),
         "valid SFS image, but the update refuses it: page 0 holds 20 words"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        WriteFile(dir.File("fw.sfs"), c.file);
        const ProcessRun run = Sfsimage(dir, "info " + dir.File("fw.sfs"));
        // An image that is valid but unfit for an update gives 1 as well, not a status of its own.
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_NE(run.output.find(c.reason), std::string::npos) << c.name << ": " << run.output;
    }
    EXPECT_EQ(Sfsimage(dir, "info " + dir.File("missing.sfs")).status, 1);
}

}  // namespace
}  // namespace tervane::testing
