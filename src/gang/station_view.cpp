// SPDX-License-Identifier: Apache-2.0
#include "gang/station_view.h"

#include <algorithm>

#include "gang/board_text.h"
#include "gang/screen.h"
#include "platform/console.h"

namespace tervane::gang {
namespace {

std::string Board(const SlotState& slot) { return "board " + std::to_string(slot.seq); }

std::string Result(const SlotState& slot) {
    const std::string message = FailureMessage(slot.board);
    return ResultWord(slot.board) + " in " + Seconds(ShownMs(slot.board)) + (message.empty() ? "" : ": " + message);
}

// What the slot is doing, as its row says it.
std::string StateText(const SlotState& slot) {
    if (slot.phase == SlotPhase::kUpdating) {
        std::string text = Board(slot) + ": " + (slot.board.step.empty() ? "starting" : Printable(slot.board.step));
        if (slot.board.pagesTotal > 0)
            text += " " + std::to_string(slot.board.pagesDone) + "/" + std::to_string(slot.board.pagesTotal);
        return text + " " + Seconds(slot.board.elapsedMs);
    }
    if (slot.bridgeGone && slot.phase != SlotPhase::kDone)
        return "bridge gone" + (slot.goneWhy.empty() ? "" : ": " + Printable(slot.goneWhy));
    switch (slot.phase) {
        case SlotPhase::kLooking:
        case SlotPhase::kWaiting: return "waiting for a board";
        case SlotPhase::kStarting: return "board in, starting";
        case SlotPhase::kHolding: return Board(slot) + " " + Result(slot) + "; take it out";
        case SlotPhase::kDone: return slot.seq == 0 ? "done" : "done; " + Board(slot) + " " + Result(slot);
        case SlotPhase::kUpdating: break;
    }
    return {};
}

std::string Counts(const SlotState& slot) {
    return std::to_string(slot.done) + " done, " + std::to_string(slot.passed) + " passed, " +
           std::to_string(slot.failed) + " failed";
}

std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    return text;
}

std::vector<std::string> ViewRows(std::span<const SlotState> slots, int width) {
    std::size_t nameWidth = 0, bridgeWidth = 0;
    for (const SlotState& slot : slots) {
        nameWidth = std::max(nameWidth, Printable(slot.name).size());
        bridgeWidth = std::max(bridgeWidth, Printable(slot.bridge).size());
    }
    // A long bridge value gives way to the state.
    bridgeWidth = std::min<std::size_t>(bridgeWidth, 24);
    const std::size_t fit = width > 1 ? static_cast<std::size_t>(width - 1) : 0;
    std::vector<std::string> rows;
    for (const SlotState& slot : slots) rows.push_back(SlotRow(slot, nameWidth, bridgeWidth));
    rows.push_back(StationTotalsLine(slots));
    for (std::string& row : rows) row.resize(fit, ' ');
    return rows;
}

void Line(const SlotState& slot, const std::string& text) {
    const std::string line = Printable(slot.name) + ": " + text + "\n";
    platform::WriteStdout(line.data(), line.size());
}

// Off a terminal: a line for each thing that happened to a slot since the last showing.
void ShowLines(StationView& view, std::span<const SlotState> slots) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const SlotState& slot = slots[i];
        const SlotState& was = view.shown[i];
        if (slot.bridgeGone && !was.bridgeGone)
            Line(slot, "bridge gone" + (slot.goneWhy.empty() ? "" : ": " + Printable(slot.goneWhy)));
        if (!slot.bridgeGone && was.bridgeGone) Line(slot, "bridge back");
        const bool newBoard = slot.seq != was.seq;
        if (newBoard) Line(slot, Board(slot) + " in, updating");
        const std::size_t stepsSaid = newBoard ? 0 : was.board.steps.size();
        for (std::size_t step = stepsSaid; step < slot.board.steps.size(); ++step)
            Line(slot, Board(slot) + ": " + Printable(slot.board.steps[step]));
        if (slot.seq > 0 && HasEnded(slot.board) && (newBoard || !HasEnded(was.board)))
            Line(slot, Board(slot) + " " + Result(slot) + " (" + Counts(slot) + ")");
        if (slot.phase != was.phase) {
            // The start said so already for a slot that was still being looked at.
            if (slot.phase == SlotPhase::kWaiting && was.phase != SlotPhase::kLooking) Line(slot, "waiting for a board");
            if (slot.phase == SlotPhase::kDone) Line(slot, "done");
        }
    }
    platform::FlushStdout();
}

