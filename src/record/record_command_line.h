// SPDX-License-Identifier: Apache-2.0
#pragma once
// The command line of tervane-record: a table of subcommands, each with its
// usage line and its own entry point, and what every subcommand shares.

#include <string>

namespace tervane::record {

// The exit status for a command line that cannot be used.
constexpr int kUnusableExit = 2;
// Where the store is when --db does not say.
constexpr const char* kDefaultStore = "sqlite:tervane-record.db";

// Runs the subcommand the arguments name; its exit status.
int RunTervaneRecord(int argc, const char* const* argv);

// For a subcommand that cannot use its arguments: the message and its usage
// line on standard error; kUnusableExit.
int RefuseCommandLine(const char* subcommand, const std::string& message);

}  // namespace tervane::record
