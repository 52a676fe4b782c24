#include "engine/store/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <system_error>

#include "engine/core/engine.h"

namespace engine {
namespace {

using Rows = std::map<std::string, StoredValue, std::less<>>;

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

/// The cache every store reads from, with queued rows and transactions. Subclasses decide
/// where queued rows go on flush.
class CachedStore : public Store {
 public:
  explicit CachedStore(Rows rows = {}) : rows_(std::move(rows)) {}

  bool getBool(std::string_view key) const override { return read<bool>(key); }
  int getInt(std::string_view key) const override { return read<int>(key); }
  float getFloat(std::string_view key) const override { return read<float>(key); }
  void setBool(std::string_view key, bool value) override { write(key, value); }
  void setInt(std::string_view key, int value) override { write(key, value); }
  void setFloat(std::string_view key, float value) override { write(key, value); }

  void flush() override {
    // Inside a transaction the flush waits for its end.
    if (transactionDepth_ > 0 || pending_.empty()) return;
    if (commit(pending_)) pending_.clear();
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
    Rows savedPending = pending_;
    transactionDepth_ = 1;
    try {
      writes();
    } catch (...) {
      transactionDepth_ = 0;
      rows_ = std::move(savedRows);
      pending_ = std::move(savedPending);
      throw;
    }
    transactionDepth_ = 0;
    // The group is committed as one, so it is durable as a whole when this returns.
    flush();
  }

  std::vector<std::pair<std::string, StoredValue>> entries() const override {
    return {rows_.begin(), rows_.end()};
  }

 protected:
  /// Makes the rows durable in one go; false keeps them queued for the next flush.
  virtual bool commit(const Rows& rows) { return true; }

 private:
  template <class T>
  T read(std::string_view key) const {
    auto it = rows_.find(key);
    if (it == rows_.end()) return T{};
    const T* v = std::get_if<T>(&it->second);
    return v ? *v : T{};
  }

  void write(std::string_view key, StoredValue value) {
    auto it = rows_.find(key);
    if (it == rows_.end()) {
      it = rows_.emplace(std::string(key), value).first;
    } else {
      it->second = value;
    }
    pending_.insert_or_assign(it->first, value);
    if (onWrite) onWrite(key, value);
  }

  Rows rows_;
  Rows pending_;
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

class SqliteStore : public CachedStore {
 public:
  SqliteStore(sqlite3* db, Rows rows, std::filesystem::path file)
      : CachedStore(std::move(rows)), connection_{db}, db_(db), file_(std::move(file)) {}
  // An orderly close keeps what was written since the last flush.
  ~SqliteStore() override { flush(); }

  bool prepare() {
    return begin_.prepare(db_, "BEGIN IMMEDIATE") && commit_.prepare(db_, "COMMIT") &&
           rollback_.prepare(db_, "ROLLBACK") &&
           upsert_.prepare(db_,
                           "INSERT INTO kv(key, kind, value) VALUES(?1, ?2, ?3) "
                           "ON CONFLICT(key) DO UPDATE SET kind = excluded.kind, value = excluded.value");
  }

 protected:
  bool commit(const Rows& rows) override {
    if (!run(begin_.stmt)) return failed("begin");
    for (const auto& [key, value] : rows) {
      sqlite3_stmt* s = upsert_.stmt;
      sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      sqlite3_bind_text(s, 2, kindName(value), -1, SQLITE_STATIC);
      if (const float* f = std::get_if<float>(&value)) {
        sqlite3_bind_double(s, 3, *f);
      } else if (const int* i = std::get_if<int>(&value)) {
        sqlite3_bind_int64(s, 3, *i);
      } else {
        sqlite3_bind_int64(s, 3, std::get<bool>(value) ? 1 : 0);
      }
      bool ok = run(s);
      sqlite3_clear_bindings(s);
      if (!ok) {
        run(rollback_.stmt);
        return failed("write");
      }
    }
    if (!run(commit_.stmt)) {
      run(rollback_.stmt);
      return failed("commit");
    }
    failing_ = false;
    return true;
  }

 private:
  static bool run(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
  }

