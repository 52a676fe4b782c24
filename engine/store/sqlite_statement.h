#pragma once

// The small calls around SQLite that every part of the save file uses.

#include <sqlite3.h>

#include <string>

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
/// Prepares sql and steps to its first row; false (with rc) when there is none.
bool firstRow(sqlite3* db, Statement& statement, const char* sql, int& rc);
/// SQLite's own words for the last failure on db, with the system's where it has them.
std::string reasonOf(sqlite3* db, int rc);

}  // namespace engine::storage
