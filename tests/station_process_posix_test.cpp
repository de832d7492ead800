// SPDX-License-Identifier: Apache-2.0
// The real tervane-gang --station over simulated boards put in and taken out
// of their slots through their presence files, each board updated by the
// real tervane and each slot watched by the real tervane-info --watch.

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/gang_rig_posix.h"
#include "text/sha256.h"
#include "version.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"
#include "support/wait_for.h"

namespace tervane::testing {
namespace {

using Json = nlohmann::json;

// Steps on by one character after each hit, so overlapping matches count too: "aa" is found twice
// in "aaa". The tests use it on whole files read anew, which makes each count a total since the
// file began.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

// The processes still running whose TERVANE_BRIDGE names a file under folder:
// the slots' watches and the boards' runs alike.
int ProcessesOnBridgesIn(const std::string& folder) {
    // Matches on the text each process was started with. /proc gives environ as NUL-separated
    // entries in one string, and find looks past the NULs. The folder is matched as a prefix, so
    // every slot file below it counts, whichever slot it belongs to.
    int found = 0;
    DIR* proc = opendir("/proc");
    // If /proc cannot be opened, the loop body never runs and the result is 0, the same as for no
    // process found.
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const std::string environment = ReadFile(std::string("/proc/") + entry->d_name + "/environ");
        if (environment.find("TERVANE_BRIDGE=sim:" + folder) != std::string::npos) ++found;
    }
    if (proc) closedir(proc);
    return found;
}

class StationProcess : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no station is started without its
    // image and bootloader. The version given to the image is the one the first test expects back
    // in a board's record.
    void SetUp() override {
        ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"build", "fw.sfs", "--generate", "40k", "--fw-version", "3.1.4.15"},
                          dir_.Path(), nullptr).status, 0);
        ASSERT_EQ(RunTool(SFSIMAGE_BINARY, {"bootloader", "iflash.bin"}, dir_.Path(), nullptr).status, 0);
    }

    // The flash path comes straight after "sim:", which ProcessesOnBridgesIn relies on for its
    // prefix match. Slot "a" with the default extra gives sim:, the path of a.bin, then
    // ",bus=0,latency=0,present=" and the path of a.in. A test passes its own extra to slow a slot
    // down or make its boards fail.
    std::string Bridge(const std::string& slot, const std::string& extra = ",bus=0,latency=0") const {
        return "sim:" + dir_.File(slot + ".bin") + extra + ",present=" + dir_.File(slot + ".in");
    }
    // The temporary stream is closed at the end of the statement, so the file is there when the
    // call returns.
    void PutIn(const std::string& slot) const { std::ofstream(dir_.File(slot + ".in")).put('\n'); }
    // Removing a file that is not there is no error, so a slot that is already empty may be
    // emptied again.
    void TakeOut(const std::string& slot) const { std::filesystem::remove(dir_.File(slot + ".in")); }

    // Starts the station on the rig in the background, its output to out.
    platform::ProcessHandle Start(const std::string& rig, std::vector<std::string> more,
                                  const std::string& out = "station.out") {
        // Written through a temporary, so the rig is flushed and closed before the station starts
        // and reads it.
        std::ofstream(dir_.File("station.rig")) << rig;
        // The record and the log folder have the same paths at each call, so a second station in
        // one test meets what the first one left.
        std::vector<std::string> words{"-s",    dir_.File("fw.sfs"), "-b",        dir_.File("iflash.bin"),
                                       "--rig", dir_.File("station.rig"), "--log-dir", logs_,
                                       "--json", dir_.File("results.jsonl"), "--station"};
        words.insert(words.end(), more.begin(), more.end());
        std::string error;
        const platform::ProcessHandle station =
            platform::StartProcess({TERVANE_GANG_BINARY, words, {}, dir_.File(out)}, &error);
        // ASSERT cannot be used in a function that returns a value, so callers check the handle
        // again before they go on.
        EXPECT_NE(station, platform::kNoProcess) << error;
        return station;
    }
    platform::ProcessEnd WaitForEnd(platform::ProcessHandle station) const {
        // Preset to a status no test expects: if the wait runs out, the caller's own check on the
        // status fails as well.
        platform::ProcessEnd end{false, -1};
        EXPECT_TRUE(WaitFor([&] { return platform::PollProcess(station, &end); })) << Out();
        return end;
    }

    std::string Out() const { return ReadFile(dir_.File("station.out")); }
    std::string Log(const std::string& name) const { return ReadFile(logs_ + "/" + name + ".log"); }
    // Counts keys in the raw text instead of parsing it, so it can be polled while the station is
    // still adding a line.
    std::size_t BoardLines() const { return Count(ReadFile(dir_.File("results.jsonl")), "\"seq\":"); }
    bool Said(const std::string& text, std::size_t times = 1) const { return Count(Out(), text) >= times; }

    TempDir dir_;
    // Must stay below dir_: members are initialised in the order they are declared, and this one
    // calls dir_.File.
    std::string logs_ = dir_.File("logs");
};

