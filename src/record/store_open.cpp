// SPDX-License-Identifier: Apache-2.0
// Which engine a store's URL names.
#include "record/postgres_database.h"
#include "record/sql_store.h"
#include "record/sqlite_database.h"
#include "record/store.h"

namespace tervane::record {

// Picks the engine by the URL's prefix, opens its connection and hands that to an SqlStore, which
// creates or upgrades the schema before the store is returned. A failure in either step leaves its
// cause in reason, and both end in the one message at the bottom.
std::unique_ptr<Store> OpenStore(const std::string& url, std::string* why) {
    std::unique_ptr<SqlDatabase> database;
    std::string reason;
    if (url.starts_with("sqlite:")) {
        const std::string path = url.substr(std::string_view("sqlite:").size());
        if (path.empty()) {
            *why = "sqlite: needs a file (sqlite:PATH)";
            return nullptr;
        }
        database = OpenSqliteDatabase(path, &reason);
    } else if (url.starts_with("postgresql://") || url.starts_with("postgres://")) {
        database = OpenPostgresDatabase(url, &reason);
    } else {
        *why = "the store is sqlite:PATH or a postgresql:// URI, not \"" + url + "\"";
        return nullptr;
    }
    if (database) {
        auto store = std::make_unique<SqlStore>(std::move(database));
        // If the schema cannot be opened, the store goes out of scope here and takes its
        // connection with it.
        if (store->Open(&reason) == 0) return store;
    }
    // The URI may hold a password: name only the engine.
    *why = (url.starts_with("sqlite:") ? url : std::string("the PostgreSQL store")) + ": " + reason;
    return nullptr;
}

}  // namespace tervane::record
