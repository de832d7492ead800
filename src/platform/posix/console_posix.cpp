// SPDX-License-Identifier: Apache-2.0
// The console on POSIX. On a terminal, cursor moves and text attributes become
// ANSI sequences. The terminal does not tell its cursor row without a round
// trip, so the row reported is the count of lines written to it (standard
// output, and standard error when it is the same terminal);
// a cursor move stays on the current row, as every move of the progress bar
// does (a carriage return and a forward move), while text written at a place
// reaches other rows by moving up or down from the current one and back.
// When standard output is not a terminal the screen info stays zero, as on
// Windows with redirected output, and no escape sequence is ever written.

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/console.h"

namespace tervane::platform {
namespace {

constexpr ConsoleHandle kStdoutHandle = 1;
constexpr std::uint16_t kDefaultAttribute = 7;
// Rows count modulo the span of a screen coordinate; a difference of rows is
// taken the short way round, so it stays right when the count wraps.
constexpr int kRowSpan = 0x8000;

bool StdoutIsTerminal() {
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

// Standard error on the terminal standard output is on: its lines move the
// cursor down as standard output's do.
bool StderrOnTheSameTerminal() {
    static const bool same = [] {
        struct stat out {}, err {};
        return StdoutIsTerminal() && isatty(STDERR_FILENO) == 1 && fstat(STDOUT_FILENO, &out) == 0 &&
               fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
    }();
    return same;
}

void Emit(const char* text, std::size_t size) {
    std::fwrite(text, 1, size, stdout);
    std::fflush(stdout);
}

class PosixConsole : public ConsoleBackend {
public:
    ConsoleHandle GetStdOutputHandle() override { return kStdoutHandle; }

    bool GetScreenBufferInfo(ConsoleHandle console, ScreenBufferInfo* info) override {
        winsize size{};
        if (console != kStdoutHandle || info == nullptr || !StdoutIsTerminal() ||
            ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
            return false;
        *info = ScreenBufferInfo{};
        info->dwSize = {static_cast<std::int16_t>(size.ws_col), static_cast<std::int16_t>(size.ws_row)};
        info->dwCursorPosition.Y = static_cast<std::int16_t>(row_);
        info->wAttributes = kDefaultAttribute;
        info->srWindow = {0, 0, static_cast<std::int16_t>(size.ws_col - 1),
                          static_cast<std::int16_t>(size.ws_row - 1)};
        info->dwMaximumWindowSize = info->dwSize;
        return true;
    }

    bool SetCursorPosition(ConsoleHandle console, Coord position) override {
        if (console != kStdoutHandle || !StdoutIsTerminal()) return false;
        char text[32];
        int size = position.X > 0 ? std::snprintf(text, sizeof text, "\r\x1b[%dC", position.X)
                                  : std::snprintf(text, sizeof text, "\r");
        Emit(text, static_cast<std::size_t>(size));
        return true;
    }

    bool SetTextAttribute(ConsoleHandle console, std::uint16_t attribute) override {
        if (console != kStdoutHandle || !StdoutIsTerminal()) return false;
        char text[32];
        int size;
        if ((attribute & 0x0F) == kDefaultAttribute) {
            size = std::snprintf(text, sizeof text, "\x1b[0m");
        } else {
            // Windows foreground bits: 1 blue, 2 green, 4 red, 8 intensity.
            const int colour = ((attribute & 4) ? 1 : 0) | ((attribute & 2) ? 2 : 0) | ((attribute & 1) ? 4 : 0);
            size = std::snprintf(text, sizeof text, "\x1b[0;%dm", ((attribute & 8) ? 90 : 30) + colour);
        }
        Emit(text, static_cast<std::size_t>(size));
        return true;
    }

    bool WriteOutputCharacter(ConsoleHandle console, const char* text, std::size_t size, Coord position) override {
        if (console != kStdoutHandle || !StdoutIsTerminal()) return false;
        // Save the cursor, go to the place, write, and come back.
        std::string sequence = "\x1b" "7";
        int rowsUp = row_ - position.Y;
        if (rowsUp > kRowSpan / 2) rowsUp -= kRowSpan;
        if (rowsUp < -kRowSpan / 2) rowsUp += kRowSpan;
        if (rowsUp > 0) sequence += "\x1b[" + std::to_string(rowsUp) + "A";
        if (rowsUp < 0) sequence += "\x1b[" + std::to_string(-rowsUp) + "B";
        sequence += "\r";
        if (position.X > 0) sequence += "\x1b[" + std::to_string(position.X) + "C";
        // The console shows every character as a character: none may move the cursor.
        for (std::size_t i = 0; i < size; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            sequence += c < 0x20 || c == 0x7F ? '?' : text[i];
        }
        sequence += "\x1b" "8";
        Emit(sequence.data(), sequence.size());
        return true;
    }

    void PutConsoleChar(char c) override {
        if (StdoutIsTerminal()) Emit(&c, 1);
    }

    void WriteStdout(const char* data, std::size_t size) override {
        std::fwrite(data, 1, size, stdout);
        if (StdoutIsTerminal()) NextRows(std::count(data, data + size, '\n'));
    }

    void WriteStderr(const char* data, std::size_t size) override {
        std::fflush(stdout);  // keep the two streams in the order they were written
        std::fwrite(data, 1, size, stderr);
        std::fflush(stderr);
        if (StderrOnTheSameTerminal()) NextRows(std::count(data, data + size, '\n'));
    }

    bool FlushStdout() override { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

    int ReadStdinChar() override {
        std::fflush(stdout);
        return std::getchar();
    }

private:
    void NextRows(std::ptrdiff_t rows) { row_ = static_cast<int>((row_ + rows) % kRowSpan); }

    int row_ = 0;  // the cursor's row: lines written to the terminal, modulo kRowSpan
};

}  // namespace

ConsoleBackend& RealConsole() {
    static PosixConsole console;
    return console;
}

}  // namespace tervane::platform
