// SPDX-License-Identifier: Apache-2.0
// One table of cases for the record store, run on a real SQLite file and on a
// real PostgreSQL server the test starts.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "record/store.h"
#include "support/postgres_cluster_posix.h"
#include "support/temp_dir.h"

namespace tervane::record {
namespace {

using testing::TempDir;

// Each StoreCase test runs once for SQLite and once for PostgreSQL, through the same Store calls
// and with the same expected answers, so a difference between the engines shows as a failure.
// Board makes a full record from the few fields a case cares about, Line joins seven of them into
// a small history, and OpenWithLine stores that history for the query tests. RawSql goes around
// the store, to make an engine refuse a record or to lay down an old schema. StoreOpen, at the
// end, covers addresses that must not open at all.
Record Board(const std::string& id, const std::string& station, const std::string& slot, const std::string& ended,
             bool pass, std::optional<std::int32_t> code = 0, std::optional<std::string> firmware = "2.1.0") {
    Record r;
    r.id = id;
    r.station = station;
    r.slot = slot;
    r.seq = 1;
    // The first 17 characters reach up to the seconds, so an end at 11:00:00.123 gives a start at
    // 11:00:00.000.
    r.started = ended.substr(0, 17) + "00.000Z";
    r.ended = ended;
    r.bridge = "i2c:usb=1-2.1";
    r.pass = pass;
    // A passed board has code 0 whatever the caller gives. Only a failed one can have another
    // code, or none.
    r.code = pass ? std::optional<std::int32_t>(0) : code;
    // The text follows from the code, so failures with the same code also have the same message
    // and fall into one group.
    r.message = pass ? "Update successful" : "ERROR: code " + (code ? std::to_string(*code) : std::string("none"));
    r.firmwareVersion = firmware;
    r.partition = 1;
    r.totalMs = 41250;
    r.image = "fw.sfs";
    r.imageSize = 1048576;
    r.imageSha256 = std::string(64, 'a');
    r.toolVersion = "1.1.0";
    r.log = "gang-logs/" + slot + ".log";
    return r;
}

// A day of two stations: ids say station, slot and order.
std::vector<Record> Line() {
    // The records stand from oldest to newest, so a query without a filter must give them in
    // reverse. The first ends one millisecond before midnight, to test the edge of a day. b1-1 has
    // neither code nor firmware, which gives the groupings an empty value to deal with.
    return {
        Board("a1-1", "A", "s1", "2026-12-16T23:59:59.999Z", true),
        Board("a1-2", "A", "s1", "2026-12-17T08:00:00.000Z", false, -118),
        Board("a2-1", "A", "s2", "2026-12-17T08:30:00.000Z", true),
        Board("a2-2", "A", "s2", "2026-12-17T09:15:00.000Z", false, -118, "2.2.0"),
        Board("b1-1", "B", "s1", "2026-12-17T09:45:00.000Z", false, std::nullopt, std::nullopt),
        Board("b1-2", "B", "s1", "2026-12-17T10:00:00.000Z", true, 0, "2.2.0"),
        Board("b1-3", "B", "s1", "2026-12-17T10:30:00.000Z", false, -301),
    };
}

// Keeps the order of the records, so comparing ids checks the sorting as well as the choice.
std::vector<std::string> Ids(const std::vector<Record>& records) {
    std::vector<std::string> ids;
    for (const Record& r : records) ids.push_back(r.id);
    return ids;
}

// The caller tells the store when records arrived, so a fixed time can be expected back exactly.
constexpr char kReceived[] = "2026-12-17T11:00:00.000Z";

// The parameter names the engine. Each test gets a new database without tables, so a test can
// count all rows or lay down tables of its own.
class StoreCase : public ::testing::TestWithParam<std::string> {
protected:
    // When an ASSERT fails in SetUp, gtest does not run the test's body, so no test goes on with
    // an empty address.
    void SetUp() override {
        if (GetParam() == "sqlite") {
            url_ = "sqlite:" + dir_.File("record.db");
        } else {
            std::string why;
            url_ = testing::NewPostgresDatabase(&why);
            // Not a skip: CI has the package, and a store case left out unseen is a case not run.
            ASSERT_FALSE(url_.empty()) << "no PostgreSQL server for the test: " << why;
        }
    }

