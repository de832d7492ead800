// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "support/recording_console.h"
#include "support/tool_text.h"
#include "support/working_directory.h"
#include "version.h"

namespace tervane {
namespace {

using platform::WideChar;
using testing::RecordingConsole;

using testing::kBanner;
using testing::kUsage;

// A multi-byte ANSI code page such as 932 or 65001: ASCII in one byte, any
// other character in two, a surrogate pair in four; a lone high surrogate
// becomes the default character.
std::string InCodePage(const std::wstring& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint32_t c = static_cast<std::uint32_t>(text[i]);
        // The length test comes before text[i + 1] is read. A high surrogate at the very end of
        // the text therefore counts as lone, which is what a name cut between the two halves of a
        // pair would show.
        const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                          text[i + 1] <= 0xDFFF;
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if (pair) {
            // The ++i takes the low half along with the high one. Without it the next turn would
            // encode the low half again as a two-byte character, making six bytes of a pair
            // instead of four.
            bytes += {'\xF0', '\x9F', static_cast<char>(c), static_cast<char>(text[++i])};
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            bytes += '?';
        } else {
            // U+00E9 becomes 82 E9. A low surrogate without its high half also ends up here and
            // takes two bytes.
            bytes += {'\x82', static_cast<char>(c)};
        }
    }
    return bytes;
}

// A working directory and its listing, in the order given, with the
// Windows answers for a directory that does not fit and for failures.
class FakeDirectory : public platform::DirectoryBackend {
public:
    struct Entry {
        std::wstring name;
        bool directory = false;
    };

    // InstallDirectory hands back the backend that was active before, which the destructor needs.
    // It runs while previous_ is being initialized, so next_, open_ and lastError_ have no values
    // yet and the backend must not be used until the constructor is done.
    FakeDirectory() : previous_(platform::InstallDirectory(this)) {}
    ~FakeDirectory() override {
        // Fakes must end in the reverse of the order they were installed in, since each one puts
        // back what it found. The real directory is put back by passing nullptr.
        platform::InstallDirectory(previous_ == &platform::RealDirectory() ? nullptr : previous_);
    }

    // Three answers share one return value: 0 for a failure, with the error kept for GetLastError;
    // the size needed, terminator included, when the buffer is too small; and the length without
    // the terminator on success. Only the last one writes to the buffer.
    std::uint32_t GetCurrentDirectoryW(std::uint32_t bufferChars, WideChar* buffer) override {
        if (cwdError != 0) return Fail(cwdError);
        // A directory of 260 characters answers 261, so a caller can tell this from success by
        // comparing the result with its buffer size.
        if (cwd.size() + 1 > bufferChars) return static_cast<std::uint32_t>(cwd.size() + 1);
        std::copy(cwd.begin(), cwd.end(), buffer);
        buffer[cwd.size()] = 0;
        return static_cast<std::uint32_t>(cwd.size());
    }
    platform::FindHandle FindFirstFileW(const WideChar* pattern, platform::FindData* data) override {
        // The pattern is recorded before any failure is answered, so a refused listing still
        // counts as an attempt.
        patterns.push_back(pattern);
        if (findError != 0) {
            Fail(findError);
            return platform::kInvalidFindHandle;
        }
        if (entries.empty()) {
            Fail(2);
            return platform::kInvalidFindHandle;
        }
        // Every new listing starts again at the first entry, so a test can replace the entries and
        // list a second time with the same object.
        next_ = 0;
        // The first entry is delivered by the same code as the later ones and moves next_ on to 1.
        // The call cannot fail here, because the handle is right and the entries are not empty.
        FindNextFileW(kHandle, data);
        open_ = true;
        return kHandle;
    }
    bool FindNextFileW(platform::FindHandle find, platform::FindData* data) override {
        if (find != kHandle || next_ == entries.size()) {
            Fail(18);
            return false;
        }
        *data = platform::FindData{};
        // Entries come out in the order the test gave them, which lets a test decide which match
        // is last.
        const Entry& entry = entries[next_++];
        // A plain file has a nonzero attribute as well, so code has to test the directory bit and
        // not whether the attributes are zero.
        data->dwFileAttributes = entry.directory ? platform::kFileAttributeDirectory : 0x80;
        // No terminator is copied: the name ends at the zeros of the record cleared above. Nothing
        // checks the length either, so a test's names must be shorter than cFileName.
        std::copy(entry.name.begin(), entry.name.end(), data->cFileName);
        return true;
    }
    bool FindClose(platform::FindHandle find) override {
        // True only for the right handle while a listing is open, so a second close of the same
        // listing reports false.
        const bool closed = find == kHandle && open_;
        open_ = false;
        return closed;
    }
    // A call that succeeds does not reset the value, so it means something only right after a
    // failure.
    std::uint32_t GetLastError() override { return lastError_; }
    int WideCharToMultiByteAcp(const WideChar* text, int textChars, char* out, int outBytes) override {
        // Exactly textChars characters are converted, whether or not a zero follows them. The
        // result gets no terminator and the count returned does not include one, so ending the
        // string is left to the caller.
        const std::string bytes = InCodePage(std::wstring(text, static_cast<std::size_t>(textChars)));
        if (bytes.size() > static_cast<std::size_t>(outBytes)) {
            // What a code page too wide for the buffer leaves: a part, unterminated.
            std::fill(out, out + outBytes, 'X');
            Fail(122);
            return 0;
        }
        std::copy(bytes.begin(), bytes.end(), out);
        return static_cast<int>(bytes.size());
    }

