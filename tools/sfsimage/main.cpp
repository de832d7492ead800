// SPDX-License-Identifier: Apache-2.0
// sfsimage: builds SFS images and bootloader files for the simulated board,
// and inspects any SFS image offline.

#include <cstdio>
#include <fstream>
#include <iterator>

#include "commands.h"
#include "version.h"

namespace tervane::sfsimage {
namespace {

// Picks the command from the first argument and hands the arguments after it to Build, Bootloader
// or Info, whose return value becomes the exit status. Help and version text are answered here on
// standard output, while complaints go to standard error through Fail and Usage. The number, file
// and error helpers sit outside the unnamed namespace, so other sources can link to them; main
// itself calls only Usage.
constexpr char kHelp[] =
    "usage: sfsimage build OUT (--payload FILE | --generate BYTES [--sparse]) [options]\n"
    "       sfsimage bootloader OUT [--size BYTES]\n"
    "       sfsimage info FILE\n"
    "       sfsimage --help\n"
    "       sfsimage --version\n"
    "\n"
    "build: writes an SFS image: header in page 0 (and page 1), the firmware body in an\n"
    "SFSM block from page 2, an SFSK page, an SFSO page, then the persistent-storage\n"
    "pages; the CRC-32 of the SFSM to SFSK pages goes to header offset 0x30.\n"
    "  --payload FILE         the firmware body, taken from FILE\n"
    "  --generate BYTES       a generated body of BYTES bytes (k and M suffixes)\n"
    "  --sparse               the generated body has 1 KiB of code and 3 KiB of fill per page\n"
    "  --fw-version A.B.C.D   firmware version, four 32-bit numbers (default 1.0.0.0), or none\n"
    "  --sfs-version A.B.C.D  SFS format version, four bytes (default 1.0.0.0), or none\n"
    "  --magic N              magic number, header word 64 (default 0x4D565454)\n"
    "  --size-pages N         pages of the padded image (default: the SFSO page + 5)\n"
    "  --storage-boundary N   the storage pages follow page N (default: the SFSO page)\n"
    "  --single               no second header in page 1\n"
    "  --unpadded             end the file after the SFSO page\n"
    "\n"
    "bootloader: writes a bootloader file that the simulated board runs (signature,\n"
    "body, CRC-32).\n"
    "  --size BYTES           body size, a multiple of 4 (default 6144)\n"
    "\n"
    "info: validates FILE as the tool does and prints the verdict (and why an image\n"
    "is refused), the header fields, the block chain, the pages an update sends with\n"
    "their trimmed sizes, and the bytes that would cross the bus. Exit status 0 for\n"
    "an image the tool would send, 1 otherwise.\n"
    "\n"
    "Numbers are decimal or 0x hexadecimal.\n";

}  // namespace

// Stores the result only once the whole text has passed, so *value keeps its old content on
// failure. Signs, spaces and trailing characters are refused, and a leading zero stays decimal:
// "010" is 10, "0x10" is 16.
bool ParseNumber(const std::string& text, std::uint64_t max, std::uint64_t* value) {
    std::size_t at = 0;
    int base = 10;
    // Needs more than two characters, so a bare "0x" is read as decimal and refused at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        at = 2;
    }
    if (at == text.size()) return false;
    std::uint64_t result = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        // Rearranges result * base + digit > max so that the test comes before the multiplication.
        // With max 255, "255" passes its last digit because 25 is not above (255 - 5) / 10 = 25,
        // while "256" fails because 25 is above (255 - 6) / 10 = 24.
        if (result > (max - static_cast<std::uint64_t>(digit)) / base) return false;
        result = result * base + digit;
    }
    *value = result;
    return true;
}

// Divides the limit by the unit, so the count is tested before it is multiplied. With max 1048576
// the limit for k is 1024: "1024k" is accepted and "1025k" refused. The suffix also works on
// hexadecimal, so "0x10k" is 16384.
bool ParseSize(const std::string& text, std::uint64_t max, std::uint64_t* bytes) {
    std::uint64_t unit = 1;
    std::string digits = text;
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) unit = 1024;
    else if (!digits.empty() && (digits.back() == 'm' || digits.back() == 'M')) unit = 1024 * 1024;
    // A lone "k" leaves an empty string here, which ParseNumber refuses.
    if (unit != 1) digits.pop_back();
    std::uint64_t count;
    if (!ParseNumber(digits, max / unit, &count)) return false;
    *bytes = count * unit;
    return true;
}

// An empty file succeeds with an empty vector, and a file that cannot be opened leaves *bytes as
// it was.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closes before the test because buffered bytes may reach the file only now, so a full disk
    // can first show here. A failed open or write also leaves the stream failed, so the one test
    // below covers all three.
    out.close();
    return static_cast<bool>(out);
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "sfsimage: %s\n", message.c_str());
    return kExitFailed;
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "sfsimage: %s (see sfsimage --help)\n", message.c_str());
    return kExitUsage;
}

}  // namespace tervane::sfsimage

int main(int argc, char** argv) {
    using namespace tervane::sfsimage;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage("no command given");
    const std::string& command = args[0];
    // Options behind a command are not looked at here: "build --help" reaches Build with --help as
    // its argument.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("sfsimage %s\n", tervane::kVersion);
        return kExitOk;
    }
    if (command == "build") return Build(rest);
    if (command == "bootloader") return Bootloader(rest);
    if (command == "info") return Info(rest);
    return Usage("unknown command '" + command + "'");
}
