// SPDX-License-Identifier: Apache-2.0
// Sending records and states to a real HTTP server on the loopback: what goes
// in a request, what an answer does to the outbox, and the pauses between
// tries on a clock the test moves.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gang/record_sender.h"
#include "support/temp_dir.h"
#include "support/test_collector_posix.h"
#include "support/wait_for.h"

namespace tervane::testing {
namespace {

namespace fs = std::filesystem;

// The tests put records in an outbox on disk, have them sent, and then look at both ends: what the
// collector took, and what still waits, was set aside or was said. Most call SendDue by hand, so a
// pause passes when nowMs_ is moved and costs no real time; the last one runs the RecordSender
// thread and has to wait for it. After putting a record behind the sender's back a test sets news,
// as the sender is told of new records that way. Record(n) gives a short line told apart by its
// board, b1, b2 and so on.
std::string Record(int n) { return R"({"board":"b)" + std::to_string(n) + R"(","seq":1})"; }

// gtest makes a new fixture for each test, so each has its own folder, its own collector and a
// clock that starts at zero. Start must run before anything is sent, since it fills in sending_.
class RecordSending : public ::testing::Test {
protected:
    // Sending to url (the test's collector by default), with the given records waiting.
    void Start(const std::vector<std::string>& waiting, const std::string& url = "") {
        std::string error;
        ASSERT_TRUE(gang::OpenOutbox(dir_.Path(), &outbox_, &error)) << error;
        for (const std::string& line : waiting) ASSERT_TRUE(gang::PutInOutbox(&outbox_, line, &error)) << error;
        // The station's name holds a space, a slash and angle brackets, which may not stand as
        // they are in one part of an address. The token is an odd enough word to search for in
        // what is said.
        sending_.link = {url.empty() ? collector_.Url() : url, "s3cret-token", "station 7/<a>"};
        sending_.outbox = outbox_;
        // Both callbacks reach into the fixture: what is said gathers in said_ for the test to
        // read, and time is whatever nowMs_ holds at the moment of asking.
        sending_.say = [this](const std::string& line) { said_.push_back(line); };
        sending_.clockMs = [this] { return nowMs_; };
    }

    // This counts refused requests too, so comparing it before and after SendDue tells whether a
    // try was made at all.
    std::size_t Requests() { return collector_.Requests().size(); }

