// SPDX-License-Identifier: Apache-2.0
#pragma once
// The line's record store: one interface, SQLite and PostgreSQL behind it.
// Every call is safe from several threads at once. Every statement is
// parameterised; no value is ever pasted into SQL text.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "record/record.h"

namespace tervane::record {

enum class GroupBy { kStation, kSlot, kFirmware, kCode, kDay, kHour };

// Filters on records; an empty field does not filter. from and to compare
// with ended: from inclusive, to exclusive.
struct Filter {
    std::optional<std::string> station;
    std::optional<std::string> slot;
    std::optional<std::string> firmware;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<bool> pass;
    std::optional<std::int32_t> code;
    std::int64_t limit = 0;  // 0: no limit
};

// One group of a yield query. key: the station, the slot ("STATION/SLOT"),
// the firmware version, the code ("-" for none), the day ("2026-12-17") or the
// hour ("2026-12-17T21"), UTC. yield: passed of boards in per cent, one decimal.
struct YieldRow {
    std::string key;
    std::int64_t boards = 0;
    std::int64_t passed = 0;
    std::int64_t failed = 0;
    double yield = 0;
};

// Failed runs grouped by code and message, most frequent first.
struct FailureRow {
    std::optional<std::int32_t> code;
    std::string message;
    std::int64_t boards = 0;
    std::string lastEnded;
};

// Records counted by station, slot and result since the store began.
struct SlotCount {
    std::string station;
    std::string slot;
    std::int64_t passed = 0;
    std::int64_t failed = 0;
};

struct PutResult {
    std::int64_t stored = 0;
    std::int64_t duplicates = 0;  // ids stored already: counted, not stored again
};

class Store {
public:
    virtual ~Store() = default;
    // Stores the records in one transaction, all or none, each with received
    // set; returns only once the transaction is committed (on disk). 0, or
    // non-zero with why.
    virtual int Put(std::span<const Record> records, const std::string& received, PutResult* result,
                    std::string* why) = 0;
    // Newest ended first.
    virtual int Records(const Filter& filter, std::vector<Record>* records, std::string* why) = 0;
    virtual int Yield(GroupBy by, const Filter& filter, std::vector<YieldRow>* rows, std::string* why) = 0;
    virtual int Failures(const Filter& filter, std::vector<FailureRow>* rows, std::string* why) = 0;
    virtual int Counts(std::vector<SlotCount>* counts, std::string* why) = 0;
    // 0 while the store answers.
    virtual int Ping(std::string* why) = 0;
};

// Opens "sqlite:PATH" or a libpq connection URI ("postgresql://...",
// "postgres://..."), creating or upgrading the schema. Null, with why, when it
// cannot.
std::unique_ptr<Store> OpenStore(const std::string& url, std::string* why);

}  // namespace tervane::record
