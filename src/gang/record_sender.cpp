// SPDX-License-Identifier: Apache-2.0
#include "gang/record_sender.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <regex>
#include <vector>

#include <nlohmann/json.hpp>

#include "console/output.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "text/ascii_text.h"

namespace tervane::gang {
namespace {

// Enough records a request to empty a long outage's outbox quickly, and far
// below the collector's 4 MiB.
constexpr std::size_t kRecordsPerRequest = 25;
// A ceiling for one request; SendRound shortens it to the time left before its deadline.
constexpr std::uint32_t kRecordTimeoutMs = 5000;
constexpr std::uint32_t kStateTimeoutMs = 2000;
// What of a collector's explanation is repeated.
constexpr std::size_t kLongestReason = 200;

constexpr int kStatusOk = 200;
constexpr int kStatusBadRequest = 400;
constexpr int kStatusUnauthorized = 401;
constexpr int kStatusForbidden = 403;
constexpr int kStatusTooLarge = 413;

// Decides what SendRound does with a batch: kTaken removes it, kRefusedLine and kTooLarge set one
// record aside or switch to single records and go on, kFailed ends the round with the batch still
// waiting.
enum class Answer { kTaken, kRefusedLine, kTooLarge, kFailed };

// Starts as kFailed, so a path that sets no answer leaves the records in the outbox.
struct Reply {
    Answer answer = Answer::kFailed;
    std::size_t line = 0;  // kRefusedLine: the refused record's line, from 1; 0 when not said
    std::string why;
};

platform::HttpPost Request(const CollectorLink& link, const std::string& path, std::string body,
                           const char* contentType, std::uint32_t timeoutMs) {
    platform::HttpPost post{link.url + path, {}, std::move(body), contentType, timeoutMs};
    if (!link.token.empty()) post.headers.emplace_back("Authorization", "Bearer " + link.token);
    return post;
}

// "line 3: station: not printable" names the refused record's line.
std::size_t RefusedLine(const std::string& body, std::string* why) {
    // Parsing without exceptions: a body that is not JSON gives a discarded value, which is no
    // object, and so ends as 0 on the next line.
    const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    if (!answer.is_object() || !answer.contains("error") || !answer["error"].is_string()) return 0;
    *why = answer["error"].get<std::string>();
    std::smatch match;
    if (!std::regex_search(*why, match, std::regex("^line ([0-9]{1,6})\\b"))) return 0;
    return static_cast<std::size_t>(std::stoul(match[1].str()));
}

Reply PostRecords(Sending* sending, const std::vector<OutboxRecord>& records, std::uint32_t timeoutMs) {
    std::string body;
    // One record a line in the order of the vector, so line n of a refusal is records[n - 1].
    for (const OutboxRecord& record : records) body += record.line + "\n";
    platform::HttpAnswer answer;
    std::string error;
    Reply reply;
    if (!platform::PostHttp(Request(sending->link, "/api/v1/records", std::move(body), "application/x-ndjson",
                                    timeoutMs),
                            &answer, &error)) {
        reply.why = error;
        return reply;
    }
    switch (answer.status) {
        case kStatusOk: reply.answer = Answer::kTaken; break;
        case kStatusBadRequest:
            reply.answer = Answer::kRefusedLine;
            reply.line = RefusedLine(answer.body, &reply.why);
            break;
        case kStatusTooLarge: reply.answer = Answer::kTooLarge; break;
        case kStatusUnauthorized:
        case kStatusForbidden:
            // The answer stays kFailed here, so the records are kept and tried again after the
            // pause; only the message is held back after the first time.
            if (!sending->saidRefusal)
                sending->say("tervane-gang: the collector at " + sending->link.url + " refuses the records (HTTP " +
                             std::to_string(answer.status) + "): check --record-token-file; they wait in " +
                             sending->outbox.dir);
            sending->saidRefusal = true;
            break;
        default: reply.why = "HTTP " + std::to_string(answer.status); break;
    }
    return reply;
}

// Sets the file aside before speaking, because the message tells where it ended up. The reason is
// the collector's text, so it is made printable and cut to kLongestReason.
void Reject(Sending* sending, const OutboxRecord& record, const std::string& why) {
    const std::string aside = SetAsideRejected(sending->outbox, record.name);
    std::string reason = text::Printable(why);
    if (reason.size() > kLongestReason) reason = reason.substr(0, kLongestReason) + "...";
    sending->say("tervane-gang: the collector refused a record" + (reason.empty() ? "" : " (" + reason + ")") +
                 (aside.empty() ? "; it is in the JSON record only" : "; it is kept in " + aside));
}

// Sends what waits until the outbox is empty or a request fails; true when
// it is empty. No request runs past deadlineMs.
bool SendRound(Sending* sending, std::int64_t deadlineMs) {
    // Stays on for the rest of the round. If 25 records are refused with no usable line number,
    // the next requests carry the oldest record alone, until the refused one is by itself and can
    // be set aside.
    bool onePerRequest = false;
    for (;;) {
        // Worked out again before each request, so that many quick requests together still keep to
        // the deadline.
        const std::int64_t left = deadlineMs - sending->clockMs();
        if (left <= 0) return false;
        const std::vector<OutboxRecord> records =
            WaitingRecords(sending->outbox, onePerRequest ? 1 : kRecordsPerRequest);
        if (records.empty()) return true;
        // The minimum is taken in 64 bits before the cast: with kNoDeadline the time left does not
        // fit in 32 bits.
        const Reply reply = PostRecords(sending, records, static_cast<std::uint32_t>(std::min<std::int64_t>(left, kRecordTimeoutMs)));
        switch (reply.answer) {
            case Answer::kTaken:
                for (const OutboxRecord& record : records) RemoveFromOutbox(sending->outbox, record.name);
                break;
            case Answer::kRefusedLine:
                if (reply.line >= 1 && reply.line <= records.size())
                    Reject(sending, records[reply.line - 1], reply.why);
                else if (records.size() == 1)
                    Reject(sending, records.front(), reply.why);
                else
                    onePerRequest = true;  // the refused one is found by itself
                break;
            case Answer::kTooLarge:
                if (records.size() == 1)
                    Reject(sending, records.front(), "too large");
                else
                    onePerRequest = true;
                break;
            case Answer::kFailed: return false;
        }
    }
}

constexpr std::int64_t kNoDeadline = INT64_MAX / 2;

// The try is noted before the request, so a failed one counts too: the same state then waits for
// kStateEveryMs instead of being repeated at once.
void SendState(Sending* sending, std::int64_t now, std::uint32_t timeoutMs) {
    sending->stateSent = sending->stateOffered;
    sending->stateTriedMs = now;
    sending->stateTried = true;
    // Percent-encoded: a station's name never changes the address it goes to.
    std::string name;
    // Taken as unsigned char because isalnum is undefined for negative values. A space becomes
    // "%20".
    for (const unsigned char c : sending->link.station) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            name += static_cast<char>(c);
        } else {
            // Room for '%', two hex digits and the closing zero.
            char escaped[4];
            std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
            name += escaped;
        }
    }
    platform::HttpAnswer answer;
    std::string error;
    // Whatever the answer, a newer state follows: nothing is kept to send again.
    platform::PostHttp(Request(sending->link, "/api/v1/stations/" + name + "/state", sending->stateSent,
                               "application/json", timeoutMs),
                       &answer, &error);
}

}  // namespace

