/*
 * Keeps table rows in memory beside queues of additions, changes and removals that wait to reach
 * an SQLite file, and reads and writes such rows in that file. A cache call alters the held rows
 * at once and queues the matching write; while a row is still among the additions, a change is
 * merged into it and a removal cancels it. The cache makes no SQLite call itself: its queues stay
 * until landed clears them. In the file functions, values are bound as parameters, while names
 * become part of the SQL text and so must pass isPlainName first.
 */
#include "engine/store/table_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "engine/store/sqlite_statement.h"

namespace engine::storage {

namespace {

// A row with no "rowid" cell, or one that is not an integer, counts as 0, which is below the
// numbers insert hands out.
std::int64_t rowidOf(const TableRow& row) {
  auto id = row.find("rowid");
  const std::int64_t* n = id == row.end() ? nullptr : std::get_if<std::int64_t>(&id->second);
  return n ? *n : 0;
}

}  // namespace

std::int64_t freeRowid(const std::set<std::int64_t>& taken, std::int64_t highest) {
  // Rowids below 1 do not count as taken here, so a table holding only such rows starts at 1.
  if (taken.empty() || *taken.rbegin() < 1) return highest >= 1 ? 1 : 0;
  if (*taken.rbegin() < highest) return *taken.rbegin() + 1;
  std::int64_t next = 1;
  // Walks up from 1 for as long as the numbers are taken without a gap: {1, 2, 5} with highest 5
  // stops at 3. The test against highest stops next from passing it, so {1, 2, 3} with highest 3
  // ends on 3, which is taken, and the result is 0.
  for (auto it = taken.lower_bound(1); it != taken.end() && *it == next && next < highest; ++it) ++next;
  return next <= highest && !taken.count(next) ? next : 0;
}

std::set<std::int64_t> rowidsOf(const TableRows& rows) {
  std::set<std::int64_t> ids;
  for (const TableRow& row : rows) ids.insert(rowidOf(row));
  return ids;
}

// Cells compare by type as well as value, so an integer 1 and a double 1.0 differ. With no columns
// to compare, any two rows are the same.
bool sameCells(const TableRow& row, const TableRow& other, const std::vector<std::string>& same) {
  for (const std::string& column : same) {
    auto a = row.find(column), b = other.find(column);
    Cell none;
    if ((a == row.end() ? none : a->second) != (b == other.end() ? none : b->second)) return false;
  }
  return true;
}

const TableRow& TableCache::insert(std::string_view table, TableRow row, RowLasting lasting) {
  TableRows& rows = tables_[std::string(table)];
  std::int64_t last = 0;
  // The search starts from 0, so negative rowids never lower the next number: an empty table gives
  // 1, and rows 2 and 7 give 8.
  for (const TableRow& held : rows) last = std::max(last, rowidOf(held));
  // A row at the top of the range (another tool's) leaves the lowest number free below it.
  std::int64_t rowid = last < INT64_MAX ? last + 1 : freeRowid(rowidsOf(rows), INT64_MAX);
  // A row that brings a rowid above the last keeps it (a replay's starting rows).
  if (auto given = row.find("rowid"); given != row.end())
    if (const std::int64_t* n = std::get_if<std::int64_t>(&given->second); n && *n > last) rowid = *n;
  // The file numbers the row itself; alone on the file, it comes out the same.
  inserts_.push_back({std::string(table), rowid, row, lasting});
  // The queued copy was taken before this line, so it has a "rowid" cell only if the caller
  // brought one; the number chosen here travels beside it in the queue entry.
  row["rowid"] = rowid;
  rows.push_back(std::move(row));
  // The reference points into the held rows, so a later change to this table's rows can invalidate
  // it.
  return rows.back();
}

// The caller must bring a rowid the table does not hold yet. Nothing checks it here, and holds,
// update and remove find rows by it.
const TableRow& TableCache::hold(std::string_view table, TableRow row) {
  TableRows& rows = tables_[std::string(table)];
  rows.push_back(std::move(row));
  return rows.back();
}

bool TableCache::holds(std::string_view table, std::int64_t rowid) const {
  auto it = tables_.find(table);
  if (it == tables_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const TableRow& row) { return rowidOf(row) == rowid; });
}

