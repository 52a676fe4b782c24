#include "engine/store/table_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "engine/store/sqlite_statement.h"

namespace engine::storage {

const TableRow& TableCache::insert(std::string_view table, TableRow row, RowLasting lasting) {
  TableRows& rows = tables_[std::string(table)];
  std::int64_t rowid = 1;
  if (!rows.empty()) {
    auto last = rows.back().find("rowid");
    if (last != rows.back().end())
      if (const std::int64_t* n = std::get_if<std::int64_t>(&last->second)) rowid = *n + 1;
  }
  // A row that brings a rowid above the last keeps it (a replay's starting rows).
  if (auto given = row.find("rowid"); given != row.end())
    if (const std::int64_t* n = std::get_if<std::int64_t>(&given->second); n && *n >= rowid) rowid = *n;
  // The file numbers the row itself; alone on the file, it comes out the same.
  inserts_.push_back({std::string(table), rowid, row, lasting});
  row["rowid"] = rowid;
  rows.push_back(std::move(row));
  return rows.back();
}

const TableRow* TableCache::update(std::string_view table, std::int64_t rowid, const TableRow& cells,
                                   RowLasting lasting) {
  auto it = tables_.find(table);
  if (it == tables_.end()) return nullptr;
  TableRow* row = nullptr;
  for (TableRow& r : it->second)
    if (auto id = r.find("rowid"); id != r.end() && id->second == Cell{rowid}) row = &r;
  if (!row) return nullptr;
  for (const auto& [column, cell] : cells)
    if (column != "rowid") row->insert_or_assign(column, cell);
  // A row still on its way lands with its new cells; one the file holds is changed there.
  bool queued = false;
  for (RowInsert& insert : inserts_)
    if (insert.table == table && insert.rowid == rowid) {
      for (const auto& [column, cell] : cells)
        if (column != "rowid") insert.row.insert_or_assign(column, cell);
      if (lasting == RowLasting::PowerCut) insert.lasting = lasting;
      queued = true;
    }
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
  if (std::erase_if(inserts_, same) == 0) removes_.push_back({std::string(table), rowid});
  return true;
}

TableRows TableCache::rows(std::string_view table) const {
  auto it = tables_.find(table);
  return it == tables_.end() ? TableRows{} : it->second;
}

std::vector<std::string> TableCache::names() const {
  std::vector<std::string> names;
  for (const auto& entry : tables_) names.push_back(entry.first);
  return names;
}

void TableCache::landed() {
  inserts_.clear();
  updates_.clear();
  removes_.clear();
}

void TableCache::describeQueued(std::vector<std::string>& out) const {
  std::map<std::string, int, std::less<>> added;
  for (const auto& insert : inserts_) ++added[insert.table];
  for (const auto& [table, n] : added) out.push_back(table + " (" + std::to_string(n) + " new rows)");
  std::map<std::string, std::set<std::int64_t>, std::less<>> changed;
  for (const auto& update : updates_) changed[update.table].insert(update.rowid);
  for (const auto& [table, ids] : changed)
    out.push_back(table + " (" + std::to_string(ids.size()) + " changed rows)");
  std::map<std::string, int, std::less<>> removed;
  for (const auto& remove : removes_) ++removed[remove.table];
  for (const auto& [table, n] : removed) out.push_back(table + " (" + std::to_string(n) + " removed rows)");
}

bool isPlainName(std::string_view name) {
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
    sqlite3_bind_text(s, i, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(s, i);
  }
}

/// Column i of the current result row as a cell.
Cell columnCell(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(s, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(s, i);
    case SQLITE_NULL:
      return std::monostate{};
    default: {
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
    if (n++) {
      columns += ", ";
      params += ", ";
    }
    columns += '"' + column + '"';
    params += "?" + std::to_string(n);
  }
  if (!isPlainName(table)) return SQLITE_MISUSE;
  std::string sql = n == 0 ? "INSERT INTO \"" + table + "\" DEFAULT VALUES"
                           : "INSERT INTO \"" + table + "\"(" + columns + ") VALUES(" + params + ")";
  Statement insert;
  if (!insert.prepare(db, sql.c_str())) return sqlite3_errcode(db);
  int i = 0;
  for (const auto& [column, cell] : row)
    if (!skip(column)) bindCell(insert.stmt, ++i, cell);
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
  if (n == 0) return SQLITE_DONE;
  std::string sql = "UPDATE \"" + table + "\" SET " + sets + " WHERE rowid = ?" + std::to_string(n + 1);
  Statement update;
  if (!update.prepare(db, sql.c_str())) return sqlite3_errcode(db);
  int i = 0;
  for (const auto& [column, cell] : cells)
    if (column != "rowid") bindCell(update.stmt, ++i, cell);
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
      if (name && isPlainName(name)) names.emplace_back(name);
    }
  }
  for (const std::string& name : names) {
    std::string alias;
    {
      Statement key;
      std::string info = "SELECT name, upper(type), (SELECT count(*) FROM pragma_table_info('" + name +
                         "') WHERE pk > 0) FROM pragma_table_info('" + name + "') WHERE pk = 1";
      if (key.prepare(db, info.c_str()) && sqlite3_step(key.stmt) == SQLITE_ROW &&
          sqlite3_column_int(key.stmt, 2) == 1 &&
          std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(key.stmt, 1))) == "INTEGER")
        alias = reinterpret_cast<const char*>(sqlite3_column_text(key.stmt, 0));
    }
    std::string sql = "SELECT rowid AS \"rowid\", * FROM \"" + name + "\" ORDER BY rowid";
    Statement select;
    // A table without rowids is not one this store made; it is left out.
    if (!select.prepare(db, sql.c_str())) continue;
    TableRows& rows = tables[name];
    int rc;
    while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
      TableRow row;
      for (int i = 0, n = sqlite3_column_count(select.stmt); i < n; ++i) {
        const char* column = sqlite3_column_name(select.stmt, i);
        // The rowid comes first; a primary key column that aliases it repeats it.
        if (column && column != alias && !row.count(column)) row.emplace(column, columnCell(select.stmt, i));
      }
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return false;
  }
  return true;
}

}  // namespace engine::storage
