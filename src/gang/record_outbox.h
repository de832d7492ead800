// SPDX-License-Identifier: Apache-2.0
#pragma once
// The records a gang has not yet seen the collector take: DIR/outbox/, one
// file a record, named by a number that keeps their order across gangs. A
// file is there whole or not at all, and leaves only once the collector has
// acknowledged it, or refused it: then it goes aside to DIR/outbox/rejected/.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tervane::gang {

struct Outbox {
    std::string dir;          // DIR/outbox
    std::uint64_t next = 1;   // the number the next record gets
};

struct OutboxRecord {
    std::string name;  // its file's name in the outbox
    std::string line;  // the record's JSON line, without its line end
};

// Makes DIR/outbox when missing, clears what a crash left half written, and
// numbers on after the records already waiting. False, with why, when the
// folder cannot be made or read.
bool OpenOutbox(const std::string& logDir, Outbox* outbox, std::string* error);

// Puts one record's line in, durably. Only the gang's own thread puts.
bool PutInOutbox(Outbox* outbox, const std::string& line, std::string* error);

// Up to most records waiting, oldest first.
std::vector<OutboxRecord> WaitingRecords(const Outbox& outbox, std::size_t most);
std::size_t CountWaiting(const Outbox& outbox);

// The collector acknowledged it.
void RemoveFromOutbox(const Outbox& outbox, const std::string& name);
// The collector refused it: kept for a person to see, never sent again.
// Returns its path there; empty when it could not be kept (it is gone then).
std::string SetAsideRejected(const Outbox& outbox, const std::string& name);

}  // namespace tervane::gang