    // An ASSERT cannot be used in a function that returns a value, so a failure is noted here and
    // a null store comes back. Each caller has to check for null before using it.
    std::unique_ptr<Store> Open() {
        std::string why;
        auto store = OpenStore(url_, &why);
        EXPECT_TRUE(store) << why;
        return store;
    }

    // SQL from outside the program, as a plant's own tool or an older version would run it.
    void RawSql(const std::string& sql) {
        std::string why;
        if (GetParam() == "sqlite") {
            sqlite3* db = nullptr;
            // This is a second connection to the file that SetUp named, so the two paths must stay
            // the same.
            ASSERT_EQ(sqlite3_open(dir_.File("record.db").c_str(), &db), SQLITE_OK);
            char* error = nullptr;
            const int status = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
            // The message is copied before it is freed, and the connection is closed before the
            // check, because a failing ASSERT leaves the function at once. sqlite3_free takes a
            // null pointer without harm.
            why = error != nullptr ? error : "";
            sqlite3_free(error);
            sqlite3_close(db);
            ASSERT_EQ(status, SQLITE_OK) << why;
        } else {
            ASSERT_EQ(testing::RunPostgresSql(url_, sql, &why), 0) << why;
        }
    }

    // A rule from outside the program that makes the engine refuse any record
    // of the station "refused", as a full disk or a plant's own rule would.
    void RefuseStationNamedRefused() {
        // The records table must exist already, so this comes after Open. RAISE(ABORT) undoes just
        // the statement that failed and leaves the transaction open, so in SQLite the records put
        // before it go only if the store rolls back.
        if (GetParam() == "sqlite")
            RawSql("CREATE TRIGGER refuse BEFORE INSERT ON records WHEN NEW.station = 'refused'"
                   " BEGIN SELECT RAISE(ABORT, 'refused here'); END");
        else
            RawSql("ALTER TABLE records ADD CONSTRAINT refuse CHECK (station <> 'refused')");
    }

    std::unique_ptr<Store> OpenWithLine() {
        auto store = Open();
        if (!store) return store;
        PutResult result;
        std::string why;
        const auto line = Line();
        EXPECT_EQ(store->Put(line, kReceived, &result, &why), 0) << why;
        return store;
    }

    TempDir dir_;
    std::string url_;
};

TEST_P(StoreCase, StoresEachIdOnceAndGivesEveryFieldBack) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::string why;
    // This record leaves code, firmware and partition empty, which must come back empty and not as
    // 0 or an empty text.
    Record stopped = Board("t-1", "A", "s3", "2026-12-17T12:00:00.000Z", false, std::nullopt, std::nullopt);
    stopped.partition.reset();
    stopped.timedOut = true;
    stopped.seq = 4711;
    stopped.imageSha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const Record passed = Board("p-1", "A", "s1", "2026-12-17T11:00:00.123Z", true);
    Record interrupted = Board("i-1", "B", "s2", "2026-12-17T10:00:00.000Z", false, std::nullopt);
    interrupted.interrupted = true;
    // The same id twice in one batch, then the whole batch again.
    const std::vector<Record> batch = {passed, stopped, interrupted, passed};
    PutResult result;
    ASSERT_EQ(store->Put(batch, kReceived, &result, &why), 0) << why;
    EXPECT_EQ(result.stored, 3);
    EXPECT_EQ(result.duplicates, 1);
    // The second arrival is given a later time, so the check of the received time below can tell
    // which of the two was kept.
    ASSERT_EQ(store->Put(batch, "2026-12-17T12:30:00.000Z", &result, &why), 0) << why;
    EXPECT_EQ(result.stored, 0);
    EXPECT_EQ(result.duplicates, 4);