    // Lets a test check that the code under test closed the listing it started.
    bool Open() const { return open_; }

    std::wstring cwd = L"C:\\work";
    // Zero lets the call succeed; any other value makes it fail with that error. findError works
    // the same way for the start of a listing.
    std::uint32_t cwdError = 0;
    std::uint32_t findError = 0;
    // Left empty, even the start of a listing fails, with error 2.
    std::vector<Entry> entries;
    // One element for each listing attempted, so the size tells whether the directory was looked
    // at and how often.
    std::vector<std::wstring> patterns;

private:
    static constexpr platform::FindHandle kHandle = 0x51;

    // Returns 0 so that GetCurrentDirectoryW can record the error and give its failure answer in
    // one statement.
    std::uint32_t Fail(std::uint32_t error) {
        lastError_ = error;
        return 0;
    }

    platform::DirectoryBackend* previous_;
    // Index of the entry the next FindNextFileW delivers; equal to entries.size() at the end of
    // the listing.
    std::size_t next_ = 0;
    bool open_ = false;
    std::uint32_t lastError_ = 0;
};

// The tests expect a status of -1 when the run goes on, 0 after help or the version was printed,
// and 1 after a refused argument.
struct Parsed {
    int status;
    RunOptions options;
};

Parsed Parse(const std::vector<std::string>& arguments) {
    // The first element stands for the program name, so the arguments of a case begin at index 1.
    // No null pointer follows the last one; the parser has only the count to stop at.
    std::vector<const char*> argv{"tervane"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    // Value-initialized, so that options the parser never touches compare as unset instead of
    // holding leftover memory.
    Parsed parsed{};
    parsed.status = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &parsed.options);
    return parsed;
}

// The set switches as letters: forceTrust, eraseStorage, skipMagicCheck, manualReset, noKeyPrompt.
std::string Switches(const RunOptions& options) {
    // The letters come in this fixed order, not in the order of the arguments: "-c -d -w -e" gives
    // "ewdc".
    std::string letters;
    if (options.forceTrust) letters += 'f';
    if (options.eraseStorage) letters += 'e';
    if (options.skipMagicCheck) letters += 'w';
    if (options.manualReset) letters += 'd';
    if (options.noKeyPrompt) letters += 'c';
    return letters;
}

// The defaults describe a run that goes on with nothing printed as an error and nothing given, so
// each row names only what differs from that.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    int status = -1;
    std::string errors;
    std::string imagePath;
    bool imageGiven = false;
    std::string bootloaderPath;
    bool bootloaderGiven = false;
    std::string switches;
};

