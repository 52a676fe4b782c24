#include "engine/store/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "engine/core/engine.h"

namespace engine {
namespace {

using Rows = std::map<std::string, StoredValue, std::less<>>;

/// A write waiting to land, with the rule it lands under.
struct Pending {
  StoredValue value;
  WriteRule rule;
};
using Queue = std::map<std::string, Pending, std::less<>>;
using Tables = std::map<std::string, TableRows, std::less<>>;
/// A row added since the last flush: its table, the rowid the cache gave it, its cells.
struct Insert {
  std::string table;
  std::int64_t rowid;
  TableRow row;
};
/// Rows added since the last flush, oldest first.
using Inserts = std::vector<Insert>;
/// Cells changed since the last flush in rows the file already holds, by the cache's rowid.
struct Update {
  std::string table;
  std::int64_t rowid;
  TableRow cells;
};
using Updates = std::vector<Update>;
/// The file's rowid of a row by its table and the cache's rowid.
using FileRowids = std::map<std::pair<std::string, std::int64_t>, std::int64_t>;

const char* kindName(const StoredValue& v) {
  switch (v.index()) {
    case 0:
      return "bool";
    case 1:
      return "int";
    default:
      return "float";
  }
}

/// True when a write under rule replaces old (nullptr: the key is missing).
bool keeps(WriteRule rule, const StoredValue* old, const StoredValue& value) {
  if (!old) return true;
  switch (rule) {
    case WriteRule::Replace:
      return true;
    case WriteRule::IfMissing:
      return false;
    case WriteRule::IfHigher:
      return old->index() != value.index() || *old < value;
    case WriteRule::IfLower:
      return old->index() != value.index() || value < *old;
  }
  return true;
}

/// The cache every store reads from, with queued rows and transactions. Subclasses decide
/// where queued rows go on flush.
class CachedStore : public Store {
 public:
  explicit CachedStore(Rows rows = {}, Tables tables = {})
      : rows_(rows), known_(std::move(rows)), tables_(std::move(tables)) {}

  bool getBool(std::string_view key) const override { return read<bool>(key); }
  int getInt(std::string_view key) const override { return read<int>(key); }
  float getFloat(std::string_view key) const override { return read<float>(key); }

  void write(std::string_view key, StoredValue value, WriteRule rule) override {
    // A row the file holds but that cannot be read is not missing: a first value must not
    // stand in for whatever record it was.
    if (rule == WriteRule::IfMissing && skipped_.count(key)) return;
    auto it = rows_.find(key);
    if (!keeps(rule, it == rows_.end() ? nullptr : &it->second, value)) return;
    if (it == rows_.end()) {
      it = rows_.emplace(std::string(key), value).first;
    } else {
      it->second = value;
    }
    // A replace still waiting wins over whatever the file holds, so what follows it does too.
    auto queued = pending_.find(key);
    if (queued != pending_.end() && queued->second.rule == WriteRule::Replace) rule = WriteRule::Replace;
    pending_.insert_or_assign(it->first, Pending{value, rule});
    if (onWrite) onWrite(key, value);
  }

  void flush() override {
    // Inside a transaction the flush waits for its end.
    if (transactionDepth_ > 0 || (pending_.empty() && inserts_.empty() && updates_.empty())) return;
    Rows landed;
    if (!commit(pending_, inserts_, updates_, landed)) return;
    for (const auto& [key, p] : pending_) known_.insert_or_assign(key, p.value);
    for (const auto& [key, value] : landed) {
      known_.insert_or_assign(key, value);
      rows_.insert_or_assign(key, value);
    }
    pending_.clear();
    inserts_.clear();
    updates_.clear();
  }

  void transaction(const std::function<void()>& writes) override {
    if (transactionDepth_ > 0) {
      // Nested: the outermost transaction decides what lands.
      writes();
      return;
    }
    // Rows are only queued until the end, so a crash inside leaves nothing of them; an
    // exception puts the cache and queue back as they were.
    Rows savedRows = rows_;
    Queue savedPending = pending_;
    Tables savedTables = tables_;
    Inserts savedInserts = inserts_;
    Updates savedUpdates = updates_;
    transactionDepth_ = 1;
    try {
      writes();
    } catch (...) {
      transactionDepth_ = 0;
      rows_ = std::move(savedRows);
      pending_ = std::move(savedPending);
      tables_ = std::move(savedTables);
      inserts_ = std::move(savedInserts);
      updates_ = std::move(savedUpdates);
      throw;
    }
    transactionDepth_ = 0;
    // The group is committed as one, so it is durable as a whole when this returns.
    flush();
  }

  std::vector<std::pair<std::string, StoredValue>> entries() const override {
    return {rows_.begin(), rows_.end()};
  }

  std::vector<std::string> unsaved() const override {
    std::vector<std::string> keys;
    for (const auto& [key, p] : pending_) {
      auto held = known_.find(key);
      if (held == known_.end() || held->second != p.value) keys.push_back(key);
    }
    std::map<std::string, int, std::less<>> added;
    for (const auto& insert : inserts_) ++added[insert.table];
    for (const auto& [table, n] : added) keys.push_back(table + " (" + std::to_string(n) + " new rows)");
    std::map<std::string, std::set<std::int64_t>, std::less<>> changed;
    for (const auto& update : updates_) changed[update.table].insert(update.rowid);
    for (const auto& [table, ids] : changed)
      keys.push_back(table + " (" + std::to_string(ids.size()) + " changed rows)");
    return keys;
  }

  std::int64_t insertRow(std::string_view table, TableRow row) override {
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
    inserts_.push_back({std::string(table), rowid, row});
    row["rowid"] = rowid;
    rows.push_back(std::move(row));
    if (onInsert) onInsert(table, rows.back());
    return rowid;
  }

  bool updateRow(std::string_view table, std::int64_t rowid, const TableRow& cells) override {
    auto it = tables_.find(table);
    if (it == tables_.end()) return false;
    TableRow* row = nullptr;
    for (TableRow& r : it->second)
      if (auto id = r.find("rowid"); id != r.end() && id->second == Cell{rowid}) row = &r;
    if (!row) return false;
    for (const auto& [column, cell] : cells)
      if (column != "rowid") row->insert_or_assign(column, cell);
    // A row still on its way lands with its new cells; one the file holds is changed there.
    bool queued = false;
    for (Insert& insert : inserts_)
      if (insert.table == table && insert.rowid == rowid) {
        for (const auto& [column, cell] : cells)
          if (column != "rowid") insert.row.insert_or_assign(column, cell);
        queued = true;
      }
    if (!queued) updates_.push_back({std::string(table), rowid, cells});
    if (onUpdate) onUpdate(table, *row);
    return true;
  }

