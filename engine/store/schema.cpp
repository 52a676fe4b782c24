/*
 * Moves an SQLite save up to the newest format by running its missing steps in one transaction. In
 * migrate, rc carries the first failure past the remaining steps, the version and the commit, down
 * to the rollback.
 */
#include "engine/store/schema.h"

#include <string>

#include "engine/store/sqlite_statement.h"

namespace engine::storage {

int fileVersion(sqlite3* db) {
  Statement version;
  if (!version.prepare(db, "PRAGMA user_version") || sqlite3_step(version.stmt) != SQLITE_ROW) return -1;
  return sqlite3_column_int(version.stmt, 0);
}

int newestVersion(const Schema& schema) {
  // Takes the last step as the newest, so the steps must be listed in ascending order of version.
  return schema.empty() ? 0 : schema.back().version;
}

bool migrate(sqlite3* db, const Schema& schema, int from, int waitMs, int& rc) {
  int newest = newestVersion(schema);
  rc = SQLITE_OK;
  if (from >= newest) return true;
  execWaiting(db, "BEGIN IMMEDIATE", waitMs, rc);
  // Another launch may have brought it up since `from` was read.
  if (rc == SQLITE_OK) from = fileVersion(db);
  if (from < 0) rc = sqlite3_errcode(db);
  for (const SchemaStep& step : schema) {
    if (rc != SQLITE_OK) break;
    // With steps 1 to 4 and a file at 2, steps 3 and 4 run and the version becomes 4.
    if (step.version > from) rc = sqlite3_exec(db, step.sql.c_str(), nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK && from < newest) {
    std::string version = "PRAGMA user_version = " + std::to_string(newest);
    rc = sqlite3_exec(db, version.c_str(), nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return true;
  // Autocommit is off only inside a transaction; after a failed BEGIN there is nothing to roll
  // back.
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

}  // namespace engine::storage
