// SPDX-License-Identifier: Apache-2.0
#include "record/record.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "record/record_time.h"

namespace tervane::record {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::size_t kLongestName = 64;       // id, station, slot, firmware version, tool version
constexpr std::size_t kLongestMessage = 1024;  // what a run said, cut short by the gang
constexpr std::size_t kLongestText = 4096;     // a bridge, an image's name, a log's path
// 31622400000 ms, more than 32 bits hold, so the product is worked out as long long from its first
// factor.
constexpr std::int64_t kLongestRunMs = 366LL * 24 * 3600 * 1000;
constexpr std::int64_t kLargestImage = std::int64_t{1} << 32;  // the flash's whole address space
constexpr std::size_t kSha256HexDigits = 64;


// Reads the fields of one JSON object by key. Each method returns false on a bad value after
// putting "key: reason" in why, so calls can be chained with || and stop at the first fault. It
// keeps a reference to the object and must not outlive it.
class Reader {
public:
    Reader(const Json& line, std::string* why) : line_(line), why_(why) {}

    // Returns false every time, so that a check can report and leave in one statement.
    bool Fail(const char* key, const char* reason) {
        *why_ = std::string(key) + ": " + reason;
        return false;
    }

    // Null means the key is missing, and why is already set. A key whose value is JSON null is
    // found and returned, which lets the optional readers tell the two apart.
    const Json* Find(const char* key) {
        const auto it = line_.find(key);
        if (it == line_.end()) {
            Fail(key, "missing");
            return nullptr;
        }
        return &*it;
    }

    // A text of at most `longest` bytes, at least one when `name`, and printable when `name`.
    bool Text(const char* key, std::size_t longest, bool name, std::string* to) {
        const Json* value = Find(key);
        if (value == nullptr) return false;
        if (!value->is_string()) return Fail(key, "not a string");
        const auto& text = value->get_ref<const std::string&>();
        // The length is in bytes. The message for a name states 64 outright, so it has to change
        // together with kLongestName.
        if (text.size() > longest) return Fail(key, name ? "longer than 64 bytes" : "too long");
        if (name && text.empty()) return Fail(key, "empty");
        if (name && !Printable(text)) return Fail(key, "not printable");
        // Neither engine keeps a NUL inside a text the same way; no record needs one.
        if (text.find('\0') != std::string::npos) return Fail(key, "holds a NUL character");
        *to = text;
        return true;
    }

    // Optional in value only: the key must be there, and null stands for no value. RecordJsonLine
    // writes the null for the same reason.
    bool OptionalName(const char* key, std::optional<std::string>* to) {
        const Json* value = Find(key);
        if (value == nullptr) return false;
        if (value->is_null()) {
            to->reset();
            return true;
        }
        std::string text;
        if (!Text(key, kLongestName, true, &text)) return false;
        *to = text;
        return true;
    }

    // CanonicalTime writes the stored form into to, so what is kept may be spelled differently
    // from what was sent.
    bool Time(const char* key, std::string* to) {
        std::string text;
        if (!Text(key, kLongestName, false, &text)) return false;
        if (!CanonicalTime(text, to)) return Fail(key, "not a UTC time in ISO 8601 (2026-12-17T21:03:04.512Z)");
        return true;
    }

    // Takes whole numbers only, so 3.0 is refused. The limit highest must not be negative, as it
    // is cast to unsigned below.
    bool Whole(const char* key, std::int64_t lowest, std::int64_t highest, std::int64_t* to) {
        const Json* value = Find(key);
        if (value == nullptr) return false;
        if (!value->is_number_integer()) return Fail(key, "not a whole number");
        // Has to come before the signed read: 18446744073709551615 would turn into -1 there and
        // pass as a code, whose range includes negative numbers.
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(highest))
            return Fail(key, "out of range");
        const auto number = value->get<std::int64_t>();
        if (number < lowest || number > highest) return Fail(key, "out of range");
        *to = number;
        return true;
    }

    // The limits must lie within int32, because the checked number is narrowed to it without
    // another test.
    bool OptionalWhole(const char* key, std::int64_t lowest, std::int64_t highest, std::optional<std::int32_t>* to) {
        const Json* value = Find(key);
        if (value == nullptr) return false;
        if (value->is_null()) {
            to->reset();
            return true;
        }
        std::int64_t number = 0;
        if (!Whole(key, lowest, highest, &number)) return false;
        *to = static_cast<std::int32_t>(number);
        return true;
    }

    // A missing key is an error only when required; otherwise it reads as false. That matches
    // RecordJsonLine, which leaves timedOut and interrupted out when they are false.
    bool Flag(const char* key, bool required, bool* to) {
        const auto it = line_.find(key);
        if (it == line_.end()) {
            if (required) return Fail(key, "missing");
            *to = false;
            return true;
        }
        if (!it->is_boolean()) return Fail(key, "not true or false");
        *to = it->get<bool>();
        return true;
    }

private:
    const Json& line_;
    std::string* why_;
};

