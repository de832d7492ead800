// SPDX-License-Identifier: Apache-2.0
// sim-board-server: serves the simulated board over the driver socket on a
// TCP port of 127.0.0.1, so that any process, in any language or under Wine,
// can reach it. One board per connection, each opened on the same flash file,
// one connection at a time.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "board_options.h"
#include "board_socket.h"
#include "sim_board.h"
#include "version.h"

namespace {

// Checks the arguments, opens the log, starts listening and prints the port, in that order, so a
// printed port means that startup succeeded. The loop in main then takes a connection with Accept,
// opens a board for it, lets ServeBoard answer requests until the connection ends, and closes
// both. It all runs in one thread, and the idle time from ServerOptions governs both the wait for
// a connection and the waits within one.
constexpr int kDefaultIdleSeconds = 600;
// Also keeps the conversion to milliseconds in main within an int: 86400 * 1000 is 86,400,000,
// below the 32-bit limit of 2,147,483,647.
constexpr int kMaxIdleSeconds = 86400;

constexpr const char* kUsage =
    "usage: sim-board-server [--idle SECONDS] [--connections N] [--log FILE] FILE[,key=value...]\n"
    "       sim-board-server -h | --help | --version\n"
    "\n"
    "Serves the simulated board over the driver socket on a TCP port of 127.0.0.1\n"
    "that the kernel picks, and prints that port on a line of its own. Each\n"
    "connection gets a board of its own, opened on the same flash file FILE with\n"
    "the options of TERVANE_BRIDGE=sim:FILE[,key=value...]; connections are\n"
    "served one at a time.\n"
    "\n"
    "  --idle SECONDS   stop after this long without a connection or a request,\n"
    "                   and end a connection whose peer takes no reply for as long\n"
    "                   (default 600, at most 86400)\n"
    "  --connections N  stop after serving N connections (default: no limit)\n"
    "  --log FILE       append a line to FILE as each connection ends, with the\n"
    "                   number of control calls it made: \"connection 1: 850 calls\"\n"
    "  -h, --help       this text\n"
    "  --version        the version\n";

// The board field holds the argument text unparsed, because main passes that text to OpenSimBridge
// anew for each connection.
struct ServerOptions {
    int idleSeconds = kDefaultIdleSeconds;
    unsigned long connections = 0;  // 0: no limit
    std::string board;
    std::string logPath;  // empty: no log
};

// Accepts plain decimal digits only: "10s" fails because rest stops before end, and "+5" fails at
// once. Zero is refused, so --connections 0 cannot be used to ask for no limit. *value may have
// changed even when the result is false.
bool ParseNumber(std::string_view text, unsigned long max, unsigned long* value) {
    const char* end = text.data() + text.size();
    const auto [rest, problem] = std::from_chars(text.data(), end, *value);
    return problem == std::errc() && rest == end && *value >= 1 && *value <= max;
}

// Nothing when the server is to run; otherwise the exit status.
std::optional<int> ParseArguments(int argc, char** argv, ServerOptions* options) {
    // Arguments act in order, so --help prints the text only if nothing before it was refused.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        unsigned long number = 0;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("sim-board-server %s\n", tervane::kVersion);
            return 0;
        }
        // An option given last, without its value, fails this test and the next and ends up as an
        // unexpected argument. Otherwise the following argument is taken as the value even if it
        // starts with a dash.
        if (arg == "--log" && i + 1 < argc) {
            options->logPath = argv[++i];
        } else if ((arg == "--idle" || arg == "--connections") && i + 1 < argc) {
            const std::string_view value = argv[++i];
            const unsigned long max = arg == "--idle" ? kMaxIdleSeconds : static_cast<unsigned long>(-1);
            if (!ParseNumber(value, max, &number)) {
                // The index has already moved on to the value, so argv[i - 1] is the option's
                // name.
                std::fprintf(stderr, "sim-board-server: bad value '%s' for %s\n", argv[i], argv[i - 1]);
                return 2;
            }
            if (arg == "--idle")
                options->idleSeconds = static_cast<int>(number);
            else
                options->connections = number;
        } else if (arg.starts_with("-") || !options->board.empty()) {
            // A second board name lands here too, since only one is accepted.
            std::fprintf(stderr, "sim-board-server: unexpected argument '%s'\n%s", argv[i], kUsage);
            return 2;
        } else {
            options->board = arg;
        }
    }
    if (options->board.empty()) {
        std::fprintf(stderr, "sim-board-server: no board named\n%s", kUsage);
        return 2;
    }
    // The parsed path and options are dropped; this is a trial run, so that a mistake in the board
    // text stops the program with status 2 before it listens, not later at each connection.
    std::string path;
    tervane::sim::BoardOptions board;
    std::string error;
    if (!tervane::sim::ParseBoardValue(options->board, &path, &board, &error)) {
        std::fprintf(stderr, "sim-board-server: %s\n", error.c_str());
        return 2;
    }
    return std::nullopt;
}

