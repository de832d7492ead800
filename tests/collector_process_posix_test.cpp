// SPDX-License-Identifier: Apache-2.0
// The real tervane-record serve over a real store: SQLite in a temporary
// folder.

#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/collector_process_posix.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"
#include "support/wait_for.h"

namespace tervane::testing {
namespace {

using Json = nlohmann::ordered_json;

// Starts the collector as a process and checks over HTTP what it stores, refuses and answers. Line
// and Lines turn Board values into the body that Post sends, and Ids reads the records back from
// Get. SetUp only names a store in a fresh folder; each CollectorTest calls Start itself, and
// TearDown stops the process and checks its exit, unless Kill already ended it. The last test runs
// the program with bad arguments and needs no fixture. Board's defaults describe a passing board;
// tests set only what matters, in the order of declaration, as designated initialisers require.
struct Board {
    std::string id;
    std::string station = "line1-a";
    std::string slot = "s1";
    bool pass = true;
    int code = 0;
    std::string ended = "2026-12-17T21:04:00.000Z";
    std::string message = "Firmware Downloaded Successfully.";
};

// A board line as tervane-gang writes it.
std::string Line(const Board& board) {
    // The slot goes out under the key "board". dump writes no line break and escapes control
    // characters, so a record stays on one line; it throws on text that is not valid UTF-8.
    return Json{{"id", board.id},
                {"station", board.station},
                {"board", board.slot},
                {"seq", 1},
                {"started", "2026-12-17T21:03:04.512Z"},
                {"ended", board.ended},
                {"bridge", "i2c:usb=1-2.1"},
                {"pass", board.pass},
                {"code", board.code},
                {"message", board.message},
                {"firmwareVersion", "2.4.1"},
                {"partition", 1},
                {"totalMs", 55488},
                {"image", "fw.sfs"},
                {"imageSize", 393216},
                {"imageSha256", std::string(64, 'a')},
                {"toolVersion", "1.1.0"},
                {"log", "gang-logs/s1.log"}}
        .dump();
}

std::string Lines(const std::vector<Board>& boards) {
    std::string body;
    for (const Board& board : boards) body += Line(board) + "\n";
    return body;
}

// The ids of a GET /api/v1/records answer, in its order.
std::vector<std::string> Ids(const std::string& jsonLines) {
    // An empty body gives no ids. A line that is not JSON or has no id throws, which fails the
    // test; so does the "no answer" text of Get.
    std::vector<std::string> ids;
    std::istringstream lines(jsonLines);
    for (std::string line; std::getline(lines, line);) ids.push_back(Json::parse(line).at("id"));
    return ids;
}

std::string ReadAll(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

const httplib::Headers kNoHeaders;

class CollectorTest : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        // A collector that refuses a body mid-send closes the connection; the
        // client's next write must fail, not end the test program.
        signal(SIGPIPE, SIG_IGN);
    }

    // Only the path is set, and it stays the same for the whole test: a second Start opens the
    // store the first one left.
    void SetUp() override { db_ = "sqlite:" + dir_.File("records.db"); }

    void TearDown() override {
        if (!running_) return;
        const platform::ProcessEnd end = collector_.Stop();
        EXPECT_FALSE(end.signalled);
        EXPECT_EQ(end.status, 0) << ReadAll(dir_.File("serve.txt"));
        EXPECT_NE(ReadAll(dir_.File("serve.txt")).find("tervane-record: stopped\n"), std::string::npos);
    }

    void Start(const std::vector<std::string>& extra = {}) {
        std::string why;
        // Set before the assertion, so a failed start leaves running_ false and TearDown leaves
        // the process alone. ASSERT_TRUE returns only from this method, not from the test.
        running_ = collector_.Start(db_, extra, &why);
        ASSERT_TRUE(running_) << why << "\n" << ReadAll(dir_.File("serve.txt"));
    }

    void Kill() {
        collector_.Kill();
        running_ = false;
    }

    httplib::Result Post(const std::string& body, const httplib::Headers& headers = kNoHeaders) {
        return collector_.Client().Post("/api/v1/records", headers, body, "application/x-ndjson");
    }

