// SPDX-License-Identifier: Apache-2.0
#include "record/sql_store.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

namespace tervane::record {
namespace {

// Each upgrade takes the schema from the version before it to its own. The
// {text} and like markers stand for the engine's types; no value is ever put
// into SQL text.
struct Upgrade {
    // The schema's version once the statements have run. Entries stand in rising order, since
    // Upgrade applies them as listed.
    std::int64_t version;
    // Run one at a time, in this order: an index is dropped before its name is used again.
    std::vector<std::string> statements;
};

// A store keeps only its version number, so an entry once applied does not run there again. A
// change of schema therefore needs a new entry at the end, with kSchemaVersion raised to match. A
// new store runs the whole list, so later entries may build on what earlier ones made.
const std::vector<Upgrade>& Upgrades() {
    static const std::vector<Upgrade> upgrades = {
        {1,
         {"CREATE TABLE records (id {text} PRIMARY KEY, station {text} NOT NULL, slot {text} NOT NULL,"
          " seq {bigint} NOT NULL, started {time} NOT NULL, ended {time} NOT NULL, bridge {text} NOT NULL,"
          " pass {boolean} NOT NULL, code {integer}, message {text} NOT NULL, firmware_version {text},"
          " \"partition\" {integer}, total_ms {bigint} NOT NULL, image {text} NOT NULL,"
          " image_size {bigint} NOT NULL, image_sha256 {text} NOT NULL, tool_version {text} NOT NULL,"
          " log {text} NOT NULL, received {time} NOT NULL)",
          "CREATE INDEX records_ended ON records (ended)",
          "CREATE INDEX records_station_slot ON records (station, slot)",
          "CREATE INDEX records_firmware ON records (firmware_version)",
          "CREATE INDEX records_code ON records (code)"}},
        // How the gang ended a run it stopped; and the station and slot index
        // holds the result too, so that a yield by slot reads the index alone.
        {2,
         {"ALTER TABLE records ADD COLUMN timed_out {boolean} NOT NULL DEFAULT FALSE",
          "ALTER TABLE records ADD COLUMN interrupted {boolean} NOT NULL DEFAULT FALSE",
          "DROP INDEX records_station_slot",
          "CREATE INDEX records_station_slot ON records (station, slot, pass)"}},
        // The time index holds what a yield groups by and the result too, so
        // that a yield over a window (the page's today, day and month) reads
        // that index alone.
        {3,
         {"DROP INDEX records_ended",
          "CREATE INDEX records_ended ON records (ended, station, slot, firmware_version, code, pass)"}},
    };
    return upgrades;
}

// If the dialect's time type is TEXT, "ended {time} NOT NULL" becomes "ended TEXT NOT NULL". The
// search resumes where the type was put in, so a type must not contain its own marker, or the loop
// would not end.
std::string WithTypes(std::string sql, const SqlDialect& dialect) {
    const std::pair<const char*, const char*> types[] = {{"{text}", dialect.text},
                                                         {"{time}", dialect.time},
                                                         {"{integer}", dialect.integer},
                                                         {"{bigint}", dialect.bigint},
                                                         {"{boolean}", dialect.boolean}};
    for (const auto& [marker, type] : types)
        for (std::size_t at = sql.find(marker); at != std::string::npos; at = sql.find(marker, at))
            sql.replace(at, std::string_view(marker).size(), type);
    return sql;
}

// Records reads these by position, row[0] to row[20], so both must change together. Booleans are
// turned into 1 or 0 because the engines write them as text differently, and Number reads digits
// only.
constexpr char kRecordColumns[] =
    "id, station, slot, seq, started, ended, bridge, CASE WHEN pass THEN 1 ELSE 0 END, code, message,"
    " firmware_version, \"partition\", total_ms, image, image_size, image_sha256, tool_version, log,"
    " CASE WHEN timed_out THEN 1 ELSE 0 END, CASE WHEN interrupted THEN 1 ELSE 0 END, received";

// The columns stand in the order of the params in InsertAll. An id already stored is passed over
// without an error, so sending a record twice does no harm.
constexpr char kInsert[] =
    "INSERT INTO records (id, station, slot, seq, started, ended, bridge, pass, code, message, firmware_version,"
    " \"partition\", total_ms, image, image_size, image_sha256, tool_version, log, timed_out, interrupted, received)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)"
    " ON CONFLICT (id) DO NOTHING";

// The WHERE clause of a filter, its values as parameters from ?1.
struct Where {
    std::string sql;
    // The value of ?n is at n - 1.
    std::vector<SqlValue> params;

