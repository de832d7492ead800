// SPDX-License-Identifier: Apache-2.0
// A gang's board line read into a record and written back; the checks every
// line passes before it is stored; the words a query is asked in.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "record/record.h"
#include "record/record_filter.h"
#include "record/record_time.h"

namespace tervane::record {
namespace {

using Json = nlohmann::ordered_json;

// Checks how text becomes records, filters and times, and how records become text again.
// GoodLine() is the sound line the record tests start from: they change or drop a key, dump the
// object and hand the text to ParseRecordLine, which answers with a LineKind and gives its reason
// for a bad line in why. Json is the ordered kind, so keys stay in the order written here and the
// output of RecordJsonLine can be compared with the dump as plain text. The later tests turn query
// words into a Filter or a GroupBy and pass UtcNow() through CanonicalTime.
Json GoodLine() {
    return Json::parse(
        R"({"id":"7d3c0a52-5e51-4c3a-9a55-1b2f0e7f4d10","station":"line2-st1","board":"s3","seq":12,)"
        R"("started":"2026-12-17T21:02:23.000Z","ended":"2026-12-17T21:03:04.512Z","bridge":"i2c:usb=1-2.1",)"
        R"("pass":false,"code":-118,"message":"ERROR: CRC check failed","firmwareVersion":"2.1.0","partition":1,)"
        R"("totalMs":41512,"image":"fw.sfs","imageSize":1048576,)"
        R"("imageSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
        R"("toolVersion":"1.1.0","log":"gang-logs/s3-12.log"})");
}

TEST(RecordLine, ReadsAGangLineAndWritesItBackKeyForKey) {
    Json line = GoodLine();
    Record record;
    std::string why;
    ASSERT_EQ(ParseRecordLine(line.dump(), &record, &why), LineKind::kRecord) << why;
    // The key is "board" in the line but the field is slot.
    EXPECT_EQ(record.slot, "s3");
    EXPECT_EQ(record.code, -118);
    EXPECT_EQ(RecordJsonLine(record), line.dump());

    // A run the gang ended: no code, firmware or partition; its flag last.
    line["code"] = nullptr;
    // Null is a value of its own here: it is accepted and written back as null, while a line
    // without the code key is refused with "code: missing".
    line["firmwareVersion"] = nullptr;
    line["partition"] = nullptr;
    // GoodLine() has no such key, so the ordered object appends it, and RecordJsonLine has to
    // write it in that same last place.
    line["timedOut"] = true;
    ASSERT_EQ(ParseRecordLine(line.dump(), &record, &why), LineKind::kRecord) << why;
    EXPECT_TRUE(record.timedOut);
    EXPECT_EQ(RecordJsonLine(record), line.dump());

    // Keys of a later gang are passed over; times are kept in one form.
    line["newKey"] = "x";
    line["started"] = "2026-12-17T21:02:23+00:00";
    line["ended"] = "2026-12-17T21:03:04.51299Z";
    ASSERT_EQ(ParseRecordLine(line.dump(), &record, &why), LineKind::kRecord) << why;
    EXPECT_EQ(record.started, "2026-12-17T21:02:23.000Z");
    // Digits past the millisecond are cut, not rounded: .51299 becomes .512, where rounding would
    // give .513.
    EXPECT_EQ(record.ended, "2026-12-17T21:03:04.512Z");

    // A summary is neither a record nor an error, which lets a whole gang log be read without
    // stopping at it.
    EXPECT_EQ(ParseRecordLine(R"({"summary":true,"boards":3,"passed":2,"failed":1})", &record, &why),
              LineKind::kSummary);
}

TEST(RecordLine, RefusesEachUnsoundField) {
    struct Case {
        const char* key;
        Json value;  // null with remove: the key left out
        bool remove;
        const char* why;
    };
    const std::string long65(65, 'x');
    // Each row spoils one field and leaves the rest sound, so the reason must name that field.
    // Several values sit just past a limit: 65 characters against 64, 2147483648 against the
    // largest 32-bit int, 63 hex digits against 64. The bytes C2 85 are U+0085, a control
    // character, so looking for bytes below 0x20 is not enough. The text with a NUL gives its
    // length, 3, because a plain literal would end at the NUL.
    const Case cases[] = {
        {"id", "", false, "id: empty"},
        {"id", long65, false, "id: longer than 64 bytes"},
        {"id", "a\tb", false, "id: not printable"},
        {"id", 7, false, "id: not a string"},
        {"station", nullptr, true, "station: missing"},
        {"station", "st\x1b[2J", false, "station: not printable"},
        {"station", "st\xc2\x85", false, "station: not printable"},
        {"station", long65, false, "station: longer than 64 bytes"},
        {"board", "", false, "board: empty"},
        {"seq", 0, false, "seq: out of range"},
        {"seq", 1.5, false, "seq: not a whole number"},
        {"seq", "3", false, "seq: not a whole number"},
        {"started", "2026-12-17 21:02:23Z", false, "started: not a UTC time"},
        {"ended", "2026-12-17T21:03:04.512", false, "ended: not a UTC time"},
        {"ended", "2026-12-17T21:03:04.512+01:00", false, "ended: not a UTC time"},
        {"ended", "2026-02-30T21:03:04.512Z", false, "ended: not a UTC time"},
        {"ended", "2026-12-17T24:00:00.000Z", false, "ended: not a UTC time"},
        {"pass", "true", false, "pass: not true or false"},
        {"code", 2147483648LL, false, "code: out of range"},
        {"code", nullptr, true, "code: missing"},
        {"message", std::string(1025, 'm'), false, "message: too long"},
        {"message", std::string("a\0b", 3), false, "message: holds a NUL character"},
        {"firmwareVersion", "", false, "firmwareVersion: empty"},
        {"partition", 2, false, "partition: out of range"},
        {"totalMs", -1, false, "totalMs: out of range"},
        {"imageSize", 18446744073709551615ULL, false, "imageSize: out of range"},
        {"image", "/srv/images/fw.sfs", false, "image: names a folder"},
        {"imageSha256", std::string(63, 'a'), false, "imageSha256: not 64 lower-case hex digits"},
        {"imageSha256", std::string(64, 'A'), false, "imageSha256: not 64 lower-case hex digits"},
        {"toolVersion", "", false, "toolVersion: empty"},
        {"log", 1, false, "log: not a string"},
        {"timedOut", 1, false, "timedOut: not true or false"},
    };
    for (const Case& c : cases) {
        // A fresh line for each row, so that the damage of one row does not carry over to the
        // next.
        Json line = GoodLine();
        if (c.remove)
            line.erase(c.key);
        else
            line[c.key] = c.value;
        Record record;
        std::string why;
        EXPECT_EQ(ParseRecordLine(line.dump(), &record, &why), LineKind::kBad) << c.why;
        // Compares only the start, so a reason may go on with more detail. An empty why gives an
        // empty substr and fails the check.
        EXPECT_EQ(why.substr(0, std::string_view(c.why).size()), c.why);
    }
    // Broken JSON and sound JSON of another type get the same reason.
    for (const char* notAnObject : {"", "[1,2]", "{\"id\":", "null", "\"text\""}) {
        Record record;
        std::string why;
        EXPECT_EQ(ParseRecordLine(notAnObject, &record, &why), LineKind::kBad) << notAnObject;
        EXPECT_EQ(why, "not a JSON object");
    }
}

TEST(RecordLine, ReadsABodyAndNamesItsFirstBadLine) {
    const std::string good = GoodLine().dump();
    Json other = GoodLine();
    other["id"] = "second";
    std::vector<Record> records;
    std::string why;
    // Zero means that no line was bad. The carriage return, the blank line and the summary are
    // passed over, so two records come out of this body.
    EXPECT_EQ(ParseRecordLines(good + "\r\n\n" + other.dump() + "\n{\"summary\":true,\"boards\":2}\n", &records, &why), 0u)
        << why;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].id, "second");