// Two rounds over three slots. In the first, each slot gets a board; in the second, b's board is
// pulled while a and c take theirs. With --count 2 the station ends by itself after six boards: a
// passes twice, b passes once and fails once, and c fails twice.
TEST_F(StationProcess, EachBoardPutInIsUpdatedOnceAndEachSlotGoesOnToItsCount) {
    // b's boards take a while on the wire, so that one can be pulled mid-update.
    const platform::ProcessHandle station =
        Start("a " + Bridge("a") + "\nb " + Bridge("b", ",bus=100k,latency=0") + "\nc " +
                  Bridge("c", ",bus=0,latency=0,error=13:-9") + "\n",
              {"--count", "2"});
    ASSERT_NE(station, platform::kNoProcess);
    // a and c must be seen empty first. That gives the first "waiting" line of each, so that a
    // second one can only come from a board taken out later.
    ASSERT_TRUE(WaitFor([&] { return Said("a: waiting for a board") && Said("c: waiting for a board"); })) << Out();
    for (const char* slot : {"a", "b", "c"}) PutIn(slot);
    ASSERT_TRUE(WaitFor([&] { return BoardLines() == 3; })) << Out();

    // Left in: the watches see the boards again, and nothing starts.
    ASSERT_TRUE(WaitFor([&] {
        // Without this wait the boards could be taken out before a watch had seen them left in,
        // and the checks on a-2.log and c-2.log would prove nothing.
        return Count(ReadFile(logs_ + "/a.presence"), "board in") == 1 &&
               Count(ReadFile(logs_ + "/c.presence"), "board in") == 1;
    })) << Out();
    TakeOut("a");
    TakeOut("c");
    ASSERT_TRUE(WaitFor([&] { return Said("a: waiting for a board", 2) && Said("c: waiting for a board", 2); }))
        << Out();
    EXPECT_FALSE(std::filesystem::exists(logs_ + "/a-2.log")) << "a board left in is not updated again";
    EXPECT_FALSE(std::filesystem::exists(logs_ + "/c-2.log"));

    // b's second board is pulled once its pages are going; a and c take their next boards.
    TakeOut("b");
    // The gap has to be noticed before the next board goes in, or the station could take it for
    // the first one, still in its slot.
    ASSERT_TRUE(WaitFor([&] { return Said("b: waiting for a board", 2); })) << Out();
    PutIn("b");
    // The events file shows the run has reached its pages, and the slower bus keeps it there long
    // enough for the pull to land mid-update.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(logs_ + "/b-2.events").find("\"step\":\"pages\"") != std::string::npos; }))
        << Out();
    TakeOut("b");
    PutIn("a");
    PutIn("c");

    const platform::ProcessEnd end = WaitForEnd(station);
    EXPECT_FALSE(end.signalled);
    EXPECT_EQ(end.status, 1) << "c's boards failed";
    EXPECT_EQ(ProcessesOnBridgesIn(dir_.Path()), 0) << "no watch and no run left going";

    const std::vector<Json> lines = JsonLines(dir_.File("results.jsonl"));
    // Three slots with two boards each, and the summary last; the loop below stops one short to
    // leave the summary out.
    ASSERT_EQ(lines.size(), 7u) << ReadFile(dir_.File("results.jsonl"));
    std::map<std::string, std::vector<Json>> bySlot;
    const std::regex utc("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}Z");
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const Json& line = lines[i];
        bySlot[line["board"]].push_back(line);
        EXPECT_TRUE(std::regex_match(line["started"].get<std::string>(), utc)) << line;
        EXPECT_TRUE(std::regex_match(line["ended"].get<std::string>(), utc)) << line;
        // Both stamps have the fixed-width UTC form just matched, so comparing them as text
        // compares them as times.
        EXPECT_LE(line["started"].get<std::string>(), line["ended"].get<std::string>());
        const std::string name = line["board"].get<std::string>() + "-" + std::to_string(line["seq"].get<int>());
        EXPECT_EQ(line["log"], logs_ + "/" + name + ".log");
        const bool downloaded = Log(name).find("Firmware Downloaded Successfully.") != std::string::npos;
        // Checked both ways: a passed board's log has the success line, and a failed board's log
        // must not have it.
        EXPECT_EQ(downloaded, line["pass"].get<bool>()) << name << Log(name);
        for (const char* key : {"bridge", "pass", "code", "message", "firmwareVersion", "partition", "totalMs"})
            EXPECT_TRUE(line.contains(key)) << key << " in " << line;
    }
    for (const char* slot : {"a", "b", "c"}) {
        // Fatal, as the lines below index both entries. They stand in the order they were written,
        // so seq must run 1, 2 within each slot.
        ASSERT_EQ(bySlot[slot].size(), 2u) << slot;
        EXPECT_EQ(bySlot[slot][0]["seq"], 1);
        EXPECT_EQ(bySlot[slot][1]["seq"], 2);
    }
    EXPECT_EQ(bySlot["a"][0]["pass"], true);
    EXPECT_EQ(bySlot["a"][1]["pass"], true);
    EXPECT_EQ(bySlot["a"][1]["firmwareVersion"], "3.1.4.15");
    EXPECT_EQ(bySlot["b"][0]["pass"], true);
    EXPECT_EQ(bySlot["b"][1]["pass"], false) << "pulled mid-update";
    for (const Json& line : bySlot["c"]) {
        EXPECT_EQ(line["pass"], false);
        EXPECT_NE(line["code"], 0) << line;
        // A null also compares unequal to 0, so the check above would let a missing code through
        // on its own.
        EXPECT_NE(line["code"], nullptr) << line;
    }
    EXPECT_EQ(lines.back()["summary"], true);
    EXPECT_EQ(lines.back()["boards"], 6);
    // Two from a and one from b; the three failures are b's pulled board and both of c's.
    EXPECT_EQ(lines.back()["passed"], 3);
    EXPECT_EQ(lines.back()["failed"], 3);
    // Slots are listed in the order of the rig, so c is at index 2. The whole object is compared,
    // so an added key fails this too.
    EXPECT_EQ(lines.back()["slots"][2], (Json{{"board", "c"}, {"bridge", Bridge("c", ",bus=0,latency=0,error=13:-9")},
                                              {"boards", 2}, {"passed", 0}, {"failed", 2}}));
    const std::string out = Out();
    // The output goes to a file, so it must hold no terminal escape sequences.
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_NE(out.find("3 slots: 6 boards, 3 passed, 3 failed, yield 50.0%"), std::string::npos) << out;
}