// A socket listening on 127.0.0.1 at a port the kernel picks; -1 on failure.
int Listen(std::uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 from the zeroed address, which asks the kernel to choose one at bind.
    // getsockname then overwrites address with the real port, so it has to follow bind. Clients
    // that connect while another is being served wait in the listen queue.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// The next connection, or -1 when none comes within the idle time.
int Accept(int listener, int idleMs) {
    pollfd waiting{listener, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&waiting, 1, idleMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // A connection dropped before it could be accepted is no reason to stop, so the wait
        // starts again with the full idle time. Other errors return -1, which main treats like an
        // expired wait.
        if (fd >= 0 || (errno != EINTR && errno != ECONNABORTED)) return fd;
    }
}

}  // namespace

int main(int argc, char** argv) {
    ServerOptions options;
    if (const std::optional<int> status = ParseArguments(argc, argv, &options)) return *status;

    std::FILE* log = nullptr;
    // The log stays null when no path is given, and the later uses test for that. Append mode
    // keeps the lines of earlier runs.
    if (!options.logPath.empty() && (log = std::fopen(options.logPath.c_str(), "a")) == nullptr) {
        std::fprintf(stderr, "sim-board-server: cannot open %s: %s\n", options.logPath.c_str(), std::strerror(errno));
        return 1;
    }

    std::uint16_t port = 0;
    const int listener = Listen(&port);
    if (listener < 0) {
        std::fprintf(stderr, "sim-board-server: cannot listen on 127.0.0.1: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("%u\n", port);
    // Standard output is usually fully buffered when it is a pipe, so without the flush a parent
    // process waiting for the port might not see it while the server runs.
    std::fflush(stdout);

    // A peer that stays idle this long loses only its connection; the server then waits up to the
    // same time again for the next one.
    const int idleMs = options.idleSeconds * 1000;
    // With --connections 2 the body runs for served 0 and 1.
    for (unsigned long served = 0; options.connections == 0 || served < options.connections; ++served) {
        const int fd = Accept(listener, idleMs);
        if (fd < 0) break;
        // Turns off the delay TCP may add to small segments, which would slow an exchange made of
        // short requests and replies.
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        // Both start fresh for each connection. If the board cannot be opened, the connection is
        // closed unserved, is logged with 0 calls and still counts towards the limit.
        std::string error;
        std::uint64_t calls = 0;
        // The board lives as long as its connection: closing it is closing the bridge.
        if (auto board = tervane::sim::OpenSimBridge(options.board, &error))
            calls = tervane::boardserver::ServeBoard(fd, *board, idleMs);
        else
            std::fprintf(stderr, "sim-board-server: %s\n", error.c_str());
        ::close(fd);
        if (log) {
            // The log numbers connections from 1 while served starts at 0.
            std::fprintf(log, "connection %lu: %llu call%s\n", served + 1, static_cast<unsigned long long>(calls),
                         calls == 1 ? "" : "s");
            // Written out at once, so the line can be read while the server goes on running.
            std::fflush(log);
        }
    }
    ::close(listener);
    if (log) std::fclose(log);
    // Reaching the connection limit and running out of idle time are both normal ends, with status
    // 0.
    return 0;
}
