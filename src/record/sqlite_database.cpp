// SPDX-License-Identifier: Apache-2.0
#include "record/sqlite_database.h"

#include <map>

#include <sqlite3.h>

namespace tervane::record {
namespace {

// Another program writing the same file (an import beside the collector)
// holds it for one transaction; this is far longer than one takes.
constexpr int kBusyTimeoutMs = 10000;

// BEGIN IMMEDIATE takes the write lock when the transaction starts, so a second writer waits there
// under the busy timeout instead of failing halfway, when a read has to become a write.
// likelihood(X, 0.05) yields X unchanged and only tells the query planner to expect it true for
// about one row in twenty.
constexpr SqlDialect kSqlite = {
    .text = "TEXT",
    .time = "TEXT",
    .integer = "INTEGER",
    .bigint = "INTEGER",
    .boolean = "BOOLEAN",
    .beginWrite = "BEGIN IMMEDIATE",
    .schemaLock = "",
    .windowOpen = "likelihood(",
    .windowClose = ", 0.05)",
};

// One connection and the statements compiled on it. Run takes a statement from Prepared, binds it,
// steps it to its end and resets it for the next call. The connection is opened without SQLite's
// own mutex, so calls must come one at a time; SqlStore's mutex_ is there for that.
class SqliteDatabase : public SqlDatabase {
public:
    explicit SqliteDatabase(sqlite3* db) : db_(db) {}
    ~SqliteDatabase() override {
        // Statements go first: sqlite3_close refuses a connection that still has some.
        for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
        sqlite3_close(db_);
    }
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    const SqlDialect& Dialect() const override { return kSqlite; }

    // changed is set only on success and counts rows only after an INSERT, UPDATE or DELETE; other
    // statements leave SQLite's previous count standing.
    int Run(std::string_view sql, std::span<const SqlValue> params, std::vector<SqlRow>* rows, std::int64_t* changed,
            std::string* why) override {
        sqlite3_stmt* statement = Prepared(sql, why);
        if (statement == nullptr) return 1;
        int status = SQLITE_OK;
        for (std::size_t i = 0; i < params.size() && status == SQLITE_OK; ++i) {
            const int at = static_cast<int>(i) + 1;
            const SqlValue& value = params[i];
            if (std::holds_alternative<std::nullptr_t>(value))
                status = sqlite3_bind_null(statement, at);
            else if (const auto* number = std::get_if<std::int64_t>(&value))
                status = sqlite3_bind_int64(statement, at, *number);
            else if (const auto* flag = std::get_if<bool>(&value))
                status = sqlite3_bind_int(statement, at, *flag ? 1 : 0);
            else {
                // SQLITE_STATIC makes no copy: SQLite reads the caller's string itself until the
                // bindings are cleared below.
                const auto& text = std::get<std::string>(value);
                status = sqlite3_bind_text(statement, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
            }
        }
        if (rows != nullptr) rows->clear();
        // A failed bind skips the loop and is reported like a failed step.
        while (status == SQLITE_OK || status == SQLITE_ROW) {
            status = sqlite3_step(statement);
            if (status != SQLITE_ROW || rows == nullptr) continue;
            SqlRow row(static_cast<std::size_t>(sqlite3_column_count(statement)));
            for (int c = 0; c < static_cast<int>(row.size()); ++c) {
                if (sqlite3_column_type(statement, c) == SQLITE_NULL) continue;
                // The text call must precede the size call: it turns a number into text, whose
                // length is then the size. The pointer dies at the next step, hence the copy.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                row[static_cast<std::size_t>(c)].emplace(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, c)));
            }
            rows->push_back(std::move(row));
        }
        // Read before the reset, since later calls on the connection may replace the message.
        if (status != SQLITE_DONE) *why = sqlite3_errmsg(db_);
        // Done after a failure too: the statement stays in the cache, and one left unreset could
        // keep its transaction open.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (status != SQLITE_DONE) return 1;
        *changed = sqlite3_changes64(db_);
        return 0;
    }

private:
    // Each statement is compiled once: an import runs the same insert for
    // every record.
    sqlite3_stmt* Prepared(std::string_view sql, std::string* why) {
        const auto found = statements_.find(sql);
        if (found != statements_.end()) return found->second;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                               nullptr) != SQLITE_OK) {
            *why = sqlite3_errmsg(db_);
            return nullptr;
        }
        statements_.emplace(std::string(sql), statement);
        return statement;
    }

    sqlite3* db_;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

}  // namespace

std::unique_ptr<SqlDatabase> OpenSqliteDatabase(const std::string& path, std::string* why) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
    if (opened != SQLITE_OK) {
        *why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
        sqlite3_close(db);
        return nullptr;
    }
    // From here the object owns db, so the early returns below close it.
    auto database = std::make_unique<SqliteDatabase>(db);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    std::vector<SqlRow> rows;
    std::int64_t changed = 0;
    if (database->Run("PRAGMA journal_mode=WAL", {}, &rows, &changed, why) != 0 ||
        database->Run("PRAGMA synchronous=FULL", {}, nullptr, &changed, why) != 0)
        return nullptr;
    if (rows.empty() || rows[0].empty() || rows[0][0] != "wal") {
        *why = "cannot keep its journal as a write-ahead log";
        return nullptr;
    }
    return database;
}

}  // namespace tervane::record