// No --count is given, so only the signal ends this station. Board x is on the slower bus, to be
// still in its pages when the signal comes.
TEST_F(StationProcess, OneCtrlCFinishesTheBoardsBeingUpdatedAndStartsNoOther) {
    const platform::ProcessHandle station =
        Start("x " + Bridge("x", ",bus=100k,latency=0") + "\ny " + Bridge("y") + "\n", {});
    ASSERT_NE(station, platform::kNoProcess);
    PutIn("x");
    ASSERT_TRUE(WaitFor([&] { return ReadFile(logs_ + "/x-1.events").find("\"step\":\"pages\"") != std::string::npos; }))
        << Out();
    // The handle is used as the process id. The signal goes to the station alone, whereas a Ctrl-C
    // at a terminal reaches the whole foreground process group.
    kill(static_cast<pid_t>(station), SIGINT);
    // Put in only after the signal, so a log for y would mean a board was started while the
    // station was finishing.
    PutIn("y");
    const platform::ProcessEnd end = WaitForEnd(station);
    EXPECT_FALSE(end.signalled);
    EXPECT_EQ(end.status, 0) << Out();
    EXPECT_EQ(ProcessesOnBridgesIn(dir_.Path()), 0);
    EXPECT_FALSE(std::filesystem::exists(logs_ + "/y-1.log"));
    const std::vector<Json> lines = JsonLines(dir_.File("results.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["board"], "x");
    EXPECT_EQ(lines[0]["pass"], true) << lines[0];
    EXPECT_EQ(lines[1]["boards"], 1);
}

// The same board stays in its slot through both runs, and each new station updates it once. Each
// run has its own output file, while the record and the logs are shared.
TEST_F(StationProcess, AStationStartedAgainKeepsWhatTheFirstWroteAndNumbersOn) {
    PutIn("a");
    for (const char* out : {"first.out", "second.out"}) {
        const platform::ProcessHandle station =
            Start("a " + Bridge("a") + "\n", {"--count", "1", "--station-name", "line2-st7"}, out);
        ASSERT_NE(station, platform::kNoProcess);
        // The first station must have ended before the second starts, since a record still in use
        // is refused.
        const platform::ProcessEnd end = WaitForEnd(station);
        EXPECT_EQ(end.status, 0) << ReadFile(dir_.File(out));
    }
    const std::vector<Json> lines = JsonLines(dir_.File("results.jsonl"));
    ASSERT_EQ(lines.size(), 4u) << ReadFile(dir_.File("results.jsonl"));
    const std::string image = ReadFile(dir_.File("fw.sfs"));
    // Each run adds a board line and then a summary, so the boards are at 0 and 2 and the
    // summaries at 1 and 3. The expected seq follows from the index: 0 / 2 + 1 = 1 and 2 / 2 + 1 =
    // 2.
    for (const int i : {0, 2}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i]["seq"], i / 2 + 1);
        EXPECT_EQ(lines[i]["station"], "line2-st7");
        EXPECT_EQ(lines[i]["image"], "fw.sfs");
        EXPECT_EQ(lines[i]["imageSize"], image.size());
        EXPECT_EQ(lines[i]["imageSha256"], text::Sha256Hex(image.data(), image.size()));
        EXPECT_EQ(lines[i]["toolVersion"], kVersion);
        EXPECT_EQ(lines[i]["pass"], true);
        EXPECT_EQ(lines[i + 1]["summary"], true);
    }
    EXPECT_NE(lines[0]["id"], lines[2]["id"]);
    // One success line in each log shows that the second run opened a log of its own and did not
    // add to a-1.log.
    EXPECT_EQ(Count(Log("a-1"), "Firmware Downloaded Successfully."), 1u);
    EXPECT_EQ(Count(Log("a-2"), "Firmware Downloaded Successfully."), 1u);
}

