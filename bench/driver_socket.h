// SPDX-License-Identifier: Apache-2.0
#pragma once
// The benchmark's side of a driver socket (`unix:PATH`): it listens, and
// answers the tool's control calls with a simulated board.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/process.h"
#include "sim_board.h"

namespace tervane::bench {

// An open descriptor, closed with the object.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Listens on path (removed first); -1 and why when it cannot.
int ListenDriverSocket(const std::string& path, std::string* error);

struct ServedCalls {
    std::uint64_t calls = 0;
    // When the last reset-line write was answered (the release that ends a
    // reset pulse), and when the tool closed the bridge.
    std::chrono::steady_clock::time_point lastResetLine;
    std::chrono::steady_clock::time_point closed;
};

// Answers the control calls of one connection with board, one reply each,
// until the tool closes the bridge.
ServedCalls ServeDriverSocket(int connection, sim::SimBoard& board);

// Serves the one connection a started tool makes on listener, then waits for
// the tool to end and returns how it ended. afterServed runs once the tool
// has closed its bridge, while its process is still there.
platform::ProcessEnd ServeRunToEnd(int listener, platform::ProcessHandle child, sim::SimBoard& board,
                                   const std::function<void(const ServedCalls&)>& afterServed);

}  // namespace tervane::bench
