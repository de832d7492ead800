// SPDX-License-Identifier: Apache-2.0
// The real tervane-record program, importing and querying as a user would.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tool_process.h"
#include "version.h"

namespace tervane::testing {
namespace {

// Each test works in its own temporary folder and judges the program by its exit status, standard
// output and standard error. Line builds one record in the form that import reads and that query
// records --json prints, so a record can be compared byte for byte after its way through the
// store. Record adds the store's option, which lets several runs in one test share a database
// file. The steps of the import test depend on their order: its queries read what the first import
// stored. The message goes into the JSON text as it is, so a caller must escape it first.
std::string Line(const std::string& id, const std::string& slot, const std::string& ended, bool pass, int code,
                 const std::string& message) {
    return R"({"id":")" + id + R"(","station":"st1","board":")" + slot +
           R"(","seq":1,"started":"2026-12-17T08:00:00.000Z","ended":")" + ended +
           R"(","bridge":"i2c:usb=1-2.1","pass":)" + (pass ? "true" : "false") + R"(,"code":)" + std::to_string(code) +
           R"(,"message":")" + message +
           R"(","firmwareVersion":"2.1.0","partition":0,"totalMs":40000,"image":"fw.sfs","imageSize":4096,)"
           R"("imageSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
           R"("toolVersion":"1.1.0","log":"gang-logs/)" + slot + R"(.log"})" + "\n";
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The store is named by its full path in the folder, while file names such as good.jsonl stay
// relative and are found because the program runs in that folder. The option goes at the end,
// which keeps the subcommand first.
ToolRun Record(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.end(), {"--db", "sqlite:" + dir.File("line.db")});
    return RunTool(TERVANE_RECORD_BINARY, args, dir.Path(), nullptr);
}