  TableRows rows(std::string_view table) const override {
    auto it = tables_.find(table);
    return it == tables_.end() ? TableRows{} : it->second;
  }

  std::vector<std::string> tables() const override {
    std::vector<std::string> names;
    for (const auto& entry : tables_) names.push_back(entry.first);
    return names;
  }

  bool upgrade(const Schema& schema) override { return true; }

 protected:
  /// Makes the queued rows and the added table rows durable in one go, putting into landed
  /// what the file holds for each key written under a rule; false keeps them all queued
  /// for the next flush.
  virtual bool commit(const Queue& queue, const Inserts& inserts, const Updates& updates, Rows& landed) {
    return true;
  }

  /// Adds the tables this store does not hold yet, with their rows.
  void addTables(Tables tables) { tables_.merge(tables); }

  /// Keys the file holds in rows that cannot be read.
  std::set<std::string, std::less<>> skipped_;

  /// Takes what the file holds, for every key with no write waiting.
  void adopt(const Rows& fileRows) {
    known_ = fileRows;
    for (const auto& [key, value] : fileRows)
      if (!pending_.count(key)) rows_.insert_or_assign(key, value);
  }

 private:
  template <class T>
  T read(std::string_view key) const {
    auto it = rows_.find(key);
    if (it == rows_.end()) return T{};
    const T* v = std::get_if<T>(&it->second);
    return v ? *v : T{};
  }

