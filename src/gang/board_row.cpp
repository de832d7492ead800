// SPDX-License-Identifier: Apache-2.0
#include "gang/board_row.h"

#include <algorithm>
#include <functional>
#include <set>

#include "gang/board_text.h"

namespace tervane::gang {
namespace {

constexpr std::size_t kBarCells = 20;
constexpr std::size_t kBarFloor = 10;
constexpr std::size_t kNameCap = 32;
constexpr std::size_t kNameFloor = 8;
constexpr std::size_t kBridgeCap = 40;
constexpr std::size_t kBridgeFloor = 12;
constexpr std::size_t kStepWidth = 8;  // "download"
constexpr std::size_t kElapsedWidth = 7;
constexpr std::size_t kResultFloor = 9;  // "FAIL -126": kept from the start, so that columns do not move at the end
constexpr std::size_t kGap = 2;
constexpr std::string_view kEllipsis = "...";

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

std::string Pages(const BoardState& board) {
    if (board.pagesTotal <= 0) return {};
    return std::to_string(board.pagesDone) + "/" + std::to_string(board.pagesTotal);
}

std::size_t RowWidth(const RowLayout& layout) {
    std::size_t width = layout.name + kGap + layout.result;
    for (const std::size_t column : {layout.bridge, layout.step, layout.elapsed})
        if (column > 0) width += kGap + column;
    if (layout.barCells > 0) width += kGap + layout.barCells + 2 + 1 + layout.pages;
    return width;
}

bool AllDistinct(const std::vector<std::string>& texts) {
    return std::set<std::string>(texts.begin(), texts.end()).size() == texts.size();
}

std::string CutAtEnd(const std::string& text, std::size_t width) {
    if (width <= kEllipsis.size()) return text.substr(0, width);
    return text.substr(0, width - kEllipsis.size()) + std::string(kEllipsis);
}

std::string CutInTheMiddle(const std::string& text, std::size_t width, std::size_t tail) {
    const std::size_t head = width - kEllipsis.size() - tail;
    return text.substr(0, head) + std::string(kEllipsis) + text.substr(text.size() - tail);
}

// The narrowest name column from floor up that still tells every name apart.
std::size_t DistinctWidth(const std::vector<std::string>& names, std::size_t floor, std::size_t widest) {
    for (std::size_t width = std::min(floor, widest); width < widest; ++width)
        if (AllDistinct(ShortNames(names, width))) return width;
    return widest;
}

std::size_t Widest(const std::vector<std::string>& texts) {
    std::size_t widest = 0;
    for (const std::string& text : texts) widest = std::max(widest, text.size());
    return widest;
}

}  // namespace

std::vector<std::string> ShortNames(const std::vector<std::string>& names, std::size_t width) {
    std::vector<std::string> shown;
    for (const std::string& name : names) shown.push_back(name.size() <= width ? name : CutAtEnd(name, width));
    if (AllDistinct(shown) || width <= kEllipsis.size() + 1) return shown;
    // The long names whose cut another name shows too.
    std::vector<std::size_t> alike;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].size() > width && std::count(shown.begin(), shown.end(), shown[i]) > 1) alike.push_back(i);
    // As much of the end as of the start first, then more of the end, then more of the start.
    const std::size_t room = width - kEllipsis.size();
    std::vector<std::size_t> tails;
    for (std::size_t tail = room / 2; tail < room; ++tail) tails.push_back(tail);
    for (std::size_t tail = room / 2; tail-- > 1;) tails.push_back(tail);
    for (const std::size_t tail : tails) {
        std::vector<std::string> tried = shown;
        for (const std::size_t i : alike) tried[i] = CutInTheMiddle(names[i], width, tail);
        if (AllDistinct(tried)) return tried;
    }
    return shown;
}

