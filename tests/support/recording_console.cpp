// SPDX-License-Identifier: Apache-2.0
#include "support/recording_console.h"

namespace tervane::testing {

// Stands in as the platform console and keeps two records: events_, the log of output calls in
// order, and cells_, the characters drawn with their place and attribute. Construction installs it
// and remembers the backend it displaced, and destruction puts that one back, so nested consoles
// must end in reverse order. Cells are appended and not replaced, and the queries scan them from
// oldest to newest, so the last match is what the screen shows.
RecordingConsole::RecordingConsole(int maximumWidth, int row)
    : previous_(platform::InstallConsole(this)), maximumWidth_(maximumWidth), row_(row), cursorY_(row) {}

RecordingConsole::~RecordingConsole() {
    platform::InstallConsole(previous_ == &platform::RealConsole() ? nullptr : previous_);
}

bool RecordingConsole::GetScreenBufferInfo(platform::ConsoleHandle console, platform::ScreenBufferInfo* info) {
    // A foreign handle or width 0 fails here and leaves info untouched.
    if (console != kHandle || maximumWidth_ == 0) return false;
    info->dwSize = {static_cast<std::int16_t>(maximumWidth_), 300};
    info->dwCursorPosition = {static_cast<std::int16_t>(cursorX_), static_cast<std::int16_t>(cursorY_)};
    info->wAttributes = static_cast<std::uint16_t>(attribute_);
    // The window's edges are inclusive: width 80 and height 25 give right 79 and bottom 24.
    info->srWindow = {0, 0, static_cast<std::int16_t>(maximumWidth_ - 1), static_cast<std::int16_t>(height_ - 1)};
    info->dwMaximumWindowSize = {static_cast<std::int16_t>(maximumWidth_), 300};
    return true;
}

bool RecordingConsole::SetCursorPosition(platform::ConsoleHandle console, platform::Coord position) {
    if (console != kHandle || maximumWidth_ == 0) return false;
    cursorX_ = position.X;
    cursorY_ = position.Y;
    events_.push_back({ConsoleEvent::kCursor, {}, position.X, position.Y, 0});
    return true;
}

bool RecordingConsole::SetTextAttribute(platform::ConsoleHandle console, std::uint16_t attribute) {
    if (console != kHandle || maximumWidth_ == 0) return false;
    attribute_ = attribute;
    events_.push_back({ConsoleEvent::kAttribute, {}, 0, 0, attribute});
    return true;
}

bool RecordingConsole::WriteOutputCharacter(platform::ConsoleHandle console, const char* text, std::size_t size,
                                            platform::Coord position) {
    if (console != kHandle || maximumWidth_ == 0) return false;
    events_.push_back({ConsoleEvent::kOutputCharacter, std::string(text, size), position.X, position.Y, 0});
    for (std::size_t i = 0; i < size; ++i) {
        const int x = position.X + static_cast<int>(i);
        // The text takes on the attribute its cell already had, not the one in force, and -1 where
        // nothing was drawn before. The cursor stays where it is.
        cells_.push_back({x, position.Y, text[i], AttributeAt(x, position.Y)});
    }
    return true;
}

void RecordingConsole::PutConsoleChar(char c) {
    events_.push_back({ConsoleEvent::kConsoleChar, std::string(1, c), cursorX_, cursorY_, attribute_});
    if (maximumWidth_ == 0) return;
    if (c == '\b') {
        // Backspace only moves the cursor, and not past column 0; the character there stays drawn
        // until another one covers it.
        if (cursorX_ > 0) --cursorX_;
        return;
    }
    cells_.push_back({cursorX_, cursorY_, c, attribute_});
    ++cursorX_;
}

void RecordingConsole::WriteStdout(const char* data, std::size_t size) {
    events_.push_back({ConsoleEvent::kStdout, std::string(data, size), cursorX_, cursorY_, attribute_});
    // Only a newline is treated specially. Text does not wrap at the window width, so a long line
    // keeps growing to the right on its own row.
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            cursorX_ = 0;
            ++cursorY_;
        } else {
            cells_.push_back({cursorX_, cursorY_, data[i], attribute_});
            ++cursorX_;
        }
    }
}

void RecordingConsole::WriteStderr(const char* data, std::size_t size) {
    events_.push_back({ConsoleEvent::kStderr, std::string(data, size), 0, 0, 0});
}

int RecordingConsole::ReadStdinChar() {
    // Answers at once with Enter, so code that waits for a key goes on, and KeyReads tells how
    // often it asked.
    ++keyReads_;
    return '\n';
}

std::string RecordingConsole::Stdout() const {
    std::string text;
    for (const ConsoleEvent& event : events_)
        if (event.kind == ConsoleEvent::kStdout) text += event.text;
    return text;
}

std::string RecordingConsole::Stderr() const {
    std::string text;
    for (const ConsoleEvent& event : events_)
        if (event.kind == ConsoleEvent::kStderr) text += event.text;
    return text;
}

char RecordingConsole::CellAt(int x, int y) const {
    char c = ' ';
    for (const Cell& cell : cells_)
        if (cell.x == x && cell.y == y) c = cell.c;
    return c;
}

std::string RecordingConsole::RowAt(int y) const {
    std::string row;
    for (const Cell& cell : cells_) {
        if (cell.y != y || cell.x < 0) continue;
        // The row grows just far enough to hold the cell: x 5 on an empty row makes it 6 long,
        // with spaces in the gap.
        if (row.size() <= static_cast<std::size_t>(cell.x)) row.resize(static_cast<std::size_t>(cell.x) + 1, ' ');
        row[static_cast<std::size_t>(cell.x)] = cell.c;
    }
    // On a blank row nothing is found, and npos + 1 wraps to 0, which gives an empty string.
    return row.substr(0, row.find_last_not_of(' ') + 1);
}

int RecordingConsole::AttributeAt(int x, int y) const {
    int attribute = -1;
    for (const Cell& cell : cells_)
        if (cell.x == x && cell.y == y) attribute = cell.attribute;
    return attribute;
}

}  // namespace tervane::testing
