// SPDX-License-Identifier: Apache-2.0
#pragma once
// A private PostgreSQL server for the test program, from Debian's postgresql
// package: one cluster in a temporary folder, listening on a Unix socket
// there and nowhere else, started on first use and stopped when the program
// ends.

#include <string>

namespace tervane::testing {

// The libpq URI of a new, empty database on that server. Empty, with why,
// when the server cannot be had.
std::string NewPostgresDatabase(std::string* why);

// Runs one statement of SQL text on the database at uri, as a plant's own
// tool would. 0, or non-zero with why.
int RunPostgresSql(const std::string& uri, const std::string& sql, std::string* why);

}  // namespace tervane::testing
