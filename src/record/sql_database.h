// SPDX-License-Identifier: Apache-2.0
#pragma once
// One connection to an SQL engine, as the store needs it: a statement with
// its values bound as parameters, its rows as text. SQLite and PostgreSQL
// each have one; the store's SQL is written once above them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tervane::record {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, bool, std::string>;
using SqlRow = std::vector<std::optional<std::string>>;  // none for NULL

// What differs between the engines' SQL: column types and how a write
// transaction begins.
struct SqlDialect {
    const char* text;
    const char* time;  // a time as text that sorts byte by byte
    const char* integer;
    const char* bigint;
    const char* boolean;
    const char* beginWrite;
    const char* schemaLock;  // empty when beginWrite already keeps other writers out
    // Around a time condition, telling a planner without the values' spread
    // that a window keeps few rows: it then reads the time index, not every
    // row of each group by another index. Empty for a planner that knows.
    const char* windowOpen;
    const char* windowClose;
};

class SqlDatabase {
public:
    virtual ~SqlDatabase() = default;
    virtual const SqlDialect& Dialect() const = 0;
    // Runs one statement with ?1, ?2, ... standing for params (the store
    // writes them so; an engine that numbers them otherwise rewrites them).
    // Its rows go to rows when that is not null; changed: the rows it
    // inserted. 0, or non-zero with why.
    virtual int Run(std::string_view sql, std::span<const SqlValue> params, std::vector<SqlRow>* rows,
                    std::int64_t* changed, std::string* why) = 0;
};

}  // namespace tervane::record
