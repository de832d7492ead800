// SPDX-License-Identifier: Apache-2.0
#include "record/line_state.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace tervane::record {

// Turns slot state kinds into their wire names and back through one table, and keeps each
// station's newest slots and last-heard time in a map behind one mutex. Post and Heard both reach
// their entry through EntryFor, which makes it when the name is new; Stations copies everything
// out, so a reader works on its list without holding the lock.
std::string_view SlotStateKindName(SlotStateKind kind) {
    for (const SlotStateName& entry : kSlotStateNames) {
        if (entry.kind == kind) return entry.name;
    }
    return "waiting";
}

bool ParseSlotStateKind(std::string_view name, SlotStateKind* kind) {
    for (const SlotStateName& entry : kSlotStateNames) {
        if (entry.name == name) {
            *kind = entry.kind;
            return true;
        }
    }
    return false;
}

std::int64_t SystemUnixMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}


LineState::LineState(WallClock clock) : clock_(std::move(clock)) {}

// The caller holds mutex_ and uses the reference only while it does, since a later call may erase
// the entry. A new name at kMaxStations first drops the entry with the smallest lastSeenMs, so the
// map never grows past 1000.
LineState::Entry& LineState::EntryFor(const std::string& station) {
    auto found = stations_.find(station);
    if (found != stations_.end()) return found->second;
    if (stations_.size() >= kMaxStations) {
        auto oldest = std::min_element(stations_.begin(), stations_.end(), [](const auto& a, const auto& b) {
            return a.second.lastSeenMs < b.second.lastSeenMs;
        });
        stations_.erase(oldest);
    }
    return stations_[station];
}

void LineState::Post(const std::string& station, std::vector<SlotState> slots) {
    const std::int64_t now = clock_();
    std::lock_guard lock(mutex_);
    Entry& entry = EntryFor(station);
    entry.lastSeenMs = std::max(entry.lastSeenMs, now);
    entry.slots = std::move(slots);
}

void LineState::Heard(const std::string& station, std::int64_t whenMs) {
    std::lock_guard lock(mutex_);
    Entry& entry = EntryFor(station);
    // A record may carry a time older than the last post; taking the larger value keeps the
    // station from seeming to fall silent because of it.
    entry.lastSeenMs = std::max(entry.lastSeenMs, whenMs);
}

std::vector<StationState> LineState::Stations() const {
    const std::int64_t now = clock_();
    std::lock_guard lock(mutex_);
    std::vector<StationState> stations;
    stations.reserve(stations_.size());
    for (const auto& [name, entry] : stations_) {
        stations.push_back({.name = name,
                            .lastSeenMs = entry.lastSeenMs,
                            .silent = now - entry.lastSeenMs >= kSilentAfterMs,
                            .slots = entry.slots});
    }
    return stations;
}

}  // namespace tervane::record