    std::string Get(const std::string& path) {
        const httplib::Result result = collector_.Client().Get(path);
        if (!result) return "no answer";
        EXPECT_EQ(result->status, 200) << path << ": " << result->body;
        return result->body;
    }

    // Must come before collector_, whose initialiser uses it. Members are destroyed in reverse
    // order, so collector_ goes first and the folder after it.
    TempDir dir_;
    std::string db_;
    CollectorProcess collector_{dir_.File("serve.txt")};
    bool running_ = false;
};

TEST_P(CollectorTest, StoresEachRecordOnceAndAnswersFromThem) {
    Start();
    const std::vector<Board> boards{
        {.id = "b1", .slot = "s1", .ended = "2026-12-17T21:04:00.000Z"},
        {.id = "b2", .slot = "s2", .pass = false, .code = 13, .ended = "2026-12-17T21:05:00.000Z",
         .message = "Flash verify failed"},
        {.id = "b3", .slot = "s1", .ended = "2026-12-17T21:06:00.000Z"},
        {.id = "b4", .station = "line1-b", .slot = "s1", .pass = false, .code = 13,
         .ended = "2026-12-17T21:07:00.000Z", .message = "Flash verify failed"}};
    // A gang's record ends with its summary line, which is not a record.
    const std::string body = Lines(boards) + "{\"summary\":true,\"boards\":4,\"passed\":2}\n";

    httplib::Result first = Post(body);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    // Five lines were sent and four counted: the summary line is passed over, neither stored nor
    // refused.
    EXPECT_EQ(first->body, R"({"stored":4,"duplicates":0})");
    // Sent again, as an outbox does when an acknowledgement was lost; and one
    // new board with an old one.
    httplib::Result again = Post(body);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, R"({"stored":0,"duplicates":4})");
    httplib::Result mixed = Post(Lines({boards[0], {.id = "b5", .slot = "s2", .ended = "2026-12-17T22:00:00.000Z"}}));
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->body, R"({"stored":1,"duplicates":1})");

    EXPECT_EQ(Ids(Get("/api/v1/records")), (std::vector<std::string>{"b5", "b4", "b3", "b2", "b1"}));
    // b5, b3 and b1 match the station and the pass; the limit cuts after the order is applied, so
    // the oldest, b1, falls away.
    EXPECT_EQ(Ids(Get("/api/v1/records?station=line1-a&pass=true&limit=2")), (std::vector<std::string>{"b5", "b3"}));
    // The start is inclusive and the end exclusive: b2 ended at 21:05:00.000 and is in, b4 ended
    // at 21:07:00.000 and is not.
    EXPECT_EQ(Ids(Get("/api/v1/records?from=2026-12-17T21:05&to=2026-12-17T21:07")),
              (std::vector<std::string>{"b3", "b2"}));
    // A slot is counted per station, so s1 of line1-a and s1 of line1-b stay apart. Slot s2 holds
    // b2, which failed, and b5, which passed: 1 of 2, or 50.0.
    EXPECT_EQ(Json::parse(Get("/api/v1/yield?by=slot")),
              Json::parse(R"([{"key":"line1-a/s1","boards":2,"passed":2,"failed":0,"yield":100.0},
                              {"key":"line1-a/s2","boards":2,"passed":1,"failed":1,"yield":50.0},
                              {"key":"line1-b/s1","boards":1,"passed":0,"failed":1,"yield":0.0}])"));
    EXPECT_EQ(Json::parse(Get("/api/v1/failures")),
              Json::parse(R"([{"code":13,"message":"Flash verify failed","boards":2,
                               "lastEnded":"2026-12-17T21:07:00.000Z"}])"));
}