  Rows rows_;
  Rows known_;  // what the file held when last read or written
  Queue pending_;
  Tables tables_;
  Inserts inserts_;
  Updates updates_;
  int transactionDepth_ = 0;
};

/// Frees a prepared statement when it goes out of scope.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt); }
  bool prepare(sqlite3* db, const char* sql) {
    return sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK;
  }
};

/// True for a plain SQL name (letters, digits, underscores, not starting with a digit).
bool isPlainName(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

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

/// Adds one row to its table inside the open transaction (with the rowid it brings when
/// keepRowid); the step's result code (the table and column names are the caller's own,
/// and only plain names are taken).
int insertInto(sqlite3* db, const std::string& table, const TableRow& row, bool keepRowid = false) {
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

/// Changes cells of one row inside the open transaction; the step's result code (only plain
/// names are taken, as for insertInto).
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

/// Reads every row of every table but the key-value one, each with its rowid. A column that
/// is the rowid under another name (an INTEGER PRIMARY KEY) shows as "rowid" alone, as the
/// rows added in memory do.
bool loadTables(sqlite3* db, Tables& tables) {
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

/// The file's format version (SQLite's user_version); -1 when it cannot be read.
int fileVersion(sqlite3* db) {
  Statement version;
  if (!version.prepare(db, "PRAGMA user_version") || sqlite3_step(version.stmt) != SQLITE_ROW) return -1;
  return sqlite3_column_int(version.stmt, 0);
}

int newestVersion(const Schema& schema) {
  return schema.empty() ? 0 : schema.back().version;
}

/// Runs the steps the file lacks and sets its version, in one transaction: a crash leaves
/// the file as it was or wholly brought up. False (with rc) when a step fails; nothing stays.
bool migrate(sqlite3* db, const Schema& schema, int from, int& rc) {
  int newest = newestVersion(schema);
  rc = SQLITE_OK;
  if (from >= newest) return true;
  rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  for (const SchemaStep& step : schema) {
    if (rc != SQLITE_OK) break;
    if (step.version > from) rc = sqlite3_exec(db, step.sql.c_str(), nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) {
    std::string version = "PRAGMA user_version = " + std::to_string(newest);
    rc = sqlite3_exec(db, version.c_str(), nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return true;
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

/// SQLite's own words for the last failure on db, with the system's where it has them.
std::string reasonOf(sqlite3* db, int rc) {
  std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int primary = rc & 0xff;
  if (db && (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR || primary == SQLITE_READONLY)) {
    if (int err = sqlite3_system_errno(db); err != 0) why += std::string(": ") + std::strerror(err);
  }
  return why;
}

/// Reads a stored value of a row; false when it is not of its kind.
bool rowValue(sqlite3_stmt* s, int kindColumn, StoredValue& out) {
  const char* kind = reinterpret_cast<const char*>(sqlite3_column_text(s, kindColumn));
  if (!kind) return false;
  std::string_view kd(kind);
  int type = sqlite3_column_type(s, kindColumn + 1);
  sqlite3_int64 whole = sqlite3_column_int64(s, kindColumn + 1);
  if (kd == "bool" && type == SQLITE_INTEGER && (whole & ~1LL) == 0) {
    out = whole != 0;
  } else if (kd == "int" && type == SQLITE_INTEGER && whole >= std::numeric_limits<int>::min() &&
             whole <= std::numeric_limits<int>::max()) {
    out = static_cast<int>(whole);
  } else if (kd == "float" && (type == SQLITE_FLOAT || type == SQLITE_INTEGER)) {
    out = static_cast<float>(sqlite3_column_double(s, kindColumn + 1));
  } else {
    return false;
  }
  return true;
}

/// Keys whose rows could not be read, each with why.
using Skipped = std::vector<std::pair<std::string, std::string>>;

/// Which file a path names, to tell whether it is still the one judged.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
};

FileId fileId(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, true};
}

bool sameFile(const FileId& a, const FileId& b) {
  return a.known && b.known && a.dev == b.dev && a.ino == b.ino;
}

enum class Outcome { Ok, Unreadable, Unusable };

struct Opened {
  Outcome outcome = Outcome::Unusable;
  sqlite3* db = nullptr;
  Rows rows;
  Tables tables;
  std::string reason;
  FileId id;          // the file that was judged
  bool read = false;  // rows and tables hold what the file holds
  Skipped skipped;    // left in the file as they are
};

bool isCorruption(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_FORMAT;
}

/// Reads every row, checking each against the table's kinds. A row whose value is not of
/// its kind is left out and named in skipped (key, why), so one bad value never costs the
/// rest of the save.
bool loadRows(sqlite3* db, Rows& rows, Skipped& skipped, std::string& reason, int& rc) {
  Statement select;
  if (!select.prepare(db, "SELECT key, kind, value FROM kv")) {
    rc = sqlite3_errcode(db);
    reason = sqlite3_errmsg(db);
    return false;
  }
  while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
    sqlite3_stmt* s = select.stmt;
    const char* key = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    int keyBytes = sqlite3_column_bytes(s, 0);
    const char* kind = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    if (!key || !kind || sqlite3_column_type(s, 0) != SQLITE_TEXT) {
      reason = "a row without a text key or kind";
      rc = SQLITE_FORMAT;
      return false;
    }
    std::string k(key, keyBytes);
    std::string_view kd(kind);
    StoredValue value;
    if (rowValue(s, 1, value)) {
      rows[k] = value;
    } else if (kd != "bool" && kd != "int" && kd != "float") {
      skipped.emplace_back(k, "it is of unknown kind '" + std::string(kd) + "'");
    } else {
      skipped.emplace_back(k, "it holds a value that is not of kind '" + std::string(kd) + "'");
    }
  }
  if (rc != SQLITE_DONE) {
    reason = sqlite3_errmsg(db);
    return false;
  }
  return true;
}

/// True when the kv table has exactly the columns of the save format.
bool hasStoreShape(sqlite3* db, int& rc) {
  Statement info;
  if (!info.prepare(db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info('kv') ORDER BY cid")) {
    rc = sqlite3_errcode(db);
    return false;
  }
  struct Column {
    const char* name;
    const char* type;
    int notNull;
    int pk;
  };
  const Column expected[] = {{"key", "TEXT", 1, 1}, {"kind", "TEXT", 1, 0}, {"value", "", 1, 0}};
  std::size_t n = 0;
  while ((rc = sqlite3_step(info.stmt)) == SQLITE_ROW) {
    if (n >= std::size(expected)) return false;
    const Column& c = expected[n++];
    auto text = [&](int col) {
      const unsigned char* t = sqlite3_column_text(info.stmt, col);
      return std::string_view(t ? reinterpret_cast<const char*>(t) : "");
    };
    if (sqlite3_stricmp(std::string(text(0)).c_str(), c.name) != 0 ||
        sqlite3_stricmp(std::string(text(1)).c_str(), c.type) != 0 ||
        sqlite3_column_int(info.stmt, 2) != c.notNull || sqlite3_column_int(info.stmt, 3) != c.pk)
      return false;
  }
  if (rc != SQLITE_DONE) return false;
  rc = SQLITE_OK;
  return n == std::size(expected);
}

/// Prepares sql and steps to its first row; false (with rc) when there is none.
bool firstRow(sqlite3* db, Statement& statement, const char* sql, int& rc) {
  if (!statement.prepare(db, sql)) {
    rc = sqlite3_errcode(db);
    return false;
  }
  rc = sqlite3_step(statement.stmt);
  return rc == SQLITE_ROW;
}

/// True when the file passes SQLite's quick check (rc SQLITE_CORRUPT when it does not). A
/// kv row of a kind the table does not allow is no damage: loadRows leaves it out.
bool passesCheck(sqlite3* db, int& rc) {
  Statement check;
  if (!check.prepare(db, "PRAGMA quick_check")) {
    rc = sqlite3_errcode(db);
    return false;
  }
  while ((rc = sqlite3_step(check.stmt)) == SQLITE_ROW) {
    const unsigned char* line = sqlite3_column_text(check.stmt, 0);
    std::string_view verdict(line ? reinterpret_cast<const char*>(line) : "");
    if (verdict != "ok" && verdict != "CHECK constraint failed in kv") {
      rc = SQLITE_CORRUPT;
      return false;
    }
  }
  return rc == SQLITE_DONE;
}

bool exec(sqlite3* db, const char* sql, int& rc) {
  rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK;
}

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS kv(key TEXT PRIMARY KEY NOT NULL, kind TEXT NOT NULL CHECK (kind IN "
    "('bool','int','float')), value NOT NULL)";

/// Held while a launch makes the save or moves an unreadable one aside, so that two launches
/// on one folder never do either at once: each would take the other's half-made side file
/// for its own and rename it into place, or move aside the fresh save the other just made.
/// It is an flock on the side file a new save is made in, which never holds a save itself.
class MakingLock {
 public:
  explicit MakingLock(const std::filesystem::path& file) : side_(file.string() + ".new") {}
  MakingLock(const MakingLock&) = delete;
  MakingLock& operator=(const MakingLock&) = delete;
  ~MakingLock() {
    if (fd_ >= 0) ::close(fd_);
  }

  const std::filesystem::path& side() const { return side_; }
  int fd() const { return fd_; }
  /// True when the last take() gave up waiting for another launch.
  bool busy() const { return busy_; }

  /// Waits up to waitMs for another launch to be done; empty once held, else why not.
  std::string take(int waitMs) {
    busy_ = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      int fd = ::open(side_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) return std::strerror(errno);
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // The holder before may have renamed its side file into place or removed it: then
        // this lock is on a file that is no longer the side file, and a new one is taken.
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::stat(side_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
          fd_ = fd;
          return {};
        }
        ::close(fd);
      } else {
        int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK) return std::strerror(err);
      }
      if (std::chrono::steady_clock::now() >= until) {
        busy_ = true;
        return "another launch of the game is making it";
      }
      struct timespec pause = {0, 2'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }

  /// Removes the side file and its journal while the lock is still held, so nothing is left.
  void removeSide() {
    std::error_code ec;
    std::filesystem::remove(side_.string() + "-journal", ec);
    std::filesystem::remove(side_, ec);
  }

 private:
  std::filesystem::path side_;
  int fd_ = -1;
  bool busy_ = false;
};

/// Makes the entries of the file's folder durable (a file just renamed into it).
void syncFolder(const std::filesystem::path& file) {
  std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

/// How long a launch waits for another to finish making the save, or to get out of its way.
constexpr int kOpenWaitMs = 1000;

/// Moves a log or lock file left without its save (the player removed only the save) to a
/// free name beside it, so that a fresh save never takes the old one's writes back.
void setAsideLeftovers(const std::filesystem::path& file) {
  constexpr const char* kSides[] = {"-wal", "-shm", "-journal"};
  std::error_code ec;
  bool any = false;
  for (const char* suffix : kSides) any = any || std::filesystem::exists(file.string() + suffix, ec);
  if (!any) return;
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  for (int n = 0; n < 1000; ++n) {
    std::string name = file.string() + ".leftover-" + stamp + (n ? "-" + std::to_string(n) : "");
    bool taken = false;
    for (const char* suffix : kSides)
      taken = taken || std::filesystem::exists(name + suffix, ec) ||
              std::filesystem::is_symlink(name + suffix, ec);
    if (taken) continue;
    for (const char* suffix : kSides) {
      std::string side = file.string() + suffix;
      if (!std::filesystem::exists(side, ec)) continue;
      if (::renameat2(AT_FDCWD, side.c_str(), AT_FDCWD, (name + suffix).c_str(), RENAME_NOREPLACE) == 0)
        log("store: %s was left without its save; moved it to %s%s", side.c_str(), name.c_str(), suffix);
      else
        log("store: %s was left without its save and cannot be moved aside (%s)", side.c_str(),
            std::strerror(errno));
    }
    return;
  }
}

/// A new save file is made whole under a side name and renamed into place, so that a crash
/// or a full disk while it is made never leaves a file without its table where the save
/// goes (which the next launch would have to treat as unreadable). On any failure nothing
/// is left behind. fill, when given, writes what the new file starts with. Another launch
/// making it at the same time is waited for up to waitMs,
/// and what it made is the save. Empty when the file is there, else why it could not be made.
std::string createFresh(const std::filesystem::path& file, int waitMs,
                        const std::function<int(sqlite3*)>& fill = {}) {
  std::error_code ec;
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return "cannot create " + file.parent_path().string() + ": " + ec.message();
  }
  if (std::filesystem::exists(file, ec) || std::filesystem::is_symlink(file, ec)) return {};
  MakingLock lock(file);
  if (std::string why = lock.take(waitMs); !why.empty()) return "cannot create " + file.string() + ": " + why;
  if (std::filesystem::exists(file, ec) || std::filesystem::is_symlink(file, ec)) {
    // Made by the launch that held the lock before.
    lock.removeSide();
    return {};
  }
  setAsideLeftovers(file);
  const std::filesystem::path& fresh = lock.side();
  // Whatever is in the side file is what a killed launch left half made.
  std::filesystem::remove(fresh.string() + "-journal", ec);
  if (::ftruncate(lock.fd(), 0) != 0) {
    std::string why = std::strerror(errno);
    lock.removeSide();
    return "cannot create " + file.string() + ": " + why;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(fresh.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (db) sqlite3_extended_result_codes(db, 1);
  bool made = rc == SQLITE_OK && exec(db, "PRAGMA journal_mode=DELETE", rc) &&
              exec(db, "PRAGMA synchronous=FULL", rc) && exec(db, kCreateTable, rc) &&
              (!fill || (rc = fill(db)) == SQLITE_OK);
  std::string why;
  if (!made) why = reasonOf(db, rc);
  sqlite3_close_v2(db);
  if (made && ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) {
    // EEXIST: something other than a launch made it meanwhile, and that is the save.
    if (errno != EEXIST) {
      made = false;
      why = std::strerror(errno);
    }
    lock.removeSide();
  } else if (!made) {
    lock.removeSide();
  } else {
    // The file's content was synced by its commit; its new name is durable only once the
    // folder is, or a power cut could take the fresh save away again. Should the sync fail,
    // the log's first sync syncs the folder too.
    syncFolder(file);
  }
  return made ? std::string() : "cannot create " + file.string() + ": " + why;
}

/// Why SQLite could not open or write a file, in the system's words, when the file or its
/// folder is not writable (SQLite's own message names a side file or none); else empty.
std::string unwritableReason(const std::filesystem::path& file, int rc) {
  int primary = rc & 0xff;
  if (primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY && primary != SQLITE_PERM) return {};
  if (::access(file.c_str(), R_OK) != 0 && errno == EACCES)
    return std::string("the file cannot be read (") + std::strerror(errno) + ")";
  if (::access(file.c_str(), W_OK) != 0)
    return std::string("the file is read-only (") + std::strerror(errno) + ")";
  std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  if (::access(folder.c_str(), W_OK) != 0)
    return std::string("its folder is read-only (") + std::strerror(errno) + ")";
  return {};
}

/// Opens the existing file for writing and reads it whole, waiting up to waitMs for another
/// writer. Writes nothing to a file that turns out unreadable.
Opened tryOpen(const std::filesystem::path& file, int waitMs) {
  // SQLite makes the lock file with the save's permissions: a run on a read-only save
  // leaves it read-only, and every write after the save is made writable again would fail.
  std::string shm = file.string() + "-shm";
  struct stat lockFile {};
  if (::lstat(shm.c_str(), &lockFile) == 0 && S_ISREG(lockFile.st_mode) && lockFile.st_uid == ::geteuid() &&
      !(lockFile.st_mode & S_IWUSR) && ::access(file.c_str(), W_OK) == 0)
    ::chmod(shm.c_str(), (lockFile.st_mode & 07777) | S_IWUSR);
  Opened out;
  out.id = fileId(file);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    out.reason = std::filesystem::is_symlink(file, ec)
                     ? "it is a symbolic link (to nothing), and a save is opened only as a file of its own"
                     : "it does not exist";
    return out;
  }
  if (!std::filesystem::is_regular_file(file, ec)) {
    out.outcome = Outcome::Unreadable;
    out.reason = "not a regular file";
    return out;
  }

  sqlite3* db = nullptr;
  // Never made here: a new file only ever appears whole, by createFresh.
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  // Only a file that SQLite itself finds damaged, or one not in the save format, is
  // unreadable; locks, permissions and I/O errors leave it alone.
  auto fail = [&](std::string reason) {
    out.outcome = isCorruption(rc) ? Outcome::Unreadable : Outcome::Unusable;
    if (reason.empty()) reason = unwritableReason(file, rc);
    out.reason = reason.empty() ? reasonOf(db, rc) : reason;
    // SQLite's own words for this are only "unable to open database file".
    if (reason.empty() && db && sqlite3_extended_errcode(db) == SQLITE_CANTOPEN_SYMLINK)
      out.reason = "it is a symbolic link, and a save is opened only as a file of its own";
    if (out.reason.empty()) out.reason = sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    out.db = nullptr;
    return out;
  };
  if (rc != SQLITE_OK) return fail("");
  // Until the file has been checked, closing must not fold a log into it.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_busy_timeout(db, waitMs);
  sqlite3_extended_result_codes(db, 1);

  {
    Statement tables;
    if (!firstRow(db, tables, "SELECT count(*) FROM sqlite_schema", rc)) return fail("");
    if (sqlite3_column_int(tables.stmt, 0) == 0) {
      rc = SQLITE_FORMAT;
      return fail("no store table in it");
    }
  }
  if (!hasStoreShape(db, rc)) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) rc = SQLITE_FORMAT;
    return fail(rc == SQLITE_FORMAT ? "the kv table is missing or of another shape" : "");
  }
  if (!passesCheck(db, rc)) {
    if (rc != SQLITE_CORRUPT) return fail("");
    return fail("it fails the integrity check");
  }
  std::string reason;
  if (!loadRows(db, out.rows, out.skipped, reason, rc)) {
    out.rows.clear();
    out.skipped.clear();
    return fail(reason);
  }
  if (!loadTables(db, out.tables)) out.tables.clear();
  out.read = true;

  // Checked: from here on the file is ours to write. What was read stays in out.rows even
  // if writing fails, so a save that can be read is always shown. The switch to a
  // write-ahead log waits for the first write (Connection::prepareWrites), so that a file
  // of a newer format than the game's is never touched.
  if (!exec(db, "PRAGMA synchronous=NORMAL", rc)) return fail("");
  // The kind CHECK builds a temporary index on every write (over half the cost of a
  // flush); this connection only ever writes the three kinds, and the constraint stays in
  // the file for every other writer.
  if (!exec(db, "PRAGMA ignore_check_constraints=ON", rc)) return fail("");
  // Takes the write lock once, so a read-only file or another writer shows up now, not at
  // the first flush. SQLite opens a file it may not write read-only without a word.
  if (sqlite3_db_readonly(db, "main") == 1) {
    rc = SQLITE_READONLY;
    std::string why = unwritableReason(file, rc);
    return fail(why.empty() ? "the file is read-only" : why);
  }
  if (!exec(db, "BEGIN IMMEDIATE", rc)) return fail("");
  if (!exec(db, "COMMIT", rc)) {
    std::string why = reasonOf(db, rc);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return fail(why);
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  // A flush runs inside a frame: it waits only briefly for another writer, and what it
  // could not write stays queued for the next one.
  sqlite3_busy_timeout(db, 100);
  out.outcome = Outcome::Ok;
  out.db = db;
  return out;
}

/// A path as an SQLite file URI.
std::string fileUri(const std::filesystem::path& file, const char* query) {
  std::string uri = "file:";
  for (unsigned char c : std::filesystem::absolute(file).string()) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      uri += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    }
  }
  return uri + "?" + query;
}

/// Reads a file that cannot be opened for writing, without writing anything to it or
/// beside it: a plain read-only open first, then (for a folder where SQLite cannot keep
/// its lock files, or a file another process holds locked) the file as it stands.
bool readOnly(const std::filesystem::path& file, Rows& rows, Tables& tables, Skipped& skipped) {
  for (const char* query : {"mode=ro", "immutable=1"}) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(fileUri(file, query).c_str(), &db,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW, nullptr);
    bool ok = rc == SQLITE_OK;
    if (ok) {
      sqlite3_busy_timeout(db, 200);
      std::string reason;
      Rows read;
      Skipped left;
      ok = hasStoreShape(db, rc) && passesCheck(db, rc) && loadRows(db, read, left, reason, rc);
      if (ok) {
        rows = std::move(read);
        skipped = std::move(left);
      }
      if (ok && !loadTables(db, tables)) tables.clear();
    }
    sqlite3_close_v2(db);
    if (ok) return true;
  }
  return false;
}

/// Renames without replacing anything that is already there.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

/// Moves the file and its journals to a free name with a timestamp; returns the new name.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  for (int n = 0; n < 1000; ++n) {
    std::string name = file.string() + ".unreadable-" + stamp + (n ? "-" + std::to_string(n) : "");
    std::filesystem::path aside(name);
    std::error_code ec;
    bool taken = false;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      if (std::filesystem::exists(name + suffix, ec) || std::filesystem::is_symlink(name + suffix, ec))
        taken = true;
    }
    if (taken) continue;
    if (!renameNoReplace(file, aside)) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      std::filesystem::path side(file.string() + suffix);
      if (std::filesystem::exists(side, ec)) renameNoReplace(side, name + suffix);
    }
    return aside;
  }
  return std::nullopt;
}

/// What a launch found besides the rows: which file it opened, the keys it could not read,
/// and where it moved an unreadable save.
struct Found {
  FileId id;
  Skipped skipped;
  std::string setAside;
};

/// Binds a key write's kind and value to parameters 2 and 3.
void bindValue(sqlite3_stmt* s, const StoredValue& value) {
  sqlite3_bind_text(s, 2, kindName(value), -1, SQLITE_STATIC);
  if (const float* f = std::get_if<float>(&value)) {
    sqlite3_bind_double(s, 3, *f);
  } else if (const int* i = std::get_if<int>(&value)) {
    sqlite3_bind_int64(s, 3, *i);
  } else {
    sqlite3_bind_int64(s, 3, std::get<bool>(value) ? 1 : 0);
  }
}

/// One open connection that writes, with its statements.
struct Connection {
  explicit Connection(sqlite3* opened) : db(opened) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    // Finalized first, so the close is a whole one that folds the log into the file.
    for (Statement* s :
         {&begin, &commit, &rollback, &select, &upsert[0], &upsert[1], &upsert[2], &upsert[3]}) {
      sqlite3_finalize(s->stmt);
      s->stmt = nullptr;
    }
    sqlite3_close_v2(db);
  }

