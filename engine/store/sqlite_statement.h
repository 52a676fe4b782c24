#pragma once

// The small calls around SQLite that every part of the save file uses.

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>

namespace engine::storage {

/// Frees a prepared statement when it goes out of scope.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt); }
  /// Compiles sql for db; false when it does not compile.
  bool prepare(sqlite3* db, const char* sql) {
    return sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK;
  }
};

/// Runs sql whole; false (with rc) when it fails.
bool exec(sqlite3* db, const char* sql, int& rc);
/// Runs attempt (a step or an exec that takes a lock) again while it answers busy, a few
/// milliseconds apart, until waitMs have passed: SQLite answers some waits at once without
/// its busy handler (the switch to a write-ahead log, a write begun while another process
/// makes that switch). The last attempt's result code.
template <class Attempt>
int whileBusy(int waitMs, Attempt attempt) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int rc = attempt();
    if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= until) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
/// Steps a statement that takes a lock (then resets it), as whileBusy tries it.
int stepWaiting(sqlite3_stmt* statement, int waitMs);
/// Runs sql whole as exec does, trying again while the file is busy until waitMs have passed.
bool execWaiting(sqlite3* db, const char* sql, int waitMs, int& rc);
/// Prepares sql and steps to its first row; false (with rc) when there is none.
bool firstRow(sqlite3* db, Statement& statement, const char* sql, int& rc);
/// SQLite's own words for the last failure on db, with the system's where it has them.
std::string reasonOf(sqlite3* db, int rc);

}  // namespace engine::storage
