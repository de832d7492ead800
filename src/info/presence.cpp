// SPDX-License-Identifier: Apache-2.0
#include "info/presence.h"

namespace tervane {
namespace {

// Turns single looks into settled changes, and changes into text lines and back. TakeProbe keeps
// its state in the caller's Presence and reads no clock, so calls must come in time order with
// nowMs from one steady source. Writing and parsing share these words, so changing one alters
// both.
constexpr const char* kBoardIn = "board in";
constexpr const char* kBoardOut = "board out";
constexpr const char* kBridgeGone = "bridge gone";
constexpr const char* kBridgeBack = "bridge back";

bool StartsWith(const std::string& line, const char* word) { return line.rfind(word, 0) == 0; }

}  // namespace

PresenceChange TakeProbe(Presence* presence, Probe probe, std::int64_t nowMs) {
    // Returns before touching the state, so busy looks do not restart the timing: answers at 0 and
    // 600 ms with busy looks between them still settle at 600.
    if (probe == Probe::kBridgeBusy) return PresenceChange::kNone;
    // A returning bridge is reported at once, without settling. This look also starts timing the
    // board: back and silent at 1000 ms, kBoardOut can follow from 1500.
    if (presence->bridgeGone && probe != Probe::kBridgeMissing) {
        // What the board did while its bridge was away is not known.
        presence->bridgeGone = false;
        presence->board = Presence::Board::kUnknown;
        presence->timing = true;
        presence->since = probe;
        presence->sinceMs = nowMs;
        return PresenceChange::kBridgeBack;
    }
    if (!presence->timing || presence->since != probe) {
        presence->timing = true;
        presence->since = probe;
        presence->sinceMs = nowMs;
    }
    // With answers at 0, 200, 400 and 600 ms, only the last gets past this line; a silent look at
    // 400 would restart the count.
    if (nowMs - presence->sinceMs < kPresenceSettleMs) return PresenceChange::kNone;
    switch (probe) {
        case Probe::kAnswered:
            // Already announced, so further answers stay quiet.
            if (presence->board == Presence::Board::kIn) return PresenceChange::kNone;
            presence->board = Presence::Board::kIn;
            return PresenceChange::kBoardIn;
        case Probe::kSilent:
            if (presence->board == Presence::Board::kOut) return PresenceChange::kNone;
            presence->board = Presence::Board::kOut;
            return PresenceChange::kBoardOut;
        case Probe::kBridgeMissing:
            if (presence->bridgeGone) return PresenceChange::kNone;
            presence->bridgeGone = true;
            presence->board = Presence::Board::kUnknown;
            return PresenceChange::kBridgeGone;
        case Probe::kBridgeBusy: break;
    }
    return PresenceChange::kNone;
}

std::string PresenceLine(PresenceChange change, const std::string& why) {
    switch (change) {
        case PresenceChange::kBoardIn: return kBoardIn;
        case PresenceChange::kBoardOut: return kBoardOut;
        case PresenceChange::kBridgeGone: return why.empty() ? kBridgeGone : std::string(kBridgeGone) + ": " + why;
        case PresenceChange::kBridgeBack: return kBridgeBack;
        case PresenceChange::kNone: break;
    }
    return {};
}

PresenceChange ParsePresenceLine(const std::string& line) {
    if (line == kBoardIn) return PresenceChange::kBoardIn;
    if (line == kBoardOut) return PresenceChange::kBoardOut;
    if (line == kBridgeBack) return PresenceChange::kBridgeBack;
    // Matched by its beginning, because a reason may follow the words.
    if (StartsWith(line, kBridgeGone)) return PresenceChange::kBridgeGone;
    return PresenceChange::kNone;
}

}  // namespace tervane