// An empty text passes, so the caller checks the length itself.
bool LowerHex(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The || chain stops at the first bad field, so r may be partly filled when this returns false.
// The caller passes a record of its own and moves it out only on success.
bool ReadRecord(const Json& line, Record* r, std::string* why) {
    Reader in(line, why);
    constexpr auto kInt32Low = std::numeric_limits<std::int32_t>::min();
    constexpr auto kInt32High = std::numeric_limits<std::int32_t>::max();
    if (!in.Text("id", kLongestName, true, &r->id) || !in.Text("station", kLongestName, true, &r->station) ||
        !in.Text("board", kLongestName, true, &r->slot) ||
        !in.Whole("seq", 1, std::numeric_limits<std::int64_t>::max(), &r->seq) || !in.Time("started", &r->started) ||
        !in.Time("ended", &r->ended) || !in.Text("bridge", kLongestText, false, &r->bridge) ||
        !in.Flag("pass", true, &r->pass) || !in.OptionalWhole("code", kInt32Low, kInt32High, &r->code) ||
        !in.Text("message", kLongestMessage, false, &r->message) ||
        !in.OptionalName("firmwareVersion", &r->firmwareVersion) ||
        !in.OptionalWhole("partition", 0, 1, &r->partition) || !in.Whole("totalMs", 0, kLongestRunMs, &r->totalMs) ||
        !in.Text("image", kLongestText, false, &r->image) || !in.Whole("imageSize", 0, kLargestImage, &r->imageSize) ||
        !in.Text("imageSha256", kLongestText, false, &r->imageSha256) ||
        !in.Text("toolVersion", kLongestName, true, &r->toolVersion) || !in.Text("log", kLongestText, false, &r->log) ||
        !in.Flag("timedOut", false, &r->timedOut) || !in.Flag("interrupted", false, &r->interrupted))
        return false;
    // Both separators are refused whatever system the collector runs on, since the path may come
    // from a station on another one.
    if (r->image.find_first_of("/\\") != std::string::npos) return in.Fail("image", "names a folder");
    // The hash is read above with the longer text limit, so a wrong length of up to 4096 bytes
    // gets this exact reason and not "too long".
    if (r->imageSha256.size() != kSha256HexDigits || !LowerHex(r->imageSha256))
        return in.Fail("imageSha256", "not 64 lower-case hex digits");
    return true;
}

// The carriage return counts as blank because lines are cut at the line feed, which leaves it
// behind in a text with CRLF endings.
bool Blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

// No control character, in ASCII (below space, DEL) or in
// UTF-8's C1 range (U+0080 to U+009F, encoded C2 80 to C2 9F).
bool Printable(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return false;
        // Looks at the byte after C2: C2 85 is a control character and is refused, while C2 B0,
        // the degree sign, passes.
        if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) return false;
    }
    return true;
}

// On kBad, why holds the reason and record is untouched; on kSummary neither is written.
LineKind ParseRecordLine(std::string_view line, Record* record, std::string* why) {
    const Json parsed = Json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        *why = "not a JSON object";
        return LineKind::kBad;
    }
    const auto summary = parsed.find("summary");
    // Only the JSON value true marks a summary. With false or a number the line is read as a
    // record and has to pass all of its checks.
    if (summary != parsed.end() && *summary == true) return LineKind::kSummary;
    Record read;
    if (!ReadRecord(parsed, &read, why)) return LineKind::kBad;
    *record = std::move(read);
    return LineKind::kRecord;
}

// Returns 0 when each line was good, or else the number of the first bad line, counted from 1.
// Records read before that line stay in the vector, so a caller that wants all or nothing must
// drop them.
std::size_t ParseRecordLines(std::string_view text, std::vector<Record>* records, std::string* why) {
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The last line needs no line feed. Without the test for npos, end + 1 would wrap to 0 and
        // the loop would read the same line for ever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Counted before the blank check, so the number matches the sender's text: with a good
        // line, a blank one and then a bad one, the answer is 3.
        ++number;
        if (Blank(line)) continue;
        Record record;
        switch (ParseRecordLine(line, &record, why)) {
        case LineKind::kRecord:
            records->push_back(std::move(record));
            break;
        case LineKind::kSummary:
            break;
        case LineKind::kBad:
            return number;
        }
    }
    return 0;
}

// Writes the keys ReadRecord looks for, in a fixed order that ordered_json keeps. The result is
// one line without a line feed at its end, since those inside a text are escaped.
std::string RecordJsonLine(const Record& r) {
    // An empty optional becomes null and its key stays, because the optional readers refuse a
    // record that lacks the key.
    const auto orNull = [](const auto& value) { return value ? OrderedJson(*value) : OrderedJson(nullptr); };
    OrderedJson line;
    line["id"] = r.id;
    line["station"] = r.station;
    line["board"] = r.slot;
    line["seq"] = r.seq;
    line["started"] = r.started;
    line["ended"] = r.ended;
    line["bridge"] = r.bridge;
    line["pass"] = r.pass;
    line["code"] = orNull(r.code);
    line["message"] = r.message;
    line["firmwareVersion"] = orNull(r.firmwareVersion);
    line["partition"] = orNull(r.partition);
    line["totalMs"] = r.totalMs;
    line["image"] = r.image;
    line["imageSize"] = r.imageSize;
    line["imageSha256"] = r.imageSha256;
    line["toolVersion"] = r.toolVersion;
    line["log"] = r.log;
    // Written only when set; a reader that finds no key takes the flag as false.
    if (r.timedOut) line["timedOut"] = true;
    if (r.interrupted) line["interrupted"] = true;
    // Bytes that are not UTF-8 (a path in another code page) are replaced, not fatal.
    return line.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace tervane::record