const TableRow* TableCache::update(std::string_view table, std::int64_t rowid, const TableRow& cells,
                                   RowLasting lasting) {
  auto it = tables_.find(table);
  if (it == tables_.end()) return nullptr;
  TableRow* row = nullptr;
  for (TableRow& r : it->second)
    if (auto id = r.find("rowid"); id != r.end() && id->second == Cell{rowid}) row = &r;
  if (!row) return nullptr;
  // The "rowid" cell is skipped here and in the queued row, because it is the key that ties a held
  // row to its queue entries.
  for (const auto& [column, cell] : cells)
    if (column != "rowid") row->insert_or_assign(column, cell);
  // A row still on its way lands with its new cells; one the file holds is changed there.
  bool queued = false;
  for (RowInsert& insert : inserts_)
    if (insert.table == table && insert.rowid == rowid) {
      for (const auto& [column, cell] : cells)
        if (column != "rowid") insert.row.insert_or_assign(column, cell);
      // The lasting of a queued row is only ever raised to PowerCut: a later change with a weaker
      // one must not weaken what the addition asked for.
      if (lasting == RowLasting::PowerCut) insert.lasting = lasting;
      queued = true;
    }
  // Changes to one row are not merged with each other, so they have to be applied in queue order
  // for the newest cell to win.
  if (!queued) updates_.push_back({std::string(table), rowid, cells, lasting});
  return row;
}

bool TableCache::remove(std::string_view table, std::int64_t rowid) {
  auto it = tables_.find(table);
  if (it == tables_.end()) return false;
  TableRows& rows = it->second;
  auto row = std::find_if(rows.begin(), rows.end(), [&](const TableRow& r) {
    auto id = r.find("rowid");
    return id != r.end() && id->second == Cell{rowid};
  });
  if (row == rows.end()) return false;
  rows.erase(row);
  auto same = [&](const auto& queued) { return queued.table == table && queued.rowid == rowid; };
  // Its changes go with it; a row still on its way is dropped from the queue, never written.
  std::erase_if(updates_, same);
  // An addition erased here means the file never had the row, so there is nothing to delete there.
  // Only when none was queued does the removal itself have to wait for the file.
  if (std::erase_if(inserts_, same) == 0) removes_.push_back({std::string(table), rowid});
  return true;
}

// Returns a copy, so the caller may change the cache while going through the result.
TableRows TableCache::rows(std::string_view table) const {
  auto it = tables_.find(table);
  return it == tables_.end() ? TableRows{} : it->second;
}

std::vector<std::string> TableCache::names() const {
  std::vector<std::string> names;
  for (const auto& entry : tables_) names.push_back(entry.first);
  return names;
}

void TableCache::landed(const std::function<bool(std::string_view table)>& waits) {
  // An empty function cannot be called, so it is handled apart and means that no table waits. The
  // held rows stay as they are either way; only the queues shrink.
  if (!waits) {
    inserts_.clear();
    updates_.clear();
    removes_.clear();
    return;
  }
  auto went = [&](const auto& queued) { return !waits(queued.table); };
  std::erase_if(inserts_, went);
  std::erase_if(updates_, went);
  std::erase_if(removes_, went);
}

void TableCache::describeQueued(std::vector<std::string>& out) const {
  std::map<std::string, int, std::less<>> added;
  for (const auto& insert : inserts_) ++added[insert.table];
  for (const auto& [table, n] : added) out.push_back(table + " (" + std::to_string(n) + " new rows)");
  // Rowids are gathered in a set because one row can have several queued changes: two changes to
  // row 4 and one to row 9 count as 2 changed rows.
  std::map<std::string, std::set<std::int64_t>, std::less<>> changed;
  for (const auto& update : updates_) changed[update.table].insert(update.rowid);
  for (const auto& [table, ids] : changed)
    out.push_back(table + " (" + std::to_string(ids.size()) + " changed rows)");
  std::map<std::string, int, std::less<>> removed;
  for (const auto& remove : removes_) ++removed[remove.table];
  for (const auto& [table, n] : removed) out.push_back(table + " (" + std::to_string(n) + " removed rows)");
}