void RedrawRows(StationView& view, std::span<const SlotState> slots) {
    Screen screen;
    if (ReadScreen(&screen) && screen.width != view.width) {
        view.width = screen.width;
        view.drawn.clear();
    }
    const std::vector<std::string> rows = ViewRows(slots, view.width);
    DrawChangedRows(rows, view.top, &view.drawn);
}

}  // namespace

std::string SlotRow(const SlotState& slot, std::size_t nameWidth, std::size_t bridgeWidth) {
    std::string bridge = Printable(slot.bridge);
    if (bridge.size() > bridgeWidth) bridge = bridge.substr(0, bridgeWidth > 3 ? bridgeWidth - 3 : 0) + "...";
    return Padded(Printable(slot.name), nameWidth) + "  " + Padded(bridge, bridgeWidth) + "  " +
           Padded(Counts(slot), 30) + "  " + StateText(slot);
}

std::string StationTotalsLine(std::span<const SlotState> slots) {
    std::int64_t done = 0, passed = 0, failed = 0;
    for (const SlotState& slot : slots) {
        done += slot.done;
        passed += slot.passed;
        failed += slot.failed;
    }
    return std::to_string(slots.size()) + (slots.size() == 1 ? " slot: " : " slots: ") + BoardCount(done) + ", " +
           std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, yield " + StationYield(slots);
}

StationView StartStationView(std::span<const SlotState> slots) {
    StationView view;
    Screen screen;
    const int rows = static_cast<int>(slots.size()) + 1;
    view.terminal = ReadScreen(&screen) && rows < screen.height;
    view.shown.assign(slots.begin(), slots.end());
    if (!view.terminal) {
        for (const SlotState& slot : slots) Line(slot, "waiting for a board");
        platform::FlushStdout();
        return view;
    }
    view.width = screen.width;
    view.drawn = ViewRows(slots, view.width);
    std::string text;
    for (const std::string& row : view.drawn) text += row + "\n";
    platform::WriteStdout(text.data(), text.size());
    platform::FlushStdout();
    ReadScreen(&screen);
    view.top = screen.cursorRow - rows;
    return view;
}

void ShowSlots(StationView& view, std::span<const SlotState> slots) {
    if (view.terminal)
        RedrawRows(view, slots);
    else
        ShowLines(view, slots);
    view.shown.assign(slots.begin(), slots.end());
}

void PrintStationSummary(std::span<const SlotState> slots) {
    std::size_t nameWidth = 4, bridgeWidth = 6;
    for (const SlotState& slot : slots) {
        nameWidth = std::max(nameWidth, Printable(slot.name).size());
        bridgeWidth = std::max(bridgeWidth, Printable(slot.bridge).size());
    }
    std::string text = "\n" + Padded("Slot", nameWidth) + "  " + Padded("Bridge", bridgeWidth) + "  Boards  Passed  Failed\n";
    for (const SlotState& slot : slots) {
        text += Padded(Printable(slot.name), nameWidth) + "  " + Padded(Printable(slot.bridge), bridgeWidth) + "  " +
                Padded(std::to_string(slot.done), 6) + "  " + Padded(std::to_string(slot.passed), 6) + "  " +
                std::to_string(slot.failed) + "\n";
    }
    text += StationTotalsLine(slots) + "\n";
    platform::WriteStdout(text.data(), text.size());
    platform::FlushStdout();
}

}  // namespace tervane::gang