RowLayout LayOutRows(std::span<const BoardState> boards, std::size_t width) {
    std::vector<std::string> names;
    std::vector<std::string> bridges;
    RowLayout layout;
    layout.result = kResultFloor;
    for (const BoardState& board : boards) {
        names.push_back(Printable(board.name));
        bridges.push_back(Printable(board.bridge));
        // As wide as "total/total", so that the columns stay put while pages go out.
        const std::size_t totalDigits = board.pagesTotal > 0 ? std::to_string(board.pagesTotal).size() : 0;
        if (totalDigits > 0) layout.pages = std::max(layout.pages, 2 * totalDigits + 1);
        layout.result = std::max(layout.result, ResultWord(board).size());
    }
    const std::size_t widestName = Widest(names);
    const std::size_t nameFloor = DistinctWidth(names, kNameFloor, widestName);
    layout.name = std::max(std::min(widestName, kNameCap), nameFloor);
    layout.bridge = std::min(Widest(bridges), kBridgeCap);
    layout.step = kStepWidth;
    layout.barCells = kBarCells;
    layout.elapsed = kElapsedWidth;

    // Each step takes room from one column; they are taken in turn until the row fits.
    const auto shrink = [&](std::size_t& column, std::size_t floor) {
        const std::size_t excess = RowWidth(layout) - width;
        column -= std::min(excess, column > floor ? column - floor : 0);
    };
    const std::function<void()> givingWay[] = {
        [&] { shrink(layout.barCells, kBarFloor); },
        [&] { layout.barCells = layout.pages = 0; },
        [&] { shrink(layout.bridge, std::min(layout.bridge, kBridgeFloor)); },
        [&] { layout.bridge = 0; },
        [&] { shrink(layout.name, nameFloor); },
        [&] { layout.elapsed = 0; },
        [&] { layout.step = 0; },
    };
    for (const std::function<void()>& giveWay : givingWay) {
        if (RowWidth(layout) <= width) break;
        giveWay();
    }
    layout.fits = RowWidth(layout) <= width;
    layout.names = ShortNames(names, layout.name);
    layout.bridges = ShortNames(bridges, layout.bridge);
    return layout;
}

std::vector<std::string> BoardRows(std::span<const BoardState> boards, const RowLayout& layout) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        const BoardState& board = boards[i];
        std::string row = Column(layout.names[i], layout.name);
        const auto add = [&row](const std::string& cell) { row += std::string(kGap, ' ') + cell; };
        if (layout.bridge > 0) add(Column(layout.bridges[i], layout.bridge));
        if (layout.step > 0) add(Column(StepText(board), layout.step));
        if (layout.barCells > 0) add(Bar(board, layout.barCells) + " " + RightAligned(Pages(board), layout.pages));
        if (layout.elapsed > 0) add(RightAligned(Seconds(ShownMs(board)), layout.elapsed));
        if (const std::string result = ResultWord(board); !result.empty()) add(result);
        if (const std::string message = FailureMessage(board); !message.empty()) row += " " + message;
        rows.push_back(row);
    }
    return rows;
}

std::string TotalsLine(std::span<const BoardState> boards, std::size_t width) {
    const BoardCounts counts = CountBoards(boards);
    const auto counted = [&](const char* waiting, const char* running, const char* passed, const char* failed,
                             const char* between) {
        std::string line;
        if (counts.waiting > 0) line += std::to_string(counts.waiting) + waiting + between;
        return line + std::to_string(counts.running) + running + between + std::to_string(counts.passed) + passed +
               between + std::to_string(counts.failed) + failed;
    };
    const std::string forms[] = {
        BoardCount(boards.size()) + ": " + counted(" waiting", " running", " passed", " failed", ", "),
        counted(" waiting", " running", " passed", " failed", ", "),
        counted(" wait", " run", " pass", " fail", " "),
    };
    for (const std::string& form : forms)
        if (form.size() <= width) return form;
    return counted("w", "r", "p", "f", " ");
}

}  // namespace tervane::gang