TEST(ParseCommandLine, ReadsTheOptionsInArgumentOrder) {
    // These lengths sit on both sides of the limit: 259 characters are accepted and 260 refused.
    // The .sfs names reach the same lengths with their ending included, 255 + 4 and 256 + 4.
    const std::string path259(259, 'p');
    const std::string path260(260, 'p');
    const std::string sfs259 = std::string(255, 'p') + ".sfs";
    const std::string sfs260 = std::string(256, 'p') + ".sfs";
    // This message has no newline at its end while the bootloader's has one. The output is
    // compared exactly, so the difference counts.
    const std::string tooLongSfs = "\n\nERROR: Too long sfs path parameter.";
    const std::string tooLongBootloader = "\n\nERROR: Too long bootloader path parameter.\n";
    // Where the image is not given, the listing of the working directory finds "found.sfs".
    const CommandLineCase cases[] = {
        {.name = "no arguments", .arguments = {}, .imagePath = "found.sfs"},
        {.name = "-f sets two switches", .arguments = {"-f"}, .imagePath = "found.sfs", .switches = "fe"},
        {.name = "every other switch",
         .arguments = {"-c", "-d", "-w", "-e"},
         .imagePath = "found.sfs",
         .switches = "ewdc"},
        {.name = "-s names the image", .arguments = {"-s", "fw.img"}, .imagePath = "fw.img", .imageGiven = true},
        {.name = ".sfs anywhere in an argument",
         .arguments = {"-x.sfs"},
         .imagePath = "-x.sfs",
         .imageGiven = true},
        {.name = ".sfs inside a path",
         .arguments = {"dir.sfs/a.img"},
         .imagePath = "dir.sfs/a.img",
         .imageGiven = true},
        {.name = ".sfs is matched in its case only", .arguments = {"IMAGE.SFS"}, .imagePath = "found.sfs"},
        {.name = "-s takes -h as a path",
         .arguments = {"-s", "-h", "-e"},
         .imagePath = "-h",
         .imageGiven = true,
         .switches = "e"},
        {.name = "-s takes -f as a path", .arguments = {"-s", "-f"}, .imagePath = "-f", .imageGiven = true},
        {.name = "-b takes a .sfs argument as the bootloader",
         .arguments = {"-b", "boot.sfs"},
         .imagePath = "found.sfs",
         .bootloaderPath = "boot.sfs",
         .bootloaderGiven = true},
        {.name = "the second of two -s wins",
         .arguments = {"-s", "first.img", "-s", "second.img"},
         .imagePath = "second.img",
         .imageGiven = true},
        {.name = "a bare .sfs after -s wins", .arguments = {"-s", "a.img", "b.sfs"}, .imagePath = "b.sfs",
         .imageGiven = true},
        {.name = "unknown arguments are ignored",
         .arguments = {"-x", "foo", "-S", "-F", "--h"},
         .imagePath = "found.sfs"},
        {.name = "-h prints the usage", .arguments = {"-h"}, .status = 0},
        {.name = "nothing after -h is read",
         .arguments = {"-w", "-h", "-s", path260, "-b"},
         .status = 0,
         .switches = "w"},
        {.name = "an over-long path before -h ends the run",
         .arguments = {"-s", path260, "-h"},
         .status = 1,
         .errors = tooLongSfs},
        {.name = "259 characters after -s", .arguments = {"-s", path259}, .imagePath = path259, .imageGiven = true},
        {.name = "260 characters after -s", .arguments = {"-s", path260}, .status = 1, .errors = tooLongSfs},
        {.name = "a bare .sfs of 259 characters", .arguments = {sfs259}, .imagePath = sfs259, .imageGiven = true},
        {.name = "a bare .sfs of 260 characters", .arguments = {sfs260}, .status = 1, .errors = tooLongSfs},
        {.name = "259 characters after -b",
         .arguments = {"-b", path259},
         .imagePath = "found.sfs",
         .bootloaderPath = path259,
         .bootloaderGiven = true},
        {.name = "260 characters after -b",
         .arguments = {"-s", "a.img", "-b", path260},
         .status = 1,
         .errors = tooLongBootloader,
         .imagePath = "a.img",
         .imageGiven = true},
        {.name = "-s as the last argument",
         .arguments = {"-f", "-s"},
         .status = 1,
         .errors = "\n\nERROR: Missing sfs path parameter.\n",
         .switches = "fe"},
        {.name = "-b as the last argument",
         .arguments = {"-b"},
         .status = 1,
         .errors = "\n\nERROR: Missing bootloader path parameter.\n"},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingConsole console;
        FakeDirectory directory;
        // A single match, so "found.sfs" as the image path shows that the path came from the
        // listing and not from an argument.
        directory.entries = {{L"found.sfs"}};
        const Parsed parsed = Parse(c.arguments);
        EXPECT_EQ(parsed.status, c.status);
        // The banner is expected in every row, refused arguments included; the usage follows it
        // only for help.
        EXPECT_EQ(console.Stdout(), std::string(kBanner) + (c.status == 0 ? kUsage : ""));
        EXPECT_EQ(console.Stderr(), c.errors);
        // The options are compared after a refusal too: what was read before the bad argument
        // stays set, as "a.img" does when the path after -b is too long.
        EXPECT_EQ(parsed.options.imagePath, c.imagePath);
        EXPECT_EQ(parsed.options.imageGiven, c.imageGiven);
        EXPECT_EQ(parsed.options.bootloaderPath, c.bootloaderPath);
        EXPECT_EQ(parsed.options.bootloaderGiven, c.bootloaderGiven);
        EXPECT_EQ(Switches(parsed.options), c.switches);
        // The directory is listed only when the run goes on without an image.
        EXPECT_EQ(directory.patterns.size(), c.status == -1 && !c.imageGiven ? 1u : 0u);
    }
}

