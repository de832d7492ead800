// SPDX-License-Identifier: Apache-2.0
// What makes each board's record its own and whole: the image's SHA-256
// against the standard's test vectors, a run's id, its times, and a slot's
// numbers going on after those its log folder already holds.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "gang/board_record.h"
#include "gang/gang_hold.h"
#include "gang/station_engine.h"
#include "support/fake_append_files.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"
#include "text/sha256.h"

namespace tervane::gang {
namespace {

// Checks the parts a board's record is made of, from plain functions up to the file it is written
// to. The digest, id and time tests compare results with fixed values or a pattern. The context
// and numbering tests set up small files in a temporary folder. The last test drives the JSON
// writer through a full disk, with a fake for the file layer and a clock it moves by hand, so it
// needs no real waiting.
TEST(Sha256, MatchesTheStandardsVectors) {
    const std::string million(1000000, 'a');
    const struct {
        const char* name;
        std::string message;
        const char* digest;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a's", million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::Sha256Hex(c.message.data(), c.message.size()), c.digest) << c.name;

    // Added in pieces that straddle the blocks, the same digest.
    text::Sha256 pieces;
    // 4093 is no multiple of 64: the first piece leaves 61 bytes pending, and the second must
    // complete that block with its first 3. The last piece is the remaining 1308 bytes.
    for (std::size_t at = 0; at < million.size(); at += 4093)
        pieces.Add(million.data() + at, std::min<std::size_t>(4093, million.size() - at));
    const auto digest = pieces.Finish();
    // First and last byte of the million-a digest in the table above.
    EXPECT_EQ(digest[0], 0xcd);
    EXPECT_EQ(digest[31], 0xd0);
}

TEST(BoardRecord, ImageNameSizeAndDigestAndTheStationsName) {
    testing::TempDir dir;
    std::ofstream(dir.File("fw.sfs"), std::ios::binary) << "abc";
    RecordContext context;
    std::string why;
    ASSERT_TRUE(MakeRecordContext(dir.File("fw.sfs"), "station7", &context, &why)) << why;
    // The name is kept without its folder, so records do not depend on where the image lay.
    EXPECT_EQ(context.image, "fw.sfs");
    EXPECT_EQ(context.imageSize, 3);
    EXPECT_EQ(context.imageSha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(context.station, "station7");
    ASSERT_TRUE(MakeRecordContext(dir.File("fw.sfs"), "", &context, &why)) << why;
    EXPECT_FALSE(context.station.empty());  // the host's name
    EXPECT_FALSE(MakeRecordContext(dir.File("gone.sfs"), "s", &context, &why));
    EXPECT_NE(why.find("gone.sfs"), std::string::npos);
}

TEST(BoardRecord, EachRunsIdIsANewVersion4Uuid) {
    // The 4 is the UUID version; 8, 9, a or b is what the variant's two fixed top bits allow.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = NewRunId();
        ASSERT_TRUE(std::regex_match(id, uuid)) << id;
        ids.insert(id);
    }
    // A repeated id would leave the set smaller than the number of runs.
    EXPECT_EQ(ids.size(), 1000u);
}

TEST(BoardRecord, TimesAreUtcIsoWithMilliseconds) {
    // The rows cover the epoch, a leap day whose .999 must not round up to the next second, and a
    // last second of a year whose 1 ms must be padded to .001.
    const struct {
        std::int64_t ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1797541384512, "2026-12-17T21:03:04.512Z"},
        {951782400999, "2000-02-29T00:00:00.999Z"},  // a leap day
        {4102444799001, "2099-12-31T23:59:59.001Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(IsoUtc(c.ms), c.text) << c.ms;
}

TEST(BoardRecord, ASlotsNumbersGoOnAfterTheHighestItsFolderHolds) {
    testing::TempDir dir;
    // The names tell near misses apart: "a-b-40.log" belongs to slot a-b and "ab-50.log" to ab, so
    // neither counts for a, and "a-x.log" has no number. 12 must win over 3, which comparing as
    // text would get wrong.
    for (const char* file : {"a-1.log", "a-2.log", "a-12.events", "a-3.log", "a-b-40.log", "a-7.presence",
                             "a-x.log", "ab-50.log", "a.presence", "b-9.log"})
        std::ofstream(dir.File(file)) << "x";
    EXPECT_EQ(HighestSeqIn(dir.Path(), "a"), 12);
    EXPECT_EQ(HighestSeqIn(dir.Path(), "a-b"), 40);
    EXPECT_EQ(HighestSeqIn(dir.Path(), "b"), 9);
    // A slot without files and a folder that does not exist both give 0.
    EXPECT_EQ(HighestSeqIn(dir.Path(), "c"), 0);
    EXPECT_EQ(HighestSeqIn(dir.File("missing"), "a"), 0);
}

// Binary mode, so that line ends are compared exactly as written. A file that cannot be opened
// reads as empty.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A line that cannot be written is kept and reported by FlushJsonLines, and later lines queue
// behind it, so the file holds whole lines in the order they were given.
TEST(BoardRecord, LinesThatCannotBeWrittenWaitAndGoInOrderWhole) {
    testing::VirtualClock clock;
    testing::FakeAppendFiles files;
    testing::TempDir dir;
    JsonRecord record;
    record.path = dir.File("r.jsonl");
    record.file.file = platform::OpenAppendFile(record.path.c_str());
    ASSERT_NE(record.file.file, platform::kNoAppendFile);
    WriteJsonLine(record, R"({"n":1})");
    files.SetFull(true);
    WriteJsonLine(record, R"({"n":2})");
    WriteJsonLine(record, R"({"n":3})");
    EXPECT_EQ(FlushJsonLines(record), "cannot write the JSON file: No space left on device");
    // Nothing of the second line may have reached the file, not even a part.
    EXPECT_EQ(ReadText(record.path), "{\"n\":1}\n");
    files.SetFull(false);
    // Taken before the next flush, which must report the error again without trying a write; the
    // last check compares against this count.
    const int triedWhileFull = files.FailedWrites();
    EXPECT_NE(FlushJsonLines(record), "") << "not tried again within the second";
    // One second in nanoseconds, after which a flush tries the disk again.
    clock.Advance(1000000000);
    EXPECT_EQ(FlushJsonLines(record), "");
    EXPECT_EQ(ReadText(record.path), "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n");
    EXPECT_EQ(files.FailedWrites(), triedWhileFull);
}

}  // namespace
}  // namespace tervane::gang