    records.clear();
    // Lines are counted from 1 and blank ones count too: good is 1, the blank 2, good 3 and the
    // bad one 4. The sound line after it does not change the answer.
    EXPECT_EQ(ParseRecordLines(good + "\n\n" + good + "\n{\"id\":1}\n" + good, &records, &why), 4u);
    EXPECT_EQ(why, "id: not a string");
}

TEST(RecordQueryWords, TakesFiltersAndRefusesWhatItCannotUse) {
    Filter filter;
    std::string why;
    ASSERT_TRUE(SetFilter(&filter, "from", "2026-12-17", &why)) << why;
    ASSERT_TRUE(SetFilter(&filter, "to", "2026-12-17T21:03:04Z", &why)) << why;
    ASSERT_TRUE(SetFilter(&filter, "pass", "false", &why)) << why;
    ASSERT_TRUE(SetFilter(&filter, "code", "-118", &why)) << why;
    ASSERT_TRUE(SetFilter(&filter, "limit", "50", &why)) << why;
    // A bare day is kept as it is. As text it sorts before each time of that day, since
    // "2026-12-17" is the beginning of "2026-12-17T00:00:00.000Z".
    EXPECT_EQ(filter.from, "2026-12-17");
    // A full time in the stored form, so that it compares with the stored times.
    EXPECT_EQ(filter.to, "2026-12-17T21:03:04.000Z");
    EXPECT_EQ(filter.pass, false);
    EXPECT_EQ(filter.code, -118);
    EXPECT_EQ(filter.limit, 50);

    // A value has to be usable as a whole: "-1x" starts with a number and "2026-12-17T2" with a
    // day, yet both are refused, as are month 13, a limit of 0 and an unknown name.
    const std::pair<const char*, const char*> refused[] = {
        {"from", "yesterday"}, {"to", "2026-12-17T2"}, {"from", "2026-13-01"}, {"pass", "yes"},
        {"code", "-1x"},       {"code", "99999999999"}, {"limit", "0"},       {"station", ""},
        {"colour", "red"},
    };
    for (const auto& [name, value] : refused) EXPECT_FALSE(SetFilter(&filter, name, value, &why)) << name << "=" << value;

    GroupBy by{};
    for (const char* name : {"station", "slot", "firmware", "code", "day", "hour"}) {
        ASSERT_TRUE(ParseGroupBy(name, &by)) << name;
        // Going back to the name shows that no two words share one GroupBy value; if two did, one
        // of them would come back as the other.
        EXPECT_STREQ(GroupByName(by), name);
    }
    EXPECT_FALSE(ParseGroupBy("week", &by));
}

TEST(RecordTime, NowIsAStoredFormTime) {
    std::string canonical;
    const std::string now = UtcNow();
    ASSERT_TRUE(CanonicalTime(now, &canonical)) << now;
    // CanonicalTime must leave the text unchanged, so times made by UtcNow() compare correctly as
    // text with times read from lines.
    EXPECT_EQ(canonical, now);
}

}  // namespace
}  // namespace tervane::record