// Help and the version are asked for the way other programs are; what
// follows -s or -b is a path whatever it reads, and the first request decides.
TEST(ParseCommandLine, AnswersTheFirstRequestForHelpOrTheVersion) {
    // The whole output is compared, so the banner must not be printed before the parser knows that
    // the first request is not for the version.
    const std::string version = std::string("tervane ") + kVersion + "\n";
    const std::string help = std::string(kBanner) + kUsage;
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string out;
    } cases[] = {
        {"--help as -h", {"-c", "--help"}, help},
        {"--version alone, without the banner", {"--version"}, version},
        {"help before the version", {"--help", "--version"}, help},
        {"the version before help", {"-w", "--version", "-h"}, version},
        {"after arguments that are ignored", {"-x", "--versions", "--version"}, version},
        {"the image after -s is no request", {"-c", "-s", "--version", "--help"}, help},
        {"nor the bootloader after -b", {"-b", "--help", "--version"}, version},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingConsole console;
        FakeDirectory directory;
        EXPECT_EQ(Parse(c.arguments).status, 0);
        EXPECT_EQ(console.Stdout(), c.out);
        EXPECT_EQ(console.Stderr(), "");
        // A request ends the parsing before an image is looked for, even though none was given.
        EXPECT_TRUE(directory.patterns.empty());
    }
}