TEST_F(StationProcess, ASecondGangOnTheSameRecordIsRefusedBeforeItStarts) {
    const platform::ProcessHandle station = Start("a " + Bridge("a") + "\n", {});
    ASSERT_NE(station, platform::kNoProcess);
    // Once the first station waits for a board it is past its start-up, so the second one meets a
    // record already in use.
    ASSERT_TRUE(WaitFor([&] { return Said("a: waiting for a board"); })) << Out();
    const std::string otherLogs = dir_.File("other-logs");
    // Slot and log folder differ from the first gang's, which leaves the results file as the thing
    // they share.
    const ToolRun second =
        RunTool(TERVANE_GANG_BINARY,
                {"-s", dir_.File("fw.sfs"), "-b", dir_.File("iflash.bin"), "--log-dir", otherLogs, "--json",
                 dir_.File("results.jsonl"), "--station", Bridge("b")},
                dir_.Path(), nullptr);
    EXPECT_EQ(second.status, 2) << second.err;
    EXPECT_NE(second.err.find("is in use by another tervane-gang"), std::string::npos) << second.err;
    EXPECT_FALSE(std::filesystem::exists(otherLogs)) << "nothing made";
    kill(static_cast<pid_t>(station), SIGTERM);
    EXPECT_EQ(WaitForEnd(station).status, 0) << Out();
    EXPECT_EQ(JsonLines(dir_.File("results.jsonl")).size(), 1u) << "the first gang's summary alone";
}

