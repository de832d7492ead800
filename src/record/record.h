// SPDX-License-Identifier: Apache-2.0
#pragma once
// One board run as a station records it: the fields of a gang's board line,
// and the checks every record passes before it is stored.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervane::record {

struct Record {
    std::string id;       // unique per board run (a UUID)
    std::string station;  // printable, 1 to 64 bytes
    std::string slot;     // the line's "board"; printable, 1 to 64 bytes
    std::int64_t seq = 0;
    std::string started;  // UTC ISO 8601 as the gang writes it: "2026-12-17T21:03:04.512Z"
    std::string ended;
    std::string bridge;
    bool pass = false;
    std::optional<std::int32_t> code;  // none when the gang ended the run (timed out, interrupted)
    std::string message;               // at most 1 KiB
    std::optional<std::string> firmwareVersion;
    std::optional<std::int32_t> partition;
    std::int64_t totalMs = 0;
    std::string image;  // the image file's name
    std::int64_t imageSize = 0;
    std::string imageSha256;  // 64 lowercase hex digits
    std::string toolVersion;
    std::string log;
    bool timedOut = false;
    bool interrupted = false;
    std::string received;  // set by the collector: when it took the record (UTC ISO 8601)
};

enum class LineKind { kRecord, kSummary, kBad };

// Printable as a record's names must be: no control character, in ASCII
// (below space, DEL) or in UTF-8's C1 range (U+0080 to U+009F).
bool Printable(std::string_view text);

// Reads one JSON line as a gang writes it. A summary line is kSummary; a line
// that is not a sound record is kBad, with why ("station: not printable").
LineKind ParseRecordLine(std::string_view line, Record* record, std::string* why);

// Reads a body of such lines (a file, a request): the records in order,
// summary lines and blank lines skipped. 0 when every line is sound;
// otherwise the number (from 1) of the first bad line, with why, and the
// records are not to be stored.
std::size_t ParseRecordLines(std::string_view text, std::vector<Record>* records, std::string* why);

// The record as a gang's board line: the gang's keys in the gang's order.
std::string RecordJsonLine(const Record& record);

}  // namespace tervane::record
