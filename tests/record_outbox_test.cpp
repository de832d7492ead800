// SPDX-License-Identifier: Apache-2.0
// The outbox on a real folder: each record a whole file, kept in order,
// gone on acknowledgement, set aside on refusal, and found again by the next gang.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gang/record_outbox.h"
#include "support/temp_dir.h"

namespace tervane::testing {
namespace {

namespace fs = std::filesystem;
using gang::Outbox;
using gang::OutboxRecord;

std::vector<std::string> Lines(const std::vector<OutboxRecord>& records) {
    std::vector<std::string> lines;
    for (const OutboxRecord& record : records) lines.push_back(record.line);
    return lines;
}

std::vector<std::string> FilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Outbox Opened(const TempDir& dir) {
    Outbox outbox;
    std::string error;
    EXPECT_TRUE(gang::OpenOutbox(dir.Path(), &outbox, &error)) << error;
    return outbox;
}

void Put(Outbox* outbox, const std::string& line) {
    std::string error;
    EXPECT_TRUE(gang::PutInOutbox(outbox, line, &error)) << error;
}

TEST(RecordOutbox, KeepsEachRecordWholeAndInOrderAcrossGangs) {
    TempDir dir;
    Outbox first = Opened(dir);
    EXPECT_EQ(fs::path(first.dir), fs::path(dir.File("outbox")));
    // Ten and more, so that an order by text alone would put 10 before 2.
    for (int i = 1; i <= 11; ++i) Put(&first, R"({"board":"b)" + std::to_string(i) + R"("})");
    const std::vector<std::string> files = FilesIn(first.dir);
    ASSERT_EQ(files.size(), 11u);  // nothing half written left beside them
    {
        // Closed before the records are removed: Windows removes no open file.
        std::ifstream file(fs::path(first.dir) / files[0]);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "{\"board\":\"b1\"}\n");
    }

    EXPECT_EQ(Lines(gang::WaitingRecords(first, 3)),
              (std::vector<std::string>{R"({"board":"b1"})", R"({"board":"b2"})", R"({"board":"b3"})"}));
    for (const OutboxRecord& record : gang::WaitingRecords(first, 10)) gang::RemoveFromOutbox(first, record.name);
    EXPECT_EQ(Lines(gang::WaitingRecords(first, 10)), (std::vector<std::string>{R"({"board":"b11"})"}));

    // The next gang on the folder: a crash's half-written file is cleared,
    // and what it puts comes after what waits.
    std::ofstream(fs::path(first.dir) / "0000000000000012.json.tmp") << "{\"boa";
    Outbox second = Opened(dir);
    Put(&second, R"({"board":"next"})");
    EXPECT_EQ(Lines(gang::WaitingRecords(second, 10)),
              (std::vector<std::string>{R"({"board":"b11"})", R"({"board":"next"})"}));
    EXPECT_EQ(gang::CountWaiting(second), 2u);
    EXPECT_EQ(FilesIn(second.dir).size(), 2u);
}

TEST(RecordOutbox, ARefusedRecordGoesAsideAndIsNeverOverwritten) {
    TempDir dir;
    Outbox outbox = Opened(dir);
    Put(&outbox, "first");
    Put(&outbox, "second");
    const std::vector<OutboxRecord> waiting = gang::WaitingRecords(outbox, 10);
    const std::string aside = gang::SetAsideRejected(outbox, waiting[0].name);
    EXPECT_EQ(aside, (fs::path(outbox.dir) / "rejected" / waiting[0].name).string());
    EXPECT_EQ(Lines(gang::WaitingRecords(outbox, 10)), (std::vector<std::string>{"second"}));
    gang::RemoveFromOutbox(outbox, waiting[1].name);

    // The outbox is empty now, but its numbers go on after the one set aside.
    Outbox again = Opened(dir);
    Put(&again, "third");
    const std::string name = gang::WaitingRecords(again, 1).at(0).name;
    EXPECT_EQ(gang::SetAsideRejected(again, name), (fs::path(again.dir) / "rejected" / name).string());
    EXPECT_EQ(FilesIn(fs::path(again.dir) / "rejected").size(), 2u);
    EXPECT_EQ(gang::CountWaiting(again), 0u);
}

}  // namespace
}  // namespace tervane::testing