TEST(ParseCommandLine, AFoundNameIsConvertedAloneAndCutOnACharacter) {
    const std::wstring twoByte(130, L'\u00e9');  // 260 bytes in the code page
    // Built from two units because a literal would be one element where wchar_t has 32 bits, and
    // InCodePage would then not see a pair.
    const std::wstring pair = {static_cast<WideChar>(0xD83D), static_cast<WideChar>(0xDE00)};
    struct Case {
        const char* name;
        std::wstring found;
        std::wstring kept;  // the start of the name that fits 259 bytes
    };
    // The limit is 259 bytes. 127 two-byte characters and "a.sfs" make 254 + 5 = 259 and fit. Of
    // 130 such characters 129 are kept, 258 bytes, since the next would end at 260. After 128 of
    // them, 256 bytes, the pair would also end at 260, so both halves go.
    const Case cases[] = {
        {"ASCII", L"found.sfs", L"found.sfs"},
        {"two-byte characters", L"\u65e5\u672c.sfs", L"\u65e5\u672c.sfs"},
        {"259 bytes exactly", twoByte.substr(0, 127) + L"a.sfs", twoByte.substr(0, 127) + L"a.sfs"},
        {"a character across the limit is left out", twoByte + L".sfs", twoByte.substr(0, 129)},
        {"a surrogate pair across the limit is left out whole", twoByte.substr(0, 128) + pair + L".sfs",
         twoByte.substr(0, 128)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingConsole console;
        FakeDirectory directory;
        // The whole name ends in .sfs even where the part kept does not: the match is made on the
        // name before it is cut.
        directory.entries = {{c.found}};
        const Parsed parsed = Parse({});
        EXPECT_EQ(parsed.status, -1);
        EXPECT_EQ(parsed.options.imagePath, InCodePage(c.kept));
    }
}

std::wstring Found(const std::wstring& initial = L"") {
    // The zeros behind the copied text end the string, so initial must be shorter than kPathBytes.
    // The status is dropped here; tests that need it call the function themselves.
    WideChar name[kPathBytes] = {};
    std::copy(initial.begin(), initial.end(), name);
    FindImageInCurrentDirectory(name);
    return name;
}

TEST(FindImageInCurrentDirectory, TheLastFileEndingInSfsInListingOrderWins) {
    RecordingConsole console;
    FakeDirectory directory;
    // "b.SfS" wins over "a.sfs" because it comes later and case does not matter here, unlike for a
    // .sfs argument. The later "x.sfs" is a directory and is passed over.
    directory.entries = {
        {L".", true}, {L"..", true}, {L"a.sfs"}, {L"b.SfS"}, {L"image.sfs.bak"},
        {L"sfs"},     {L"x.sfs", true}, {L"fs"}, {L"notes.txt"},
    };
    WideChar name[kPathBytes] = {};
    EXPECT_EQ(FindImageInCurrentDirectory(name), 0);
    EXPECT_EQ(std::wstring(name), L"b.SfS");
    EXPECT_EQ(directory.patterns, std::vector<std::wstring>{L"C:\\work\\*"});
    EXPECT_FALSE(directory.Open());
    EXPECT_EQ(console.Stdout(), "");

    // A listing that runs to its end without a match leaves the name alone, just as a failed one
    // does.
    directory.entries = {{L"x.sfs", true}, {L"s"}, {L"readme"}};
    EXPECT_EQ(Found(L"keep"), L"keep");
}

TEST(FindImageInCurrentDirectory, ThePatternIsCutToFitTheLimit) {
    struct Case {
        std::size_t cwdLength;
        std::wstring tail;
    };
    // Each pattern comes to 259 characters: 257 + 2, 258 + 1 and 259 + 0. What does not fit is
    // dropped from the end, the star first.
    for (const Case& c : {Case{257, L"\\*"}, Case{258, L"\\"}, Case{259, L""}}) {
        RecordingConsole console;
        FakeDirectory directory;
        directory.cwd = std::wstring(c.cwdLength, L'd');
        // The directory has no entries, so the listing fails, but only after the fake has recorded
        // the pattern.
        Found();
        // Stops the case here, because the next line reads the first element.
        ASSERT_EQ(directory.patterns.size(), 1u);
        EXPECT_EQ(directory.patterns[0], directory.cwd + c.tail) << c.cwdLength;
    }
}

TEST(FindImageInCurrentDirectory, AListingThatCannotStartLeavesTheNameAsItWas) {
    struct Case {
        const char* name;
        std::size_t cwdLength;
        std::uint32_t cwdError;
        std::uint32_t findError;
        const char* printed;
        bool listed;
    };
    // In the first row the fake sets no error; it only answers that 261 characters are needed. The
    // 206 printed therefore has to come from the code under test.
    const Case cases[] = {
        {"working directory of 260 characters", 260, 0, 0, "FindFirstFile failed (206)\n", false},
        {"working directory not known", 7, 2, 0, "FindFirstFile failed (2)\n", false},
        {"listing refused", 7, 0, 5, "FindFirstFile failed (5)\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingConsole console;
        FakeDirectory directory;
        directory.cwd = std::wstring(c.cwdLength, L'd');
        directory.cwdError = c.cwdError;
        directory.findError = c.findError;
        // A match is there to be found, so the name would change if a listing went ahead despite
        // the failure.
        directory.entries = {{L"a.sfs"}};
        WideChar name[kPathBytes] = {L'k', L'e', L'e', L'p'};
        EXPECT_EQ(FindImageInCurrentDirectory(name), -1);
        EXPECT_EQ(std::wstring(name), L"keep");
        EXPECT_EQ(console.Stdout(), c.printed);
        EXPECT_EQ(directory.patterns.size(), c.listed ? 1u : 0u);
    }
}

// A fresh directory under the system's temporary folder, the working
// directory for the life of the object.
class WorkingDirectory : public testing::ScopedWorkingDirectory {
public:
    // The name is relative, so a WorkingDirectory object must exist first or the file lands
    // wherever the tests were started. The temporary stream closes the file at the end of the
    // statement.
    static void File(const char* name) { std::ofstream(name) << "x"; }
    static void Directory(const char* name) { std::filesystem::create_directory(name); }
};

// The names among the candidates, in the order the system lists them.
std::vector<std::string> ListingOrder(const std::vector<std::string>& candidates) {
    std::vector<std::string> names;
    // The order of a directory_iterator is unspecified, so a test has to ask for it instead of
    // assuming that names come sorted.
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        if (std::find(candidates.begin(), candidates.end(), name) != candidates.end()) names.push_back(name);
    }
    return names;
}

TEST(FindImageInRealDirectory, TakesTheLastMatchByNameWithoutDirectory) {
    RecordingConsole console;
    WorkingDirectory cwd;
    WorkingDirectory::File("a.sfs");
    WorkingDirectory::File("b.SFS");
    WorkingDirectory::File("sfs");
    WorkingDirectory::File("b.sfs.txt");
    WorkingDirectory::Directory("x.sfs");
    // Either name may come last on a given file system, so the expected winner is read from the
    // listing.
    const std::vector<std::string> matches = ListingOrder({"a.sfs", "b.SFS"});
    // Both files must be seen before matches.back() can be relied on.
    ASSERT_EQ(matches.size(), 2u);

    const Parsed parsed = Parse({});
    EXPECT_EQ(parsed.status, -1);
    EXPECT_EQ(parsed.options.imagePath, matches.back());
    EXPECT_EQ(console.Stdout(), kBanner);
}

TEST(FindImageInRealDirectory, NeverTakesADirectoryOrAShortName) {
    RecordingConsole console;
    WorkingDirectory cwd;
    WorkingDirectory::Directory("x.sfs");
    WorkingDirectory::File("s");
    WorkingDirectory::File("sfs");
    // The start value is empty, so any name taken by mistake would show.
    EXPECT_EQ(Found(), L"");

    // The argument is not taken as an image because of its case, so the directory is searched;
    // nothing there matches and the path stays empty.
    const Parsed parsed = Parse({"IMAGE.SFS"});
    EXPECT_STREQ(parsed.options.imagePath, "");
}

}  // namespace
}  // namespace tervane
