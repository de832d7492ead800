// SPDX-License-Identifier: Apache-2.0
#pragma once
// The console seam: standard output and error, the console screen buffer and
// one character written straight to the console device. Each call has the
// meaning of the Windows call it is named after.

#include <cstddef>
#include <cstdint>

namespace tervane::platform {

using ConsoleHandle = std::intptr_t;

struct Coord {
    std::int16_t X = 0;
    std::int16_t Y = 0;
};

struct SmallRect {
    std::int16_t Left = 0;
    std::int16_t Top = 0;
    std::int16_t Right = 0;
    std::int16_t Bottom = 0;
};

// Mirrors CONSOLE_SCREEN_BUFFER_INFO.
struct ScreenBufferInfo {
    Coord dwSize;
    Coord dwCursorPosition;
    std::uint16_t wAttributes = 0;
    SmallRect srWindow;
    Coord dwMaximumWindowSize;
};

class ConsoleBackend {
public:
    virtual ~ConsoleBackend() = default;
    virtual ConsoleHandle GetStdOutputHandle() = 0;
    virtual bool GetScreenBufferInfo(ConsoleHandle console, ScreenBufferInfo* info) = 0;
    virtual bool SetCursorPosition(ConsoleHandle console, Coord position) = 0;
    virtual bool SetTextAttribute(ConsoleHandle console, std::uint16_t attribute) = 0;
    // Characters written at a place on the screen, in the attributes already
    // there, without moving the cursor. A console that has no screen (output
    // redirected) fails.
    virtual bool WriteOutputCharacter(ConsoleHandle /*console*/, const char* /*text*/, std::size_t /*size*/,
                                      Coord /*position*/) {
        return false;
    }
    // One character straight to the console device, bypassing standard output.
    virtual void PutConsoleChar(char c) = 0;
    virtual void WriteStdout(const char* data, std::size_t size) = 0;
    virtual void WriteStderr(const char* data, std::size_t size) = 0;
    // Sends what standard output holds on to its file, pipe or console now;
    // false once anything written to it could not be (a full disk). A
    // console that holds nothing back has nothing to do.
    virtual bool FlushStdout() { return true; }
    // One character from standard input; a negative value at end of input.
    virtual int ReadStdinChar() = 0;
};

// The operating system's console; defined by the platform folder the build picks.
ConsoleBackend& RealConsole();
// Replaces the console for everything below; null goes back to the real one.
// Returns the one that was in use.
ConsoleBackend* InstallConsole(ConsoleBackend* console);

ConsoleHandle GetStdOutputHandle();
bool GetConsoleScreenBufferInfo(ConsoleHandle console, ScreenBufferInfo* info);
bool SetConsoleCursorPosition(ConsoleHandle console, Coord position);
bool SetConsoleTextAttribute(ConsoleHandle console, std::uint16_t attribute);
bool WriteConsoleOutputCharacter(ConsoleHandle console, const char* text, std::size_t size, Coord position);
void PutConsoleChar(char c);
void WriteStdout(const char* data, std::size_t size);
void WriteStderr(const char* data, std::size_t size);
bool FlushStdout();
int ReadStdinChar();

}  // namespace tervane::platform
