// SPDX-License-Identifier: Apache-2.0
// Whether a board is in its slot, told from looks at it a few times a second:
// in once it has answered for a while, out once it has stopped answering for
// a while, so that a board being pushed home or pulled does not flicker. A
// bridge that cannot be opened is gone, and back once it opens again.

#pragma once

#include <cstdint>
#include <string>

namespace tervane {

// What one look found.
enum class Probe {
    kAnswered,       // the DSP acknowledged its address
    kSilent,         // the bridge opened; nothing answered
    kBridgeMissing,  // the bridge could not be found or opened
    kBridgeBusy,     // another run holds the bridge: nothing can be told
};

enum class PresenceChange { kNone, kBoardIn, kBoardOut, kBridgeGone, kBridgeBack };

// How long a look must keep finding the same before it counts.
constexpr std::int64_t kPresenceSettleMs = 500;
// How often the slot is looked at.
constexpr std::uint32_t kProbeIntervalMs = 200;

struct Presence {
    enum class Board { kUnknown, kIn, kOut };
    Board board = Board::kUnknown;
    bool bridgeGone = false;
    // The run of like looks being timed.
    bool timing = false;
    Probe since = Probe::kSilent;
    std::int64_t sinceMs = 0;
};

// Takes one look made at nowMs and says what changed, if anything.
PresenceChange TakeProbe(Presence* presence, Probe probe, std::int64_t nowMs);

// The line that says a change: "board in", "board out", "bridge gone: WHY",
// "bridge back".
std::string PresenceLine(PresenceChange change, const std::string& why);
// The change a line says; kNone for any other line.
PresenceChange ParsePresenceLine(const std::string& line);

}  // namespace tervane
