/*
 * Thin helpers that run SQL and hand back SQLite's result code, with whileBusy repeating the calls
 * that may meet a lock.
 */
#include "engine/store/sqlite_statement.h"

#include <cstring>

namespace engine::storage {

bool exec(sqlite3* db, const char* sql, int& rc) {
  rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK;
}

int stepWaiting(sqlite3_stmt* statement, int waitMs) {
  return whileBusy(waitMs, [&] {
    int rc = sqlite3_step(statement);
    // The code is kept before the reset, which readies the statement for another attempt.
    sqlite3_reset(statement);
    return rc;
  });
}

bool execWaiting(sqlite3* db, const char* sql, int waitMs, int& rc) {
  rc = whileBusy(waitMs, [&] { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); });
  return rc == SQLITE_OK;
}

bool firstRow(sqlite3* db, Statement& statement, const char* sql, int& rc) {
  if (!statement.prepare(db, sql)) {
    rc = sqlite3_errcode(db);
    return false;
  }
  // An empty result also returns false, with rc SQLITE_DONE rather than an error.
  rc = sqlite3_step(statement.stmt);
  return rc == SQLITE_ROW;
}

std::string reasonOf(sqlite3* db, int rc) {
  std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The low byte is the primary code: SQLITE_IOERR_WRITE, 778, gives 10, SQLITE_IOERR.
  int primary = rc & 0xff;
  if (db && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR || primary == SQLITE_READONLY)) {
    if (int err = sqlite3_system_errno(db); err != 0) why += std::string(": ") + std::strerror(err);
  }
  return why;
}

}  // namespace engine::storage
