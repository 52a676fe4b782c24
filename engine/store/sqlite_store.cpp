// The store in an SQLite file: its connection and prepared statements, the commit of the
// queue, bringing the file up to the schema, and remaking a save removed while the game runs.

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "engine/core/engine.h"
#include "engine/store/cached_store.h"
#include "engine/store/save_file.h"
#include "engine/store/schema.h"
#include "engine/store/sqlite_statement.h"

namespace engine {
namespace {

using namespace storage;

/// What a launch found besides the entries and tables: which file it opened, the keys it
/// could not read, and where it moved an unreadable save.
struct Found {
  FileId id;
  UnreadableKeys unreadable;
  std::string setAside;
};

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
    // The switch takes the file alone: other launches reading it make it wait.
    int rc = whileBusy(kOpenWaitMs, [&] {
      sqlite3_reset(mode.stmt);
      return sqlite3_step(mode.stmt);
    });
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
    int rc = sqlite3_exec(db, full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL", nullptr,
                          nullptr, nullptr);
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
  SqliteStore(std::filesystem::path file, KeyValues values, TablesByName tables,
              std::unique_ptr<Connection> connection, std::string problem, Found found)
      : CachedStore(std::move(values), tables),
        file_(std::move(file)),
        connection_(std::move(connection)),
        problem_(std::move(problem)),
        opened_(found.id),
        setAside_(std::move(found.setAside)) {
    for (const auto& entry : tables) fileTables_.insert(entry.first);
    for (const auto& entry : found.unreadable) unreadable_.insert(entry.first);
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

  void tryAgain() override {
    if (connection_ || frozen_) return;
    if (!reconnect()) return;
    // Brought up at the commit, as a file written by another game may be of an older format.
    upgraded_ = false;
    setProblem({});
    flush();
    readRowsAgain();
  }

 protected:
  // Until the file is brought up, a table it lacks is one a step is still to make (the disk
  // was full, the file locked): its rows wait for it rather than pass for landed.
  bool tableWaits(std::string_view table) const override {
    return !schema_.empty() && !upgraded_ && !fileTables_.count(table);
  }

  bool commit(const WriteQueue& queue, const RowInserts& inserts, const RowUpdates& updates,
              const RowRemoves& removes, KeyValues& landed, OnceRow* once) override {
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
    // A row that must be in the file goes nowhere else.
    if (once && !fileTables_.count(once->table)) {
      once->why = "the save holds no " + once->table + " table";
      return false;
    }
    // A transaction a failed step left open would refuse the next BEGIN.
    if (!sqlite3_get_autocommit(db)) run(connection_->rollback.stmt);
    // A write under a rule (a best that must not go back, a flag that only goes on, a first
    // value) or an added or changed row must survive a power cut once the flush returns. A plain replace,
    // and a row written as one, may come with every tap: its commit survives a crash of the
    // process only, until a later durable commit syncs the log, which holds the commits in order.
    auto lasts = [&](const auto& row) {
      return row.lasting == RowLasting::PowerCut && fileTables_.count(row.table) > 0;
    };
    bool mustLast = once ||
                    std::any_of(queue.begin(), queue.end(),
                                [](const auto& entry) { return entry.second.rule != WriteRule::Replace; }) ||
                    std::any_of(inserts.begin(), inserts.end(), lasts) ||
                    std::any_of(updates.begin(), updates.end(), lasts) ||
                    std::any_of(removes.begin(), removes.end(),
                                [&](const RowRemove& remove) { return fileTables_.count(remove.table) > 0; });
    if (int rc = connection_->syncEveryCommit(mustLast); !done(rc)) return failed(reasonOf(db, rc));
    if (int rc = stepWaiting(connection_->begin.stmt, kOpenWaitMs); !done(rc))
      return failed(reasonOf(db, rc));
    for (const auto& [key, p] : queue) {
      // An entry that cannot be read cannot be compared: the game's own value replaces it.
      WriteRule rule = unreadable_.count(key) ? WriteRule::Replace : p.rule;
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
    // Removals go first: they name rows landed before, and a row added now may take the
    // number a removed one had in the cache.
    for (const auto& [table, rowid] : removes) {
      if (!fileTables_.count(table)) continue;
      auto f = fileRowids_.find({table, rowid});
      if (int rc = deleteFrom(db, table, f == fileRowids_.end() ? rowid : f->second); rc != SQLITE_DONE) {
        std::string why = reasonOf(db, rc);
        if (!sqlite3_get_autocommit(db)) run(connection_->rollback.stmt);
        return failed(why);
      }
    }
    // Another game on the same save may have added rows meanwhile: the file numbers a row
    // itself, and a change later goes to the number the file gave.
    FileRowids numbered;
    for (const auto& [table, rowid, row, lasting] : inserts) {
      // A table the file has not gained must not hold up the keys: its rows wait for it
      // (tableWaits), or live in memory when no step makes it.
      if (!fileTables_.count(table)) continue;
      if (int rc = insertInto(db, table, row); rc != SQLITE_DONE) {
        std::string why = reasonOf(db, rc);
        if (!sqlite3_get_autocommit(db)) run(connection_->rollback.stmt);
        return failed(why);
      }
      numbered[{table, rowid}] = sqlite3_last_insert_rowid(db);
    }
    for (const auto& [table, rowid, cells, lasting] : updates) {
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
    if (once) {
      if (int rc = addOnce(db, *once); rc != SQLITE_DONE) {
        // Said as the row's fault: a write that fails on the file says so at the next flush.
        if (once->why.empty()) once->why = reasonOf(db, rc);
        if (!sqlite3_get_autocommit(db)) run(connection_->rollback.stmt);
        return false;
      }
    }
    if (int rc = run(connection_->commit.stmt); !done(rc)) {
      std::string why = reasonOf(db, rc);
      if (!sqlite3_get_autocommit(db)) run(connection_->rollback.stmt);
      return failed(why);
    }
    for (const auto& entry : queue) unreadable_.erase(entry.first);
    for (const auto& [table, rowid] : removes) fileRowids_.erase({table, rowid});
    // A number the cache gives again names the row added now.
    for (auto& [key, fileRowid] : numbered) fileRowids_.insert_or_assign(key, fileRowid);
    // The row added once has one number in the file and the cache.
    if (once && once->added) fileRowids_.erase({once->table, once->rowid});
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

  /// Inside the open transaction: finds once's row in the file, or adds it under a rowid
  /// that neither the file nor the cache holds. SQLITE_DONE when either is done.
  int addOnce(sqlite3* db, OnceRow& once) {
    TableRow found;
    int rc = findRow(db, once.table, once.row, once.same, once.highest, found);
    if (rc == SQLITE_ROW) {
      std::int64_t fileRowid = std::get<std::int64_t>(found.at("rowid"));
      once.rowid = fileRowid;
      // A row this run added may go by another number in the cache.
      for (const auto& [key, number] : fileRowids_)
        if (key.first == once.table && number == fileRowid) once.rowid = key.second;
      once.found = std::move(found);
      return SQLITE_DONE;
    }
    if (rc != SQLITE_DONE) return rc;
    std::set<std::int64_t> taken = rowidsOf(once.held);
    if ((rc = takenRowids(db, once.table, taken)) != SQLITE_DONE) return rc;
    std::int64_t rowid = freeRowid(taken, once.highest);
    if (rowid == 0) {
      once.why = "no number is free in the " + once.table + " table";
      return SQLITE_FULL;
    }
    TableRow row = once.row;
    row["rowid"] = rowid;
    if ((rc = insertInto(db, once.table, row, true)) != SQLITE_DONE) return rc;
    once.rowid = rowid;
    once.added = true;
    return SQLITE_DONE;
  }

  /// Once what waited has landed on a file another writer held: the tables' rows are the
  /// file's, in its order, so that lists show what the other added (and lose what it
  /// removed). A row this run added keeps the number the game knows it by; another's keeps
  /// the file's where this run gave that number to no row, else takes a new one, and a
  /// change to it goes to the file's.
  void readRowsAgain() {
    if (!connection_ || rowsQueued()) return;
    TablesByName file;
    if (!loadTables(connection_->db, file)) return;
    auto rowidOf = [](const TableRow& row) {
      auto id = row.find("rowid");
      const std::int64_t* n = id == row.end() ? nullptr : std::get_if<std::int64_t>(&id->second);
      return n ? *n : 0;
    };
    for (auto& [table, fileRows] : file) {
      if (!fileTables_.count(table)) continue;
      std::map<std::int64_t, std::int64_t> cacheOf;  // by the file's rowid
      std::set<std::int64_t> taken;
      std::int64_t last = 0;
      for (const TableRow& row : rows(table)) {
        std::int64_t mine = rowidOf(row);
        auto f = fileRowids_.find({table, mine});
        cacheOf[f == fileRowids_.end() ? mine : f->second] = mine;
        taken.insert(mine);
        last = std::max(last, mine);
      }
      for (const TableRow& row : fileRows) last = std::max(last, rowidOf(row));
      std::set<std::int64_t> kept;
      for (TableRow& row : fileRows) {
        std::int64_t number = rowidOf(row), mine = number;
        if (auto known = cacheOf.find(number); known != cacheOf.end()) {
          mine = known->second;
        } else if (taken.count(number)) {
          mine = ++last;
          fileRowids_[{table, mine}] = number;
        } else {
          fileRowids_.erase({table, mine});
        }
        taken.insert(mine);
        kept.insert(mine);
        row["rowid"] = mine;
      }
      // A row of this run the other removed is gone, and so is its number in the file.
      for (const auto& [number, mine] : cacheOf)
        if (!kept.count(mine)) fileRowids_.erase({table, mine});
      replaceRows(table, std::move(fileRows));
    }
  }

  /// What the file holds for key now, after a write under a rule.
  int readBack(const std::string& key, KeyValues& landed) {
    sqlite3_stmt* s = connection_->select.stmt;
    sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    int rc = sqlite3_step(s);
    StoredValue value;
    if (rc == SQLITE_ROW && readStoredValue(s, 0, value)) landed.insert_or_assign(key, value);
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
    if (rc == SQLITE_OK && version >= 0 && migrate(db, schema_, version, kOpenWaitMs, rc)) {
      TablesByName tables;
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
    OpenedFile opened = tryOpen(file_, 0);
    if (opened.outcome != Outcome::Ok) return failed(opened.reason);
    auto connection = std::make_unique<Connection>(opened.db);
    if (!connection->prepare()) return failed(reasonOf(opened.db, sqlite3_errcode(opened.db)));
    connection_ = std::move(connection);
    opened_ = opened.id;
    unreadable_.clear();
    for (const auto& entry : opened.unreadable) unreadable_.insert(entry.first);
    adopt(opened.values);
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
    // One line per run of failures, not one per frame; the writes stay queued and in the cache.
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

std::unique_ptr<Store> openStore(const std::filesystem::path& file) {
  std::string setAside;
  // Each key left out is said once, with the file it stays in.
  auto sayUnreadable = [&](const UnreadableKeys& unreadable) {
    for (const auto& [key, why] : unreadable)
      log("store: key '%s' in %s cannot be read (%s); it is left as it is and the rest of the save is read",
          key.c_str(), file.c_str(), why.c_str());
  };
  // Builds before saves were the owner's alone left them readable by every user.
  keepToOwner(file);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string notMade = createFresh(file, kOpenWaitMs);
    OpenedFile opened = tryOpen(file, kOpenWaitMs);
    if (opened.outcome == Outcome::Ok) {
      auto connection = std::make_unique<Connection>(opened.db);
      if (connection->prepare()) {
        sayUnreadable(opened.unreadable);
        return std::make_unique<SqliteStore>(file, std::move(opened.values), std::move(opened.tables),
                                             std::move(connection), std::string(),
                                             Found{opened.id, std::move(opened.unreadable), setAside});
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
      opened.values.clear();
      opened.read = false;
    }
    // Whatever can be read shows for this run; nothing on disk is touched, and writes wait
    // in memory for the file to take them.
    std::string problem = notMade.empty() ? "cannot write " + file.string() + ": " + opened.reason : notMade;
    KeyValues values = std::move(opened.values);
    TablesByName tables = std::move(opened.tables);
    bool read = opened.read;
    if (opened.outcome == Outcome::Unusable && !read && notMade.empty())
      read = readWithoutWriting(file, values, tables, opened.unreadable);
    sayUnreadable(opened.unreadable);
    // A file that cannot be read at all shows nothing, and is not said to.
    const char* shown =
        read || !notMade.empty() ? "showing what it holds and " : "nothing of it can be read; ";
    log("store: %s; %skeeping changes in memory until it can be written", problem.c_str(), shown);
    return std::make_unique<SqliteStore>(file, std::move(values), std::move(tables), nullptr,
                                         std::move(problem),
                                         Found{opened.id, std::move(opened.unreadable), setAside});
  }
  return makeMemoryStore();
}

}  // namespace engine