TEST_F(StationProcess, ADeletedLogFolderIsMadeAgainAndTheNextBoardPasses) {
    const platform::ProcessHandle station = Start("a " + Bridge("a") + "\n", {"--count", "1"});
    ASSERT_NE(station, platform::kNoProcess);
    // The folder is deleted only once the station is up and watching, so it is lost during the run
    // and not before it.
    ASSERT_TRUE(WaitFor([&] { return Said("a: waiting for a board"); })) << Out();
    std::filesystem::remove_all(logs_);
    PutIn("a");
    const platform::ProcessEnd end = WaitForEnd(station);
    EXPECT_EQ(end.status, 0) << Out();
    const std::vector<Json> lines = JsonLines(dir_.File("results.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["pass"], true) << lines[0];
    EXPECT_EQ(Count(Log("a-1"), "Firmware Downloaded Successfully."), 1u);
}

// A log folder on a small disk of its own, filled up while a board waits to
// be updated. Needs root to mount one, as CI has; without root the same
// behaviour is tested through the appended-file fake
// (StationEngine.StartsNoBoardWhileItsLogOrRecordCannotBeWritten).
TEST_F(StationProcess, AFullLogDiskStartsNoBoardUntilThereIsRoomAgain) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root; the fake append-file test covers this";
    // The mount point has to exist before the mount. The station then finds its log folder already
    // there.
    std::filesystem::create_directories(logs_);
    if (mount("tmpfs", logs_.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "this host does not let a test mount a tmpfs";
    // Unmounts on every way out, a failed ASSERT included, and before the fixture's dir_ is
    // destroyed. MNT_DETACH lets it succeed even if a process still has a file open there.
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{logs_};

    const platform::ProcessHandle station = Start("a " + Bridge("a") + "\n", {"--count", "1"});
    ASSERT_NE(station, platform::kNoProcess);
    ASSERT_TRUE(WaitFor([&] { return Said("a: waiting for a board"); })) << Out();
    {
        // Writes until a block no longer fits; the failed write turns the stream false and ends
        // the loop. At most 32 blocks of 64 KiB fit in 2 MiB. The scope closes the file, so that
        // removing it later really frees the space.
        std::ofstream filler(logs_ + "/filler", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    PutIn("a");
    // There is no event to wait for when nothing should happen, so the station gets a fixed time
    // in which it could wrongly start the board.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_FALSE(std::filesystem::exists(logs_ + "/a-1.log")) << "no board started on a full disk";
    // The board held back is not recorded as a failure either.
    EXPECT_EQ(JsonLines(dir_.File("results.jsonl")).size(), 0u);
    std::filesystem::remove(logs_ + "/filler");

    const platform::ProcessEnd end = WaitForEnd(station);
    EXPECT_EQ(end.status, 0) << Out();
    const std::vector<Json> lines = JsonLines(dir_.File("results.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["pass"], true) << lines[0];
    // The wait used up no number: the board still gets the first one.
    EXPECT_EQ(lines[0]["seq"], 1);
}

}  // namespace
}  // namespace tervane::testing
