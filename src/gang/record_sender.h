// SPDX-License-Identifier: Apache-2.0
#pragma once
// Sending a gang's records, and a station's state, to the line's collector.
// The records wait in the outbox until the collector acknowledges them and
// are tried again after a pause that grows from 1 s to 60 s; a state that
// cannot be sent is dropped, since a newer one follows. All of it runs on a
// thread of its own, so that nothing the collector does (or fails to do)
// delays, fails or changes an update.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "gang/record_outbox.h"

namespace tervane::gang {

// The first pause after a failed try, and the longest.
constexpr std::int64_t kFirstPauseMs = 1000;
constexpr std::int64_t kLongestPauseMs = 60000;
// A station's state goes at least this often, and at most every kStateGapMs.
constexpr std::int64_t kStateEveryMs = 10000;
constexpr std::int64_t kStateGapMs = 250;
// How long the gang's last try may take, once its boards are done.
constexpr std::int64_t kLastTryMs = 3000;

struct CollectorLink {
    std::string url;      // http[s]://HOST[:PORT][/PATH], without a trailing '/'
    std::string token;    // sent as "Authorization: Bearer TOKEN"; empty: none
    std::string station;  // the station's name in its state's address
};

// A line for the person at the station (standard error by default).
using SayFn = std::function<void(const std::string&)>;

// What the sending thread keeps between two looks. The tests drive it on a
// clock of their own.
struct Sending {
    CollectorLink link;
    Outbox outbox;
    SayFn say;
    std::function<std::int64_t()> clockMs;  // the gang's monotonic clock
    bool news = true;            // records were put (or the gang started) since the last round
    std::int64_t pauseMs = 0;    // 0: the last round got through
    std::int64_t nextTryMs = 0;  // when a round is due again after a failure
    bool saidRefusal = false;    // a refused token is said once
    std::string stateOffered;    // the newest state body
    std::string stateSent;       // the last one tried, sent or dropped
    std::int64_t stateTriedMs = 0;
    bool stateTried = false;
};

// The clock the sender keeps its pauses on: milliseconds of the platform's
// high-resolution counter, in 64 bits.
std::int64_t GangClockMs();

// Does what is due now: a round of records when some came and no pause
// runs, or when the pause is over; the newest state when it changed (and
// kStateGapMs passed) or kStateEveryMs passed. A round sends everything that
// waits, oldest first, until the outbox is empty or a request fails.
void SendDue(Sending* sending);

// The last try: rounds until the outbox is empty, one fails, or budgetMs
// passed. Returns how many records still wait.
std::size_t SendLast(Sending* sending, std::int64_t budgetMs);

// The thread that does the sending for a gang while it runs.
class RecordSender {
public:
    RecordSender(CollectorLink link, Outbox outbox, SayFn say);
    ~RecordSender();
    RecordSender(const RecordSender&) = delete;
    RecordSender& operator=(const RecordSender&) = delete;

    // From the gang's thread: the record goes into the outbox now, durably,
    // and is sent soon.
    void Put(const std::string& line);
    // From the gang's thread: the station's state now, as a request body.
    void OfferState(const std::string& body);
    // Ends the thread after one last try; returns how many records still wait.
    std::size_t Finish();
    const std::string& OutboxDir() const { return outbox_.dir; }

private:
    void Run();

    Outbox outbox_;  // the gang's thread's: it numbers what it puts
    Sending sending_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool news_ = false;
    std::string state_;
    bool finishing_ = false;
    std::size_t left_ = 0;
    bool saidPutFailure_ = false;
    std::thread thread_;
};

}  // namespace tervane::gang
