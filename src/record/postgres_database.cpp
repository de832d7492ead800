// SPDX-License-Identifier: Apache-2.0
#include "record/postgres_database.h"

#include <libpq-fe.h>

namespace tervane::record {
namespace {

// Runs the store's SQL on one PostgreSQL connection, which the database object owns from opening
// to destruction. OpenPostgresDatabase connects and sets the connection up before handing it over;
// Run then rewrites the placeholders, sends each value as text and copies the rows out. Run also
// follows BEGIN, COMMIT and ROLLBACK, since that decides whether a lost connection may be opened
// again.
constexpr SqlDialect kPostgres = {
    .text = "text",
    // Byte order whatever the database's locale: the times compare as text.
    .time = "text COLLATE \"C\"",
    .integer = "integer",
    .bigint = "bigint",
    .boolean = "boolean",
    .beginWrite = "BEGIN",
    // Any fixed number: every tervane-record takes the same lock while it sets up the schema.
    .schemaLock = "SELECT pg_advisory_xact_lock(7465727661)",
    .windowOpen = "",
    .windowClose = "",
};

// The server's notices ("relation already exists, skipping") are for a person at psql.
void IgnoreNotice(void*, const char*) {}

// Cuts the line feed libpq puts at the end of its messages, so the reason can stand inside a
// longer line; null gives an empty text.
std::string Trimmed(const char* message) {
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Lets unique_ptr free the result on each way out of Run, the error return included.
struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

class PostgresDatabase : public SqlDatabase {
public:
    // Takes ownership of the connection, which the destructor closes. Copying is deleted because
    // two owners would close it twice.
    explicit PostgresDatabase(PGconn* connection) : connection_(connection) {}
    ~PostgresDatabase() override { PQfinish(connection_); }
    PostgresDatabase(const PostgresDatabase&) = delete;
    PostgresDatabase& operator=(const PostgresDatabase&) = delete;

    const SqlDialect& Dialect() const override { return kPostgres; }

    int Run(std::string_view sql, std::span<const SqlValue> params, std::vector<SqlRow>* rows, std::int64_t* changed,
            std::string* why) override {
        // A server restarted since the last call: connect again, once. Never
        // inside a transaction: its statements would go on outside it; they
        // fail instead, and the caller rolls back.
        const bool begins = sql.starts_with("BEGIN");
        // Only these exact texts end a transaction here, so callers must send them without a
        // semicolon or further words.
        const bool ends = sql == "COMMIT" || sql == "ROLLBACK";
        // BEGIN may reconnect even while inTransaction_ is still set: the old transaction died
        // with its connection, and a new one starts from nothing.
        if (PQstatus(connection_) == CONNECTION_BAD && (!inTransaction_ || begins)) PQreset(connection_);
        // Cleared after the reconnect check and before the statement runs. A COMMIT on a dead
        // connection therefore fails without reconnecting, and the call after it is free to
        // reconnect.
        if (ends) inTransaction_ = false;
        std::string text(sql);
        for (char& c : text)
            if (c == '?') c = '$';
        // Sized once and never grown: pointers holds addresses of these strings' characters, and a
        // reallocation could leave them dangling.
        std::vector<std::string> values(params.size());
        std::vector<const char*> pointers(params.size(), nullptr);
        for (std::size_t i = 0; i < params.size(); ++i) {
            const SqlValue& value = params[i];
            // The pointer stays null, which libpq sends as SQL NULL; an empty string gets a real
            // pointer and stays an empty text.
            if (std::holds_alternative<std::nullptr_t>(value)) continue;
            if (const auto* number = std::get_if<std::int64_t>(&value))
                values[i] = std::to_string(*number);
            else if (const auto* flag = std::get_if<bool>(&value))
                values[i] = *flag ? "true" : "false";
            else
                values[i] = std::get<std::string>(value);
            pointers[i] = values[i].c_str();
        }
        // No parameter types are given, so the server infers them from the statement; the last 0
        // asks for results as text.
        const Result result(PQexecParams(connection_, text.c_str(), static_cast<int>(params.size()), nullptr,
                                         pointers.data(), nullptr, nullptr, 0));
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            *why = Trimmed(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(connection_));
            // A failed result may carry no message of its own; the connection's last error then
            // fills in.
            if (why->empty()) *why = Trimmed(PQerrorMessage(connection_));
            return 1;
        }
        if (begins) inTransaction_ = true;
        if (rows != nullptr) {
            rows->clear();
            const int columns = PQnfields(result.get());
            for (int r = 0; r < PQntuples(result.get()); ++r) {
                SqlRow row(static_cast<std::size_t>(columns));
                // A NULL column leaves its optional empty, which keeps it apart from an empty
                // text.
                for (int c = 0; c < columns; ++c)
                    if (!PQgetisnull(result.get(), r, c))
                        row[static_cast<std::size_t>(c)].emplace(PQgetvalue(result.get(), r, c),
                                                                 static_cast<std::size_t>(PQgetlength(result.get(), r, c)));
                rows->push_back(std::move(row));
            }
        }
        // The server's count arrives as text: "3" after an UPDATE of three rows, and empty after a
        // statement such as BEGIN, which becomes 0.
        const char* tuples = PQcmdTuples(result.get());
        *changed = *tuples != '\0' ? std::stoll(tuples) : 0;
        return 0;
    }

private:
    PGconn* connection_;
    bool inTransaction_ = false;
};

}  // namespace

std::unique_ptr<SqlDatabase> OpenPostgresDatabase(const std::string& uri, std::string* why) {
    PGconn* connection = PQconnectdb(uri.c_str());
    if (connection == nullptr || PQstatus(connection) != CONNECTION_OK) {
        *why = Trimmed(connection != nullptr ? PQerrorMessage(connection) : "out of memory");
        // A failed attempt still returns a connection object that must be freed; PQfinish does
        // nothing with null.
        PQfinish(connection);
        return nullptr;
    }
    PQsetNoticeProcessor(connection, IgnoreNotice, nullptr);
    // Every text goes in and comes out as UTF-8, whatever the server's own setting.
    if (PQsetClientEncoding(connection, "UTF8") != 0) {
        *why = Trimmed(PQerrorMessage(connection));
        PQfinish(connection);
        return nullptr;
    }
    return std::make_unique<PostgresDatabase>(connection);
}

}  // namespace tervane::record
