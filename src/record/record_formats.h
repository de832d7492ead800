// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a query's answer looks like: JSON as the HTTP API gives it, CSV for a
// spreadsheet, and a table for a person at a terminal. Each ends with a
// newline; JSON lines and CSV one a line.

#include <span>
#include <string>

#include "record/store.h"

namespace tervane::record {

// [{"key","boards","passed","failed","yield"}, ...]
std::string YieldJson(std::span<const YieldRow> rows);
// [{"code","message","boards","lastEnded"}, ...]
std::string FailuresJson(std::span<const FailureRow> rows);
// One RecordJsonLine a record.
std::string RecordsJsonLines(std::span<const Record> records);

// With a header row. A text cell that a spreadsheet would take for a formula
// is written with a leading apostrophe.
std::string YieldCsv(std::span<const YieldRow> rows);
std::string FailuresCsv(std::span<const FailureRow> rows);
std::string RecordsCsv(std::span<const Record> records);

// Columns lined up; every byte that is not printable ASCII shown as \xNN.
std::string YieldTable(std::span<const YieldRow> rows);
std::string FailuresTable(std::span<const FailureRow> rows);
std::string RecordsTable(std::span<const Record> records);

}  // namespace tervane::record
