// SPDX-License-Identifier: Apache-2.0
#include "gang/board_row.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string_view>

namespace tervane::gang {
namespace {

// Fits a table of board rows into a given number of characters. LayOutRows measures all the rows,
// starts from generous column widths and takes room from one column after another until the widest
// possible row fits; RowTexts then draws each row from that layout. RowWidth must therefore add up
// exactly what RowTexts writes: a column or gap changed in one has to change in the other.
// ShortNames serves both the search for the narrowest name column and the final cutting, so a
// width found to keep names apart does so when drawn.
constexpr std::size_t kBarCells = 20;
constexpr std::size_t kBarFloor = 10;
// Not a hard limit: the name column grows past it when the names need more to be told apart.
constexpr std::size_t kNameCap = 32;
constexpr std::size_t kNameFloor = 8;
constexpr std::size_t kBridgeCap = 40;
constexpr std::size_t kBridgeFloor = 12;
constexpr std::size_t kStepWidth = 8;  // "download"
constexpr std::size_t kElapsedWidth = 7;
constexpr std::size_t kGap = 2;
constexpr std::string_view kEllipsis = "...";

// Pads with spaces but also cuts, without an ellipsis, so a text must already be shortened if its
// cut is to show.
std::string Column(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

// Never cuts: a text wider than its column pushes the rest of the row to the right.
std::string RightAligned(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Rounds down, so the bar is full only when every page is done: 30 of 120 pages in 20 cells gives
// 5 filled. The clamp keeps the count of empty cells from going below zero when more pages are
// reported than the total.
std::string Bar(const ViewRow& row, std::size_t cells) {
    const std::int64_t done = std::clamp<std::int64_t>(row.pagesDone, 0, row.pagesTotal);
    const std::size_t filled =
        row.pagesTotal > 0 ? static_cast<std::size_t>(done * static_cast<std::int64_t>(cells) / row.pagesTotal) : 0;
    return "[" + std::string(filled, '#') + std::string(cells - filled, '.') + "]";
}

std::string Pages(const ViewRow& row) {
    if (row.pagesTotal <= 0) return {};
    return std::to_string(row.pagesDone) + "/" + std::to_string(row.pagesTotal);
}

// A state's words before its first ": ", which are kept whole; the reason after it may be cut.
std::string_view StateHead(std::string_view state) { return state.substr(0, state.find(": ")); }

// The room the run's columns take, from the board number to the result.
std::size_t RunWidth(const RowLayout& layout) {
    // The bar costs its cells, 2 brackets and a space before the pages. With board 7, step 8, bar
    // 20, pages 7, elapsed 7 and result 9 the sum is 69, gaps included.
    std::size_t width = layout.step + kGap + layout.result;
    if (layout.board > 0) width += layout.board + kGap;
    if (layout.barCells > 0)
        width += kGap + layout.barCells + 2 + 1 + layout.pages;
    else if (layout.pages > 0)
        width += kGap + layout.pages;
    if (layout.elapsed > 0) width += kGap + layout.elapsed;
    return width;
}

std::size_t RowWidth(const RowLayout& layout, std::size_t stateHead) {
    // A state is drawn in place of the run's columns, so the wider of the two counts, not their
    // sum. Only the state's head is reserved, as its reason can be cut.
    std::size_t width = layout.name + kGap + std::max(RunWidth(layout), stateHead);
    for (const std::size_t column : {layout.bridge, layout.counts})
        if (column > 0) width += kGap + column;
    return width;
}

bool AllDistinct(const std::vector<std::string>& texts) {
    return std::set<std::string>(texts.begin(), texts.end()).size() == texts.size();
}

std::string CutAtEnd(const std::string& text, std::size_t width) {
    if (text.size() <= width) return text;
    // With 3 characters or fewer the ellipsis would leave nothing of the text, so it is cut
    // plainly. Otherwise "abcdefghij" in 8 becomes "abcde...".
    if (width <= kEllipsis.size()) return text.substr(0, width);
    return text.substr(0, width - kEllipsis.size()) + std::string(kEllipsis);
}

// The state, its reason cut where it does not fit; its head is whole or the
// reason is left out.
std::string CutState(const std::string& state, std::size_t width) {
    if (state.size() <= width) return state;
    const std::string_view head = StateHead(state);
    // A cut reason needs the head, ": ", one character and "...". For "waiting: bridge gone" that
    // is 13: in 13 it shows "waiting: b...", in 12 just "waiting".
    if (width < head.size() + 2 + kEllipsis.size() + 1) return std::string(head.substr(0, width));
    return CutAtEnd(state, width);
}

std::string CutInTheMiddle(const std::string& text, std::size_t width, std::size_t tail) {
    // The caller must keep tail plus the ellipsis within width, or this unsigned subtraction
    // wraps. "slot-station-07" in 10 with a tail of 3 gives "slot...-07".
    const std::size_t head = width - kEllipsis.size() - tail;
    return text.substr(0, head) + std::string(kEllipsis) + text.substr(text.size() - tail);
}

// The narrowest name column from floor up that still tells every name apart.
std::size_t DistinctWidth(const std::vector<std::string>& names, std::size_t floor, std::size_t widest) {
    // Tries each width with the same cutting the rows will get. Two identical names never come
    // apart, so the full width is returned for them.
    for (std::size_t width = std::min(floor, widest); width < widest; ++width)
        if (AllDistinct(ShortNames(names, width))) return width;
    return widest;
}

std::size_t Widest(const std::vector<std::string>& texts) {
    std::size_t widest = 0;
    for (const std::string& text : texts) widest = std::max(widest, text.size());
    return widest;
}

std::size_t CountsWidth(const std::vector<ViewRow>& rows, std::size_t form) {
    std::size_t widest = 0;
    // A row without this form takes no part, and RowTexts leaves its cell blank.
    for (const ViewRow& row : rows)
        if (form < row.counts.size()) widest = std::max(widest, row.counts[form].size());
    return widest;
}

}  // namespace

std::vector<std::string> ShortNames(const std::vector<std::string>& names, std::size_t width) {
    std::vector<std::string> shown;
    for (const std::string& name : names) shown.push_back(CutAtEnd(name, width));
    // Below 5 characters there is no room for an ellipsis with a character on either side, so
    // names may then show alike. This also covers a column of width 0, where each text becomes
    // empty.
    if (AllDistinct(shown) || width <= kEllipsis.size() + 1) return shown;
    // The long names whose cut another name shows too.
    std::vector<std::size_t> alike;
    // A short name that equals another's cut stays whole; only the long one is cut anew.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].size() > width && std::count(shown.begin(), shown.end(), shown[i]) > 1) alike.push_back(i);
    // As much of the end as of the start first, then more of the end, then more of the start.
    const std::size_t room = width - kEllipsis.size();
    // The order sets the preference. For a width of 10 the room is 7 and the tails tried are 3, 4,
    // 5, 6, then 2, 1, so at least one character of the start is kept.
    std::vector<std::size_t> tails;
    for (std::size_t tail = room / 2; tail < room; ++tail) tails.push_back(tail);
    for (std::size_t tail = room / 2; tail-- > 1;) tails.push_back(tail);
    for (const std::size_t tail : tails) {
        std::vector<std::string> tried = shown;
        for (const std::size_t i : alike) tried[i] = CutInTheMiddle(names[i], width, tail);
        // The whole list is checked, as a middle cut may clash with a name that was not alike
        // before. If no single tail works for all, the cuts at the end are returned.
        if (AllDistinct(tried)) return tried;
    }
    return shown;
}

RowLayout LayOutRows(const std::vector<ViewRow>& rows, std::size_t width, const ViewRow& roomFor) {
    std::vector<std::string> names;
    std::vector<std::string> bridges;
    std::size_t stateHead = 0;
    std::size_t forms = 0;
    RowLayout layout;
    const auto roomForRun = [&layout](const ViewRow& row) {
        // As wide as "total/total", so that the columns stay put while pages go out.
        if (row.pagesTotal > 0) layout.pages = std::max(layout.pages, 2 * std::to_string(row.pagesTotal).size() + 1);
        layout.board = std::max(layout.board, row.board.size());
        layout.result = std::max(layout.result, row.result.size() + row.tail.size());
    };
    // The reserved row widens only the board, pages and result columns; its name and bridge are
    // not measured.
    roomForRun(roomFor);
    for (const ViewRow& row : rows) {
        names.push_back(row.name);
        bridges.push_back(row.bridge);
        stateHead = std::max(stateHead, StateHead(row.state).size());
        forms = std::max(forms, row.counts.size());
        roomForRun(row);
    }
    const std::size_t widestName = Widest(names);
    const std::size_t nameFloor = DistinctWidth(names, kNameFloor, widestName);
    // For a longest name of 40 this gives 32, or 35 if the names only come apart at 35.
    layout.name = std::max(std::min(widestName, kNameCap), nameFloor);
    layout.bridge = std::min(Widest(bridges), kBridgeCap);
    layout.counts = CountsWidth(rows, 0);
    layout.step = kStepWidth;
    layout.barCells = kBarCells;
    layout.elapsed = kElapsedWidth;

    // Each step takes room from one column; they are taken in turn until the row fits.
    const auto shrink = [&](std::size_t& column, std::size_t floor) {
        // Sound only while the row is too wide, which the loop below checks before each step;
        // otherwise the subtraction would wrap. With an excess of 6 a bar of 20 goes to 14; with
        // 15 it stops at its floor of 10.
        const std::size_t excess = RowWidth(layout, stateHead) - width;
        column -= std::min(excess, column > floor ? column - floor : 0);
    };
    const auto shorterCounts = [&] {
        // Stays on the last form, so a further call changes nothing.
        if (layout.countsForm + 1 >= forms) return;
        ++layout.countsForm;
        layout.counts = CountsWidth(rows, layout.countsForm);
    };
    // The order is the order of importance, least needed first. The shorter counts stand twice, so
    // up to two forms are passed over before the name is narrowed.
    const std::function<void()> givingWay[] = {
        [&] { shrink(layout.barCells, kBarFloor); },
        [&] { layout.barCells = 0; },
        [&] { shrink(layout.bridge, std::min(layout.bridge, kBridgeFloor)); },
        [&] { layout.bridge = 0; },
        shorterCounts,
        shorterCounts,
        [&] { shrink(layout.name, nameFloor); },
        [&] { layout.elapsed = 0; },
        [&] { layout.counts = 0; },
    };
    for (const std::function<void()>& giveWay : givingWay) {
        if (RowWidth(layout, stateHead) <= width) break;
        giveWay();
    }
    layout.fits = RowWidth(layout, stateHead) <= width;
    // Cut only now that the widths are final. Both lists keep one entry per row, even for a bridge
    // column left out, because RowTexts reads them by row index.
    layout.names = ShortNames(names, layout.name);
    layout.bridges = ShortNames(bridges, layout.bridge);
    return layout;
}

// Needs the same rows in the same order as LayOutRows was given, and the same width.
std::vector<std::string> RowTexts(const std::vector<ViewRow>& rows, const RowLayout& layout, std::size_t width) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ViewRow& row = rows[i];
        std::string text = Column(layout.names[i], layout.name);
        const auto add = [&text](const std::string& cell) { text += std::string(kGap, ' ') + cell; };
        const auto roomLeft = [&text, width](std::size_t kept) {
            // Gives 0 instead of wrapping when the row is already full.
            return text.size() + kept < width ? width - text.size() - kept : 0;
        };
        if (layout.bridge > 0) add(Column(layout.bridges[i], layout.bridge));
        if (layout.counts > 0)
            add(Column(layout.countsForm < row.counts.size() ? row.counts[layout.countsForm] : "", layout.counts));
        if (!row.state.empty()) {
            add(CutState(row.state, roomLeft(kGap)));
        } else {
            if (layout.board > 0) add(Column(row.board, layout.board));
            add(Column(row.step, layout.step));
            if (layout.barCells > 0)
                add(Bar(row, layout.barCells) + " " + RightAligned(Pages(row), layout.pages));
            else if (layout.pages > 0)
                add(RightAligned(Pages(row), layout.pages));
            if (layout.elapsed > 0) add(RightAligned(row.elapsed, layout.elapsed));
            if (!row.result.empty()) {
                add(row.result);
                // The message gives way to the tail; a message with no room for a word of it is left out.
                const std::size_t room = roomLeft(row.tail.size() + 1);
                if (!row.message.empty() && room > kEllipsis.size()) text += " " + CutAtEnd(row.message, room);
                text += row.tail;
            }
        }
        // Holds the promised width even when layout.fits is false and the columns run over.
        texts.push_back(text.substr(0, width));
    }
    return texts;
}

std::string FirstThatFits(const std::vector<std::string>& forms, std::size_t width) {
    for (const std::string& form : forms)
        if (form.size() <= width) return form;
    // The forms go from longest to shortest, so the last one loses the least when cut.
    return forms.empty() ? std::string() : forms.back().substr(0, width);
}

}  // namespace tervane::gang
