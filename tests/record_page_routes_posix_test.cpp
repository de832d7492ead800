// SPDX-License-Identifier: Apache-2.0
// The page's routes on a real server over a real socket, with a real SQLite
// store: stations posting their state (and being refused), the stations read
// back, the page's files and the policy they are served with, the metrics.

#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <thread>

#include "record/collector.h"
#include "record/line_state.h"
#include "record/page_files.h"
#include "record/page_routes.h"
#include "record/request_stats.h"
#include "record/store.h"
#include "support/temp_dir.h"

namespace tervane::record {
namespace {

using Json = nlohmann::json;
// Starts an HTTP server on a loopback port for each test and talks to it as a station, a browser
// and a scraper would. The fixture joins a store, request statistics and a LineState behind one
// set of routes, and the line's clock is now_, which a test can move. Stations post their slots
// with a token through PostState, and plain GET requests show what was kept. The server listens on
// its own thread, so SetUp waits until it runs and TearDown stops it before the members it uses
// are destroyed.
constexpr std::int64_t kStart = 1797541384512;  // 2026-12-17T21:03:04.512Z
constexpr const char* kToken = "a-token-of-the-line";

// Gives each slot all seven keys, so the slots read back can be compared with it whole, with no
// defaults filled in.
const char* const kSlotsBody =
    R"({"slots":[{"board":"s1","bridge":"i2c:usb=1-2.1","state":"updating","step":"pages 48/97","boards":10,"passed":8,"failed":2},)"
    R"({"board":"s2","bridge":"i2c:usb=1-2.2","state":"pass","step":"","boards":3,"passed":3,"failed":0}]})";

class PageRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // A database file in the test's own folder, so no test sees the records of another.
        store_ = OpenStore("sqlite:" + dir_.File("record.db"), &why);
        ASSERT_TRUE(store_) << why;
        // The context keeps a plain pointer to the store, which store_ owns and must keep alive
        // while the server runs.
        context_.store = store_.get();
        context_.token = kToken;
        context_.stats = &stats_;
        // The routes are in place before the server listens, so no request can arrive ahead of
        // them.
        ConfigureServer(server_, context_);
        AddPageRoutes(server_, context_, line_);
        // The system picks a free port, which lets several test runs share a machine.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // listen_after_bind() does not return until the server is stopped, hence a thread of its
        // own.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The socket listens from the bind on; only a stop needs the server running.
        while (!server_.is_running()) std::this_thread::yield();
    }
    void TearDown() override {
        server_.stop();
        // TearDown runs even when an ASSERT in SetUp failed before the thread was started, and
        // joining a thread that is not joinable throws. Leaving a started one unjoined would end
        // the program when thread_ is destroyed.
        if (thread_.joinable()) thread_.join();
    }

    httplib::Client Client() const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(10, 0);
        client.set_url_encode(false);  // the paths come encoded
        return client;
    }
    httplib::Result PostState(const std::string& station, const std::string& body,
                              const std::string& token = kToken) {
        httplib::Headers headers;
        // An empty token sends no Authorization header at all, which is a different case from a
        // header with a wrong token.
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        // Station names hold spaces, quotes and control bytes here, so the name is encoded to
        // travel as one part of the path.
        return Client().Post(("/api/v1/stations/" + httplib::detail::encode_query_param(station) + "/state").c_str(), headers,
                             body, "application/json");
    }

    // Declared first and so destroyed last: the store on its file goes before the folder does.
    testing::TempDir dir_;
    // The server's threads read this through line_ without a lock, so change it only between
    // requests.
    std::int64_t now_ = kStart;
    LineState line_{[this] { return now_; }};
    std::unique_ptr<Store> store_;
    RequestStats stats_;
    CollectorContext context_;
    // Declared after the line, the store and the statistics, so it is destroyed before them.
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(PageRoutes, AStationsStateIsKeptAndReadBack) {
    const std::string hostile = "<img src=x onerror=alert(1)> \"line\" 3";
    auto posted = PostState(hostile, kSlotsBody);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 204);

    auto read = Client().Get("/api/v1/stations");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 200);
    EXPECT_EQ(read->get_header_value("Content-Type"), "application/json");
    const Json stations = Json::parse(read->body);
    ASSERT_EQ(stations.size(), 1u);
    // The name went through path decoding, LineState and JSON writing, and must come back
    // character for character.
    EXPECT_EQ(stations[0]["name"], hostile);
    // The posted body carries no time; this is the collector's own clock at the moment of the
    // post.
    EXPECT_EQ(stations[0]["lastSeen"], "2026-12-17T21:03:04.512Z");
    EXPECT_EQ(stations[0]["silent"], false);
    // Compared as parsed JSON, so the order of keys does not matter, though the order of the slots
    // does.
    EXPECT_EQ(stations[0]["slots"], Json::parse(kSlotsBody)["slots"]);

    // Only the clock moves, by exactly the limit, and that is enough to make the station silent.
    now_ += LineState::kSilentAfterMs;
    EXPECT_EQ(Json::parse(Client().Get("/api/v1/stations")->body)[0]["silent"], true);

    // Names as the record takes them: UTF-8 is printable too.
    ASSERT_EQ(PostState("Pr\xC3\xBC" "fplatz 3", R"({"slots":[]})")->status, 204);
    const Json both = Json::parse(Client().Get("/api/v1/stations")->body);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1]["name"], "Pr\xC3\xBC" "fplatz 3");
    // This station posted after the clock moved, so it is not silent: silence is judged for each
    // station by itself.
    EXPECT_EQ(both[1]["silent"], false);
}

