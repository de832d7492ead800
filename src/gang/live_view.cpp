// SPDX-License-Identifier: Apache-2.0
#include "gang/live_view.h"

#include "gang/board_text.h"
#include "platform/console.h"

namespace tervane::gang {
namespace {

ViewRow BoardRow(const BoardState& board) {
    return {.name = Printable(board.name),
            .bridge = Printable(board.bridge),
            .step = StepText(board),
            .pagesDone = board.pagesDone,
            .pagesTotal = board.pagesTotal,
            .elapsed = Seconds(ShownMs(board)),
            .result = ResultWord(board),
            .message = FailureMessage(board)};
}

std::vector<std::string> TotalsForms(std::span<const BoardState> boards) {
    const BoardCounts counts = CountBoards(boards);
    const auto counted = [&](const char* waiting, const char* running, const char* passed, const char* failed,
                             const char* between) {
        std::string line;
        if (counts.waiting > 0) line += std::to_string(counts.waiting) + waiting + between;
        return line + std::to_string(counts.running) + running + between + std::to_string(counts.passed) + passed +
               between + std::to_string(counts.failed) + failed;
    };
    return {BoardCount(boards.size()) + ": " + counted(" waiting", " running", " passed", " failed", ", "),
            counted(" waiting", " running", " passed", " failed", ", "), counted(" wait", " run", " pass", " fail", " "),
            counted("w", "r", "p", "f", " ")};
}

RowViewContent TrayContent(std::span<const BoardState> boards) {
    RowViewContent content;
    for (const BoardState& board : boards) content.rows.push_back(BoardRow(board));
    // Room kept from the start for a failure's code, so that columns do not move at the end.
    content.roomFor.result = "FAIL -126";
    content.totals = TotalsForms(boards);
    return content;
}

std::string EndText(const BoardState& board) {
    const std::string time = Seconds(ShownMs(board));
    switch (board.outcome) {
        case BoardOutcome::kPassed: {
            const std::string firmware = board.firmwareVersion.empty() ? "none" : Printable(board.firmwareVersion);
            const std::string partition = board.partition < 0 ? "unknown" : std::to_string(board.partition);
            return "PASS in " + time + ", firmware " + firmware + ", partition " + partition;
        }
        case BoardOutcome::kFailed: {
            const std::string message = FailureMessage(board);
            return ResultWord(board) + " in " + time + (message.empty() ? "" : ": " + message);
        }
        default:
            return ResultWord(board) + " after " + time;
    }
}

// Off a terminal: a line for each step a board began since the last showing, and one when it ended.
void ShowLines(LiveView& view, std::span<const BoardState> boards) {
    const BoardState before;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        const BoardState& board = boards[i];
        const BoardState& shown = i < view.shown.size() ? view.shown[i] : before;
        for (std::size_t step = shown.steps.size(); step < board.steps.size(); ++step)
            WriteViewLine(board.name, Printable(board.steps[step]));
        if (HasEnded(board) && !HasEnded(shown)) WriteViewLine(board.name, EndText(board));
    }
    // A pipe holds its output back; a log read as the gang runs must not.
    platform::FlushStdout();
}

}  // namespace

std::string TotalsLine(std::span<const BoardState> boards, std::size_t width) {
    return FirstThatFits(TotalsForms(boards), width);
}

LiveView StartLiveView(std::span<const BoardState> boards) {
    LiveView view;
    if (!StartRowView(&view.screen, TrayContent(boards))) ShowLines(view, boards);
    view.shown.assign(boards.begin(), boards.end());
    return view;
}

void ShowBoards(LiveView& view, std::span<const BoardState> boards) {
    if (!RedrawRowView(&view.screen, TrayContent(boards))) ShowLines(view, boards);
    view.shown.assign(boards.begin(), boards.end());
}

void EndLiveView(LiveView& view, std::span<const BoardState> boards) {
    // The cursor never left the line below the view: the last state is all there is to show.
    ShowBoards(view, boards);
}

}  // namespace tervane::gang