    store.reset();
    store = Open();  // what was committed, read by a new connection
    ASSERT_TRUE(store);
    std::vector<Record> records;
    ASSERT_EQ(store->Records({}, &records, &why), 0) << why;
    ASSERT_EQ(records.size(), 3u);
    // Newest first by the ended time: 12:00, then 11:00, then 10:00, which is not the order they
    // were put in.
    const Record* expected[] = {&stopped, &passed, &interrupted};
    for (std::size_t i = 0; i < 3; ++i) {
        // Comparing the JSON lines covers all the fields of that form at once. The time of arrival
        // is not among them and is checked by itself.
        EXPECT_EQ(RecordJsonLine(records[i]), RecordJsonLine(*expected[i]));
        EXPECT_EQ(records[i].received, kReceived) << "the first arrival's time stays";
    }
    std::string ping;
    EXPECT_EQ(store->Ping(&ping), 0) << ping;
}

TEST_P(StoreCase, StoresNothingOfABatchThatFailsPartWay) {
    auto store = Open();
    ASSERT_TRUE(store);
    // A rule from outside refuses one record; the ones before it in the batch must go too.
    RefuseStationNamedRefused();
    // The refused record stands last, so the two good ones have already been through the engine
    // when the batch fails.
    const std::vector<Record> batch = {Board("ok-1", "A", "s1", "2026-12-17T08:00:00.000Z", true),
                                       Board("ok-2", "A", "s2", "2026-12-17T08:00:00.000Z", true),
                                       Board("no-1", "refused", "s1", "2026-12-17T08:00:00.000Z", true)};
    PutResult result;
    std::string why;
    EXPECT_NE(store->Put(batch, kReceived, &result, &why), 0);
    EXPECT_FALSE(why.empty());
    std::vector<Record> records;
    ASSERT_EQ(store->Records({}, &records, &why), 0) << why;
    EXPECT_TRUE(records.empty()) << records.size() << " records of a failed batch stored";
    // The store goes on after a failed batch.
    ASSERT_EQ(store->Put(std::span(batch).first(2), kReceived, &result, &why), 0) << why;
    EXPECT_EQ(result.stored, 2);
}

TEST_P(StoreCase, FiltersRecordsNewestFirst) {
    auto store = OpenWithLine();
    ASSERT_TRUE(store);
    // A filter field that is left out does not narrow the result. The ids are in the expected
    // order, newest first.
    struct Case {
        const char* name;
        Filter filter;
        std::vector<std::string> ids;
    };
    // The bounds may be a day, an hour or a full time. From 2026-12-17 leaves out a1-1, one
    // millisecond earlier; to 10:00:00.000 leaves out b1-2, which ended at just that moment, and
    // to hour 08 leaves out a1-2, which ended as it began. Fields given together must all hold: in
    // the row with all at once, a2-2 and a1-2 both match, and the limit of 1 keeps the newer.
    const Case cases[] = {
        {"no filter", {}, {"b1-3", "b1-2", "b1-1", "a2-2", "a2-1", "a1-2", "a1-1"}},
        {"station", {.station = "A"}, {"a2-2", "a2-1", "a1-2", "a1-1"}},
        {"station and slot", {.station = "B", .slot = "s1"}, {"b1-3", "b1-2", "b1-1"}},
        {"slot across stations", {.slot = "s1"}, {"b1-3", "b1-2", "b1-1", "a1-2", "a1-1"}},
        {"firmware", {.firmware = "2.2.0"}, {"b1-2", "a2-2"}},
        {"a day: from counts, to does not", {.from = "2026-12-17", .to = "2026-12-17T10:00:00.000Z"},
         {"b1-1", "a2-2", "a2-1", "a1-2"}},
        {"from an hour", {.from = "2026-12-17T10"}, {"b1-3", "b1-2"}},
        {"to an hour", {.to = "2026-12-17T08"}, {"a1-1"}},
        {"failed", {.pass = false}, {"b1-3", "b1-1", "a2-2", "a1-2"}},
        {"passed", {.pass = true}, {"b1-2", "a2-1", "a1-1"}},
        {"code", {.code = -118}, {"a2-2", "a1-2"}},
        {"limit", {.limit = 2}, {"b1-3", "b1-2"}},
        {"all at once", {.station = "A", .from = "2026-12-17", .pass = false, .code = -118, .limit = 1}, {"a2-2"}},
        {"nothing matches", {.station = "C"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<Record> records;
        std::string why;
        ASSERT_EQ(store->Records(c.filter, &records, &why), 0) << c.name << ": " << why;
        EXPECT_EQ(Ids(records), c.ids) << c.name;
    }
}

// Writes the rows as one text, so a whole result can be compared at once. to_string gives six
// decimals and the cut leaves one: 33.300000 has its point at position 2, so four characters stay,
// 33.3. The cut does not round.
std::string Rows(const std::vector<YieldRow>& rows) {
    std::string text;
    for (const YieldRow& y : rows)
        text += y.key + " " + std::to_string(y.boards) + "/" + std::to_string(y.passed) + "/" +
                std::to_string(y.failed) + " " + std::to_string(y.yield).substr(0, std::to_string(y.yield).find('.') + 2) + "; ";
    return text;
}

TEST_P(StoreCase, YieldsByEachGrouping) {
    auto store = OpenWithLine();
    ASSERT_TRUE(store);
    struct Case {
        GroupBy by;
        Filter filter;
        const char* rows;  // key boards/passed/failed yield; ...
    };
    // Rows come sorted by their key. Codes sort as numbers, -301 before -118, with the group
    // without a code last; for firmware the group without a version comes first. A slot with no
    // record left after the filter, like A/s1 from 09 on, has no row at all.
    const Case cases[] = {
        {GroupBy::kStation, {}, "A 4/2/2 50.0; B 3/1/2 33.3; "},
        {GroupBy::kSlot, {}, "A/s1 2/1/1 50.0; A/s2 2/1/1 50.0; B/s1 3/1/2 33.3; "},
        {GroupBy::kFirmware, {}, "- 1/0/1 0.0; 2.1.0 4/2/2 50.0; 2.2.0 2/1/1 50.0; "},
        {GroupBy::kCode, {}, "-301 1/0/1 0.0; -118 2/0/2 0.0; 0 3/3/0 100.0; - 1/0/1 0.0; "},
        {GroupBy::kDay, {}, "2026-12-16 1/1/0 100.0; 2026-12-17 6/2/4 33.3; "},
        {GroupBy::kHour, {.station = "B"}, "2026-12-17T09 1/0/1 0.0; 2026-12-17T10 2/1/1 50.0; "},
        {GroupBy::kSlot, {.from = "2026-12-17T09"}, "A/s2 1/0/1 0.0; B/s1 3/1/2 33.3; "},
        {GroupBy::kStation, {.station = "C"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<YieldRow> rows;
        std::string why;
        ASSERT_EQ(store->Yield(c.by, c.filter, &rows, &why), 0) << why;
        // The grouping is printed as a number to tell which case failed, since several have the
        // same filter.
        EXPECT_EQ(Rows(rows), c.rows) << static_cast<int>(c.by);
    }
    // Two thirds: one decimal, rounded.
    std::vector<YieldRow> rows;
    std::string why;
    ASSERT_EQ(store->Yield(GroupBy::kStation, {.station = "B"}, &rows, &why), 0);
    ASSERT_EQ(rows.size(), 1u);
    // One pass in three boards is 33.333..., and the store itself must give 33.3. Rows cannot
    // check this, because it would cut the longer number to the same text.
    EXPECT_DOUBLE_EQ(rows[0].yield, 33.3);
}

TEST_P(StoreCase, FailuresMostFrequentFirstAndCountsBySlot) {
    auto store = OpenWithLine();
    ASSERT_TRUE(store);
    std::vector<FailureRow> failures;
    std::string why;
    // The two boards with -118 ran different firmware but fall into one group, as code and message
    // are the same. Its last end is the later of 08:00 and 09:15.
    ASSERT_EQ(store->Failures({}, &failures, &why), 0) << why;
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0].code, -118);
    EXPECT_EQ(failures[0].message, "ERROR: code -118");
    EXPECT_EQ(failures[0].boards, 2);
    EXPECT_EQ(failures[0].lastEnded, "2026-12-17T09:15:00.000Z");
    // Once each: the newest first; the run the gang ended has no code.
    EXPECT_EQ(failures[1].code, -301);
    EXPECT_EQ(failures[2].code, std::nullopt);
    EXPECT_EQ(failures[2].boards, 1);

    // The vector still holds three rows from the call before. One row afterwards shows that the
    // call replaces the contents and does not add to them.
    ASSERT_EQ(store->Failures({.station = "A"}, &failures, &why), 0) << why;
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].boards, 2);

    std::vector<SlotCount> counts;
    // Counts takes no filter and gives one row for each station and slot, sorted by both. B/s1 has
    // one pass and two failures.
    ASSERT_EQ(store->Counts(&counts, &why), 0) << why;
    ASSERT_EQ(counts.size(), 3u);
    const auto text = [](const SlotCount& c) {
        return c.station + "/" + c.slot + " " + std::to_string(c.passed) + "/" + std::to_string(c.failed);
    };
    EXPECT_EQ(text(counts[0]), "A/s1 1/1");
    EXPECT_EQ(text(counts[1]), "A/s2 1/1");
    EXPECT_EQ(text(counts[2]), "B/s1 1/2");
}

TEST_P(StoreCase, KeepsHostileTextAsText) {
    auto store = Open();
    ASSERT_TRUE(store);
    const std::string station = "Robert'); DROP TABLE records; --";
    // Quotes and pieces of SQL stand in the id, station, slot and firmware, so both the columns
    // and the filters below have to carry them as plain values.
    Record r = Board("x'1", station, "s\"1", "2026-12-17T08:00:00.000Z", false, -118, "1' OR '1'='1");
    // The message mixes the placeholder forms of both engines with a format mark, a backslash,
    // quotes, a line end and letters of two and three bytes in UTF-8. All of it must come back
    // byte for byte.
    r.message = "?1 $1 %s \\ ' \" <script>alert(1)</script> \xc3\xa9\xe2\x82\xac\n; DELETE FROM records";
    r.log = "C:\\logs\\%n.log";
    PutResult result;
    std::string why;
    ASSERT_EQ(store->Put(std::span(&r, 1), kReceived, &result, &why), 0) << why;
    std::vector<Record> records;
    ASSERT_EQ(store->Records({.station = station, .firmware = "1' OR '1'='1"}, &records, &why), 0) << why;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(RecordJsonLine(records[0]), RecordJsonLine(r));
    // If this text became part of the statement, its OR would hold for every row and the record
    // would be found. As a value it matches no station.
    ASSERT_EQ(store->Records({.station = "x' OR '1'='1"}, &records, &why), 0) << why;
    EXPECT_TRUE(records.empty());
    std::vector<FailureRow> failures;
    ASSERT_EQ(store->Failures({}, &failures, &why), 0) << why;
    ASSERT_EQ(failures.size(), 1u);
    // The message is also a grouping value here and must get through that way unchanged too.
    EXPECT_EQ(failures[0].message, r.message);
}

TEST_P(StoreCase, TakesPutsFromSeveralThreadsAtOnce) {
    auto store = Open();
    ASSERT_TRUE(store);
    constexpr int kThreads = 4;
    constexpr int kBatches = 10;
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    // All threads share one store and the locals of the test, but each has its own copy of t,
    // because the loop goes on changing it while they run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int b = 0; b < kBatches; ++b) {
                std::vector<Record> batch;
                // Thread, batch and place in the batch make each id unique, so each Put must store
                // all five; a duplicate would mean that results got mixed up between threads.
                for (int i = 0; i < 5; ++i)
                    batch.push_back(Board(std::to_string(t) + "-" + std::to_string(b) + "-" + std::to_string(i),
                                          "S" + std::to_string(t), "s1", "2026-12-17T08:00:00.000Z", i % 2 == 0));
                PutResult result;
                std::string why;
                std::vector<YieldRow> rows;
                // Each put is followed by a query, so reads and writes overlap between threads.
                // Errors are gathered in a counter and checked once, after the threads have ended.
                if (store->Put(batch, kReceived, &result, &why) != 0 || result.stored != 5 ||
                    store->Yield(GroupBy::kSlot, {}, &rows, &why) != 0)
                    ++failed;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed, 0);
    std::vector<SlotCount> counts;
    std::string why;
    ASSERT_EQ(store->Counts(&counts, &why), 0) << why;
    // Each thread wrote under its own station, which makes four rows of 10 times 5, or 50 boards
    // each.
    ASSERT_EQ(counts.size(), static_cast<std::size_t>(kThreads));
    for (const SlotCount& c : counts) EXPECT_EQ(c.passed + c.failed, kBatches * 5) << c.station;
}

