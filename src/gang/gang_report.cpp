// SPDX-License-Identifier: Apache-2.0
#include "gang/gang_report.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tervane::gang {
namespace {

using Json = nlohmann::ordered_json;

bool Passed(const BoardState& board) { return board.outcome == BoardOutcome::kPassed; }

}  // namespace

std::string BoardJsonLine(const BoardState& board, const RecordContext& context) {
    // A run that was ended by the gang gave no code of its own.
    const bool stopped = board.outcome == BoardOutcome::kTimedOut || board.outcome == BoardOutcome::kInterrupted;
    Json line;
    line["id"] = board.id;
    line["station"] = context.station;
    line["board"] = board.name;
    line["seq"] = board.seq;
    line["started"] = board.started;
    line["ended"] = board.ended;
    line["bridge"] = board.bridge;
    line["pass"] = Passed(board);
    line["code"] = stopped ? Json(nullptr) : Json(board.code);
    line["message"] = board.message;
    line["firmwareVersion"] = board.firmwareVersion.empty() ? Json(nullptr) : Json(board.firmwareVersion);
    line["partition"] = board.partition < 0 ? Json(nullptr) : Json(board.partition);
    line["totalMs"] = board.totalMs;
    line["image"] = context.image;
    line["imageSize"] = context.imageSize;
    line["imageSha256"] = context.imageSha256;
    line["toolVersion"] = context.toolVersion;
    line["log"] = board.logPath;
    if (board.outcome == BoardOutcome::kTimedOut) line["timedOut"] = true;
    if (board.outcome == BoardOutcome::kInterrupted) line["interrupted"] = true;
    // Bytes that are not UTF-8 (a path in another code page) are replaced, not fatal.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string SummaryJsonLine(std::span<const BoardState> boards) {
    const auto passed = std::count_if(boards.begin(), boards.end(), Passed);
    Json line;
    line["summary"] = true;
    line["boards"] = boards.size();
    line["passed"] = passed;
    line["failed"] = static_cast<std::ptrdiff_t>(boards.size()) - passed;
    return line.dump();
}

int GangExitStatus(std::span<const BoardState> boards) {
    return std::all_of(boards.begin(), boards.end(), Passed) ? 0 : 1;
}

}  // namespace tervane::gang