  /// The first write switches the file to a write-ahead log: with NORMAL sync a commit then
  /// survives a crash of the process without an fsync (a power cut may take it back). The
  /// step's result code.
  int prepareWrites() {
    if (walReady) return SQLITE_OK;
    Statement mode;
    if (!mode.prepare(db, "PRAGMA journal_mode=WAL")) return sqlite3_errcode(db);
    int rc = sqlite3_step(mode.stmt);
    if (rc != SQLITE_ROW) return rc;
    const unsigned char* now = sqlite3_column_text(mode.stmt, 0);
    walReady = now && sqlite3_stricmp(reinterpret_cast<const char*>(now), "wal") == 0;
    return walReady ? SQLITE_OK : SQLITE_CANTOPEN;
  }

  /// FULL syncs the log at every commit, so that the commit survives a power cut too; it
  /// costs a sync of the disk, so it is asked only for the commits that need it. The
  /// step's result code.
  int syncEveryCommit(bool full) {
    if (full == fullSync) return SQLITE_DONE;
    // Not a prepared statement: this pragma takes effect when it is compiled.
    int rc = sqlite3_exec(db, full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL", nullptr, nullptr,
                          nullptr);
    if (rc != SQLITE_OK) return rc;
    fullSync = full;
    return SQLITE_DONE;
  }

