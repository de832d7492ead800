// SPDX-License-Identifier: Apache-2.0
// sfsimage build and sfsimage bootloader.

#include <algorithm>
#include <cinttypes>
#include <iterator>
#include <cstdio>
#include <optional>

#include "bootloader_file.h"
#include "commands.h"
#include "image_builder.h"

namespace tervane::sfsimage {
namespace {

// Turns command-line arguments into two kinds of file, an SFS image and a bootloader file. Build
// gathers its options in a recipe, fills the payload from a file or a generator, and has
// sim::BuildImage produce both the bytes to write and the layout that the closing message reports.
// Bootloader needs just a body size. Both check their options before they read or write a file, so
// a usage error leaves the disk as it was. The result of Usage or Fail is passed straight back as
// the exit status.
constexpr std::uint64_t kMaxPayloadBytes = 255ull << 20;
// Like the payload limit above, this stays far below 4 GiB, so the casts of accepted sizes to 32
// bits lose nothing.
constexpr std::uint64_t kMaxBootloaderBodyBytes = 16ull << 20;

// "A.B.C.D" into four numbers of at most max each; "none" into four times none.
bool ParseVersion(const std::string& text, std::uint64_t max, std::uint32_t none, std::uint32_t parts[4]) {
    // The caller chooses the word that stands for no version, because the two version fields have
    // different widths.
    if (text == "none") {
        for (int i = 0; i < 4; ++i) parts[i] = none;
        return true;
    }
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        // The last part runs to the end of the text, so in "1.2.3.4.5" it is "4.5" and ParseNumber
        // has to judge it. With "1.2" the search for the second dot finds none and the parse
        // fails, with parts[0] already written; callers must drop the parts on failure.
        const std::size_t dot = i < 3 ? text.find('.', at) : text.size();
        std::uint64_t value;
        if (dot == std::string::npos || !ParseNumber(text.substr(at, dot - at), max, &value)) return false;
        parts[i] = static_cast<std::uint32_t>(value);
        at = dot + 1;
    }
    return true;
}

// The value after an option, if there is one.
std::optional<std::string> ValueOf(const std::vector<std::string>& args, std::size_t* i) {
    // Moving the caller's index on makes its loop skip the value. The value is taken whatever it
    // looks like: in "--payload --sparse" the path is "--sparse".
    if (*i + 1 >= args.size()) return std::nullopt;
    return args[++*i];
}

}  // namespace