bool isPlainName(std::string_view name) {
  // The cast matters here and below: the character tests are undefined for a negative char, which
  // a byte above 127 can be.
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

namespace {

/// Binds one cell to parameter i.
void bindCell(sqlite3_stmt* s, int i, const Cell& cell) {
  if (const std::int64_t* n = std::get_if<std::int64_t>(&cell)) {
    sqlite3_bind_int64(s, i, *n);
  } else if (const double* d = std::get_if<double>(&cell)) {
    sqlite3_bind_double(s, i, *d);
  } else if (const std::string* t = std::get_if<std::string>(&cell)) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. findRow binds from a temporary
    // cell that is gone before the step, so a borrowed pointer would dangle.
    sqlite3_bind_text(s, i, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(s, i);
  }
}

/// Column i of the current result row as a cell.
Cell columnCell(sqlite3_stmt* s, int i) {
  // The type is that of the value in this row, not the column's declared one, since SQLite lets
  // them differ. A blob falls to the default and is read as text.
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(s, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(s, i);
    case SQLITE_NULL:
      return std::monostate{};
    default: {
      // The text is asked for before its length, because the call may convert the value and the
      // byte count must be that of the converted text.
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
    }
  }
}

}  // namespace

int insertInto(sqlite3* db, const std::string& table, const TableRow& row, bool keepRowid) {
  auto skip = [&](const std::string& column) { return column == "rowid" && !keepRowid; };
  std::string columns, params;
  int n = 0;
  for (const auto& [column, cell] : row) {
    if (skip(column)) continue;
    if (!isPlainName(column)) return SQLITE_MISUSE;
    // The count before the increment decides the comma and the one after it numbers the parameter,
    // so two columns give "?1, ?2".
    if (n++) {
      columns += ", ";
      params += ", ";
    }
    columns += '"' + column + '"';
    params += "?" + std::to_string(n);
  }
  if (!isPlainName(table)) return SQLITE_MISUSE;
  // A row with no columns to write needs its own form, as SQLite takes no empty column list.
  std::string sql = n == 0 ? "INSERT INTO \"" + table + "\" DEFAULT VALUES"
                           : "INSERT INTO \"" + table + "\"(" + columns + ") VALUES(" + params + ")";
  Statement insert;
  if (!insert.prepare(db, sql.c_str())) return sqlite3_errcode(db);
  int i = 0;
  // This pass must skip the same columns as the first one, or the cells would land under the wrong
  // parameter numbers.
  for (const auto& [column, cell] : row)
    if (!skip(column)) bindCell(insert.stmt, ++i, cell);
  // Success is SQLITE_DONE, not SQLITE_OK, here and in updateIn and deleteFrom.
  return sqlite3_step(insert.stmt);
}

int updateIn(sqlite3* db, const std::string& table, std::int64_t rowid, const TableRow& cells) {
  if (!isPlainName(table)) return SQLITE_MISUSE;
  std::string sets;
  int n = 0;
  for (const auto& [column, cell] : cells) {
    if (column == "rowid") continue;
    if (!isPlainName(column)) return SQLITE_MISUSE;
    if (n++) sets += ", ";
    sets += "\"" + column + "\" = ?" + std::to_string(n);
  }
  // With nothing but a rowid there is nothing to set, and an empty SET list would not parse; the
  // result is that of a finished step.
  if (n == 0) return SQLITE_DONE;
  std::string sql = "UPDATE \"" + table + "\" SET " + sets + " WHERE rowid = ?" + std::to_string(n + 1);
  Statement update;
  if (!update.prepare(db, sql.c_str())) return sqlite3_errcode(db);
  int i = 0;
  for (const auto& [column, cell] : cells)
    if (column != "rowid") bindCell(update.stmt, ++i, cell);
  // The rowid takes the number after the last cell: with two cells they are ?1 and ?2 and the
  // rowid is ?3. A rowid the table lacks still ends in SQLITE_DONE.
  sqlite3_bind_int64(update.stmt, n + 1, rowid);
  return sqlite3_step(update.stmt);
}

int deleteFrom(sqlite3* db, const std::string& table, std::int64_t rowid) {
  if (!isPlainName(table)) return SQLITE_MISUSE;
  std::string sql = "DELETE FROM \"" + table + "\" WHERE rowid = ?1";
  Statement remove;
  if (!remove.prepare(db, sql.c_str())) return sqlite3_errcode(db);
  sqlite3_bind_int64(remove.stmt, 1, rowid);
  return sqlite3_step(remove.stmt);
}

namespace {

/// The column that is the rowid under another name (an INTEGER PRIMARY KEY); empty for none.
std::string rowidAlias(sqlite3* db, const std::string& name) {
  // The name goes into a quoted literal, so callers check it with isPlainName first. The key must
  // be a single column: in a key of two, the first also has pk = 1 but does not stand for the
  // rowid, hence the count.
  Statement key;
  std::string info = "SELECT name, upper(type), (SELECT count(*) FROM pragma_table_info('" + name +
                     "') WHERE pk > 0) FROM pragma_table_info('" + name + "') WHERE pk = 1";
  if (key.prepare(db, info.c_str()) && sqlite3_step(key.stmt) == SQLITE_ROW &&
      sqlite3_column_int(key.stmt, 2) == 1 &&
      std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(key.stmt, 1))) == "INTEGER")
    return reinterpret_cast<const char*>(sqlite3_column_text(key.stmt, 0));
  return {};
}

