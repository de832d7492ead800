// SPDX-License-Identifier: Apache-2.0
#include "gang/station_view.h"

#include <algorithm>

#include "gang/board_text.h"
#include "platform/console.h"

namespace tervane::gang {
namespace {

std::string Board(std::int32_t seq) { return "board " + std::to_string(seq); }

// The slot's board has a result to hold: its run ended.
bool Held(const SlotState& slot) { return slot.seq > 0 && HasEnded(slot.board); }

// The reason comes from the watch's output or a failed start, so it goes through Printable;
// without one the text ends after "gone".
std::string Gone(const SlotState& slot) {
    return "bridge gone" + (slot.goneWhy.empty() ? "" : ": " + Printable(slot.goneWhy));
}

// The same counts from the longest wording to the shortest, such as "12 done, 11 passed, 1 failed"
// down to "12d 11p 1f". Counts takes the front one, so the full wording must stay first.
std::vector<std::string> CountsForms(const SlotState& slot) {
    const std::string done = std::to_string(slot.done), passed = std::to_string(slot.passed),
                      failed = std::to_string(slot.failed);
    return {done + " done, " + passed + " passed, " + failed + " failed",
            done + " done " + passed + " pass " + failed + " fail", done + "d " + passed + "p " + failed + "f"};
}

// The row of a slot: its board's run (with what to do about a held result)
// while there is one to show, else what the slot waits for, in words.
ViewRow SlotRow(const SlotState& slot) {
    ViewRow row{.name = Printable(slot.name), .bridge = Printable(slot.bridge), .counts = CountsForms(slot)};
    // Both lambdas fill the one row captured by reference and return a copy of it. This one leaves
    // row.state empty and sets the run's fields; words does the opposite, apart from the board
    // label.
    const auto run = [&](std::string tail) {
        const BoardState& board = slot.board;
        row.board = Board(slot.seq);
        row.step = StepText(board);
        row.pagesDone = board.pagesDone;
        row.pagesTotal = board.pagesTotal;
        row.elapsed = Seconds(ShownMs(board));
        row.result = ResultWord(board);
        row.message = FailureMessage(board);
        row.tail = std::move(tail);
        return row;
    };
    const auto words = [&](std::string state) {
        row.board = Board(slot.seq + 1);  // only for the room its column keeps
        row.state = std::move(state);
        return row;
    };
    // The first test that holds wins, so the order ranks what the operator sees: a run, the end of
    // the slot, a result whose board is still in, a problem, a missing bridge, and only then a
    // result whose board is out.
    if (slot.phase == SlotPhase::kUpdating) return run("");
    if (slot.phase == SlotPhase::kDone) return Held(slot) ? run("; done") : words("done");
    // The result of a board still in its slot is what its operator needs to see.
    if (Held(slot) && slot.phase == SlotPhase::kHolding && !slot.boardOut) return run("; take it out");
    if (!slot.problem.empty()) return words(Printable(slot.problem));
    if (slot.bridgeGone) return words(Gone(slot));
    // Going out moves the slot on to kWaiting, yet the last result stays in the row until
    // startBoard clears boardOut for the next board.
    if (Held(slot) && slot.boardOut) return run(" (out)");
    switch (slot.phase) {
        case SlotPhase::kLooking:
        case SlotPhase::kWaiting: return words("waiting for a board");
        case SlotPhase::kStarting: return words("board in, starting");
        case SlotPhase::kHolding: return run("; take it out");
        // Both phases have returned above; they are listed so that the switch names every phase.
        case SlotPhase::kUpdating:
        case SlotPhase::kDone: break;
    }
    return row;
}

// Ordered from longest to shortest like CountsForms, and StationTotalsLine relies on the front
// being the full one. With 40 done and 39 passed the last form is "40b 39p 1f 97.5%".
std::vector<std::string> TotalsForms(std::span<const SlotState> slots) {
    std::int64_t done = 0, passed = 0, failed = 0;
    for (const SlotState& slot : slots) {
        done += slot.done;
        passed += slot.passed;
        failed += slot.failed;
    }
    const std::string yield = StationYield(slots);
    const std::string counts = BoardCount(static_cast<std::size_t>(done)) + ", " + std::to_string(passed) +
                               " passed, " + std::to_string(failed) + " failed, yield " + yield;
    return {std::to_string(slots.size()) + (slots.size() == 1 ? " slot: " : " slots: ") + counts, counts,
            std::to_string(done) + " boards " + std::to_string(passed) + " pass " + std::to_string(failed) +
                " fail " + yield,
            std::to_string(done) + "b " + std::to_string(passed) + "p " + std::to_string(failed) + "f " + yield};
}

RowViewContent StationContent(std::span<const SlotState> slots) {
    RowViewContent content;
    for (const SlotState& slot : slots) content.rows.push_back(SlotRow(slot));
    // Room kept from the start for a run's pages and a held failure, so that
    // the rows neither move nor stop fitting when a board starts or ends.
    content.roomFor = {.pagesTotal = 999, .result = "FAIL -126", .tail = "; take it out"};
    content.totals = TotalsForms(slots);
    return content;
}

std::string Result(const SlotState& slot) {
    const std::string message = FailureMessage(slot.board);
    return ResultWord(slot.board) + " in " + Seconds(ShownMs(slot.board)) + (message.empty() ? "" : ": " + message);
}

std::string Counts(const SlotState& slot) { return CountsForms(slot).front(); }

// Off a terminal: a line for each thing that happened to a slot since the last showing.
void ShowLines(StationView& view, std::span<const SlotState> slots) {
    // Slots are matched with view.shown by index, so both must have the same length and order.
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const SlotState& slot = slots[i];
        const SlotState& was = view.shown[i];
        const auto line = [&slot](const std::string& text) { WriteViewLine(slot.name, text); };
        if (slot.bridgeGone && !was.bridgeGone) line(Gone(slot));
        if (!slot.bridgeGone && was.bridgeGone) line("bridge back");
        if (!slot.problem.empty() && slot.problem != was.problem) line(Printable(slot.problem));
        if (slot.problem.empty() && !was.problem.empty()) line("problem cleared");
        const bool newBoard = slot.seq != was.seq;
        if (newBoard) line(Board(slot.seq) + " in, updating");
        // The steps already said are skipped: with 2 shown before and 4 now, the third and fourth
        // are written. A new board has its own list, so it starts from 0.
        const std::size_t stepsSaid = newBoard ? 0 : was.board.steps.size();
        for (std::size_t step = stepsSaid; step < slot.board.steps.size(); ++step)
            line(Board(slot.seq) + ": " + Printable(slot.board.steps[step]));
        // A board can start and end between two showings, as when its program cannot be started.
        // The record shown before may then be an ended one too, and without newBoard this result
        // would go unsaid.
        if (slot.seq > 0 && HasEnded(slot.board) && (newBoard || !HasEnded(was.board)))
            line(Board(slot.seq) + " " + Result(slot) + " (" + Counts(slot) + ")");
        if (Held(slot) && slot.boardOut && (newBoard || !was.boardOut)) line(Board(slot.seq) + " out");
        if (slot.phase != was.phase) {
            // The start said so already for a slot that was still being looked at.
            if (slot.phase == SlotPhase::kWaiting && was.phase != SlotPhase::kLooking) line("waiting for a board");
            if (slot.phase == SlotPhase::kDone) line("done");
        }
    }
    platform::FlushStdout();
}

// Only ever widens: text longer than width is kept whole, not cut.
std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

}  // namespace

