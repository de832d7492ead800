// SPDX-License-Identifier: Apache-2.0
#include "gang/board_row.h"

#include <algorithm>

#include "gang/board_text.h"

namespace tervane::gang {
namespace {

constexpr std::size_t kBarCells = 20;
constexpr std::size_t kBarFloor = 10;
constexpr std::size_t kNameCap = 16;
constexpr std::size_t kBridgeCap = 40;
constexpr std::size_t kBridgeFloor = 12;
constexpr std::size_t kStepWidth = 8;  // "download"
constexpr std::size_t kElapsedWidth = 7;
constexpr std::size_t kGap = 2;

std::string Column(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

std::string RightAligned(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string StepText(const BoardState& board) {
    if (!board.step.empty()) return Printable(board.step);
    return board.outcome == BoardOutcome::kWaiting ? "waiting" : "starting";
}

std::string Bar(const BoardState& board, std::size_t cells) {
    const std::int64_t done = std::clamp<std::int64_t>(board.pagesDone, 0, board.pagesTotal);
    const std::size_t filled =
        board.pagesTotal > 0 ? static_cast<std::size_t>(done * static_cast<std::int64_t>(cells) / board.pagesTotal) : 0;
    return "[" + std::string(filled, '#') + std::string(cells - filled, '.') + "]";
}

// Takes up to excess characters off a column, down to its floor; returns what is left to take.
std::size_t GiveWay(std::size_t& column, std::size_t floor, std::size_t excess) {
    const std::size_t taken = std::min(excess, column > floor ? column - floor : 0);
    column -= taken;
    return excess - taken;
}

std::string Pages(const BoardState& board) {
    if (board.pagesTotal <= 0) return {};
    return std::to_string(board.pagesDone) + "/" + std::to_string(board.pagesTotal);
}

}  // namespace

RowLayout LayOutRows(std::span<const BoardState> boards, std::size_t width) {
    RowLayout layout;
    layout.barCells = kBarCells;
    std::size_t result = 9;  // "FAIL -126": room kept from the start, so that columns do not move at the end
    for (const BoardState& board : boards) {
        layout.name = std::max(layout.name, Printable(board.name).size());
        layout.bridge = std::max(layout.bridge, Printable(board.bridge).size());
        // As wide as "total/total", so that the columns stay put while pages go out.
        const std::size_t totalDigits = board.pagesTotal > 0 ? std::to_string(board.pagesTotal).size() : 0;
        if (totalDigits > 0) layout.pages = std::max(layout.pages, 2 * totalDigits + 1);
        result = std::max(result, ResultWord(board).size());
    }
    layout.name = std::min(layout.name, kNameCap);
    layout.bridge = std::min(layout.bridge, kBridgeCap);
    const std::size_t row = layout.name + kGap + layout.bridge + kGap + kStepWidth + kGap + layout.barCells + 2 + 1 +
                            layout.pages + kGap + kElapsedWidth + kGap + result;
    if (row > width) GiveWay(layout.barCells, kBarFloor, GiveWay(layout.bridge, kBridgeFloor, row - width));
    return layout;
}

std::string BoardRow(const BoardState& board, const RowLayout& layout) {
    std::string row = Column(Printable(board.name), layout.name) + std::string(kGap, ' ') +
                      Column(Printable(board.bridge), layout.bridge) + std::string(kGap, ' ') +
                      Column(StepText(board), kStepWidth) + std::string(kGap, ' ') + Bar(board, layout.barCells) + " " +
                      RightAligned(Pages(board), layout.pages) + std::string(kGap, ' ') +
                      RightAligned(Seconds(ShownMs(board)), kElapsedWidth);
    const std::string result = ResultWord(board);
    if (!result.empty()) row += std::string(kGap, ' ') + result;
    const std::string message = FailureMessage(board);
    if (!message.empty()) row += " " + message;
    return row;
}

std::string TotalsLine(std::span<const BoardState> boards) {
    const BoardCounts counts = CountBoards(boards);
    std::string line = BoardCount(boards.size()) + ": ";
    if (counts.waiting > 0) line += std::to_string(counts.waiting) + " waiting, ";
    return line + std::to_string(counts.running) + " running, " + std::to_string(counts.passed) + " passed, " +
           std::to_string(counts.failed) + " failed";
}

}  // namespace tervane::gang