TEST(RecordProcess, ImportsWholeFilesOnlyAndQueriesThemInEachForm) {
    const TempDir dir;
    // Four lines, but three records: the closing summary line is no board and must not be counted.
    // The message of g2 starts with an equals sign and holds a comma and quotes, which the CSV
    // form below has to treat specially.
    Write(dir.File("good.jsonl"), Line("g1", "s1", "2026-12-17T08:01:00.000Z", true, 0, "ok") +
                                      Line("g2", "s2", "2026-12-17T09:01:00.000Z", false, -118, "=1+1, \\\"CRC\\\"") +
                                      Line("g3", "s1", "2026-12-17T10:01:00.000Z", true, 0, "ok") +
                                      "{\"summary\":true,\"boards\":3,\"passed\":2,\"failed\":1}\n");
    // The first line is good and the second has an empty slot, so b1 shows whether a bad line
    // takes the lines before it along.
    Write(dir.File("bad.jsonl"), Line("b1", "s1", "2026-12-17T11:00:00.000Z", true, 0, "ok") +
                                     Line("b2", "", "2026-12-17T11:01:00.000Z", true, 0, "ok"));

    // One refused file makes the status 1, yet the other file is stored and counted. The error
    // names the second line of bad.jsonl, where the slot is empty.
    ToolRun run = Record(dir, {"import", "good.jsonl", "bad.jsonl"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "good.jsonl: 3 stored, 0 duplicates\n3 stored, 0 duplicates from 2 files; 1 not imported\n");
    EXPECT_EQ(run.err, "tervane-record import: bad.jsonl:2: board: empty; nothing of the file stored\n");
    // The ids are in the store already, so the same file again gives three duplicates, which is no
    // error.
    run = Record(dir, {"import", "good.jsonl"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "good.jsonl: 0 stored, 3 duplicates\n");

    // With no --by the key is station and slot. Had b1 been kept, st1/s1 would show 3 boards here
    // instead of 2.
    run = Record(dir, {"query", "yield", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, R"([{"key":"st1/s1","boards":2,"passed":2,"failed":0,"yield":100.0},)"
                       R"({"key":"st1/s2","boards":1,"passed":0,"failed":1,"yield":0.0}])" "\n");
    // All three records start at 08:00, so the hours 09 and 10 show that both the grouping and
    // --from go by the ended time. g1 ended at 08:01 and falls out.
    run = Record(dir, {"query", "yield", "--by", "hour", "--from", "2026-12-17T09", "--csv"});
    EXPECT_EQ(run.out, "key,boards,passed,failed,yield\n2026-12-17T09,1,0,1,0.0\n2026-12-17T10,1,1,0,100.0\n");
    run = Record(dir, {"query", "failures", "--json"});
    EXPECT_EQ(run.out, R"([{"code":-118,"message":"=1+1, \"CRC\"","boards":1,"lastEnded":"2026-12-17T09:01:00.000Z"}])" "\n");
    // In CSV the quotes are doubled and the field is quoted for its comma. The apostrophe before
    // the equals sign makes a spreadsheet take the message as text instead of a formula.
    run = Record(dir, {"query", "failures", "--csv"});
    EXPECT_EQ(run.out, "code,message,boards,lastEnded\n-118,\"'=1+1, \"\"CRC\"\"\",1,2026-12-17T09:01:00.000Z\n");
    // Slot s1 has g1 and g3; a limit of 1 keeps the newer. The line must equal the imported one,
    // order of fields included.
    run = Record(dir, {"query", "records", "--json", "--slot", "s1", "--limit", "1"});
    EXPECT_EQ(run.out, Line("g3", "s1", "2026-12-17T10:01:00.000Z", true, 0, "ok"));
    run = Record(dir, {"query", "records", "--pass", "false"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "ENDED                     STATION  SLOT  SEQ  RESULT  CODE  FIRMWARE     MS  MESSAGE\n"
              "2026-12-17T09:01:00.000Z  st1      s2      1  FAIL    -118  2.1.0     40000  =1+1, \"CRC\"\n");
}

TEST(RecordProcess, AnswersHelpAndVersionAndRefusesWhatItCannotUse) {
    const TempDir dir;
    // outStart and errStart are only the beginnings of the output, so longer help does not break a
    // row. An empty start matches any text and so asks nothing of that stream.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* outStart;
        const char* errStart;
    };
    // The table keeps just the pointer from c_str(), so the string needs a name that lives as long
    // as the table.
    const std::string version = std::string("tervane-record ") + kVersion + "\n";
    // Status 0 is for help and version, 2 for a command line that cannot be used, and 1 for a
    // proper command whose store or file fails.
    const Case cases[] = {
        {"--help", {"--help"}, 0, "Usage: tervane-record import [--db URL] FILE...\n", ""},
        {"a subcommand's -h", {"query", "-h"}, 0, "Usage: tervane-record query yield|records|failures", ""},
        {"--version", {"--version"}, 0, version.c_str(), ""},
        {"nothing", {}, 2, "", "tervane-record: name a subcommand\nUsage: tervane-record import"},
        {"an unknown subcommand", {"export"}, 2, "", "tervane-record: no subcommand named \"export\"\n"},
        {"import without files", {"import"}, 2, "", "tervane-record import: name the files to import\nUsage: "},
        {"an unknown option", {"query", "yield", "--colour"}, 2, "", "tervane-record query: unknown option: --colour\n"},
        {"--by on records", {"query", "records", "--by", "slot"}, 2, "", "tervane-record query: --by groups a yield"},
        {"a bad grouping", {"query", "yield", "--by", "week"}, 2, "", "tervane-record query: --by needs station,"},
        {"a bad time", {"query", "records", "--from", "monday"}, 2, "", "tervane-record query: --from needs a UTC time"},
        {"both forms", {"query", "yield", "--json", "--csv"}, 2, "", "tervane-record query: --json and --csv"},
        {"a store it cannot open", {"query", "yield", "--db", "sqlite:" + dir.File("no/folder/x.db")}, 1, "",
         "tervane-record query: sqlite:"},
        {"a file it cannot read", {"import", "--db", "sqlite:" + dir.File("x.db"), "missing.jsonl"}, 1, "",
         "tervane-record import: missing.jsonl: cannot be read\n"},
    };
    // These runs do not go through Record, because its --db would change the command lines under
    // test; the rows that need a store name their own.
    for (const Case& c : cases) {
        const ToolRun run = RunTool(TERVANE_RECORD_BINARY, c.args, dir.Path(), nullptr);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        EXPECT_TRUE(run.out.starts_with(c.outStart)) << c.name << ": " << run.out;
        EXPECT_TRUE(run.err.starts_with(c.errStart)) << c.name << ": " << run.err;
    }
}

}  // namespace
}  // namespace tervane::testing