std::string StationTotalsLine(std::span<const SlotState> slots) { return TotalsForms(slots).front(); }

StationView StartStationView(std::span<const SlotState> slots) {
    StationView view;
    // The first ShowLines compares against this copy, so it must be filled before any showing.
    view.shown.assign(slots.begin(), slots.end());
    // Without a row view each slot gets its opening line here, which is why ShowLines keeps quiet
    // when a slot goes from kLooking to kWaiting.
    if (!StartRowView(&view.screen, StationContent(slots))) {
        for (const SlotState& slot : slots) WriteViewLine(slot.name, "waiting for a board");
        platform::FlushStdout();
    }
    return view;
}

void ShowSlots(StationView& view, std::span<const SlotState> slots) {
    // Falls back to lines whenever the rows are not redrawn. The copy below is renewed only
    // afterwards, since ShowLines finds what is new by comparing with the old one.
    if (!RedrawRowView(&view.screen, StationContent(slots))) ShowLines(view, slots);
    view.shown.assign(slots.begin(), slots.end());
}

void PrintStationSummary(std::span<const SlotState> slots) {
    // The starting widths are the lengths of the headings "Slot" and "Bridge", so short names do
    // not pull a column in under its heading.
    std::size_t nameWidth = 4, bridgeWidth = 6;
    for (const SlotState& slot : slots) {
        nameWidth = std::max(nameWidth, Printable(slot.name).size());
        bridgeWidth = std::max(bridgeWidth, Printable(slot.bridge).size());
    }
    std::string text = "\n" + Padded("Slot", nameWidth) + "  " + Padded("Bridge", bridgeWidth) + "  Boards  Passed  Failed\n";
    for (const SlotState& slot : slots) {
        // The counts are padded to 6, the length of "Boards" and "Passed"; the last column needs
        // no padding.
        text += Padded(Printable(slot.name), nameWidth) + "  " + Padded(Printable(slot.bridge), bridgeWidth) + "  " +
                Padded(std::to_string(slot.done), 6) + "  " + Padded(std::to_string(slot.passed), 6) + "  " +
                std::to_string(slot.failed) + "\n";
    }
    text += StationTotalsLine(slots) + "\n";
    platform::WriteStdout(text.data(), text.size());
    platform::FlushStdout();
}

}  // namespace tervane::gang