    TempDir dir_;
    TestCollector collector_;
    gang::Outbox outbox_;
    gang::Sending sending_;
    std::int64_t nowMs_ = 0;
    std::vector<std::string> said_;
};

TEST_F(RecordSending, WaitingRecordsGoOldestFirstWithTheTokenAndLeaveOnTheAcknowledgement) {
    std::vector<std::string> records;
    for (int i = 1; i <= 30; ++i) records.push_back(Record(i));
    Start(records);
    // One call sends everything that waits: 30 records make a request of 25 and one of 5.
    gang::SendDue(&sending_);
    const std::vector<CollectedRequest> requests = collector_.Requests();
    ASSERT_EQ(requests.size(), 2u);  // 25 to a request
    for (const CollectedRequest& request : requests) {
        EXPECT_EQ(request.path, "/api/v1/records");
        EXPECT_EQ(request.authorization, "Bearer s3cret-token");
        EXPECT_EQ(request.contentType, "application/x-ndjson");
    }
    // The lines of both requests, in the order they came, must equal the list as it was put. That
    // checks the order and that nothing is lost or sent twice where the first request ends.
    EXPECT_EQ(collector_.RecordLines(), records);
    EXPECT_EQ(gang::CountWaiting(outbox_), 0u);
    EXPECT_EQ(sending_.pauseMs, 0);
    EXPECT_TRUE(said_.empty());
}

TEST_F(RecordSending, AFailedTryWaitsOneSecondThenTwiceAsLongUpToAMinute) {
    Start({Record(1)});
    // Nine answers of 503, then the default answer, which acknowledges. So there are ten tries in
    // all, and the tenth gets through.
    int failures = 9;
    collector_.AnswerWith([&](const CollectedRequest&) {
        return failures-- > 0 ? CollectorAnswer{503, "{}"} : CollectorAnswer{};
    });
    std::vector<std::int64_t> tries;
    // The step of 100 ms divides every expected time, so each try falls exactly on its moment. The
    // loop runs on past the last try to show that an empty outbox causes no more requests.
    for (nowMs_ = 0; nowMs_ <= 300000; nowMs_ += 100) {
        // A record that comes during a pause waits for its end with the others.
        if (nowMs_ == 500) {
            std::string error;
            ASSERT_TRUE(gang::PutInOutbox(&outbox_, Record(2), &error));
            // News does not cut a pause short: the next try comes at 1000, not at 500.
            sending_.news = true;
        }
        const std::size_t before = Requests();
        gang::SendDue(&sending_);
        if (Requests() > before) tries.push_back(nowMs_);
    }
    // The gaps are 1, 2, 4, 8, 16 and 32 seconds, then 60 three times, as 64 would be over the
    // minute. The sums give 63000 after the sixth pause and 243000 after the ninth.
    EXPECT_EQ(tries, (std::vector<std::int64_t>{0, 1000, 3000, 7000, 15000, 31000, 63000, 123000, 183000, 243000}));
    EXPECT_EQ(collector_.RecordLines().back(), Record(2));
    EXPECT_EQ(gang::CountWaiting(outbox_), 0u);

    // Once through, a new record goes at once.
    std::string error;
    ASSERT_TRUE(gang::PutInOutbox(&outbox_, Record(3), &error));
    sending_.news = true;
    // The clock does not move between the put and this call, so the record gets through only if
    // the success has ended the pauses.
    gang::SendDue(&sending_);
    EXPECT_EQ(collector_.RecordLines().back(), Record(3));
}

// The collector refuses the record for board b2; how it says so varies.
struct Refusal {
    const char* name;
    int status;
    bool namesLine;  // the answer says which line of the request
};

// Joins the outbox and collector of RecordSending with a Refusal as parameter, so the test below
// runs once for each way of answering.
class RecordRefusal : public RecordSending, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RecordRefusal, TheRefusedRecordGoesAsideAndTheOthersAreSent) {
    const Refusal refusal = GetParam();
    Start({Record(1), Record(2), Record(3)});
    // The answer depends on what the request holds and not on how many came before, so every
    // request with b2 in it is refused. The other two records can arrive only in requests without
    // it.
    collector_.AnswerWith([&](const CollectedRequest& request) {
        const std::size_t at = request.body.find("\"b2\"");
        if (at == std::string::npos) return CollectorAnswer{};
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(request.body.begin(), request.body.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        return CollectorAnswer{refusal.status, refusal.namesLine
                                                   ? R"({"error":"line )" + std::to_string(line) + R"(: station: not printable"})"
                                                   : R"({"error":"bad request"})"};
    });
    gang::SendDue(&sending_);
    // b1 and b3 may also have been in a refused request, but RecordLines gives the lines of
    // accepted ones, so each appears once.
    EXPECT_EQ(collector_.RecordLines(), (std::vector<std::string>{Record(1), Record(3)}));
    EXPECT_EQ(gang::CountWaiting(outbox_), 0u);
    EXPECT_EQ(sending_.pauseMs, 0);  // a refusal is no failure to try again
    // b2 was the second record put, hence the number 2 in sixteen digits. The file is moved aside
    // and not deleted, and the message must say where it is.
    const fs::path rejected = fs::path(outbox_.dir) / "rejected" / "0000000000000002.json";
    EXPECT_TRUE(fs::exists(rejected));
    ASSERT_EQ(said_.size(), 1u);
    EXPECT_NE(said_[0].find(rejected.string()), std::string::npos) << said_[0];
    // When the collector gives a reason, its words are passed on to whoever reads the message.
    if (refusal.namesLine) {
        EXPECT_NE(said_[0].find("line 2: station: not printable"), std::string::npos) << said_[0];
    }
}

// The names become part of the test names, where gtest does not take spaces or punctuation, so
// they are written as one word.
INSTANTIATE_TEST_SUITE_P(
    Answers, RecordRefusal,
    ::testing::Values(Refusal{"BadRequestNamingTheLine", 400, true}, Refusal{"BadRequestWithoutALine", 400, false},
                      Refusal{"TooLarge", 413, false}),
    [](const ::testing::TestParamInfo<Refusal>& answer) { return std::string(answer.param.name); });

TEST_F(RecordSending, AWrongTokenIsSaidOnceAndTheRecordsWait) {
    Start({Record(1)});
    collector_.AnswerWith([](const CollectedRequest&) { return CollectorAnswer{401, "{}"}; });
    // The first try fails at 0 and starts a pause of one second; the second comes exactly at its
    // end. Both get 401, but the message comes once.
    gang::SendDue(&sending_);
    nowMs_ = 1000;
    gang::SendDue(&sending_);
    EXPECT_EQ(Requests(), 2u);
    ASSERT_EQ(said_.size(), 1u);
    EXPECT_NE(said_[0].find("HTTP 401"), std::string::npos) << said_[0];
    // The message names the HTTP status and must not show the token.
    EXPECT_EQ(said_[0].find("s3cret-token"), std::string::npos);
    EXPECT_EQ(gang::CountWaiting(outbox_), 1u);
}

TEST_F(RecordSending, AStateGoesOnEachChangeAndEveryTenSecondsAndIsNeverKept) {
    // With no records waiting, each request the collector sees is a state.
    Start({});
    collector_.AnswerWith([](const CollectedRequest&) { return CollectorAnswer{503, "{}"}; });
    std::vector<std::pair<std::int64_t, std::string>> sent;
    // Offers a state at a given time and notes the time and body if that made a request. The state
    // is offered again at each call, as it stands, whether changed or not.
    const auto at = [&](std::int64_t ms, const std::string& state) {
        nowMs_ = ms;
        sending_.stateOffered = state;
        const std::size_t before = Requests();
        gang::SendDue(&sending_);
        if (Requests() > before) sent.emplace_back(ms, collector_.Requests().back().body);
    };
    at(0, "A");
    at(100, "B");    // changed, but too soon after the last
    at(300, "B");    // now it goes, though the last one was refused
    at(5000, "B");   // unchanged
    at(10300, "B");  // unchanged, but ten seconds on
    // State A was refused and is not tried again: B takes its place. The ten seconds count from
    // the last sending at 300, so the unchanged B goes at 10300.
    EXPECT_EQ(sent, (std::vector<std::pair<std::int64_t, std::string>>{{0, "A"}, {300, "B"}, {10300, "B"}}));
    const CollectedRequest request = collector_.Requests().front();
    // The station's name cannot change the address.
    EXPECT_EQ(request.target, "/api/v1/stations/station%207%2F%3Ca%3E/state");
    EXPECT_EQ(request.contentType, "application/json");
    EXPECT_EQ(request.authorization, "Bearer s3cret-token");
    EXPECT_EQ(sending_.pauseMs, 0);  // states never start a pause for records
}

TEST_F(RecordSending, TheLastTryReportsWhatStillWaits) {
    // The address has no listener, so both records stay in the outbox and are counted.
    Start({Record(1), Record(2)}, NobodyListening());
    EXPECT_EQ(gang::SendLast(&sending_, 3000), 2u);
    // The same outbox is tried again at the right address. The clock still stands at zero, so this
    // call sends without any time having passed since the failure.
    sending_.link.url = collector_.Url();
    EXPECT_EQ(gang::SendLast(&sending_, 3000), 0u);
    EXPECT_EQ(collector_.RecordLines(), (std::vector<std::string>{Record(1), Record(2)}));
}

TEST_F(RecordSending, TheThreadSendsWhatIsPutAndTheStateAndEndsWithALastTry) {
    Start({Record(1)});
    {
        // The sender takes over an outbox with a record already in it, which has to go before
        // those put later.
        gang::RecordSender sender(sending_.link, outbox_, sending_.say);
        sender.OfferState(R"({"slots":[]})");
        sender.Put(Record(2));
        // The thread sends in its own time, so the test waits for the result instead of looking
        // once.
        EXPECT_TRUE(WaitFor([&] { return collector_.RecordLines().size() == 2; }));
        // Finish follows at once, so this record may go by the thread or by the last try. In
        // either case nothing may be left.
        sender.Put(Record(3));
        EXPECT_EQ(sender.Finish(), 0u);
    }
    EXPECT_EQ(collector_.RecordLines(), (std::vector<std::string>{Record(1), Record(2), Record(3)}));
    const std::vector<CollectedRequest> requests = collector_.Requests();
    // A state can come before, between or after the records, so the test looks for it anywhere.
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                            [](const CollectedRequest& r) { return r.body == R"({"slots":[]})"; }));
}

}  // namespace
}  // namespace tervane::testing