  bool prepare() {
    constexpr const char* kInsert = "INSERT INTO kv(key, kind, value) VALUES(?1, ?2, ?3) ON CONFLICT(key) ";
    constexpr const char* kSet = "DO UPDATE SET kind = excluded.kind, value = excluded.value";
    auto sql = [&](std::string tail) { return std::string(kInsert) + tail; };
    return begin.prepare(db, "BEGIN IMMEDIATE") && commit.prepare(db, "COMMIT") &&
           rollback.prepare(db, "ROLLBACK") &&
           select.prepare(db, "SELECT kind, value FROM kv WHERE key = ?1") &&
           upsert[0].prepare(db, sql(kSet).c_str()) && upsert[1].prepare(db, sql("DO NOTHING").c_str()) &&
           upsert[2].prepare(
               db, sql(std::string(kSet) + " WHERE kv.kind <> excluded.kind OR kv.value < excluded.value")
                       .c_str()) &&
           upsert[3].prepare(
               db, sql(std::string(kSet) + " WHERE kv.kind <> excluded.kind OR kv.value > excluded.value")
                       .c_str());
  }

  sqlite3* db;
  Statement begin, commit, rollback, select;
  Statement upsert[4];  // by WriteRule
  bool walReady = false;
  bool fullSync = false;  // the file is opened with NORMAL
};

