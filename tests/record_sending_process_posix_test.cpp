// SPDX-License-Identifier: Apache-2.0
// The real tervane-gang sending to a collector: a tray's and a station's
// records and the station's state arrive, and the records of a gang killed
// while its collector was away go with the next gang on its log folder.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/process.h"
#include "support/gang_rig_posix.h"
#include "support/test_collector_posix.h"
#include "support/tool_process.h"

namespace tervane::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The board lines of a JSON record, as text: what the collector should have.
std::vector<std::string> BoardLines(const std::string& path) {
    std::vector<std::string> lines;
    // getline takes off the line end, so these strings can be compared directly with the lines the
    // collector gathered. The summary is told from the boards by its key.
    std::istringstream text(ReadFile(path));
    for (std::string line; std::getline(text, line);)
        if (line.find("\"summary\"") == std::string::npos) lines.push_back(line);
    return lines;
}

// The records waiting in an outbox: whole ones, not one being written.
std::size_t Waiting(const std::string& outbox) {
    // With an error code the iterator does not throw. A folder that does not exist yet counts as
    // 0, so a test can ask again and again before the gang has made it; an error on the way ends
    // the count.
    std::error_code missing;
    std::size_t files = 0;
    for (fs::directory_iterator it(outbox, missing), end; !missing && it != end; it.increment(missing))
        files += it->path().extension() == ".json" ? 1 : 0;
    return files;
}

// Adds a collector to the gang rig. The collector belongs to one test, so what it holds came from
// that test's gangs.
class RecordSendingProcess : public GangRig {
protected:
    // Both records.jsonl and the outbox lie in this folder. Two gangs given the same folder
    // therefore share the outbox.
    std::string Logs() const { return dir_.File("logs"); }

    TestCollector collector_;
};

TEST_F(RecordSendingProcess, ATraySendsEveryBoardsRecordWithItsToken) {
    // The file ends in a line end, as an editor would leave it; the header expected below has the
    // token without it.
    std::ofstream(dir_.File("token")) << "line-3-token\n";
    // The address is given with a slash at its end, and the records must still arrive.
    const ToolRun gang = RunTool(TERVANE_GANG_BINARY,
                                 Gang({"--log-dir", Logs(), "--record", collector_.Url() + "/",
                                       "--record-token-file", dir_.File("token"), Bridge("b1"), Bridge("b2"),
                                       Bridge("b3", ",error=13:-9")}),
                                 dir_.Path(), nullptr);
    EXPECT_EQ(gang.status, 1) << gang.out << gang.err;  // b3's board failed; sending changes nothing of that
    EXPECT_EQ(gang.err, "");
    const std::vector<std::string> lines = BoardLines(Logs() + "/records.jsonl");
    // The failed board has a record as well, so there are three and not two.
    ASSERT_EQ(lines.size(), 3u);
    // Both sides are sorted because the test asks for the same lines, letter for letter, and not
    // for an order among boards that run side by side.
    std::vector<std::string> sent = collector_.RecordLines();
    std::sort(sent.begin(), sent.end());
    std::vector<std::string> written = lines;
    std::sort(written.begin(), written.end());
    EXPECT_EQ(sent, written);
    for (const CollectedRequest& request : collector_.Requests())
        EXPECT_EQ(request.authorization, "Bearer line-3-token");
    EXPECT_EQ(Waiting(Logs() + "/outbox"), 0u);
}