// Whole seconds and the remainder are scaled apart, since counter * 1000 could overflow. With a
// frequency of 10,000,000 and a counter of 25,000,000 this gives 2 * 1000 + 500 = 2500.
std::int64_t GangClockMs() {
    const std::int64_t counter = platform::QueryPerformanceCounter();
    const std::int64_t frequency = platform::QueryPerformanceFrequency();
    return counter / frequency * 1000 + counter % frequency * 1000 / frequency;
}

void SendDue(Sending* sending) {
    const std::int64_t now = sending->clockMs();
    // News does not cut a pause short; it stays set until the pause is over and a round runs.
    const bool pauseOver = sending->pauseMs > 0 && now >= sending->nextTryMs;
    if ((sending->news && sending->pauseMs == 0) || pauseOver) {
        sending->news = false;
        if (SendRound(sending, kNoDeadline)) {
            sending->pauseMs = 0;
        } else {
            // Repeated failures give pauses of 1, 2, 4, 8, 16 and 32 s, then 60 s from there on.
            sending->pauseMs = sending->pauseMs == 0 ? kFirstPauseMs : std::min(sending->pauseMs * 2, kLongestPauseMs);
            // The clock is read again because the round itself may have taken seconds; the pause
            // counts from its end.
            sending->nextTryMs = sending->clockMs() + sending->pauseMs;
        }
    }
    if (sending->stateOffered.empty()) return;
    const std::int64_t since = now - sending->stateTriedMs;
    const bool changed = sending->stateOffered != sending->stateSent;
    // The first state goes at once, a changed one 250 ms after the last try at the earliest, an
    // unchanged one after 10 s.
    if (!sending->stateTried || (changed && since >= kStateGapMs) || since >= kStateEveryMs)
        SendState(sending, now, kStateTimeoutMs);
}