/// The store in an SQLite file. Without a connection that writes (the file is read-only,
/// locked, or could not be made) it keeps every write queued and tries to open the file
/// for writing again at each flush.
class SqliteStore : public CachedStore {
 public:
  SqliteStore(std::filesystem::path file, Rows rows, Tables tables, std::unique_ptr<Connection> connection,
              std::string problem, Found found)
      : CachedStore(std::move(rows), tables),
        file_(std::move(file)),
        connection_(std::move(connection)),
        problem_(std::move(problem)),
        opened_(found.id),
        setAside_(std::move(found.setAside)) {
    for (const auto& entry : tables) fileTables_.insert(entry.first);
    for (const auto& entry : found.skipped) skipped_.insert(entry.first);
  }
  // An orderly close keeps what was written since the last flush; whoever listened may
  // be gone by now.
  ~SqliteStore() override {
    onSavingChanged = nullptr;
    flush();
  }

  bool saving() const override { return problem_.empty(); }
  std::string problem() const override { return problem_; }
  std::string setAside() const override { return setAside_; }

  bool upgrade(const Schema& schema) override {
    schema_ = schema;
    upgraded_ = false;
    if (connection_) return bringUp();
    // Not writable yet: brought up when it can be written, unless it is of a newer format.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(fileUri(file_, "mode=ro").c_str(), &db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW,
                        nullptr) == SQLITE_OK) {
      int version = fileVersion(db);
      if (version > newestVersion(schema_)) leaveAsIs(version);
    }
    sqlite3_close_v2(db);
    return false;
  }

 protected:
  bool commit(const Queue& queue, const Inserts& inserts, const Updates& updates, Rows& landed) override {
    // A newer game's file is never written.
    if (frozen_) return false;
    // A save removed while the game runs would take every later write with it, unseen.
    if (connection_ && !sameFile(fileId(file_), opened_)) {
      bool made = false;
      if (!remake(made)) return false;
      if (made) return true;
    }
    if (!connection_ && !reconnect()) return false;
    sqlite3* db = connection_->db;
    if (int rc = connection_->prepareWrites(); rc != SQLITE_OK) return failed(reasonOf(db, rc));
    if (!schema_.empty() && !upgraded_ && !bringUp() && frozen_) return false;
    // A transaction a failed step left open would refuse the next BEGIN.
    if (!sqlite3_get_autocommit(db)) run(connection_->rollback.stmt);
    // A write under a rule (a best that must not go back, a flag that only goes on, a first
    // value) or an added or changed row must survive a power cut once the flush returns. A plain replace
    // may come with every tap: its commit survives a crash of the process only, until a
    // later durable commit syncs the log, which holds the commits in order.
    bool mustLast = std::any_of(queue.begin(), queue.end(),
                                [](const auto& entry) { return entry.second.rule != WriteRule::Replace; }) ||
                    std::any_of(inserts.begin(), inserts.end(),
                                [&](const Insert& insert) { return fileTables_.count(insert.table) > 0; }) ||
                    std::any_of(updates.begin(), updates.end(),
                                [&](const Update& update) { return fileTables_.count(update.table) > 0; });
    if (int rc = connection_->syncEveryCommit(mustLast); !done(rc)) return failed(reasonOf(db, rc));
    if (int rc = run(connection_->begin.stmt); !done(rc)) return failed(reasonOf(db, rc));
    for (const auto& [key, p] : queue) {
      // A row that cannot be read cannot be compared: the game's own value replaces it.
      WriteRule rule = skipped_.count(key) ? WriteRule::Replace : p.rule;
      sqlite3_stmt* s = connection_->upsert[static_cast<int>(rule)].stmt;
      sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      bindValue(s, p.value);
      int rc = run(s);
      sqlite3_clear_bindings(s);
      if (rc == SQLITE_DONE && rule != WriteRule::Replace) rc = readBack(key, landed);
      if (!done(rc)) {
        // The reason is read before the rollback, which has messages of its own.
        std::string why = reasonOf(db, rc);
        if (!sqlite3_get_autocommit(db)) run(connection_->rollback.stmt);
        return failed(why);
      }
    }
    // Another game on the same save may have added rows meanwhile: the file numbers a row
    // itself, and a change later goes to the number the file gave.
    FileRowids numbered;
    for (const auto& [table, rowid, row] : inserts) {
      // A table the file could not gain lives in memory; it must not hold up the keys.
      if (!fileTables_.count(table)) continue;
      if (int rc = insertInto(db, table, row); rc != SQLITE_DONE) {
        std::string why = reasonOf(db, rc);
        if (!sqlite3_get_autocommit(db)) run(connection_->rollback.stmt);
        return failed(why);
      }
      numbered[{table, rowid}] = sqlite3_last_insert_rowid(db);
    }
    for (const auto& [table, rowid, cells] : updates) {
      if (!fileTables_.count(table)) continue;
      std::int64_t fileRowid = rowid;
      if (auto n = numbered.find({table, rowid}); n != numbered.end())
        fileRowid = n->second;
      else if (auto f = fileRowids_.find({table, rowid}); f != fileRowids_.end())
        fileRowid = f->second;
      if (int rc = updateIn(db, table, fileRowid, cells); rc != SQLITE_DONE) {
        std::string why = reasonOf(db, rc);
        if (!sqlite3_get_autocommit(db)) run(connection_->rollback.stmt);
        return failed(why);
      }
    }
    if (int rc = run(connection_->commit.stmt); !done(rc)) {
      std::string why = reasonOf(db, rc);
      if (!sqlite3_get_autocommit(db)) run(connection_->rollback.stmt);
      return failed(why);
    }
    for (const auto& entry : queue) skipped_.erase(entry.first);
    fileRowids_.merge(numbered);
    setProblem({});
    return true;
  }

 private:
  static int run(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc;
  }
  static bool done(int rc) { return rc == SQLITE_DONE || rc == SQLITE_ROW; }

  /// What the file holds for key now, after a write under a rule.
  int readBack(const std::string& key, Rows& landed) {
    sqlite3_stmt* s = connection_->select.stmt;
    sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    int rc = sqlite3_step(s);
    StoredValue value;
    if (rc == SQLITE_ROW && rowValue(s, 0, value)) landed.insert_or_assign(key, value);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return rc == SQLITE_ROW ? SQLITE_DONE : rc;
  }

  /// Brings the open file to the schema's newest version and takes in the tables it gains.
  bool bringUp() {
    sqlite3* db = connection_->db;
    int version = fileVersion(db);
    int newest = newestVersion(schema_);
    if (version > newest) {
      leaveAsIs(version);
      return false;
    }
    // A file at the newest format needs no write to be brought up: a write that fails later
    // says so as a write.
    int rc = version == newest ? SQLITE_OK : connection_->prepareWrites();
    if (rc == SQLITE_OK && version >= 0 && migrate(db, schema_, version, rc)) {
      Tables tables;
      if (loadTables(db, tables)) {
        for (const auto& entry : tables) fileTables_.insert(entry.first);
        addTables(std::move(tables));
        upgraded_ = true;
        return true;
      }
      rc = sqlite3_errcode(db);
    }
    // Said once; the steps are tried again with the next write.
    if (!upgradeFailed_ && version < 0)
      log("store: cannot read the format of %s (%s); its new tables are kept in memory until it can be read",
          file_.c_str(), reasonOf(db, rc).c_str());
    else if (!upgradeFailed_)
      log("store: cannot bring %s from format %d to format %d (%s); its new tables are kept in memory until "
          "it "
          "can",
          file_.c_str(), version, newest, reasonOf(db, rc).c_str());
    upgradeFailed_ = true;
    return false;
  }

  /// A file of a newer format than the game's: shown as it is, and not one byte of it
  /// changed this run (closing must not fold its log in either).
  void leaveAsIs(int version) {
    frozen_ = true;
    if (connection_) sqlite3_db_config(connection_->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    setProblem("cannot write " + file_.string() + ": its format " + std::to_string(version) +
                   " is newer than this game's " + std::to_string(newestVersion(schema_)),
               "it is left as it is, and changes are kept in memory for this run");
  }

  /// Opens the file for writing again; never moves anything aside.
  bool reconnect() {
    if (std::string why = createFresh(file_, 0); !why.empty()) return failed(why, false);
    Opened opened = tryOpen(file_, 0);
    if (opened.outcome != Outcome::Ok) return failed(opened.reason);
    auto connection = std::make_unique<Connection>(opened.db);
    if (!connection->prepare()) return failed(reasonOf(opened.db, sqlite3_errcode(opened.db)));
    connection_ = std::move(connection);
    opened_ = opened.id;
    skipped_.clear();
    for (const auto& entry : opened.skipped) skipped_.insert(entry.first);
    adopt(opened.rows);
    return true;
  }

  /// The save was removed or replaced while the game ran. A removed one is made again as a
  /// new save is, holding every key and row the game knows (made says so); a file put in
  /// its place is the save from now on.
  bool remake(bool& made) {
    connection_.reset();
    if (fileId(file_).known) {
      log("store: %s was replaced while the game ran; writing to the new file", file_.c_str());
      return reconnect();
    }
    // The removed file's log and lock file go with it: everything in them is in memory.
    std::error_code ec;
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(file_.string() + suffix, ec);
    bool filled = false;
    std::string why = createFresh(file_, kOpenWaitMs, [&](sqlite3* db) {
      int rc = fillFresh(db);
      filled = rc == SQLITE_OK;
      return rc;
    });
    if (!why.empty()) return failed(why, false);
    if (!reconnect()) return false;
    made = filled;
    if (made) {
      // The new file holds every row under the number the game gave it.
      fileRowids_.clear();
      log("store: %s was removed while the game ran; made it again with everything the game holds",
          file_.c_str());
      setProblem({});
    }
    return true;
  }

  /// Writes the schema, every key and every row of the file's tables into a new file, in
  /// one transaction.
  int fillFresh(sqlite3* db) {
    int rc = SQLITE_OK;
    auto fail = [&] {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return rc == SQLITE_OK ? SQLITE_ERROR : rc;
    };
    if (!exec(db, "BEGIN IMMEDIATE", rc)) return rc;
    for (const SchemaStep& step : schema_)
      if (!exec(db, step.sql.c_str(), rc)) return fail();
    std::string version = "PRAGMA user_version = " + std::to_string(newestVersion(schema_));
    if (!exec(db, version.c_str(), rc)) return fail();
    {
      Statement insert;
      if (!insert.prepare(db, "INSERT INTO kv(key, kind, value) VALUES(?1, ?2, ?3)")) {
        rc = sqlite3_errcode(db);
        return fail();
      }
      for (const auto& [key, value] : entries()) {
        sqlite3_bind_text(insert.stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        bindValue(insert.stmt, value);
        rc = run(insert.stmt);
        sqlite3_clear_bindings(insert.stmt);
        if (rc != SQLITE_DONE) return fail();
      }
    }
    for (const std::string& table : tables()) {
      if (!fileTables_.count(table) || !isPlainName(table)) continue;
      TableRows held = rows(table);
      Statement exists;
      std::string find = "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = '" + table + "'";
      if (firstRow(db, exists, find.c_str(), rc)) {
        // The rows held are the table as it was, with any a step put in it.
        std::string clear = "DELETE FROM \"" + table + "\"";
        if (!exec(db, clear.c_str(), rc)) return fail();
      } else {
        // A table no step makes gets the columns its rows show.
        std::set<std::string> columns;
        for (const TableRow& row : held)
          for (const auto& cell : row)
            if (cell.first != "rowid" && isPlainName(cell.first)) columns.insert(cell.first);
        std::string create = "CREATE TABLE \"" + table + "\"(";
        for (const std::string& column : columns)
          create += (create.back() == '(' ? "\"" : ", \"") + column + '"';
        if (columns.empty()) create += "value";
        if (!exec(db, (create + ")").c_str(), rc)) return fail();
      }
      for (const TableRow& row : held)
        if ((rc = insertInto(db, table, row, true)) != SQLITE_DONE) return fail();
    }
    if (!exec(db, "COMMIT", rc)) return fail();
    return SQLITE_OK;
  }

  bool failed(const std::string& why, bool nameFile = true) {
    setProblem(nameFile ? "cannot write " + file_.string() + ": " + why : why);
    return false;
  }

  void setProblem(std::string problem, const char* then = "keeping changes to retry") {
    bool wasSaving = problem_.empty();
    problem_ = std::move(problem);
    if (wasSaving == problem_.empty()) return;
    // One line per run of failures, not one per frame; the rows stay queued and in the cache.
    if (wasSaving)
      log("store: %s; %s", problem_.c_str(), then);
    else
      log("store: writing %s again", file_.c_str());
    if (onSavingChanged) onSavingChanged(problem_.empty());
  }

  std::filesystem::path file_;
  std::unique_ptr<Connection> connection_;
  std::string problem_;
  Schema schema_;
  std::set<std::string, std::less<>> fileTables_;
  /// The file's rowid of each row this run added, by table and the cache's rowid (rows read
  /// from the file keep the file's).
  FileRowids fileRowids_;
  bool upgraded_ = false;
  bool upgradeFailed_ = false;
  bool frozen_ = false;
  FileId opened_;  // the file the connection writes
  std::string setAside_;
};

}  // namespace

