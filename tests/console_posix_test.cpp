// SPDX-License-Identifier: Apache-2.0
// The real POSIX console on a pseudo-terminal: the bytes a terminal gets.
// The console decides once per process whether standard output is a
// terminal, so the calls run in a child of this test program whose standard
// output is the terminal, and this side reads what arrived.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/console.h"

namespace tervane::platform {
namespace {

constexpr char kChildVariable[] = "TERVANE_CONSOLE_TERMINAL_CHILD";

void Write(ConsoleBackend& console, const std::string& text) { console.WriteStdout(text.data(), text.size()); }

// In the child: rows written below a start mark, a line on standard error
// (the same terminal), text written at a row above and at the current row,
// and a cursor move of the progress bar.
void DrawOnTheTerminal() {
    ConsoleBackend& console = RealConsole();
    const ConsoleHandle out = console.GetStdOutputHandle();
    ScreenBufferInfo info;
    ASSERT_TRUE(console.GetScreenBufferInfo(out, &info));
    const std::int16_t row = info.dwCursorPosition.Y;
    Write(console, "<start>\nrow a\nrow b\n");
    console.WriteStderr("note\n", 5);
    ASSERT_TRUE(console.GetScreenBufferInfo(out, &info));
    EXPECT_EQ(info.dwCursorPosition.Y, row + 4) << "the rows written are counted, on both streams";
    EXPECT_EQ(info.dwSize.X, 80);

    ASSERT_TRUE(console.WriteOutputCharacter(out, "XY\x1b", 3, {2, static_cast<std::int16_t>(row + 1)}));
    ASSERT_TRUE(console.WriteOutputCharacter(out, "Z", 1, {0, static_cast<std::int16_t>(row + 4)}));
    // The bar's row is taken before its line was written; its moves stay on the cursor's row.
    ASSERT_TRUE(console.SetCursorPosition(out, {4, row}));
    Write(console, "<end>\n");
    console.FlushStdout();
}

TEST(RealConsoleOnATerminal, WritesAtARowAndComesBackWhileMovesStayOnTheirRow) {
    if (std::getenv(kChildVariable) != nullptr) {
        DrawOnTheTerminal();
        return;
    }
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string name = ptsname(terminal);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    ASSERT_EQ(ioctl(terminal, TIOCSWINSZ, &size), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int side = open(name.c_str(), O_RDWR | O_NOCTTY);
        if (side < 0 || dup2(side, STDOUT_FILENO) < 0 || dup2(side, STDERR_FILENO) < 0) _exit(126);
        close(side);
        close(terminal);
        setenv(kChildVariable, "1", 1);
        execl("/proc/self/exe", "tervane_tests", "--gtest_filter=RealConsoleOnATerminal.*", nullptr);
        _exit(127);
    }
    // The terminal reports an error once the child's end of it is closed.
    std::string received;
    char buffer[4096];
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<std::size_t>(got));
    close(terminal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << received;

    const std::size_t start = received.find("<start>");
    ASSERT_NE(start, std::string::npos) << received;
    // The terminal ends lines with "\r\n"; a character that would move the cursor shows as "?".
    EXPECT_EQ(received.substr(start, received.find("<end>") - start),
              "<start>\r\nrow a\r\nrow b\r\nnote\r\n"
              "\x1b" "7\x1b[3A\r\x1b[2CXY?\x1b" "8"
              "\x1b" "7\r" "Z\x1b" "8"
              "\r\x1b[4C");
}

}  // namespace
}  // namespace tervane::platform
