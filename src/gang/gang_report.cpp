// SPDX-License-Identifier: Apache-2.0
#include "gang/gang_report.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "record/record.h"

namespace tervane::gang {
namespace {

using Json = nlohmann::ordered_json;

// A timeout or an interruption is not kPassed, so it counts as a failure in both the summary and
// the exit status.
bool Passed(const BoardState& board) { return board.outcome == BoardOutcome::kPassed; }

}  // namespace

std::string BoardJsonLine(const BoardState& board, const RecordContext& context) {
    // A run that was ended by the gang gave no code of its own.
    const bool stopped = board.outcome == BoardOutcome::kTimedOut || board.outcome == BoardOutcome::kInterrupted;
    record::Record r;
    r.id = board.id;
    r.station = context.station;
    r.slot = board.name;
    r.seq = board.seq;
    r.started = board.started;
    r.ended = board.ended;
    r.bridge = board.bridge;
    r.pass = Passed(board);
    // Left unset for a stopped run so that the line carries null; board.code would read as the
    // run's own result.
    if (!stopped) r.code = board.code;
    r.message = board.message;
    if (!board.firmwareVersion.empty()) r.firmwareVersion = board.firmwareVersion;
    // Partition 0 is a real value; only a negative one means that none was given.
    if (board.partition >= 0) r.partition = board.partition;
    r.totalMs = board.totalMs;
    r.image = context.image;
    r.imageSize = context.imageSize;
    r.imageSha256 = context.imageSha256;
    r.toolVersion = context.toolVersion;
    r.log = board.logPath;
    r.timedOut = board.outcome == BoardOutcome::kTimedOut;
    r.interrupted = board.outcome == BoardOutcome::kInterrupted;
    return record::RecordJsonLine(r);
}

std::string SummaryJsonLine(std::span<const BoardState> boards) {
    const auto passed = std::count_if(boards.begin(), boards.end(), Passed);
    Json line;
    line["summary"] = true;
    line["boards"] = boards.size();
    line["passed"] = passed;
    // count_if returns a signed count, so the size is cast before subtracting: 8 boards with 6
    // passed gives 2 failed.
    line["failed"] = static_cast<std::ptrdiff_t>(boards.size()) - passed;
    return line.dump();
}

int GangExitStatus(std::span<const BoardState> boards) {
    // all_of holds for an empty span, so a gang without boards would give 0.
    return std::all_of(boards.begin(), boards.end(), Passed) ? 0 : 1;
}

}  // namespace tervane::gang
