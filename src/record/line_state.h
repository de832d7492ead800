// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the line looks like now: each station's newest state as it last posted
// it, and when the collector last heard from it (a state or a record). Kept in
// memory only: stations post their state again within seconds of a restart.
// Safe from several threads at once.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "text/iso_time.h"

namespace tervane::record {

// A slot's state as the station's view shows it.
enum class SlotStateKind { kWaiting, kUpdating, kPass, kFail, kGone };

// Every kind with its name on the wire, in the order the page and metrics list them.
struct SlotStateName {
    SlotStateKind kind;
    std::string_view name;
};
inline constexpr SlotStateName kSlotStateNames[] = {
    {SlotStateKind::kWaiting, "waiting"}, {SlotStateKind::kUpdating, "updating"}, {SlotStateKind::kPass, "pass"},
    {SlotStateKind::kFail, "fail"},       {SlotStateKind::kGone, "gone"},
};
std::string_view SlotStateKindName(SlotStateKind kind);
// False when the name is none of the kinds.
bool ParseSlotStateKind(std::string_view name, SlotStateKind* kind);

struct SlotState {
    std::string board;
    std::string bridge;
    SlotStateKind state = SlotStateKind::kWaiting;
    std::string step;  // the view's step text ("pages 48/97"), may be empty
    std::int64_t boards = 0;
    std::int64_t passed = 0;
    std::int64_t failed = 0;
};

struct StationState {
    std::string name;
    std::int64_t lastSeenMs = 0;  // Unix time
    bool silent = false;          // not heard from for kSilentAfterMs
    std::vector<SlotState> slots;  // as last posted; empty when only records came
};

// Wall-clock time as Unix milliseconds; tests give their own.
using WallClock = std::function<std::int64_t()>;
std::int64_t SystemUnixMs();

using text::IsoUtc;

class LineState {
public:
    static constexpr std::int64_t kSilentAfterMs = 30000;
    // Beyond this many stations the one heard from longest ago is forgotten,
    // so that posts under ever new names cannot fill the memory.
    static constexpr std::size_t kMaxStations = 1000;

    explicit LineState(WallClock clock = SystemUnixMs);

    // A station's slots now; the station is heard from now.
    void Post(const std::string& station, std::vector<SlotState> slots);
    // A record came from the station at the given Unix time; its slots stay as they were.
    void Heard(const std::string& station, std::int64_t whenMs);
    // Every station known, by name, with silent judged now.
    std::vector<StationState> Stations() const;
    std::int64_t Now() const { return clock_(); }

private:
    struct Entry {
        std::int64_t lastSeenMs = 0;
        std::vector<SlotState> slots;
    };
    Entry& EntryFor(const std::string& station);

    WallClock clock_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> stations_;
};

}  // namespace tervane::record