/// The current result row of a `SELECT rowid AS "rowid", *`, the alias column left out.
TableRow rowOf(sqlite3_stmt* select, const std::string& alias) {
  TableRow row;
  for (int i = 0, n = sqlite3_column_count(select); i < n; ++i) {
    const char* column = sqlite3_column_name(select, i);
    // The rowid comes first; a primary key column that aliases it repeats it.
    if (column && column != alias && !row.count(column)) row.emplace(column, columnCell(select, i));
  }
  return row;
}

}  // namespace

int findRow(sqlite3* db, const std::string& table, const TableRow& cells,
            const std::vector<std::string>& same, std::int64_t highest, TableRow& found) {
  if (!isPlainName(table)) return SQLITE_MISUSE;
  // Parameter 1 is the upper bound, so the column at index i is bound as i + 2. IS is used rather
  // than = because a null must match a null. A highest below 1 matches no row.
  std::string where = " WHERE rowid BETWEEN 1 AND ?1";
  for (std::size_t i = 0; i < same.size(); ++i) {
    if (!isPlainName(same[i])) return SQLITE_MISUSE;
    where += " AND \"" + same[i] + "\" IS ?" + std::to_string(i + 2);
  }
  std::string sql = "SELECT rowid AS \"rowid\", * FROM \"" + table + "\"" + where + " ORDER BY rowid LIMIT 1";
  Statement select;
  if (!select.prepare(db, sql.c_str())) return sqlite3_errcode(db);
  sqlite3_bind_int64(select.stmt, 1, highest);
  for (std::size_t i = 0; i < same.size(); ++i) {
    auto cell = cells.find(same[i]);
    bindCell(select.stmt, static_cast<int>(i) + 2, cell == cells.end() ? Cell{} : cell->second);
  }
  int rc = sqlite3_step(select.stmt);
  // found is written only when there is a match; on any other result it keeps what the caller had
  // in it.
  if (rc == SQLITE_ROW) found = rowOf(select.stmt, rowidAlias(db, table));
  return rc;
}

int takenRowids(sqlite3* db, const std::string& table, std::set<std::int64_t>& taken) {
  if (!isPlainName(table)) return SQLITE_MISUSE;
  std::string sql = "SELECT rowid FROM \"" + table + "\"";
  Statement select;
  if (!select.prepare(db, sql.c_str())) return sqlite3_errcode(db);
  // Rowids are added to what taken already holds, and those read before an error stay in it, so
  // the set is complete only on SQLITE_DONE.
  int rc;
  while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) taken.insert(sqlite3_column_int64(select.stmt, 0));
  return rc;
}

bool loadTables(sqlite3* db, TablesByName& tables) {
  // A column that is the rowid under another name (an INTEGER PRIMARY KEY) shows as "rowid"
  // alone, as the rows added in memory do.
  std::vector<std::string> names;
  {
    Statement list;
    if (!list.prepare(
            db,
            "SELECT name FROM sqlite_schema WHERE type = 'table' AND name <> 'kv' AND name NOT LIKE "
            "'sqlite_%'"))
      return false;
    while (sqlite3_step(list.stmt) == SQLITE_ROW) {
      const char* name = reinterpret_cast<const char*>(sqlite3_column_text(list.stmt, 0));
      // Tables whose names are not plain are left out, because the name is put into the queries
      // below.
      if (name && isPlainName(name)) names.emplace_back(name);
    }
  }
  for (const std::string& name : names) {
    std::string alias = rowidAlias(db, name);
    std::string sql = "SELECT rowid AS \"rowid\", * FROM \"" + name + "\" ORDER BY rowid";
    Statement select;
    // A table without rowids is not one this store made; it is left out.
    if (!select.prepare(db, sql.c_str())) continue;
    // The entry is made before any row is read, so an empty table is still known by name.
    TableRows& rows = tables[name];
    int rc;
    while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) rows.push_back(rowOf(select.stmt, alias));
    // Tables read before the failure stay in the map, so on false the caller must not take it as
    // complete.
    if (rc != SQLITE_DONE) return false;
  }
  return true;
}

}  // namespace engine::storage
