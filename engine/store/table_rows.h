#pragma once

// Table rows: the tables held in memory with the rows added or changed since the last
// flush, and how rows go into and come out of an SQLite file.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/store/store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace engine::storage {

/// Every table's rows, by table name.
using TablesByName = std::map<std::string, TableRows, std::less<>>;
/// A row added since the last flush: its table, the rowid the cache gave it, its cells.
struct RowInsert {
  std::string table;
  std::int64_t rowid;
  TableRow row;
  RowLasting lasting = RowLasting::PowerCut;
};
/// Rows added since the last flush, oldest first.
using RowInserts = std::vector<RowInsert>;
/// Cells changed since the last flush in rows the file already holds, by the cache's rowid.
struct RowUpdate {
  std::string table;
  std::int64_t rowid;
  TableRow cells;
  RowLasting lasting = RowLasting::PowerCut;
};
/// Changes since the last flush, in the order they were made.
using RowUpdates = std::vector<RowUpdate>;
/// A row the file holds, removed since the last flush, by the cache's rowid.
struct RowRemove {
  std::string table;
  std::int64_t rowid;
};
/// Removals since the last flush, in the order they were made.
using RowRemoves = std::vector<RowRemove>;
/// The file's rowid of a row by its table and the cache's rowid.
using FileRowids = std::map<std::pair<std::string, std::int64_t>, std::int64_t>;

/// An addRowOnce on its way to the file: what to look for and add, and what the commit found.
struct OnceRow {
  std::string table;
  TableRow row;  ///< without a rowid
  std::vector<std::string> same;
  std::int64_t highest = 0;
  TableRows held;  ///< the table's rows as the cache holds them
  // Filled in by the commit.
  std::int64_t rowid = 0;  ///< of the row added, or of the one found as the cache names it
  bool added = false;
  TableRow found;   ///< the row found, with its rowid, when one was
  std::string why;  ///< why it did not land, when the file is not at fault
};

/// One above the highest rowid taken when that is at most `highest`, else the lowest one
/// from 1 that is not taken; 0 when every one up to `highest` is.
std::int64_t freeRowid(const std::set<std::int64_t>& taken, std::int64_t highest);
/// The rowids of rows.
std::set<std::int64_t> rowidsOf(const TableRows& rows);
/// True when row's cells in the `same` columns equal other's (a missing cell equals only a
/// missing or null one).
bool sameCells(const TableRow& row, const TableRow& other, const std::vector<std::string>& same);

/// The tables as the game sees them, with the additions and changes not landed yet.
class TableCache {
 public:
  /// Starts with these tables' rows (rowids kept), none of them waiting to land.
  explicit TableCache(TablesByName tables = {}) : tables_(std::move(tables)) {}

  /// Adds a row under the next rowid of its table (or the one it brings, when above the
  /// last) and queues it; the row as held, with its "rowid".
  const TableRow& insert(std::string_view table, TableRow row, RowLasting lasting = RowLasting::PowerCut);
  /// Holds a row the file holds already, under the "rowid" it brings; nothing is queued.
  const TableRow& hold(std::string_view table, TableRow row);
  /// True when the table holds a row of this rowid.
  bool holds(std::string_view table, std::int64_t rowid) const;
  /// Changes cells of a held row and queues the change; the row after it, or nullptr when
  /// there is no such row.
  const TableRow* update(std::string_view table, std::int64_t rowid, const TableRow& cells,
                         RowLasting lasting = RowLasting::PowerCut);
  /// Takes a held row out; one not landed yet is dropped from the queue with its changes,
  /// one the file holds is queued for removal. False when there is no such row.
  bool remove(std::string_view table, std::int64_t rowid);
  /// A table's rows, oldest first; empty for a table not held.
  TableRows rows(std::string_view table) const;
  /// Every table held, by name.
  std::vector<std::string> names() const;
  /// Adds the tables not held yet, with their rows.
  void add(TablesByName tables) { tables_.merge(tables); }
  /// A table's rows from now on, none of them waiting to land (the file's, read again).
  void replace(std::string_view table, TableRows rows) {
    tables_.insert_or_assign(std::string(table), std::move(rows));
  }

  /// Rows added and not landed yet, oldest first.
  const RowInserts& inserts() const { return inserts_; }
  /// Changes to landed rows not landed yet.
  const RowUpdates& updates() const { return updates_; }
  /// Removals of landed rows not landed yet.
  const RowRemoves& removes() const { return removes_; }
  /// True while an addition, a change or a removal waits to land.
  bool queued() const { return !inserts_.empty() || !updates_.empty() || !removes_.empty(); }
  /// Forgets the queue once it has landed, but for the tables `waits` names: their rows did
  /// not go with it and stay queued.
  void landed(const std::function<bool(std::string_view table)>& waits = {});
  /// Appends "NAME (N new rows)", "NAME (N changed rows)" and "NAME (N removed rows)" for
  /// each table with some.
  void describeQueued(std::vector<std::string>& out) const;

 private:
  TablesByName tables_;
  RowInserts inserts_;
  RowUpdates updates_;
  RowRemoves removes_;
};

/// True for a plain SQL name (letters, digits, underscores, not starting with a digit).
bool isPlainName(std::string_view name);
/// Adds one row to its table inside the open transaction (with the rowid it brings when
/// keepRowid); the step's result code (the table and column names are the caller's own,
/// and only plain names are taken).
int insertInto(sqlite3* db, const std::string& table, const TableRow& row, bool keepRowid = false);
/// Changes cells of one row inside the open transaction; the step's result code (only plain
/// names are taken, as for insertInto).
int updateIn(sqlite3* db, const std::string& table, std::int64_t rowid, const TableRow& cells);
/// Removes one row inside the open transaction; the step's result code (only a plain table
/// name is taken).
int deleteFrom(sqlite3* db, const std::string& table, std::int64_t rowid);
/// The first row by rowid, from 1 to highest, whose cells in the `same` columns are those of
/// cells (a missing cell is null), into found with its rowid; SQLITE_ROW when there is one,
/// SQLITE_DONE when none (only plain names are taken).
int findRow(sqlite3* db, const std::string& table, const TableRow& cells,
            const std::vector<std::string>& same, std::int64_t highest, TableRow& found);
/// Adds every rowid of the table to taken; the step's result code (SQLITE_DONE when read).
int takenRowids(sqlite3* db, const std::string& table, std::set<std::int64_t>& taken);
/// Reads every row of every table but the key-value one, each with its rowid; false when
/// the file cannot be read.
bool loadTables(sqlite3* db, TablesByName& tables);

}  // namespace engine::storage
