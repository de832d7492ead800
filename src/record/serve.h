// SPDX-License-Identifier: Apache-2.0
#pragma once
// tervane-record serve: the collector, until stopped.

#include <string>

#include "record/record_command_line.h"

namespace tervane::record {

struct ServeOptions {
    std::string host = "127.0.0.1";  // loopback unless told: writes may be open
    int port = 8470;
    std::string db = kDefaultStore;
    std::string tokenFile;  // empty: no token, writes open
};

// Reads "HOST:PORT" or "[IPV6]:PORT", the port 1 to 65535.
bool ParseListen(const std::string& text, std::string* host, int* port);

// argv[0] is "serve". Returns -1 when serve goes on; otherwise
// kUnusableExit, with a message on standard error.
int ParseServeCommandLine(int argc, const char* const* argv, ServeOptions* options);

// Serves until SIGTERM or SIGINT, then stops taking requests, lets those
// under way finish and closes the store: 0. 1 when the token, the store or
// the address cannot be had; kUnusableExit for an unusable command line.
int RunServe(int argc, const char* const* argv);

}  // namespace tervane::record
