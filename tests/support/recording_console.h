// SPDX-License-Identifier: Apache-2.0
#pragma once
// A console for tests that records, in order, everything the code writes:
// standard output, standard error, characters written straight to the
// console, text written at a place on the screen, cursor moves and text
// attributes.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"

namespace tervane::testing {

struct ConsoleEvent {
    enum Kind { kStdout, kStderr, kConsoleChar, kCursor, kAttribute, kOutputCharacter } kind;
    std::string text;  // kStdout, kStderr, kConsoleChar, kOutputCharacter
    int x = 0;         // kCursor, kOutputCharacter
    int y = 0;         // kCursor, kOutputCharacter
    int attribute = 0; // kAttribute; for kConsoleChar the attribute in force
};

class RecordingConsole : public platform::ConsoleBackend {
public:
    // A console of the given maximum window width with the cursor on row;
    // width 0 stands for output that is not a console (screen info fails).
    explicit RecordingConsole(int maximumWidth = 80, int row = 5);
    ~RecordingConsole() override;

    platform::ConsoleHandle GetStdOutputHandle() override { return kHandle; }
    bool GetScreenBufferInfo(platform::ConsoleHandle console, platform::ScreenBufferInfo* info) override;
    bool SetCursorPosition(platform::ConsoleHandle console, platform::Coord position) override;
    bool SetTextAttribute(platform::ConsoleHandle console, std::uint16_t attribute) override;
    bool WriteOutputCharacter(platform::ConsoleHandle console, const char* text, std::size_t size,
                              platform::Coord position) override;
    void PutConsoleChar(char c) override;
    void WriteStdout(const char* data, std::size_t size) override;
    void WriteStderr(const char* data, std::size_t size) override;
    int ReadStdinChar() override;

    const std::vector<ConsoleEvent>& Events() const { return events_; }
    std::string Stdout() const;
    std::string Stderr() const;
    // The console screen as drawn: row -> text, with the attribute of each cell.
    char CellAt(int x, int y) const;
    int AttributeAt(int x, int y) const;
    // Row y as drawn, without the spaces at its end.
    std::string RowAt(int y) const;
    int CursorRow() const { return cursorY_; }
    int Attribute() const { return attribute_; }
    int KeyReads() const { return keyReads_; }
    void Clear() { events_.clear(); }
    // The window made narrower or wider, as a user drags it.
    void SetWidth(int width) { maximumWidth_ = width; }
    // The window made lower or taller (25 rows unless set).
    void SetHeight(int height) { height_ = height; }

    static constexpr platform::ConsoleHandle kHandle = 0x7E;

private:
    platform::ConsoleBackend* previous_;
    int maximumWidth_;
    int height_ = 25;
    int row_;
    int cursorX_ = 0;
    int cursorY_ = 0;
    int attribute_ = 7;
    int keyReads_ = 0;
    std::vector<ConsoleEvent> events_;
    struct Cell { int x, y; char c; int attribute; };
    std::vector<Cell> cells_;
};

}  // namespace tervane::testing
