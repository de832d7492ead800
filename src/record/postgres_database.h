// SPDX-License-Identifier: Apache-2.0
#pragma once
// The store's SQL on a PostgreSQL server, through libpq.

#include <memory>
#include <string>

#include "record/sql_database.h"

namespace tervane::record {

// Connects with a libpq connection URI. Null, with why, when it cannot.
std::unique_ptr<SqlDatabase> OpenPostgresDatabase(const std::string& uri, std::string* why);

}  // namespace tervane::record