    // The value goes in first, so that the new size is its parameter number: a station and then a
    // code give " WHERE station = ?1 AND code = ?2". The condition must end in its operator.
    void Add(const char* condition, SqlValue value, const char* open = "", const char* close = "") {
        params.push_back(std::move(value));
        sql += sql.empty() ? " WHERE " : " AND ";
        sql += open;
        sql += condition;
        sql += " ?" + std::to_string(params.size());
        sql += close;
    }
    // For a condition without a value; the numbering of the parameters does not move.
    void AddText(const char* condition) { sql += (sql.empty() ? " WHERE " : " AND ") + std::string(condition); }
};

// An unset field adds nothing, so an empty filter gives an empty clause and matches all records.
// The limit is not part of the clause and is left to the callers.
Where WhereOf(const Filter& filter, const SqlDialect& dialect) {
    Where where;
    if (filter.station) where.Add("station =", *filter.station);
    if (filter.slot) where.Add("slot =", *filter.slot);
    if (filter.firmware) where.Add("firmware_version =", *filter.firmware);
    // from is included and to is not: "2026-12-17" to "2026-12-18" is exactly one day, because
    // "2026-12-18T00:00:00.000Z" sorts after the bare "2026-12-18".
    if (filter.from) where.Add("ended >=", *filter.from, dialect.windowOpen, dialect.windowClose);
    if (filter.to) where.Add("ended <", *filter.to, dialect.windowOpen, dialect.windowClose);
    if (filter.pass) where.Add("pass =", *filter.pass);
    if (filter.code) where.Add("code =", std::int64_t{*filter.code});
    return where;
}

// NULL reads as 0; where the two must stay apart, as for a code, OptionalNumber is used.
std::int64_t Number(const std::optional<std::string>& text) { return text ? std::strtoll(text->c_str(), nullptr, 10) : 0; }

std::optional<std::int32_t> OptionalNumber(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return static_cast<std::int32_t>(Number(text));
}

SqlValue OrNull(const std::optional<std::int32_t>& value) {
    return value ? SqlValue(std::int64_t{*value}) : SqlValue(nullptr);
}

// The columns a yield groups by, and the key made of a row's values.
struct Grouping {
    // Goes into both SELECT and GROUP BY, which must name the same expressions.
    const char* columns;
    // How many columns form the key, and so also the index of the first count after them in a row.
    std::size_t count;
};

Grouping GroupingOf(GroupBy by) {
    switch (by) {
    case GroupBy::kStation: return {"station", 1};
    case GroupBy::kSlot: return {"station, slot", 2};
    case GroupBy::kFirmware: return {"firmware_version", 1};
    case GroupBy::kCode: return {"code", 1};
    // Relies on the one time form: the first 10 characters of "2026-12-17T21:03:04.512Z" are the
    // day, the first 13 the day and hour.
    case GroupBy::kDay: return {"substr(ended, 1, 10)", 1};
    case GroupBy::kHour: return {"substr(ended, 1, 13)", 1};
    }
    return {"station", 1};
}

// Per cent, one decimal.
double YieldOf(std::int64_t passed, std::int64_t boards) {
    // 2 of 3 boards: 2000 / 3 is 666.67, rounded 667, so 66.7. No boards gives 0 instead of a
    // division by zero.
    return boards == 0 ? 0 : std::round(static_cast<double>(passed) * 1000 / static_cast<double>(boards)) / 10;
}

}  // namespace

// For statements whose count of inserted rows is not needed. It takes no lock: callers hold mutex_
// already, which also keeps other threads' statements out of a transaction on the one connection.
int SqlStore::Run(std::string_view sql, std::span<const SqlValue> params, std::vector<SqlRow>* rows,
                  std::string* why) {
    std::int64_t changed = 0;
    return database_->Run(sql, params, rows, &changed, why);
}

// Its own error is dropped so that the caller's why keeps the first cause. CommitGroup may also
// call it when no transaction was opened.
void SqlStore::Rollback() {
    std::string ignored;
    Run("ROLLBACK", {}, nullptr, &ignored);
}

// The whole upgrade is one transaction. SQLite and PostgreSQL both roll back CREATE and ALTER, so
// a failure leaves the store at the version it had.
int SqlStore::Open(std::string* why) {
    std::lock_guard lock(mutex_);
    if (Run(database_->Dialect().beginWrite, {}, nullptr, why) != 0) return 1;
    if (Upgrade(why) != 0 || Run("COMMIT", {}, nullptr, why) != 0) {
        Rollback();
        return 1;
    }
    return 0;
}

int SqlStore::Upgrade(std::string* why) {
    const SqlDialect& dialect = database_->Dialect();
    // Two programs opening a new store at once: one creates, the other waits and finds it made.
    if (*dialect.schemaLock != '\0' && Run(dialect.schemaLock, {}, nullptr, why) != 0) return 1;
    std::vector<SqlRow> rows;
    if (Run(WithTypes("CREATE TABLE IF NOT EXISTS schema_version (version {bigint} NOT NULL)", dialect), {}, nullptr,
            why) != 0 ||
        Run("SELECT max(version) FROM schema_version", {}, &rows, why) != 0)
        return 1;
    // max() over an empty table still returns one row, holding NULL, so a new store reads as
    // version 0 and gets the whole list.
    const std::int64_t version = rows.empty() ? 0 : Number(rows[0][0]);
    if (version > kSchemaVersion) {
        *why = "the store's schema is version " + std::to_string(version) + ", newer than this program's (" +
               std::to_string(kSchemaVersion) + "): use a newer tervane-record";
        return 1;
    }
    for (const auto& upgrade : Upgrades()) {
        // A store at version 1 skips the first entry and runs 2 and 3.
        if (upgrade.version <= version) continue;
        for (const std::string& statement : upgrade.statements)
            if (Run(WithTypes(statement, dialect), {}, nullptr, why) != 0) return 1;
    }
    if (version == kSchemaVersion) return 0;
    const SqlValue latest = kSchemaVersion;
    // The old row is replaced, in the same transaction as the upgrades, so the number and the
    // schema change together.
    return Run("DELETE FROM schema_version", {}, nullptr, why) != 0 ||
                   Run("INSERT INTO schema_version (version) VALUES (?1)", {&latest, 1}, nullptr, why) != 0
               ? 1
               : 0;
}

// Blocks until this request's records are committed or have failed. Requests that arrive during a
// commit gather in queue_ and share the next one: if B and C arrive while A commits, whichever
// wakes first takes both, and the other waits or finds itself done.
int SqlStore::Put(std::span<const Record> records, const std::string& received, PutResult* result,
                  std::string* why) {
    // This lives on the caller's stack while queue_ and perhaps another thread's group point to
    // it, so the function must not return before done is set. The status starts at 1: a put counts
    // as failed until CommitGroup clears it.
    PendingPut mine{records, &received, {}, {}, 1, false};
    std::unique_lock queue(queueMutex_);
    queue_.push_back(&mine);
    // The first request to find no commit under way commits what is waiting,
    // its own among it; the rest wait for the commit that takes theirs.
    while (!mine.done) {
        if (committing_) {
            committed_.wait(queue);
            continue;
        }
        committing_ = true;
        const std::vector<PendingPut*> group = std::move(queue_);
        queue_.clear();
        // Released during the commit so that others can queue meanwhile; committing_ keeps them
        // from starting a second one.
        queue.unlock();
        CommitGroup(group);
        queue.lock();
        committing_ = false;
        // Set under the same hold of queueMutex_ that clears committing_. A thread that sees no
        // commit under way and is not done can thus rely on its put still being in queue_.
        for (PendingPut* put : group) put->done = true;
        committed_.notify_all();
    }
    if (mine.status != 0) {
        *why = mine.why;
        return 1;
    }
    *result = mine.result;
    return 0;
}

// Needs an open transaction. It stops at the first failure with counted partly filled, which is
// why CommitGroup resets the result before a second try.
int SqlStore::InsertAll(const PendingPut& put, PutResult* counted, std::string* why) {
    for (const Record& r : put.records) {
        const SqlValue params[] = {r.id,
                                   r.station,
                                   r.slot,
                                   r.seq,
                                   r.started,
                                   r.ended,
                                   r.bridge,
                                   r.pass,
                                   OrNull(r.code),
                                   r.message,
                                   r.firmwareVersion ? SqlValue(*r.firmwareVersion) : SqlValue(nullptr),
                                   OrNull(r.partition),
                                   r.totalMs,
                                   r.image,
                                   r.imageSize,
                                   r.imageSha256,
                                   r.toolVersion,
                                   r.log,
                                   r.timedOut,
                                   r.interrupted,
                                   *put.received};
        std::int64_t changed = 0;
        if (database_->Run(kInsert, params, nullptr, &changed, why) != 0) return 1;
        // Nothing changes when the id is already there, so an id that comes twice within one
        // request counts once as stored and once as a duplicate.
        ++(changed > 0 ? counted->stored : counted->duplicates);
    }
    return 0;
}

// Tries the group as one transaction first. If a step of that fails, the rollback undoes it all
// and each put runs again alone, so a bad record fails only the request that brought it.
void SqlStore::CommitGroup(std::span<PendingPut* const> group) {
    std::lock_guard lock(mutex_);
    std::string why;
    // A group of one goes straight to the loop below, which is the same transaction.
    bool together = group.size() > 1 && Run(database_->Dialect().beginWrite, {}, nullptr, &why) == 0;
    for (std::size_t i = 0; together && i < group.size(); ++i)
        together = InsertAll(*group[i], &group[i]->result, &why) == 0;
    if (together && Run("COMMIT", {}, nullptr, &why) == 0) {
        for (PendingPut* put : group) put->status = 0;
        return;
    }
    if (group.size() > 1) Rollback();
    // Alone, each in its own transaction: one request's failure is its own.
    for (PendingPut* put : group) {
        // Drops what the shared try counted; otherwise its records would be counted twice.
        put->result = {};
        if (Run(database_->Dialect().beginWrite, {}, nullptr, &put->why) != 0) continue;
        if (InsertAll(*put, &put->result, &put->why) != 0 || Run("COMMIT", {}, nullptr, &put->why) != 0) {
            Rollback();
            continue;
        }
        put->status = 0;
    }
}

int SqlStore::Records(const Filter& filter, std::vector<Record>* records, std::string* why) {
    Where where = WhereOf(filter, database_->Dialect());
    // The id settles ties between equal end times, so a limit cuts the same stored records at the
    // same place each time.
    std::string sql = std::string("SELECT ") + kRecordColumns + " FROM records" + where.sql +
                      " ORDER BY ended DESC, id DESC";
    if (filter.limit > 0) {
        where.params.emplace_back(filter.limit);
        // The limit takes the number after the filter's own: with only a station set it is ?2. A
        // limit of 0 returns all matches.
        sql += " LIMIT ?" + std::to_string(where.params.size());
    }
    std::vector<SqlRow> rows;
    std::lock_guard lock(mutex_);
    if (Run(sql, where.params, &rows, why) != 0) return 1;
    // Reached only when the query succeeded; a failure leaves the caller's records as they were.
    records->clear();
    for (const SqlRow& row : rows) {
        Record r;
        r.id = row[0].value_or("");
        r.station = row[1].value_or("");
        r.slot = row[2].value_or("");
        r.seq = Number(row[3]);
        r.started = row[4].value_or("");
        r.ended = row[5].value_or("");
        r.bridge = row[6].value_or("");
        r.pass = Number(row[7]) != 0;
        r.code = OptionalNumber(row[8]);
        r.message = row[9].value_or("");
        r.firmwareVersion = row[10];
        r.partition = OptionalNumber(row[11]);
        r.totalMs = Number(row[12]);
        r.image = row[13].value_or("");
        r.imageSize = Number(row[14]);
        r.imageSha256 = row[15].value_or("");
        r.toolVersion = row[16].value_or("");
        r.log = row[17].value_or("");
        r.timedOut = Number(row[18]) != 0;
        r.interrupted = Number(row[19]) != 0;
        r.received = row[20].value_or("");
        records->push_back(std::move(r));
    }
    return 0;
}

int SqlStore::Yield(GroupBy by, const Filter& filter, std::vector<YieldRow>* rows, std::string* why) {
    const Where where = WhereOf(filter, database_->Dialect());
    const Grouping grouping = GroupingOf(by);
    const std::string sql = std::string("SELECT ") + grouping.columns +
                            ", count(*), count(*) FILTER (WHERE pass) FROM records" + where.sql + " GROUP BY " +
                            grouping.columns;
    std::vector<SqlRow> found;
    {
        // Held for the query alone, so that other threads can use the connection while the rows
        // are built and sorted.
        std::lock_guard lock(mutex_);
        if (Run(sql, where.params, &found, why) != 0) return 1;
    }
    rows->clear();
    for (const SqlRow& row : found) {
        YieldRow y;
        // A yield by slot joins its two columns as "station/slot"; NULL, a missing firmware
        // version or code, becomes "-".
        for (std::size_t i = 0; i < grouping.count; ++i) y.key += (i > 0 ? "/" : "") + row[i].value_or("-");
        y.boards = Number(row[grouping.count]);
        y.passed = Number(row[grouping.count + 1]);
        y.failed = y.boards - y.passed;
        y.yield = YieldOf(y.passed, y.boards);
        rows->push_back(std::move(y));
    }
    // Sorted here, not in SQL: the engines order text and NULL each their own way.
    if (by == GroupBy::kCode) {
        // Codes compare as numbers, 9 before 10, where text would put "10" first. The first half
        // of the pair puts "-" after all codes.
        const auto code = [](const YieldRow& y) {
            return std::pair(y.key == "-", y.key == "-" ? 0 : std::strtoll(y.key.c_str(), nullptr, 10));
        };
        std::sort(rows->begin(), rows->end(), [&](const YieldRow& a, const YieldRow& b) { return code(a) < code(b); });
    } else {
        std::sort(rows->begin(), rows->end(), [](const YieldRow& a, const YieldRow& b) { return a.key < b.key; });
    }
    return 0;
}

int SqlStore::Failures(const Filter& filter, std::vector<FailureRow>* rows, std::string* why) {
    Where where = WhereOf(filter, database_->Dialect());
    where.AddText("NOT pass");
    const std::string sql =
        "SELECT code, message, count(*), max(ended) FROM records" + where.sql + " GROUP BY code, message";
    std::vector<SqlRow> found;
    {
        std::lock_guard lock(mutex_);
        if (Run(sql, where.params, &found, why) != 0) return 1;
    }
    rows->clear();
    for (const SqlRow& row : found)
        rows->push_back({OptionalNumber(row[0]), row[1].value_or(""), Number(row[2]), row[3].value_or("")});
    std::sort(rows->begin(), rows->end(), [](const FailureRow& a, const FailureRow& b) {
        // Most boards first, then the latest, then code and message. Each row has its own pair of
        // code and message, so no two rows tie.
        if (a.boards != b.boards) return a.boards > b.boards;
        if (a.lastEnded != b.lastEnded) return a.lastEnded > b.lastEnded;
        return std::tuple(a.code.has_value(), a.code.value_or(0), a.message) <
               std::tuple(b.code.has_value(), b.code.value_or(0), b.message);
    });
    // Cut only after the sort, so that the rows left out are the least frequent ones.
    if (filter.limit > 0 && static_cast<std::int64_t>(rows->size()) > filter.limit)
        rows->resize(static_cast<std::size_t>(filter.limit));
    return 0;
}

// Counts the whole table without a filter. A slot appears once it has a record, even if one of its
// two counts is 0.
int SqlStore::Counts(std::vector<SlotCount>* counts, std::string* why) {
    std::vector<SqlRow> found;
    {
        std::lock_guard lock(mutex_);
        if (Run("SELECT station, slot, count(*) FILTER (WHERE pass), count(*) FILTER (WHERE NOT pass)"
                " FROM records GROUP BY station, slot",
                {}, &found, why) != 0)
            return 1;
    }
    counts->clear();
    for (const SqlRow& row : found)
        counts->push_back({row[0].value_or(""), row[1].value_or(""), Number(row[2]), Number(row[3])});
    std::sort(counts->begin(), counts->end(), [](const SlotCount& a, const SlotCount& b) {
        return std::tie(a.station, a.slot) < std::tie(b.station, b.slot);
    });
    return 0;
}

// Shares mutex_ with the rest, so it answers only after a query or commit under way has let go of
// the connection.
int SqlStore::Ping(std::string* why) {
    std::vector<SqlRow> rows;
    std::lock_guard lock(mutex_);
    return Run("SELECT 1", {}, &rows, why);
}

}  // namespace tervane::record
