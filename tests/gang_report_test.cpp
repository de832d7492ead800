// SPDX-License-Identifier: Apache-2.0
// What the gang leaves for machines: a JSON line per board, the closing
// summary line and the exit status.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <vector>

#include "gang/gang_report.h"

namespace tervane::gang {
namespace {

using Json = nlohmann::json;

// Fields not named here keep their defaults, and each test sets only those its outcome needs.
// Board("1", ...) gives bridge "sim:1", log "gang-logs/1.log" and id "id-1"; the expected lines
// below are written from this pattern.
BoardState Board(const char* name, BoardOutcome outcome) {
    return {.name = name, .bridge = std::string("sim:") + name, .outcome = outcome,
            .logPath = std::string("gang-logs/") + name + ".log", .id = std::string("id-") + name, .seq = 1,
            .started = "2026-12-17T21:03:04.512Z", .ended = "2026-12-17T21:03:09.020Z"};
}

// What is the same for each board of a run. The hash is 64 characters, the length of a SHA-256 in
// hex.
const RecordContext kContext{"station7", "fw.sfs", 40960, std::string(64, 'a'), "1.1.0"};

// The keys every board's line has whatever its outcome, as Board and kContext give them.
Json WithRecordKeys(const char* name, Json line) {
    // These values repeat those in Board and kContext by hand, so a change there has to be made
    // here as well. A key already in the line would be overwritten by update.
    line.update(Json{{"id", std::string("id-") + name}, {"station", "station7"}, {"seq", 1},
                     {"started", "2026-12-17T21:03:04.512Z"}, {"ended", "2026-12-17T21:03:09.020Z"},
                     {"image", "fw.sfs"}, {"imageSize", 40960}, {"imageSha256", std::string(64, 'a')},
                     {"toolVersion", "1.1.0"}});
    return line;
}

TEST(GangReport, OneJsonLinePerBoard) {
    // The code is not set here, and the expected line has 0 for it.
    BoardState passed = Board("1", BoardOutcome::kPassed);
    passed.message = "Success.";
    passed.firmwareVersion = "1.4.0.7";
    passed.partition = 1;
    passed.totalMs = 4500;
    // Neither a version nor a partition is set, and the expected line has null for both, with the
    // keys still present.
    BoardState failed = Board("left", BoardOutcome::kFailed);
    failed.code = -126;
    failed.message = "ERROR: Verify failed.";
    failed.totalMs = 3900;
    // The code is left alone here too, but a board that timed out must show null and not 0, which
    // would read as success.
    BoardState timedOut = Board("t", BoardOutcome::kTimedOut);
    timedOut.message = "timed out after 30.0 s";
    BoardState interrupted = Board("i", BoardOutcome::kInterrupted);
    interrupted.message = "interrupted";
    // Partition 0 is a real value and has to come out as 0; only a partition that was never set
    // becomes null.
    interrupted.partition = 0;

    struct Case {
        const char* name;
        BoardState board;
        Json expected;
    };
    const Case cases[] = {
        {"passed", passed,
         WithRecordKeys("1", {{"board", "1"}, {"bridge", "sim:1"}, {"pass", true}, {"code", 0}, {"message", "Success."},
          {"firmwareVersion", "1.4.0.7"}, {"partition", 1}, {"totalMs", 4500}, {"log", "gang-logs/1.log"}})},
        {"failed, nothing read", failed,
         WithRecordKeys("left", {{"board", "left"}, {"bridge", "sim:left"}, {"pass", false}, {"code", -126},
          {"message", "ERROR: Verify failed."}, {"firmwareVersion", nullptr}, {"partition", nullptr},
          {"totalMs", 3900}, {"log", "gang-logs/left.log"}})},
        {"timed out", timedOut,
         WithRecordKeys("t", {{"board", "t"}, {"bridge", "sim:t"}, {"pass", false}, {"code", nullptr},
          {"message", "timed out after 30.0 s"}, {"firmwareVersion", nullptr}, {"partition", nullptr},
          {"totalMs", 0}, {"log", "gang-logs/t.log"}, {"timedOut", true}})},
        {"interrupted", interrupted,
         WithRecordKeys("i", {{"board", "i"}, {"bridge", "sim:i"}, {"pass", false}, {"code", nullptr}, {"message", "interrupted"},
          {"firmwareVersion", nullptr}, {"partition", 0}, {"totalMs", 0}, {"log", "gang-logs/i.log"},
          {"interrupted", true}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = BoardJsonLine(c.board, kContext);
        // A line break inside the record would split it in two for a reader that takes one JSON
        // object per line.
        EXPECT_EQ(line.find('\n'), std::string::npos);
        // Comparing parsed objects ignores the order of keys, which the next test checks
        // separately.
        EXPECT_EQ(Json::parse(line), c.expected);
    }
}

TEST(GangReport, KeysComeInTheRecordLinesOrder) {
    BoardState board = Board("left", BoardOutcome::kTimedOut);
    board.seq = 3;
    // ordered_json keeps keys in the order they were read, whereas plain json sorts them and would
    // hide a wrong order. A board that timed out is used so that its extra key is seen to come
    // last.
    const nlohmann::ordered_json line = nlohmann::ordered_json::parse(BoardJsonLine(board, kContext));
    std::vector<std::string> keys;
    for (const auto& [key, value] : line.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "station", "board", "seq", "started", "ended", "bridge", "pass",
                                              "code", "message", "firmwareVersion", "partition", "totalMs", "image",
                                              "imageSize", "imageSha256", "toolVersion", "log", "timedOut"}));
}

TEST(GangReport, SummaryAndExitStatusCountEveryBoardThatDidNotPass) {
    struct Case {
        const char* name;
        std::vector<BoardOutcome> outcomes;
        int passed;
        int exitStatus;
    };
    const Case cases[] = {
        {"all passed", {BoardOutcome::kPassed, BoardOutcome::kPassed}, 2, 0},
        {"one failed", {BoardOutcome::kPassed, BoardOutcome::kFailed, BoardOutcome::kPassed}, 2, 1},
        {"one timed out", {BoardOutcome::kTimedOut, BoardOutcome::kPassed}, 1, 1},
        {"one interrupted", {BoardOutcome::kPassed, BoardOutcome::kInterrupted}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BoardState> boards;
        // The boards may share one name, since only their outcomes are counted.
        for (BoardOutcome outcome : c.outcomes) boards.push_back(Board("b", outcome));
        const int total = static_cast<int>(c.outcomes.size());
        // Whatever is not a pass counts as failed, timeouts and interruptions included: three
        // boards with two passes give "failed" 1.
        EXPECT_EQ(Json::parse(SummaryJsonLine(boards)),
                  (Json{{"summary", true}, {"boards", total}, {"passed", c.passed}, {"failed", total - c.passed}}));
        // The exit status says only whether all passed; it is not the number of failures.
        EXPECT_EQ(GangExitStatus(boards), c.exitStatus);
    }
}

}  // namespace
}  // namespace tervane::gang
