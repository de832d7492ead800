// SPDX-License-Identifier: Apache-2.0
// The gang's command line and its boards: what each line gives every run,
// what is refused before anything starts, and the rig file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gang/gang_boards.h"
#include "gang/gang_command_line.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"
#include "version.h"

namespace tervane::gang {
namespace {

// Feeds word lists to the gang's command-line parser, and small texts and board lists to its rig
// file reader and board checks, then compares what comes back. Parse is the way in for the
// command-line tests: it builds an argv, runs the parser while a recording console catches its
// output, and packs status, options and both streams into one value. A status of -1 means go on, 0
// means done at once, and kUnusableExit means refused. Many checks run over tables, with the row's
// name traced so that a failure says which row broke.
struct Parsed {
    int status;
    GangOptions options;
    std::string out;
    std::string err;
};

Parsed Parse(std::vector<std::string> words) {
    testing::RecordingConsole console(0);
    // The tests leave out argv[0], so the program's name is put in front here: {"-s", "fw.sfs"}
    // arrives as three words. It has to happen before the pointers are taken, since an insert
    // moves the strings and would leave earlier c_str() results dangling.
    words.insert(words.begin(), "tervane-gang");
    std::vector<const char*> argv;
    // The pointers borrow from words, which stays untouched until the parser has returned. No null
    // pointer closes the array, so the count passed along is what marks its end.
    for (const std::string& word : words) argv.push_back(word.c_str());
    Parsed parsed;
    parsed.status = ParseGangCommandLine(static_cast<int>(argv.size()), argv.data(), &parsed.options);
    parsed.out = console.Stdout();
    parsed.err = console.Stderr();
    return parsed;
}

TEST(GangCommandLine, GivesEveryRunTheSameOptions) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::vector<std::string> tervaneArguments;
        std::vector<std::string> bridges;
    };
    // In the second row -w is typed first among the options and -f last, yet the arguments come
    // out in one fixed order led by a -c that was not typed. The bridges do keep their typed
    // order, sim:b before sim:a, because a board's number comes from its position.
    const Case cases[] = {
        {"image and one bridge", {"-s", "fw.sfs", "sim:a.bin"}, {"-c", "-s", "fw.sfs"}, {"sim:a.bin"}},
        {"every option passed on, bridges in order",
         {"sim:b", "-w", "-s", "fw.sfs", "-b", "boot.bin", "-e", "sim:a", "-f"},
         {"-c", "-s", "fw.sfs", "-b", "boot.bin", "-f", "-e", "-w"},
         {"sim:b", "sim:a"}},
        {"a rig file alone", {"-s", "fw.sfs", "--rig", "tray.rig"}, {"-c", "-s", "fw.sfs"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = Parse(c.words);
        // -1 is no exit status: the parser found nothing to stop for and the gang may start. A rig
        // file without a bridge on the line is enough for that, as GatherBoards is what reads its
        // boards.
        EXPECT_EQ(parsed.status, -1) << parsed.err;
        EXPECT_EQ(TervaneArguments(parsed.options), c.tervaneArguments);
        EXPECT_EQ(parsed.options.bridges, c.bridges);
        EXPECT_EQ(parsed.err, "");
    }
}

TEST(GangCommandLine, ReadsWhereResultsGoAndTheTimeout) {
    const Parsed defaults = Parse({"-s", "fw.sfs", "sim:a"});
    EXPECT_EQ(defaults.options.logDir, "gang-logs");
    EXPECT_EQ(defaults.options.jsonPath, "");
    // 0 is what the field holds when no timeout is given. A typed 0 is refused, so the two cannot
    // be confused.
    EXPECT_EQ(defaults.options.timeoutMs, 0);

    const Parsed given = Parse({"-s", "fw.sfs", "--log-dir", "logs", "--json", "out.jsonl", "--rig", "r.txt",
                                "--timeout", "2.5", "sim:a"});
    EXPECT_EQ(given.options.logDir, "logs");
    EXPECT_EQ(given.options.jsonPath, "out.jsonl");
    EXPECT_EQ(given.options.rigPath, "r.txt");
    // Seconds may have a fraction and are kept as milliseconds: 2.5 * 1000 = 2500.
    EXPECT_EQ(given.options.timeoutMs, 2500);
    EXPECT_FALSE(given.options.station);

    const Parsed station = Parse({"-s", "fw.sfs", "--station", "--count", "12", "sim:a"});
    EXPECT_TRUE(station.options.station);
    EXPECT_EQ(station.options.count, 12);
    // As --count 0 is refused, a count of 0 can only mean that none was given.
    EXPECT_EQ(Parse({"-s", "fw.sfs", "--station", "sim:a"}).options.count, 0) << "until stopped";

    // Sending to a collector keeps the JSON lines in the log folder unless --json names a file.
    const Parsed record = Parse({"-s", "fw.sfs", "--record", "https://collector.line3:8470/tervane/",
                                 "--record-token-file", "token", "sim:a", "--log-dir", "logs"});
    EXPECT_EQ(record.status, -1) << record.err;
    // The slash typed at the end of the address is dropped, while the path before it stays.
    EXPECT_EQ(record.options.recordUrl, "https://collector.line3:8470/tervane");
    EXPECT_EQ(record.options.recordTokenFile, "token");
    // --log-dir comes after --record on that line, so the default JSON path is right only if it is
    // worked out once every word has been read. Comparing paths rather than strings lets either
    // separator match on Windows.
    EXPECT_EQ(std::filesystem::path(record.options.jsonPath), std::filesystem::path("logs") / "records.jsonl");
    EXPECT_EQ(Parse({"-s", "fw.sfs", "--json", "out.jsonl", "--record", "http://[::1]:8470", "sim:a"}).options.jsonPath,
              "out.jsonl");
}

TEST(GangCommandLine, HelpAndVersionEndAtOnce) {
    // -d is refused on an ordinary line and no image is named here, so status 0 shows that
    // --version ends the parse before either is checked.
    const Parsed version = Parse({"--version", "-d"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("tervane-gang ") + kVersion + "\n");

    for (const char* option : {"-h", "--help"}) {
        SCOPED_TRACE(option);
        // The unknown option that follows must not turn help into a refusal. The usage goes to
        // standard output here, while a refusal prints it to standard error.
        const Parsed help = Parse({option, "--bogus"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("Usage: tervane-gang -s IMAGE", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
    }
}

TEST(GangCommandLine, RefusesWhatItCannotUse) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string message;
    };
    // An option at the end of the line has no value left to take, a separate case from an empty
    // value. 1e9 reads as a number but is far past the 86400 seconds of a day. In the row with a
    // line end, the two control bytes must come back as the visible text \x0D\x0A, so that a typed
    // address cannot break the message into extra lines.
    const Case cases[] = {
        {"manual reset", {"-s", "fw.sfs", "-d", "sim:a"}, "-d is refused: nobody can reset a tray of boards by hand"},
        {"no image", {"sim:a"}, "name the image to write with -s IMAGE"},
        {"image without its value", {"sim:a", "-s"}, "-s needs a value"},
        {"empty log folder", {"-s", "fw.sfs", "--log-dir", "", "sim:a"}, "--log-dir needs a value"},
        {"timeout without its value", {"-s", "fw.sfs", "sim:a", "--timeout"}, "--timeout needs a number of seconds"},
        {"zero timeout", {"-s", "fw.sfs", "--timeout", "0", "sim:a"}, "not \"0\""},
        {"negative timeout", {"-s", "fw.sfs", "--timeout", "-3", "sim:a"}, "not \"-3\""},
        {"timeout with a unit", {"-s", "fw.sfs", "--timeout", "30s", "sim:a"}, "not \"30s\""},
        {"timeout past a day", {"-s", "fw.sfs", "--timeout", "1e9", "sim:a"}, "not \"1e9\""},
        {"unknown option", {"-s", "fw.sfs", "-c", "sim:a"}, "unknown option: -c"},
        {"empty bridge", {"-s", "fw.sfs", ""}, "an empty bridge on the command line"},
        {"count without a station", {"-s", "fw.sfs", "--count", "2", "sim:a"}, "it needs --station"},
        {"count without its value", {"-s", "fw.sfs", "--station", "--count"}, "--count needs a number of boards"},
        {"zero count", {"-s", "fw.sfs", "--station", "--count", "0", "sim:a"}, "not \"0\""},
        {"count that is not a number", {"-s", "fw.sfs", "--station", "--count", "2x", "sim:a"}, "not \"2x\""},
        {"record without its address", {"-s", "fw.sfs", "sim:a", "--record"}, "--record needs the collector's address"},
        {"record over another protocol", {"-s", "fw.sfs", "--record", "ftp://h/", "sim:a"}, "http:// or https://"},
        {"record without a host", {"-s", "fw.sfs", "--record", "http:///api", "sim:a"}, "names no host"},
        {"record with credentials", {"-s", "fw.sfs", "--record", "http://u:p@h", "sim:a"}, "without spaces, credentials"},
        {"record with a line end", {"-s", "fw.sfs", "--record", "http://h/\r\nX: y", "sim:a"}, "http://h/\\x0D\\x0AX: y"},
        {"record with a bad port", {"-s", "fw.sfs", "--record", "http://h:99999", "sim:a"}, "port is a number"},
        {"token without a collector", {"-s", "fw.sfs", "--record-token-file", "t", "sim:a"}, "it needs --record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = Parse(c.words);
        EXPECT_EQ(parsed.status, kUnusableExit);
        // rfind with position 0 can match only at the start, so this asks whether the text begins
        // with the prefix. The tests below use the same form.
        EXPECT_EQ(parsed.err.rfind("tervane-gang: ", 0), 0u) << parsed.err;
        EXPECT_NE(parsed.err.find(c.message), std::string::npos) << parsed.err;
        EXPECT_NE(parsed.err.find("Usage: tervane-gang"), std::string::npos);
        EXPECT_EQ(parsed.out, "");
    }
}

TEST(GangRigFile, ReadsOneBoardALine) {
    // Five lines give three boards, as the comment and the empty line are passed over. The others
    // cover a CRLF ending, spaces before a name, a tab between the words, a comment after the
    // bridge and a last line without a newline.
    const std::string text =
        "# tray 3, left to right\n"
        "\n"
        "left   sim:left.bin,bus=0\r\n"
        "  mid\tdriver:USB\\VID_1234&PID_5678\\SN1   # the one with the short cable\n"
        "right-2.b i2c:/dev/i2c-4,reset=gpiochip0:17";
    std::vector<GangBoard> boards;
    std::string error;
    ASSERT_TRUE(ParseRigFile(text, "tray.rig", &boards, &error)) << error;
    ASSERT_EQ(boards.size(), 3u);
    EXPECT_EQ(boards[0].name, "left");
    EXPECT_EQ(boards[0].bridge, "sim:left.bin,bus=0");
    EXPECT_EQ(boards[1].name, "mid");
    EXPECT_EQ(boards[1].bridge, "driver:USB\\VID_1234&PID_5678\\SN1");
    EXPECT_EQ(boards[2].name, "right-2.b");
    EXPECT_EQ(boards[2].bridge, "i2c:/dev/i2c-4,reset=gpiochip0:17");
}

TEST(GangRigFile, NamesTheLineItCannotUse) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"a name alone", "a sim:a\n# note\nb\n", "tray.rig line 3: expected a board's name and its bridge, found \"b\""},
        {"three words", "a sim:a extra\n", "tray.rig line 1: expected a board's name and its bridge"},
        {"a name that is a path", "\n../up sim:a\n", "tray.rig line 2: a board's name holds only letters"},
        {"a name with a colon", "c:x sim:a\n", "tray.rig line 1: a board's name holds only letters"},
        {"a name that is a folder's", ". sim:a\n", "tray.rig line 1: a board's name"},
        // Shown as the live view shows names: a control byte cannot reach the terminal.
        {"a name with an escape", "up\x1b[1A sim:a\n", "tray.rig line 1: a board's name holds only letters, "
                                                         "digits, '.', '_' and '-', not \"up\\x1B[1A\""},
        {"a line with a control byte", "a\x01" "b\n", "tray.rig line 1: expected a board's name and its bridge, "
                                                  "found \"a\\x01b\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<GangBoard> boards;
        std::string error;
        EXPECT_FALSE(ParseRigFile(c.text, "tray.rig", &boards, &error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST(GangBoards, RefusesTwoBoardsOnOneBridgeOrUnderOneName) {
    struct Case {
        const char* name;
        std::vector<GangBoard> boards;
        std::string error;  // empty: accepted
    };
    // Two bridges clash when they lead to the same device, even if their text differs.
    // sim:a.bin,bus=0 and sim:./a.bin,latency=0 are one file once the options and the ./ are set
    // aside, and the two i2c rows differ only in their reset line. Driver selectors and board
    // names are compared without regard to case.
    const Case cases[] = {
        {"distinct", {{"a", "sim:a.bin"}, {"b", "sim:b.bin"}, {"c", "driver:X1"}, {"d", "driver:X2"}}, ""},
        {"the same value", {{"a", "sim:a.bin"}, {"b", "sim:a.bin"}},
         "boards a and b both name the bridge sim:a.bin: one run per bridge"},
        {"one flash file with other options", {{"a", "sim:a.bin,bus=0"}, {"b", "sim:./a.bin,latency=0"}},
         "boards a and b both name the bridge"},
        {"a driver selector in another case", {{"a", "driver:usb\\vid_1"}, {"b", "driver:USB\\VID_1"}},
         "boards a and b both name the bridge"},
        {"one i2c adapter with other reset lines",
         {{"a", "i2c:/dev/i2c-1,reset=gpiochip0:1"}, {"b", "i2c:/dev/i2c-1,reset=gpiochip0:2"}},
         "boards a and b both name the bridge"},
        {"one name in two cases", {{"Left", "sim:a"}, {"left", "sim:b"}}, "two boards are named \"left\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(CheckBoards(c.boards, &error), c.error.empty());
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST(GangBoards, TakesTheCommandLinesBoardsThenTheRigFiles) {
    const testing::TempDir dir;
    // The temporary stream closes at the end of the statement, so the file is complete before
    // GatherBoards opens it.
    std::ofstream(dir.File("tray.rig")) << "left sim:l\nright sim:r\n";
    GangOptions options;
    options.bridges = {"sim:x", "sim:y"};
    options.rigPath = dir.File("tray.rig");
    std::vector<GangBoard> boards;
    std::string error;
    ASSERT_TRUE(GatherBoards(options, &boards, &error)) << error;
    ASSERT_EQ(boards.size(), 4u);
    // Boards from the command line have no names of their own and are called by their position,
    // counted from 1.
    EXPECT_EQ(boards[0].name, "1");
    EXPECT_EQ(boards[1].name, "2");
    EXPECT_EQ(boards[1].bridge, "sim:y");
    EXPECT_EQ(boards[2].name, "left");
    EXPECT_EQ(boards[3].bridge, "sim:r");

    struct Case {
        const char* name;
        std::vector<std::string> bridges;
        std::string rigPath;
        std::string error;
    };
    std::ofstream(dir.File("numbered.rig")) << "2 sim:other\n";
    std::ofstream(dir.File("empty.rig")) << "# nothing yet\n";
    // In the last row sim:a becomes board 1 and sim:b board 2, so the rig file's own 2 collides:
    // names are checked over both sources together. The empty rig file can be read, and is refused
    // only because no board comes out of it.
    const Case refused[] = {
        {"no rig file there", {}, dir.File("none.rig"), "cannot read the rig file " + dir.File("none.rig")},
        {"a folder for a rig file", {}, dir.Path(), "cannot read the rig file"},
        {"no board at all", {}, dir.File("empty.rig"), "no boards"},
        {"a rig name a position already has", {"sim:a", "sim:b"}, dir.File("numbered.rig"), "two boards are named \"2\""},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        GangOptions o;
        o.bridges = c.bridges;
        o.rigPath = c.rigPath;
        std::vector<GangBoard> none;
        std::string message;
        EXPECT_FALSE(GatherBoards(o, &none, &message));
        EXPECT_EQ(message.rfind(c.error, 0), 0u) << message;
    }
}

}  // namespace
}  // namespace tervane::gang
