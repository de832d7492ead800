// SPDX-License-Identifier: Apache-2.0
#pragma once
// The read faults the campaign aims at a reference update: for every read
// transfer of it, the bits whose flip steers a decision, and the bursts
// that start there (a line held low or high for a few reads, the bridge's
// previous buffer handed back, a bit flipped in two reads in a row).

#include <cstdint>
#include <string>
#include <vector>

#include "board_options.h"
#include "support/bus_transcript.h"

namespace tervane::testing {

// Which bit of a transfer's data to flip: spread over the data of the
// transfer by a fixed mix of its number, so that the sweep is repeatable (a
// read takes it modulo its own size).
std::uint32_t FlipBit(std::uint64_t transfer);

// One bit of one read transfer to flip, and what that bit is.
struct ReadFlip {
    std::uint64_t read;
    std::uint32_t bit;
    std::string what;
    bool poll;  // a poll of a wait, one of many alike
};

std::vector<ReadFlip> FlipsOf(const std::vector<ReadInfo>& reads);

enum class BurstModel { kStuckLow, kStuckHigh, kStale, kFlipTwice };
constexpr BurstModel kAllBurstModels[] = {BurstModel::kStuckLow, BurstModel::kStuckHigh, BurstModel::kStale,
                                          BurstModel::kFlipTwice};
const char* BurstModelName(BurstModel model);  // as a figure's key: "stuck_low"

struct Burst {
    BurstModel model;
    sim::FaultPlan faults;
    std::string what;
    std::uint64_t read;  // the read it starts at
    // What that read is, with the mailbox command there: "done poll of
    // CMD_ERASE_PAGE". Together with the model, the cause of what it does.
    std::string start;
    // It starts among the polls of a wait and ends before the wait does:
    // one of many alike.
    bool midWait;
};

// Every burst that starts at a read of the update: held low and held high
// for 2 to 4 reads, a stale read, and each flip of FlipsOf made twice.
std::vector<Burst> BurstsOf(const std::vector<ReadInfo>& reads);

}  // namespace tervane::testing