std::unique_ptr<Store> makeMemoryStore() {
  return std::make_unique<CachedStore>();
}

std::unique_ptr<Store> makeMemoryStore(std::map<std::string, TableRows, std::less<>> tables) {
  return std::make_unique<CachedStore>(Rows{}, std::move(tables));
}

std::unique_ptr<Store> openStore(const std::filesystem::path& file) {
  std::string setAside;
  // Each key left out is said once, with the file it stays in.
  auto sayskipped = [&](const Skipped& skipped) {
    for (const auto& [key, why] : skipped)
      log("store: key '%s' in %s cannot be read (%s); it is left as it is and the rest of the save is read",
          key.c_str(), file.c_str(), why.c_str());
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string notMade = createFresh(file, kOpenWaitMs);
    Opened opened = tryOpen(file, kOpenWaitMs);
    if (opened.outcome == Outcome::Ok) {
      auto connection = std::make_unique<Connection>(opened.db);
      if (connection->prepare()) {
        sayskipped(opened.skipped);
        return std::make_unique<SqliteStore>(file, std::move(opened.rows), std::move(opened.tables),
                                             std::move(connection), std::string(),
                                             Found{opened.id, std::move(opened.skipped), setAside});
      }
      opened.reason = reasonOf(opened.db, sqlite3_errcode(opened.db));
      opened.outcome = Outcome::Unusable;
    }
    if (opened.outcome == Outcome::Unreadable && attempt == 0) {
      // Another launch may have judged it too, moved it aside and made a fresh save in its
      // place: only the file judged here is moved, and by one launch at a time.
      MakingLock lock(file);
      std::string why = lock.take(kOpenWaitMs);
      if (why.empty() && !sameFile(fileId(file), opened.id)) {
        lock.removeSide();
        continue;
      }
      std::optional<std::filesystem::path> aside;
      if (why.empty()) {
        aside = moveAside(file);
        why = std::strerror(errno);
        lock.removeSide();
      }
      if (aside) {
        log("store: %s is unreadable (%s); moved it to %s and started a fresh store", file.c_str(),
            opened.reason.c_str(), aside->c_str());
        setAside = aside->string();
        continue;
      }
      opened.reason +=
          lock.busy() ? " and is not moved aside while " + why : " and cannot be moved aside (" + why + ")";
      opened.rows.clear();
      opened.read = false;
    }
    // Whatever can be read shows for this run; nothing on disk is touched, and writes wait
    // in memory for the file to take them.
    std::string problem = notMade.empty() ? "cannot write " + file.string() + ": " + opened.reason : notMade;
    Rows rows = std::move(opened.rows);
    Tables tables = std::move(opened.tables);
    bool read = opened.read;
    if (opened.outcome == Outcome::Unusable && !read && notMade.empty())
      read = readOnly(file, rows, tables, opened.skipped);
    sayskipped(opened.skipped);
    // A file that cannot be read at all shows nothing, and is not said to.
    const char* shown =
        read || !notMade.empty() ? "showing what it holds and " : "nothing of it can be read; ";
    log("store: %s; %skeeping changes in memory until it can be written", problem.c_str(), shown);
    return std::make_unique<SqliteStore>(file, std::move(rows), std::move(tables), nullptr,
                                         std::move(problem),
                                         Found{opened.id, std::move(opened.skipped), setAside});
  }
  return makeMemoryStore();
}

bool flushBeforeExit(Store& store, const char* program) {
  store.flush();
  std::vector<std::string> keys = store.unsaved();
  if (keys.empty()) return true;
  std::string names;
  for (const std::string& key : keys) names += (names.empty() ? "" : ", ") + key;
  std::string why = store.problem();
  std::fprintf(stderr, "%s: progress not saved (%s): %s\n", program,
               why.empty() ? "unknown reason" : why.c_str(), names.c_str());
  return false;
}

}  // namespace engine
