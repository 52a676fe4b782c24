#pragma once

// The key-value entries: as the cache holds them, and in the file's kv table.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/store/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace engine::storage {

/// Stored values by key.
using KeyValues = std::map<std::string, StoredValue, std::less<>>;
/// Keys whose entries in the file could not be read, each with why.
using UnreadableKeys = std::vector<std::pair<std::string, std::string>>;

/// Makes the kv table of a new file.
constexpr const char* kCreateKvTable =
    "CREATE TABLE IF NOT EXISTS kv(key TEXT PRIMARY KEY NOT NULL, kind TEXT NOT NULL CHECK (kind IN "
    "('bool','int','float')), value NOT NULL)";

/// True when the kv table has exactly the columns of the save format.
bool hasKvShape(sqlite3* db, int& rc);
/// Reads every entry, checking each against the table's kinds. An entry whose value is not
/// of its kind is left out and named in unreadable (key, why), so one bad value never costs
/// the rest of the save.
bool loadKeyValues(sqlite3* db, KeyValues& values, UnreadableKeys& unreadable, std::string& reason, int& rc);
/// Reads the stored value in columns kindColumn (its kind) and the one after; false when
/// it is not of its kind.
bool readStoredValue(sqlite3_stmt* s, int kindColumn, StoredValue& out);
/// Binds a key write's kind and value to parameters 2 and 3.
void bindValue(sqlite3_stmt* s, const StoredValue& value);

}  // namespace engine::storage