// Puts that arrive together may be committed together; each must still be
// all or nothing on its own and count its own duplicates.
TEST_P(StoreCase, PutsAtOnceEachStandOrFallAlone) {
    auto store = Open();
    ASSERT_TRUE(store);
    RefuseStationNamedRefused();
    constexpr int kThreads = 6;
    constexpr int kBatches = 15;
    // One batch out of the 90 carries a record that the engine refuses, while other puts are under
    // way.
    constexpr int kRefusedThread = 2, kRefusedBatch = 7;
    std::atomic<int> failures{0}, refusedFailed{0};
    // These add up the batches that went in. The refused one is left out of all three, or the sums
    // at the end would not agree.
    std::atomic<std::int64_t> stored{0}, duplicates{0}, sent{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int b = 0; b < kBatches; ++b) {
                const std::string name = std::to_string(t) + "-" + std::to_string(b);
                // Every thread's batch b also carries the same shared record.
                std::vector<Record> batch = {Board("own-" + name, "S" + std::to_string(t), "s1",
                                                   "2026-12-17T08:00:00.000Z", true),
                                             Board("shared-" + std::to_string(b), "shared", "s1",
                                                   "2026-12-17T08:00:00.000Z", false, -118)};
                const bool refused = t == kRefusedThread && b == kRefusedBatch;
                // The refused record goes last, so the batch's own good record comes before it and
                // has to be undone with it.
                if (refused) batch.push_back(Board("no-" + name, "refused", "s1", "2026-12-17T08:00:00.000Z", true));
                PutResult result;
                std::string why;
                if (store->Put(batch, kReceived, &result, &why) != 0) {
                    // Picks the counter: a failure is expected for the refused batch and an error
                    // for any other.
                    ++(refused ? refusedFailed : failures);
                    continue;
                }
                // A refused batch that reports success is an error as well.
                if (refused) ++failures;
                stored += result.stored;
                duplicates += result.duplicates;
                sent += static_cast<std::int64_t>(batch.size());
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(refusedFailed, 1);
    std::vector<Record> records;
    std::string why;
    ASSERT_EQ(store->Records({}, &records, &why), 0) << why;
    // Every own record but the refused batch's, and each shared one once.
    EXPECT_EQ(records.size(), static_cast<std::size_t>(kThreads * kBatches - 1 + kBatches));
    EXPECT_EQ(stored, static_cast<std::int64_t>(records.size()));
    // The 89 good batches sent 178 records. With 104 stored, the other 74 must each have been
    // counted as a duplicate by the put that brought it.
    EXPECT_EQ(duplicates, sent - stored);
    const auto ids = Ids(records);
    // The total alone would not say which record is absent, so the good one from the refused batch
    // is looked for by its id.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "own-" + std::to_string(kRefusedThread) + "-" +
                                                    std::to_string(kRefusedBatch)),
              0);
}