int Build(const std::vector<std::string>& args) {
    // rfind with position 0 can match only at the start, so this is a prefix test. An option in
    // first place means that the output name was left out.
    if (args.empty() || args[0].rfind("--", 0) == 0) return Usage("build needs an output file");
    const std::string& out = args[0];
    sim::ImageRecipe recipe;
    std::optional<std::string> payloadPath;
    std::optional<std::uint64_t> generate;
    bool sparse = false;
    // An option given twice is no error; the later value replaces the earlier one.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--sparse") { sparse = true; continue; }
        if (option == "--single") { recipe.dual = false; continue; }
        if (option == "--unpadded") { recipe.padded = false; continue; }
        static const char* const kValued[] = {"--payload", "--generate", "--fw-version", "--sfs-version",
                                              "--magic", "--size-pages", "--storage-boundary"};
        // Names are checked before the value is fetched, so an unknown option in last place is
        // reported as unknown and not as lacking a value. The check also lets the final else below
        // stand for --storage-boundary: a name added to kValued needs its own branch, or it would
        // set the boundary.
        if (std::find(std::begin(kValued), std::end(kValued), option) == std::end(kValued))
            return Usage("unknown option '" + option + "'");
        const std::optional<std::string> value = ValueOf(args, &i);
        if (!value) return Usage(option + " needs a value");
        std::uint64_t number;
        if (option == "--payload") {
            payloadPath = *value;
        } else if (option == "--generate") {
            if (!ParseSize(*value, kMaxPayloadBytes, &number)) return Usage("bad payload size '" + *value + "'");
            generate = number;
        } else if (option == "--fw-version") {
            if (!ParseVersion(*value, UINT32_MAX, sim::kNoVersionWord, recipe.firmwareVersion.data()))
                return Usage("bad firmware version '" + *value + "' (A.B.C.D or none)");
        } else if (option == "--sfs-version") {
            std::uint32_t parts[4];
            if (!ParseVersion(*value, 0xFF, 0xFF, parts))
                return Usage("bad SFS version '" + *value + "' (four numbers 0 to 255, or none)");
            recipe.sfsVersion = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
        } else if (option == "--magic") {
            if (!ParseNumber(*value, UINT32_MAX, &number)) return Usage("bad magic number '" + *value + "'");
            recipe.magicNumber = static_cast<std::uint32_t>(number);
        } else if (option == "--size-pages") {
            if (!ParseNumber(*value, UINT32_MAX, &number)) return Usage("bad size in pages '" + *value + "'");
            recipe.sizePages = static_cast<std::uint32_t>(number);
        } else {
            if (!ParseNumber(*value, UINT32_MAX, &number)) return Usage("bad storage boundary '" + *value + "'");
            recipe.storageBoundary = static_cast<std::uint32_t>(number);
        }
    }
    // The two are equal when both sources or neither were given, and both cases are refused.
    if (payloadPath.has_value() == generate.has_value()) return Usage("give either --payload FILE or --generate BYTES");
    if (sparse && !generate) return Usage("--sparse goes with --generate");
    if (payloadPath && !ReadWholeFile(*payloadPath, &recipe.payload)) return Fail("cannot read " + *payloadPath);
    if (generate) recipe.payload = sim::GeneratePayload(static_cast<std::uint32_t>(*generate), sparse);

    std::vector<std::uint8_t> image;
    sim::ImageLayout layout;
    std::string error;
    // The image is built in memory first, so a recipe that BuildImage refuses returns before the
    // output is written.
    if (!sim::BuildImage(recipe, &image, &layout, &error)) return Fail(error);
    if (!WriteWholeFile(out, image)) return Fail("cannot write " + out);
    std::printf("%s: %" PRIu32 " bytes, %s, %s; body pages %" PRIu32 " to %" PRIu32 ", CRC-32 0x%08" PRIX32
                "; %" PRIu32 " pages, storage after page %" PRIu32 "\n",
                out.c_str(), layout.fileBytes, recipe.dual ? "dual header" : "single header",
                recipe.padded ? "padded" : "unpadded", layout.sfsmPage, layout.sfskPage, layout.bodyCrc,
                layout.sizePages, layout.storageBoundary);
    return kExitOk;
}

int Bootloader(const std::vector<std::string>& args) {
    if (args.empty() || args[0].rfind("--", 0) == 0) return Usage("bootloader needs an output file");
    // The default stands unless --size replaces it.
    std::uint64_t body = sim::kDefaultBootloaderBodyBytes;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "--size") return Usage("unknown option '" + args[i] + "'");
        const std::optional<std::string> value = ValueOf(args, &i);
        if (!value) return Usage("--size needs a value");
        // ParseSize runs first, so the remainder is taken from a parsed number. 4096 passes and
        // 4098 is refused.
        if (!ParseSize(*value, kMaxBootloaderBodyBytes, &body) || body % 4 != 0)
            return Usage("bad bootloader size '" + *value + "' (a multiple of 4, up to 16M)");
    }
    const std::vector<std::uint8_t> file = sim::MakeBootloaderFile(static_cast<std::uint32_t>(body));
    if (!WriteWholeFile(args[0], file)) return Fail("cannot write " + args[0]);
    std::printf("%s: %zu bytes, bootloader body of %" PRIu64 " bytes\n", args[0].c_str(), file.size(), body);
    return kExitOk;
}

}  // namespace tervane::sfsimage
