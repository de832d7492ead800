// SPDX-License-Identifier: Apache-2.0
#include "gang/record_outbox.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/durable_file.h"

namespace fs = std::filesystem;

namespace tervane::gang {
namespace {

// Keeps records as numbered files in a folder, so that the folder itself is the queue and outlives
// the process. OpenOutbox comes first: it sets the folder and the next number, which PutInOutbox
// then uses up one at a time. The reading side keeps no list in memory: WaitingRecords and
// CountWaiting list the folder afresh on each call. A record leaves by the name WaitingRecords
// gave it, through RemoveFromOutbox or SetAsideRejected.
constexpr std::size_t kNumberDigits = 16;
constexpr char kSuffix[] = ".json";
constexpr char kRejected[] = "rejected";

// "0000000000000042.json": names sort as their numbers do.
std::string NameOf(std::uint64_t number) {
    char digits[kNumberDigits + 1];
    std::snprintf(digits, sizeof(digits), "%016llu", static_cast<unsigned long long>(number));
    return digits + std::string(kSuffix);
}

// The record's number, or 0 for a file that is not a record's.
std::uint64_t NumberOf(const std::string& name) {
    const std::size_t suffix = sizeof(kSuffix) - 1;
    // The exact length (16 digits and 5 for ".json", 21 in all) is checked first, so the compare
    // at position 16 and the digit loop stay inside the name.
    if (name.size() != kNumberDigits + suffix || name.compare(kNumberDigits, suffix, kSuffix) != 0) return 0;
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < kNumberDigits; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
        // Sixteen digits stay below 10^16, so this cannot overflow 64 bits.
        number = number * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    return number;
}

// A folder that is missing or cannot be read gives an empty list and no error, as rejected/ does
// before the first refusal. The sort is needed because a directory is listed in no promised order.
std::vector<std::string> RecordNames(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code unread;
    for (fs::directory_iterator it(dir, unread), end; !unread && it != end; it.increment(unread)) {
        const std::string name = it->path().filename().string();
        // Passes over the rejected folder, .tmp files and anything else not named like a record.
        if (NumberOf(name) > 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

bool OpenOutbox(const std::string& logDir, Outbox* outbox, std::string* error) {
    outbox->dir = (fs::path(logDir) / "outbox").string();
    std::error_code failed;
    fs::create_directories(outbox->dir, failed);
    if (failed || !fs::is_directory(outbox->dir, failed)) {
        *error = "cannot make the outbox " + outbox->dir;
        return false;
    }
    // A record that was being written when the last gang died is in the
    // JSON record; a half-written copy here would never parse.
    for (fs::directory_iterator it(outbox->dir, failed), end; !failed && it != end; it.increment(failed)) {
        const fs::path path = it->path();
        if (path.extension() == ".tmp") {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }
    if (failed) {
        *error = "cannot read the outbox " + outbox->dir + ": " + failed.message();
        return false;
    }
    // Numbered on after the rejected ones too, so that none is ever set aside over another.
    outbox->next = 1;
    // The names are sorted, so the last one holds the highest number: with 7 the last waiting and
    // 9 the last rejected, next becomes 10.
    for (const std::string& dir : {outbox->dir, (fs::path(outbox->dir) / kRejected).string()}) {
        const std::vector<std::string> names = RecordNames(dir);
        if (!names.empty()) outbox->next = std::max(outbox->next, NumberOf(names.back()) + 1);
    }
    return true;
}

bool PutInOutbox(Outbox* outbox, const std::string& line, std::string* error) {
    const std::string path = (fs::path(outbox->dir) / NameOf(outbox->next)).string();
    // The number moves on only after the write succeeded; after a failure the next put uses the
    // same one.
    if (!platform::WriteFileDurably(path, line + "\n", error)) return false;
    ++outbox->next;
    return true;
}

std::vector<OutboxRecord> WaitingRecords(const Outbox& outbox, std::size_t most) {
    std::vector<OutboxRecord> records;
    for (const std::string& name : RecordNames(outbox.dir)) {
        if (records.size() >= most) break;
        std::ifstream file(fs::path(outbox.dir) / name, std::ios::binary);
        if (!file) continue;  // taken out meanwhile
        std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        records.push_back({name, line});
    }
    return records;
}

// Counts by name alone, without opening the files.
std::size_t CountWaiting(const Outbox& outbox) { return RecordNames(outbox.dir).size(); }

void RemoveFromOutbox(const Outbox& outbox, const std::string& name) {
    std::error_code ignored;
    fs::remove(fs::path(outbox.dir) / name, ignored);
}

std::string SetAsideRejected(const Outbox& outbox, const std::string& name) {
    const fs::path aside = fs::path(outbox.dir) / kRejected;
    std::error_code failed;
    fs::create_directories(aside, failed);
    // The file keeps its name, so OpenOutbox still counts its number.
    if (!failed) fs::rename(fs::path(outbox.dir) / name, aside / name, failed);
    if (!failed) return (aside / name).string();
    // Where it cannot be kept aside it must still never be sent again.
    RemoveFromOutbox(outbox, name);
    return {};
}

}  // namespace tervane::gang