// The first schema, as the first release wrote it, with one record in it.
constexpr const char* kFirstSchema[] = {
    "CREATE TABLE schema_version (version bigint NOT NULL)",
    "INSERT INTO schema_version (version) VALUES (1)",
    "CREATE TABLE records (id text PRIMARY KEY, station text NOT NULL, slot text NOT NULL, seq bigint NOT NULL,"
    " started text NOT NULL, ended text NOT NULL, bridge text NOT NULL, pass boolean NOT NULL, code integer,"
    " message text NOT NULL, firmware_version text, \"partition\" integer, total_ms bigint NOT NULL,"
    " image text NOT NULL, image_size bigint NOT NULL, image_sha256 text NOT NULL, tool_version text NOT NULL,"
    " log text NOT NULL, received text NOT NULL)",
    "CREATE INDEX records_ended ON records (ended)",
    "CREATE INDEX records_station_slot ON records (station, slot)",
    "CREATE INDEX records_firmware ON records (firmware_version)",
    "CREATE INDEX records_code ON records (code)",
    "INSERT INTO records VALUES ('old-1', 'A', 's1', 3, '2026-12-01T08:00:00.000Z', '2026-12-01T08:01:00.000Z',"
    " 'i2c:usb=1-2.1', FALSE, -118, 'ERROR: CRC', '2.0.0', 0, 60000, 'fw.sfs', 4096,"
    " 'bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb', '1.0.0', 'gang-logs/s1.log',"
    " '2026-12-01T08:01:01.000Z')",
};