TEST_F(RecordSendingProcess, AStationSendsItsRecordsAndItsState) {
    std::string rig;
    // Each slot gets one line in the rig file, and its bridge is given a file that exists before
    // the station starts.
    for (const char* slot : {"s1", "s2"}) {
        std::ofstream(dir_.File(std::string(slot) + ".in")).put('\n');
        rig += std::string(slot) + " " + Bridge(slot, ",present=" + dir_.File(std::string(slot) + ".in")) + "\n";
    }
    std::ofstream(dir_.File("station.rig")) << rig;
    // With a count of 1 the station ends by itself, after one board in each slot as the totals
    // below show.
    const ToolRun station = RunTool(
        TERVANE_GANG_BINARY,
        Gang({"--station", "--count", "1", "--rig", dir_.File("station.rig"), "--log-dir", Logs(), "--record",
              collector_.Url()}),
        dir_.Path(), nullptr);
    EXPECT_EQ(station.status, 0) << station.out << station.err;
    EXPECT_EQ(collector_.RecordLines().size(), 2u);
    EXPECT_EQ(BoardLines(Logs() + "/records.jsonl").size(), 2u);

    // Records and states come to the same collector, so the path picks out the states. It holds
    // the host's name as the station's name.
    std::vector<Json> states;
    for (const CollectedRequest& request : collector_.Requests())
        if (request.path == "/api/v1/stations/" + platform::HostName() + "/state")
            states.push_back(Json::parse(request.body));
    ASSERT_FALSE(states.empty());
    // How many states arrive depends on timing, so it is enough that one of them shows one slot
    // updating.
    bool sawUpdating = false;
    for (const Json& state : states)
        for (const Json& slot : state["slots"]) sawUpdating = sawUpdating || slot["state"] == "updating";
    EXPECT_TRUE(sawUpdating);
    // The last state is the station's end: both boards passed, each slot counted.
    const Json& last = states.back()["slots"];
    ASSERT_EQ(last.size(), 2u);
    for (const Json& slot : last) {
        EXPECT_EQ(slot["state"], "pass") << slot.dump();
        EXPECT_EQ(slot["boards"], 1);
        EXPECT_EQ(slot["passed"], 1);
    }
}

TEST_F(RecordSendingProcess, AKilledGangsRecordsGoWithTheNextGangOnItsFolder) {
    // Nobody takes the records: they wait in the outbox while a third board hangs.
    const platform::ProcessHandle first =
        StartGang(Gang({"--log-dir", Logs(), "--json", dir_.File("first.jsonl"), "--record", NobodyListening(),
                        Bridge("fast1"), Bridge("fast2"), Bridge("stuck", ",hang=13")}),
                  "first.out");
    // Both conditions are needed: a board's line in the JSON file and its file in the outbox are
    // separate writes, and the kill must not fall between them.
    ASSERT_TRUE(WaitFor([&] {
        return BoardLines(dir_.File("first.jsonl")).size() == 2 && Waiting(Logs() + "/outbox") == 2;
    })) << ReadFile(dir_.File("first.out"));
    // A process cannot catch SIGKILL, so this gang makes no last try and tidies nothing. What the
    // next one finds is what was already on disk.
    kill(static_cast<pid_t>(first), SIGKILL);
    platform::ProcessEnd end;
    // The first gang has to be gone before another one starts on the same folder.
    ASSERT_TRUE(WaitFor([&] { return platform::PollProcess(first, &end); }));
    const std::vector<std::string> waiting = BoardLines(dir_.File("first.jsonl"));

    // The JSON file is a new one but the log folder is the same, which shows that the waiting
    // records are found by the folder.
    const ToolRun next =
        RunTool(TERVANE_GANG_BINARY,
                Gang({"--log-dir", Logs(), "--json", dir_.File("next.jsonl"), "--record", collector_.Url(),
                      Bridge("again")}),
                dir_.Path(), nullptr);
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(next.err, "");
    // The two old records come first and the new board's last. Here the order counts, so nothing
    // is sorted; at(0) throws if the second gang wrote no board line.
    std::vector<std::string> expected = waiting;
    expected.push_back(BoardLines(dir_.File("next.jsonl")).at(0));
    EXPECT_EQ(collector_.RecordLines(), expected) << "the waiting ones first, in their order";
    EXPECT_EQ(Waiting(Logs() + "/outbox"), 0u);
}

TEST_F(RecordSendingProcess, RecordsThatCannotBeSentAreCountedAtTheEnd) {
    const ToolRun gang = RunTool(
        TERVANE_GANG_BINARY,
        Gang({"--log-dir", Logs(), "--record", NobodyListening(), Bridge("b1"), Bridge("b2")}), dir_.Path(), nullptr);
    EXPECT_EQ(gang.status, 0) << "the collector's absence fails no board";
    // The count and the folder go to standard error, although the status stays 0.
    EXPECT_EQ(gang.err, "tervane-gang: 2 records are still waiting in " + Logs() +
                            "/outbox; the next tervane-gang on this log folder sends them\n");
    // The number in the message must agree with the files really left there.
    EXPECT_EQ(Waiting(Logs() + "/outbox"), 2u);
}

}  // namespace
}  // namespace tervane::testing