TEST_F(PageRoutes, StatesThatAreRefused) {
    const std::string longName(65, 'n');
    struct Case {
        const char* name;
        std::string station;
        std::string body;
        std::string token;
        int status;
        std::string why;  // a part of the error
    };
    // The wrong token is the right one without its last letter, so comparing only the shorter
    // length would let it in. Slots are numbered from 0, and of two equal boards the second is
    // blamed: slots[1]. In the last row the step alone is kMaxStateBody bytes, so the JSON around
    // it takes the body over the limit, and the answer is 413 rather than 400.
    const Case cases[] = {
        {"no token", "st1", kSlotsBody, "", 401, "token"},
        {"wrong token", "st1", kSlotsBody, "a-token-of-the-lin", 401, "token"},
        {"not JSON", "st1", "{slots", kToken, 400, "not a JSON object"},
        {"no slots", "st1", R"({"state":"pass"})", kToken, 400, "slots"},
        {"unknown state", "st1", R"({"slots":[{"board":"s1","state":"busy"}]})", kToken, 400, "slots[0].state"},
        {"no board", "st1", R"({"slots":[{"state":"pass"}]})", kToken, 400, "slots[0].board: missing"},
        {"board too long", "st1", R"({"slots":[{"board":")" + longName + R"(","state":"pass"}]})", kToken, 400,
         "slots[0].board: longer than 64"},
        {"board with a line feed", "st1", R"({"slots":[{"board":"s\n1","state":"pass"}]})", kToken, 400,
         "not printable"},
        {"negative count", "st1", R"({"slots":[{"board":"s1","state":"pass","boards":-1}]})", kToken, 400,
         "slots[0].boards"},
        {"step not text", "st1", R"({"slots":[{"board":"s1","state":"pass","step":48}]})", kToken, 400,
         "slots[0].step: not a string"},
        {"a board twice", "st1", R"({"slots":[{"board":"s1","state":"pass"},{"board":"s1","state":"fail"}]})",
         kToken, 400, "slots[1].board: named twice"},
        {"station too long", longName, kSlotsBody, kToken, 400, "station: longer than 64"},
        {"station with a control byte", "st\x01", kSlotsBody, kToken, 400, "station: not printable"},
        {"body too large", "st1",
         R"({"slots":[{"board":"s1","state":"pass","step":")" + std::string(kMaxStateBody, 'x') + R"("}]})", kToken,
         413, "at most"},
    };
    for (const Case& c : cases) {
        auto answer = PostState(c.station, c.body, c.token);
        // A refusal has to be an HTTP answer; a dropped connection gives an empty result and fails
        // here.
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name;
        EXPECT_NE(answer->body.find(c.why), std::string::npos) << c.name << ": " << answer->body;
    }
    std::string tooMany = R"({"slots":[)";
    // Counting up to and including kMaxStateSlots makes one slot too many. Each has a name of its
    // own, so the refusal cannot come from the rule against naming a board twice.
    for (std::size_t i = 0; i <= kMaxStateSlots; ++i) {
        tooMany += (i ? "," : "") + std::string(R"({"board":"s)") + std::to_string(i) + R"(","state":"waiting"})";
    }
    tooMany += "]}";
    EXPECT_EQ(PostState("st1", tooMany)->status, 400);
    // Nothing refused was kept.
    EXPECT_EQ(Client().Get("/api/v1/stations")->body, "[]");
}

TEST_F(PageRoutes, ThePageAndItsPolicy) {
    // Walks the table the page's files are listed in, so a file added there is checked without a
    // change here.
    for (const PageFile& file : PageFiles()) {
        auto answer = Client().Get(std::string(file.path).c_str());
        ASSERT_TRUE(answer) << file.path;
        EXPECT_EQ(answer->status, 200) << file.path;
        EXPECT_EQ(answer->body, file.body) << file.path;
        EXPECT_EQ(answer->get_header_value("Content-Type"), file.contentType) << file.path;
        EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff") << file.path;
        const std::string policy = answer->get_header_value("Content-Security-Policy");
        EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << file.path;
        // Rules out 'unsafe-inline' and 'unsafe-eval' in one search.
        EXPECT_EQ(policy.find("unsafe"), std::string::npos) << file.path;
        // A script-src would replace default-src for scripts, so its absence is what keeps them
        // under 'self'.
        EXPECT_EQ(policy.find("script-src"), std::string::npos) << "default-src covers scripts: " << file.path;
    }
    auto page = Client().Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // The policy allows no inline script, so the page has none: every script
    // comes from a file of its own, and no element carries a handler.
    const std::regex script("<script([^>]*)>");
    int scripts = 0;
    for (auto match = std::sregex_iterator(page->body.begin(), page->body.end(), script);
         match != std::sregex_iterator(); ++match) {
        ++scripts;
        // The first group holds the tag's attributes. The space before src= keeps an attribute
        // such as data-src= from passing.
        EXPECT_NE((*match)[1].str().find(" src="), std::string::npos) << match->str();
    }
    // Without this count the loop would also pass on a page where the pattern matched nothing.
    EXPECT_EQ(scripts, 1);
    // Looks for white space, "on", letters and an equals sign, as in onclick=.
    EXPECT_FALSE(std::regex_search(page->body, std::regex(R"(\son[a-z]+=)")));
    // No absolute address appears in the page, so nothing in it points to another host.
    EXPECT_FALSE(std::regex_search(page->body, std::regex("https?://")));
    EXPECT_EQ(Client().Get("/line.js.map")->status, 404);
}

TEST_F(PageRoutes, MetricsFromTheStoreAndTheLine) {
    Record record;
    record.id = "6f1c8e2a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
    // The quotes must be escaped in the metrics, as the expected lines below show.
    record.station = "st \"1\"";
    record.slot = "s1";
    record.seq = 1;
    record.started = "2026-12-17T21:03:00.000Z";
    record.ended = "2026-12-17T21:03:04.512Z";
    record.bridge = "i2c:usb=1-2.1";
    record.pass = true;
    record.code = 0;
    record.message = "Success.";
    record.image = "dsp.sfs";
    record.imageSha256 = std::string(64, 'a');
    record.toolVersion = "1.1.0";
    record.log = "gang-logs/s1.log";
    PutResult put;
    std::string why;
    // The record goes straight into the store while the state goes over HTTP, so the answer has to
    // draw on both sources.
    ASSERT_EQ(store_->Put({&record, 1}, "2026-12-17T21:03:05.000Z", &put, &why), 0) << why;
    ASSERT_EQ(PostState("st \"1\"", kSlotsBody)->status, 204);

    auto answer = Client().Get("/metrics");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    // Most of these end in a line feed right after the value, so a 1 is not found inside a 10. The
    // failed count is written as 0 although the store holds no failure. In the text itself the
    // station reads st \"1\", the other backslashes belonging to the C++ literal.
    for (const char* line : {
             "tervane_records_total{station=\"st \\\"1\\\"\",slot=\"s1\",result=\"pass\"} 1\n",
             "tervane_records_total{station=\"st \\\"1\\\"\",slot=\"s1\",result=\"fail\"} 0\n",
             "tervane_station_last_seen_seconds{station=\"st \\\"1\\\"\"} 1797541384.512\n",
             "tervane_slot_state{station=\"st \\\"1\\\"\",slot=\"s1\",state=\"updating\"} 1\n",
             "# TYPE tervane_record_http_requests_total counter\n",
             "# TYPE tervane_record_store_seconds summary\n",
         }) {
        EXPECT_NE(answer->body.find(line), std::string::npos) << line << answer->body;
    }
}

}  // namespace
}  // namespace tervane::record