TEST_P(StoreCase, UpgradesAnOlderSchemaAndRefusesANewerOne) {
    // The old tables are laid down before the store is first opened, so opening finds version 1
    // and has to bring it up to date.
    for (const char* statement : kFirstSchema) RawSql(statement);
    auto store = Open();
    ASSERT_TRUE(store);
    std::vector<Record> records;
    std::string why;
    ASSERT_EQ(store->Records({}, &records, &why), 0) << why;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, "old-1");
    EXPECT_EQ(records[0].code, -118);
    // The first schema has no column for this, so an old record must read as not timed out.
    EXPECT_FALSE(records[0].timedOut);
    EXPECT_EQ(records[0].received, "2026-12-01T08:01:01.000Z");
    // Writing a record that timed out shows that the upgraded tables have a place for it, and that
    // it keeps its value.
    Record stopped = Board("new-1", "A", "s1", "2026-12-17T08:00:00.000Z", false, std::nullopt);
    stopped.timedOut = true;
    PutResult result;
    ASSERT_EQ(store->Put(std::span(&stopped, 1), kReceived, &result, &why), 0) << why;
    ASSERT_EQ(store->Records({.station = "A"}, &records, &why), 0) << why;
    ASSERT_EQ(records.size(), 2u);
    // The new record ended on the 17th and the old one on the 1st, so the new one comes first.
    EXPECT_TRUE(records[0].timedOut);
    store.reset();

    // Opening again changes nothing; a schema from a later program is left alone.
    store = Open();
    ASSERT_TRUE(store);
    store.reset();
    // The store is closed by now, and the version is set from outside to a number above this
    // program's own.
    RawSql("UPDATE schema_version SET version = 99");
    // A null store alone would not tell this refusal from any other failure, so the reason is
    // checked too.
    EXPECT_EQ(OpenStore(url_, &why), nullptr);
    EXPECT_NE(why.find("version 99, newer than this program's"), std::string::npos) << why;
}

