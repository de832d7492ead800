// SPDX-License-Identifier: Apache-2.0
#pragma once
// The store written once in SQL over either engine's connection: the schema
// and its upgrades, storing, and the queries.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "record/sql_database.h"
#include "record/store.h"

namespace tervane::record {

// The schema this program writes; a store with a newer one is refused.
constexpr std::int64_t kSchemaVersion = 3;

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
    // One request's records waiting for the commit that takes them.
    struct PendingPut {
        std::span<const Record> records;
        const std::string* received;
        PutResult result;
        std::string why;
        int status = 1;
        bool done = false;
    };

    // The requests that came while the last commit was on its way to disk go
    // to disk in one transaction: one sync for them all.
    void CommitGroup(std::span<PendingPut* const> group);
    int InsertAll(const PendingPut& put, PutResult* counted, std::string* why);
    int Run(std::string_view sql, std::span<const SqlValue> params, std::vector<SqlRow>* rows, std::string* why);
    int Upgrade(std::string* why);
    void Rollback();

    std::mutex mutex_;  // one statement, one transaction at a time on the one connection
    std::mutex queueMutex_;
    std::condition_variable committed_;
    std::vector<PendingPut*> queue_;  // waiting for the next group
    bool committing_ = false;         // a request is committing a group
    std::unique_ptr<SqlDatabase> database_;
};

}  // namespace tervane::record