// Runs even while a pause is on. Records and the closing state share one budget: the state gets
// only what the round left.
std::size_t SendLast(Sending* sending, std::int64_t budgetMs) {
    const std::int64_t deadline = sending->clockMs() + budgetMs;
    SendRound(sending, deadline);
    // The station's closing state, so that the line sees it done, not silent.
    const std::int64_t left = deadline - sending->clockMs();
    if (!sending->stateOffered.empty() && sending->stateOffered != sending->stateSent && left > 0)
        SendState(sending, sending->clockMs(), static_cast<std::uint32_t>(std::min<std::int64_t>(left, kStateTimeoutMs)));
    return CountWaiting(sending->outbox);
}

// The outbox is held twice, so that numbering in Put and reading on the sending thread share no
// object. outbox_ is declared before sending_, so it is copied before the parameter is moved from.
// The thread starts in the body, once the members it uses exist.
RecordSender::RecordSender(CollectorLink link, Outbox outbox, SayFn say)
    : outbox_(outbox), sending_{.link = std::move(link), .outbox = std::move(outbox), .say = std::move(say),
                                .clockMs = GangClockMs} {
    thread_ = std::thread([this] { Run(); });
}

RecordSender::~RecordSender() { Finish(); }

// The file is written before news_ is set and outside the lock: the woken thread finds the record
// there, and a slow disk does not hold that thread up.
void RecordSender::Put(const std::string& line) {
    std::string error;
    if (!PutInOutbox(&outbox_, line, &error)) {
        // The record is in the JSON record still; only its sending is lost.
        if (!saidPutFailure_) Err("tervane-gang: a record cannot wait in the outbox: %s\n", error.c_str());
        saidPutFailure_ = true;
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    news_ = true;
    wake_.notify_one();
}

// Keeps only the newest state: one replaced before the thread looks is never sent.
void RecordSender::OfferState(const std::string& body) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (body == state_) return;
    state_ = body;
    wake_.notify_one();
}

std::size_t RecordSender::Finish() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // A later call, such as the destructor's after an explicit Finish, returns the same count.
        if (finishing_ && !thread_.joinable()) return left_;
        finishing_ = true;
        wake_.notify_one();
    }
    // Joined with the lock released, since Run needs it to see finishing_. The join also orders
    // Run's write of left_ before the read below.
    if (thread_.joinable()) thread_.join();
    return left_;
}

// Holds the lock only to copy what the gang's thread left and to wait. It is released while
// sending, so Put and OfferState do not wait for the network.
void RecordSender::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Combined with the old value, because SendDue leaves news set while a pause runs.
        sending_.news = sending_.news || news_;
        news_ = false;
        sending_.stateOffered = state_;
        // Checked after the copying, so that SendLast works with the last state offered.
        if (finishing_) break;
        lock.unlock();
        SendDue(&sending_);
        lock.lock();
        // Woken by a record or a state; otherwise it looks again when a
        // pause ends, and at least every second for a state to repeat.
        std::int64_t waitMs = 1000;
        // At least 10 ms, so that a time already past does not make the loop spin.
        if (sending_.pauseMs > 0) waitMs = std::clamp<std::int64_t>(sending_.nextTryMs - sending_.clockMs(), 10, 1000);
        // The condition is tested before sleeping, so a record or state that came while the lock
        // was released is not missed.
        wake_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] {
            return news_ || finishing_ || state_ != sending_.stateOffered;
        });
    }
    lock.unlock();
    left_ = SendLast(&sending_, kLastTryMs);
}

}  // namespace tervane::gang