// SetUp and RawSql compare these names with sqlite and treat any other as PostgreSQL. The names
// also end the test names, so they must be plain letters and digits.
INSTANTIATE_TEST_SUITE_P(Engines, StoreCase, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& engine) { return engine.param; });

TEST(StoreOpen, RefusesWhatItCannotOpen) {
    const TempDir dir;
    // The address is a string of its own because two of them are built from the temporary folder.
    struct Case {
        std::string url;
        const char* why;
    };
    // The first two fail on the form of the address, the other two on opening. In the last one
    // host is a folder, which libpq takes as the place of a server's socket; there is none in the
    // new folder, so no server answers.
    const Case cases[] = {
        {"mysql://db/records", "the store is sqlite:PATH or a postgresql:// URI"},
        {"sqlite:", "sqlite: needs a file"},
        {"sqlite:" + dir.File("no/such/folder/record.db"), "unable to open"},
        {"postgresql:///records?host=" + dir.Path() + "&password=secret", "the PostgreSQL store: "},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(OpenStore(c.url, &why), nullptr) << c.url;
        // The expected text may stand anywhere in the reason, since the engine's own words can
        // come around it.
        EXPECT_NE(why.find(c.why), std::string::npos) << c.url << ": " << why;
        // The last address carries a password, and the reason given to the user must not repeat
        // it.
        EXPECT_EQ(why.find("secret"), std::string::npos) << why;
    }
}

}  // namespace
}  // namespace tervane::record