// Posts batches one after another while the collector is killed outright
// after some were acknowledged; every acknowledged record is there once the
// collector is started again on the same store.
TEST_P(CollectorTest, KilledAtOnceItHasLostNothingItAcknowledged) {
    Start();
    // Filled by the sender thread alone and read only after join, so it needs no lock. The two
    // atomics below are what both threads touch while the sender runs.
    std::vector<std::string> acknowledged;
    std::atomic<int> batches{0};
    std::atomic<bool> refused{false};
    std::thread sender([&] {
        httplib::Client client = collector_.Client();
        for (int batch = 0;; ++batch) {
            std::vector<Board> boards;
            for (int i = 0; i < 25; ++i)
                boards.push_back({.id = "k" + std::to_string(batch) + "-" + std::to_string(i),
                                  .slot = "s" + std::to_string(i % 8)});
            const httplib::Result result = client.Post("/api/v1/records", Lines(boards), "application/x-ndjson");
            if (!result || result->status != 200) {
                refused = true;
                return;
            }
            // Ids are noted only after the 200 and before batches goes up, so five batches mean at
            // least 125 ids in the list.
            for (const Board& board : boards) acknowledged.push_back(board.id);
            ++batches;
        }
    });
    ASSERT_TRUE(WaitFor([&] { return batches >= 5 || refused; }));
    EXPECT_FALSE(refused);
    // Killed while the sender may still be posting; join has to come after, since the sender runs
    // until a post fails. refused is checked before, because the kill itself makes a post fail and
    // so sets it.
    Kill();
    sender.join();

    Start();
    // The highest limit the collector takes; 100001 is refused in RefusesUnsoundFilters.
    const std::vector<std::string> stored = Ids(Get("/api/v1/records?limit=100000"));
    const std::set<std::string> storedSet(stored.begin(), stored.end());
    // Equal sizes mean no id was stored twice. Ids beyond the acknowledged ones are allowed: the
    // last batch may have been stored with its answer lost in the kill.
    EXPECT_EQ(storedSet.size(), stored.size());
    for (const std::string& id : acknowledged) EXPECT_TRUE(storedSet.count(id) == 1) << id << " was lost";
    EXPECT_GE(acknowledged.size(), 125u);
}

// Outside text is stored as it came and given back as text, in JSON, with
// nothing a browser would take for markup or SQL taking effect.
TEST_P(CollectorTest, HostileTextIsStoredAndReturnedAsText) {
    Start();
    // Text that would end an SQL string, open a tag or break JSON quoting if it were pasted in
    // unescaped; \xc3\xa9 is one letter in UTF-8.
    const Board hostile{.id = "x'); DROP TABLE records;--",
                        .station = "<img src=x onerror=alert(1)>",
                        .slot = "s\"1\\",
                        .pass = false,
                        .code = 7,
                        .message = "</script><script>alert('\xc3\xa9')</script>; DELETE FROM records"};
    httplib::Result result = Post(Line(hostile) + "\n");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;

    httplib::Result read = collector_.Client().Get("/api/v1/records");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->get_header_value("Content-Type"), "application/x-ndjson");
    EXPECT_EQ(read->get_header_value("X-Content-Type-Options"), "nosniff");
    const Json back = Json::parse(read->body);
    EXPECT_EQ(back.at("id"), hostile.id);
    EXPECT_EQ(back.at("station"), hostile.station);
    EXPECT_EQ(back.at("board"), hostile.slot);
    EXPECT_EQ(back.at("message"), hostile.message);
    const std::string filter = httplib::detail::encode_query_param(hostile.station);
    EXPECT_EQ(Ids(Get("/api/v1/records?station=" + filter)), std::vector<std::string>{hostile.id});
}

struct Refusal {
    const char* name;
    std::string authorization;  // empty: none
    std::string body;
    int status;
    std::string error;  // what the answer's body holds
};

