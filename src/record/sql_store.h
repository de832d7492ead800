// SPDX-License-Identifier: Apache-2.0
#pragma once
// The store written once in SQL over either engine's connection: the schema
// and its upgrades, storing, and the queries.

#include <memory>
#include <mutex>

#include "record/sql_database.h"
#include "record/store.h"

namespace tervane::record {

// The schema this program writes; a store with a newer one is refused.
constexpr std::int64_t kSchemaVersion = 2;

class SqlStore : public Store {
public:
    explicit SqlStore(std::unique_ptr<SqlDatabase> database) : database_(std::move(database)) {}
    // Creates the schema, or brings an older one up to kSchemaVersion.
    int Open(std::string* why);

    int Put(std::span<const Record> records, const std::string& received, PutResult* result,
            std::string* why) override;
    int Records(const Filter& filter, std::vector<Record>* records, std::string* why) override;
    int Yield(GroupBy by, const Filter& filter, std::vector<YieldRow>* rows, std::string* why) override;
    int Failures(const Filter& filter, std::vector<FailureRow>* rows, std::string* why) override;
    int Counts(std::vector<SlotCount>* counts, std::string* why) override;
    int Ping(std::string* why) override;

private:
    int Run(std::string_view sql, std::span<const SqlValue> params, std::vector<SqlRow>* rows, std::string* why);
    int Upgrade(std::string* why);
    void Rollback();

    std::mutex mutex_;  // one statement, one transaction at a time on the one connection
    std::unique_ptr<SqlDatabase> database_;
};

}  // namespace tervane::record
