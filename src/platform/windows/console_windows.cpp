// SPDX-License-Identifier: Apache-2.0
// The Windows console. Cursor moves, text attributes and characters written
// straight to the console act on the screen at once, while standard output
// may still hold earlier text in its buffer: it is flushed before each of
// them, so that text and bar reach the screen in the order they were written.
// When standard output is redirected the console calls fail, and the screen
// info stays as the caller had it.

#include <conio.h>

#include <cstdio>

#include "platform/console.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tervane::platform {
namespace {

HANDLE ToHandle(ConsoleHandle console) { return reinterpret_cast<HANDLE>(console); }

Coord FromCoord(COORD c) { return {c.X, c.Y}; }

bool StdinIsConsole() {
    DWORD mode;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

class WindowsConsole : public ConsoleBackend {
public:
    ConsoleHandle GetStdOutputHandle() override {
        return reinterpret_cast<ConsoleHandle>(::GetStdHandle(STD_OUTPUT_HANDLE));
    }

    bool GetScreenBufferInfo(ConsoleHandle console, ScreenBufferInfo* info) override {
        CONSOLE_SCREEN_BUFFER_INFO screen;
        if (info == nullptr || !::GetConsoleScreenBufferInfo(ToHandle(console), &screen)) return false;
        info->dwSize = FromCoord(screen.dwSize);
        info->dwCursorPosition = FromCoord(screen.dwCursorPosition);
        info->wAttributes = screen.wAttributes;
        info->srWindow = {screen.srWindow.Left, screen.srWindow.Top, screen.srWindow.Right, screen.srWindow.Bottom};
        info->dwMaximumWindowSize = FromCoord(screen.dwMaximumWindowSize);
        return true;
    }

    bool SetCursorPosition(ConsoleHandle console, Coord position) override {
        std::fflush(stdout);
        return ::SetConsoleCursorPosition(ToHandle(console), COORD{position.X, position.Y}) != 0;
    }

    bool SetTextAttribute(ConsoleHandle console, std::uint16_t attribute) override {
        std::fflush(stdout);
        return ::SetConsoleTextAttribute(ToHandle(console), attribute) != 0;
    }

    bool WriteOutputCharacter(ConsoleHandle console, const char* text, std::size_t size, Coord position) override {
        std::fflush(stdout);
        DWORD written = 0;
        return ::WriteConsoleOutputCharacterA(ToHandle(console), text, static_cast<DWORD>(size),
                                              COORD{position.X, position.Y}, &written) != 0;
    }

    void PutConsoleChar(char c) override {
        std::fflush(stdout);
        ::_putch(static_cast<unsigned char>(c));
    }

    void WriteStdout(const char* data, std::size_t size) override { std::fwrite(data, 1, size, stdout); }

    void WriteStderr(const char* data, std::size_t size) override {
        std::fflush(stdout);
        std::fwrite(data, 1, size, stderr);
        std::fflush(stderr);
    }

    bool FlushStdout() override { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

    int ReadStdinChar() override {
        std::fflush(stdout);
        // At a console any key will do, without Enter; redirected input ends.
        return StdinIsConsole() ? ::_getch() : std::getchar();
    }
};

}  // namespace

ConsoleBackend& RealConsole() {
    static WindowsConsole console;
    return console;
}

}  // namespace tervane::platform