// With a token set: each request refused as it should be, and nothing of any
// of them stored; then the same records with the token are.
TEST_P(CollectorTest, RefusesBadWritesAndStoresNothingOfThem) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before Start. Its line break is not part of the token, as the accepted request at the end
    // shows.
    std::ofstream(dir_.File("token")) << "s3cret-token\n";
    Start({"--token-file", dir_.File("token")});
    // Also the opening of the bad bodies below: one bad line refuses the two good ones before it
    // too, so r1 and r2 must not be stored.
    const std::string good = Lines({{.id = "r1"}, {.id = "r2"}});
    // dump writes the control character as an escape, so the line is valid JSON and is refused for
    // its station, not its syntax.
    Board unprintable{.id = "r4", .station = "line\x01"};
    // The last body is 4194304 line breaks after two records, so it is over the limit by the
    // length of those records.
    const std::vector<Refusal> refusals{
        {"no token", "", good, 401, "token"},
        {"a wrong token", "Bearer s3cret-tokem", good, 401, "token"},
        {"the token as a prefix", "Bearer s3cret-token2", good, 401, "token"},
        {"the token without Bearer", "s3cret-token", good, 401, "token"},
        {"a bad third line", "Bearer s3cret-token", good + "{\"id\":\"r3\"}\n", 400, "line 3: station: missing"},
        {"an unprintable station", "Bearer s3cret-token", good + Line(unprintable), 400,
         "line 3: station: not printable"},
        {"not JSON", "Bearer s3cret-token", "<html>\n", 400, "line 1: not a JSON object"},
        {"a body over 4 MiB", "Bearer s3cret-token", good + std::string(4 * 1024 * 1024, '\n'), 413, "4 MiB"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        httplib::Headers headers;
        if (!refusal.authorization.empty()) headers.emplace("Authorization", refusal.authorization);
        httplib::Result result = Post(refusal.body, headers);
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, refusal.status);
        EXPECT_NE(result->body.find(refusal.error), std::string::npos) << result->body;
    }
    // Reads stay open; nothing was stored.
    EXPECT_EQ(Get("/api/v1/records"), "");
    // Two stored with no duplicates also proves that none of the refusals left r1 or r2 behind.
    httplib::Result accepted = Post(good, {{"Authorization", "Bearer s3cret-token"}});
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->body, R"({"stored":2,"duplicates":0})");
}

TEST_P(CollectorTest, RefusesUnsoundFilters) {
    Start();
    // A parameter is judged per path: by=slot is refused for records, though yield takes it.
    // Unknown and repeated parameters are refused rather than ignored.
    const std::vector<std::pair<std::string, std::string>> refusals{
        {"/api/v1/records?pass=yes", "pass"},
        {"/api/v1/records?stations=a", "stations"},
        {"/api/v1/records?station=a&station=b", "station: given more than once"},
        {"/api/v1/records?from=yesterday", "from"},
        {"/api/v1/records?limit=100001", "limit"},
        {"/api/v1/records?by=slot", "by"},
        {"/api/v1/yield?by=week", "by"},
        {"/api/v1/failures?code=x", "code"},
    };
    for (const auto& [path, error] : refusals) {
        httplib::Result result = collector_.Client().Get(path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 400) << path;
        EXPECT_NE(Json::parse(result->body).at("error").get<std::string>().find(error), std::string::npos)
            << path << ": " << result->body;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, CollectorTest, ::testing::Values("sqlite"),
                         [](const ::testing::TestParamInfo<const char*>& engine) { return std::string(engine.param); });

// What serve refuses before it takes a request.
TEST(CollectorCommandLine, RefusesWhatItCannotUse) {
    TempDir dir;
    std::ofstream(dir.File("empty")) << "\n";
    std::ofstream(dir.File("spaced")) << "two words\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string error;
    };
    // Status 2 means the command line itself is wrong, status 1 that a well-formed option names a
    // file or store that cannot be used.
    const std::vector<Case> cases{
        {{"serve", "--listen", "8470"}, 2, "--listen takes ADDR:PORT"},
        {{"serve", "--listen", "127.0.0.1:65536"}, 2, "--listen takes ADDR:PORT"},
        {{"serve", "--token"}, 2, "unknown option: --token"},
        {{"serve", "--db"}, 2, "--db needs a value"},
        {{"serve", "--token-file", ""}, 2, "--token-file needs a value"},
        {{"serve", "--token-file", "empty"}, 1, "is empty"},
        {{"serve", "--token-file", "spaced"}, 1, "holds a space"},
        {{"serve", "--token-file", "missing"}, 1, "cannot be read"},
        {{"serve", "--db", "mysql://db"}, 1, ""},
    };
    for (const Case& c : cases) {
        const ToolRun run = RunTool(TERVANE_RECORD_BINARY, c.args, dir.Path(), nullptr);
        EXPECT_EQ(run.status, c.status) << c.args.back() << ": " << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
}  // namespace tervane::testing