  bool failed(const char* what) {
    // One line per run of failures, not one per frame; the rows stay queued and in the cache.
    if (!failing_)
      log("store: cannot %s %s (%s); keeping changes to retry", what, file_.c_str(), sqlite3_errmsg(db_));
    failing_ = true;
    return false;
  }

  struct Connection {
    sqlite3* db;
    ~Connection() { sqlite3_close_v2(db); }
  };
  // Declared before the statements, so it closes after they are finalized.
  Connection connection_;
  sqlite3* db_;
  std::filesystem::path file_;
  Statement begin_, commit_, rollback_, upsert_;
  bool failing_ = false;
};

enum class Outcome { Ok, Unreadable, Unusable };

struct Opened {
  Outcome outcome = Outcome::Unusable;
  sqlite3* db = nullptr;
  Rows rows;
  std::string reason;
};

bool isCorruption(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_FORMAT;
}

/// Reads every row, checking each against the table's kinds.
bool loadRows(sqlite3* db, Rows& rows, std::string& reason, int& rc) {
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
    int type = sqlite3_column_type(s, 2);
    if (!key || !kind || sqlite3_column_type(s, 0) != SQLITE_TEXT) {
      reason = "a row without a text key or kind";
      rc = SQLITE_FORMAT;
      return false;
    }
    std::string k(key, keyBytes);
    std::string_view kd(kind);
    if (kd == "bool" && type == SQLITE_INTEGER && (sqlite3_column_int64(s, 2) & ~1LL) == 0) {
      rows[k] = sqlite3_column_int64(s, 2) != 0;
    } else if (kd == "int" && type == SQLITE_INTEGER &&
               sqlite3_column_int64(s, 2) >= std::numeric_limits<int>::min() &&
               sqlite3_column_int64(s, 2) <= std::numeric_limits<int>::max()) {
      rows[k] = static_cast<int>(sqlite3_column_int64(s, 2));
    } else if (kd == "float" && (type == SQLITE_FLOAT || type == SQLITE_INTEGER)) {
      rows[k] = static_cast<float>(sqlite3_column_double(s, 2));
    } else if (kd != "bool" && kd != "int" && kd != "float") {
      reason = "key '" + k + "' is of unknown kind '" + std::string(kd) + "'";
      rc = SQLITE_FORMAT;
      return false;
    } else {
      reason = "key '" + k + "' holds a value that is not of kind '" + std::string(kd) + "'";
      rc = SQLITE_FORMAT;
      return false;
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

bool exec(sqlite3* db, const char* sql, int& rc) {
  rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK;
}

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS kv(key TEXT PRIMARY KEY NOT NULL, kind TEXT NOT NULL CHECK (kind IN "
    "('bool','int','float')), value NOT NULL)";

/// A new save file is made whole under a side name and renamed into place, so that a crash
/// while it is made never leaves a file without its table where the save goes (which the
/// next launch would have to treat as unreadable). On any failure nothing is left behind.
void createFresh(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path fresh(file.string() + ".new");
  std::filesystem::remove(fresh, ec);
  std::filesystem::remove(fresh.string() + "-journal", ec);
  if (std::filesystem::exists(file, ec) || ec) return;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(fresh.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  bool made = rc == SQLITE_OK && exec(db, "PRAGMA journal_mode=DELETE", rc) &&
              exec(db, "PRAGMA synchronous=FULL", rc) && exec(db, kCreateTable, rc);
  sqlite3_close_v2(db);
  made = made && ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0;
  if (!made) std::filesystem::remove(fresh, ec);
}

/// Opens the file and reads it whole. Writes nothing to a file that turns out unreadable.
Opened tryOpen(const std::filesystem::path& file) {
  Opened out;
  std::error_code ec;
  bool existed = std::filesystem::exists(file, ec);
  if (existed && !std::filesystem::is_regular_file(file, ec)) {
    out.outcome = Outcome::Unreadable;
    out.reason = "not a regular file";
    return out;
  }

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  // Only a file that SQLite itself finds damaged, or one not in the save format, is
  // unreadable; locks, permissions and I/O errors leave it alone.
  auto fail = [&](std::string reason) {
    out.outcome = isCorruption(rc) ? Outcome::Unreadable : Outcome::Unusable;
    out.reason = reason.empty() && db ? sqlite3_errmsg(db) : reason;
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
  sqlite3_busy_timeout(db, 1000);
  sqlite3_extended_result_codes(db, 1);

  bool emptySchema = false;
  {
    Statement tables;
    if (!firstRow(db, tables, "SELECT count(*) FROM sqlite_schema", rc)) return fail("");
    emptySchema = sqlite3_column_int(tables.stmt, 0) == 0;
  }

  if (emptySchema && existed) {
    rc = SQLITE_FORMAT;
    return fail("no store table in it");
  }
  if (!emptySchema) {
    if (!hasStoreShape(db, rc)) {
      if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) rc = SQLITE_FORMAT;
      return fail(rc == SQLITE_FORMAT ? "the kv table is missing or of another shape" : "");
    }
    Statement check;
    if (!firstRow(db, check, "PRAGMA quick_check", rc)) return fail("");
    std::string verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.stmt, 0));
    if (verdict != "ok") {
      rc = SQLITE_CORRUPT;
      return fail("it fails the integrity check");
    }
    std::string reason;
    if (!loadRows(db, out.rows, reason, rc)) {
      out.rows.clear();
      return fail(reason);
    }
  }

  // Checked: from here on the file is ours to write.
  // WAL with NORMAL sync: a commit survives a crash of the process without an fsync.
  if (!exec(db, "PRAGMA journal_mode=WAL", rc) || !exec(db, "PRAGMA synchronous=NORMAL", rc)) return fail("");
  // The kind CHECK builds a temporary index on every write (over half the cost of a
  // flush); this connection only ever writes the three kinds, and the constraint stays in
  // the file for every other writer.
  if (!exec(db, "PRAGMA ignore_check_constraints=ON", rc)) return fail("");
  if (emptySchema && !exec(db, kCreateTable, rc)) return fail("");
  // Takes the write lock once, so a read-only file or another writer shows up now, not at
  // the first flush.
  if (!exec(db, "BEGIN IMMEDIATE", rc)) return fail("");
  if (!exec(db, "COMMIT", rc)) {
    int keep = rc;
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    rc = keep;
    return fail("");
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  // A flush runs inside a frame: it waits only briefly for another writer, and what it
  // could not write stays queued for the next one.
  sqlite3_busy_timeout(db, 100);
  out.outcome = Outcome::Ok;
  out.db = db;
  return out;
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

}  // namespace

std::unique_ptr<Store> makeMemoryStore() {
  return std::make_unique<CachedStore>();
}

std::unique_ptr<Store> openStore(const std::filesystem::path& file) {
  std::error_code ec;
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
      log("store: cannot create %s (%s); progress is kept in memory for this run", file.parent_path().c_str(),
          ec.message().c_str());
      return makeMemoryStore();
    }
  }

  for (int attempt = 0; attempt < 2; ++attempt) {
    createFresh(file);
    Opened opened = tryOpen(file);
    if (opened.outcome == Outcome::Ok) {
      auto store = std::make_unique<SqliteStore>(opened.db, std::move(opened.rows), file);
      if (store->prepare()) return store;
      log("store: cannot use %s; progress is kept in memory for this run", file.c_str());
      return makeMemoryStore();
    }
    if (opened.outcome == Outcome::Unusable || attempt > 0) {
      // Whatever could be read still shows for this run; nothing on disk is touched.
      log("store: cannot use %s (%s); progress is kept in memory for this run", file.c_str(),
          opened.reason.c_str());
      return std::make_unique<CachedStore>(std::move(opened.rows));
    }
    std::optional<std::filesystem::path> aside = moveAside(file);
    if (!aside) {
      log("store: %s is unreadable (%s) and cannot be moved aside (%s); progress is kept in memory for this "
          "run",
          file.c_str(), opened.reason.c_str(), std::strerror(errno));
      return makeMemoryStore();
    }
    log("store: %s is unreadable (%s); moved it to %s and started a fresh store", file.c_str(),
        opened.reason.c_str(), aside->c_str());
  }
  return makeMemoryStore();
}

}  // namespace engine
