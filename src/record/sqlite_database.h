// SPDX-License-Identifier: Apache-2.0
#pragma once
// The store's SQL on an SQLite file: WAL with full sync, so that a commit that
// returned is on disk, and a busy timeout for other programs on the same file.

#include <memory>
#include <string>

#include "record/sql_database.h"

namespace tervane::record {

// Opens or creates the file. Null, with why, when it cannot.
std::unique_ptr<SqlDatabase> OpenSqliteDatabase(const std::string& path, std::string* why);

}  // namespace tervane::record
