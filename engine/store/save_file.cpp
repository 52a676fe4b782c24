#include "engine/store/save_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include "engine/core/engine.h"
#include "engine/store/sqlite_statement.h"

namespace engine::storage {
namespace {

bool isCorruption(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_FORMAT;
}

/// True when the file passes SQLite's quick check (rc SQLITE_CORRUPT when it does not). A
/// kv entry of a kind the table does not allow is no damage: loadKeyValues leaves it out.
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

/// Makes the entries of the file's folder durable (a file just renamed into it).
void syncFolder(const std::filesystem::path& file) {
  std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

/// Now, in UTC, as the names of files set aside carry it: 20261224-170512.
std::string utcStamp() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  return stamp;
}

/// Moves a log or lock file left without its save (the player removed only the save) to a
/// free name beside it, so that a fresh save never takes the old one's writes back.
void setAsideLeftovers(const std::filesystem::path& file) {
  constexpr const char* kSides[] = {"-wal", "-shm", "-journal"};
  std::error_code ec;
  bool any = false;
  for (const char* suffix : kSides) any = any || std::filesystem::exists(file.string() + suffix, ec);
  if (!any) return;
  std::string stamp = utcStamp();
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

/// Renames without replacing anything that is already there.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

FileId fileId(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, true};
}

bool sameFile(const FileId& a, const FileId& b) {
  return a.known && b.known && a.dev == b.dev && a.ino == b.ino;
}

MakingLock::~MakingLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string MakingLock::take(int waitMs) {
  busy_ = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    // The save may hold a secret (an online token): for its owner alone, as its log and
    // lock files, which SQLite makes with the file's own permissions.
    int fd = ::open(side_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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

void MakingLock::removeSide() {
  std::error_code ec;
  std::filesystem::remove(side_.string() + "-journal", ec);
  std::filesystem::remove(side_, ec);
}

std::string createFresh(const std::filesystem::path& file, int waitMs,
                        const std::function<int(sqlite3*)>& fill) {
  std::error_code ec;
  if (file.has_parent_path()) {
    // Folders made here are the owner's alone, as a data folder should be.
    std::vector<std::filesystem::path> made;
    for (std::filesystem::path p = file.parent_path(); !p.empty() && !std::filesystem::exists(p, ec);
         p = p.parent_path()) {
      made.push_back(p);
      if (p == p.parent_path()) break;
    }
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return "cannot create " + file.parent_path().string() + ": " + ec.message();
    for (const std::filesystem::path& p : made)
      std::filesystem::permissions(p, std::filesystem::perms::owner_all, ec);
    ec.clear();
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
              exec(db, "PRAGMA synchronous=FULL", rc) && exec(db, kCreateKvTable, rc) &&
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

void keepToOwner(const std::filesystem::path& file) {
#ifndef __EMSCRIPTEN__
  // The folder is left as it is: it may be any folder of the player's (--data-dir), and
  // files of the owner's alone keep their contents to the owner whatever the folder lets.
  auto tighten = [&](const std::filesystem::path& p) {
    struct stat st {};
    // Never through a link, never another user's file.
    if (::lstat(p.c_str(), &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) return;
    if (!(st.st_mode & (S_IRWXG | S_IRWXO))) return;
    ::chmod(p.c_str(), st.st_mode & 07777 & ~(S_IRWXG | S_IRWXO));
  };
  tighten(file);
  for (const char* side : {"-wal", "-shm", "-journal"}) tighten(file.string() + side);
#else
  (void)file;
#endif
}

OpenedFile tryOpen(const std::filesystem::path& file, int waitMs) {
  // SQLite makes the lock file with the save's permissions: a run on a read-only save
  // leaves it read-only, and every write after the save is made writable again would fail.
  std::string shm = file.string() + "-shm";
  struct stat lockFile {};
  if (::lstat(shm.c_str(), &lockFile) == 0 && S_ISREG(lockFile.st_mode) && lockFile.st_uid == ::geteuid() &&
      !(lockFile.st_mode & S_IWUSR) && ::access(file.c_str(), W_OK) == 0)
    ::chmod(shm.c_str(), (lockFile.st_mode & 07777) | S_IWUSR);
  OpenedFile out;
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
  if (!hasKvShape(db, rc)) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) rc = SQLITE_FORMAT;
    return fail(rc == SQLITE_FORMAT ? "the kv table is missing or of another shape" : "");
  }
  if (!passesCheck(db, rc)) {
    if (rc != SQLITE_CORRUPT) return fail("");
    return fail("it fails the integrity check");
  }
  std::string reason;
  if (!loadKeyValues(db, out.values, out.unreadable, reason, rc)) {
    out.values.clear();
    out.unreadable.clear();
    return fail(reason);
  }
  if (!loadTables(db, out.tables)) out.tables.clear();
  out.read = true;

  // Checked: from here on the file is ours to write. What was read stays in out.values even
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

bool readWithoutWriting(const std::filesystem::path& file, KeyValues& values, TablesByName& tables,
                        UnreadableKeys& unreadable) {
  for (const char* query : {"mode=ro", "immutable=1"}) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(fileUri(file, query).c_str(), &db,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW, nullptr);
    bool ok = rc == SQLITE_OK;
    if (ok) {
      sqlite3_busy_timeout(db, 200);
      std::string reason;
      KeyValues read;
      UnreadableKeys left;
      ok = hasKvShape(db, rc) && passesCheck(db, rc) && loadKeyValues(db, read, left, reason, rc);
      if (ok) {
        values = std::move(read);
        unreadable = std::move(left);
      }
      if (ok && !loadTables(db, tables)) tables.clear();
    }
    sqlite3_close_v2(db);
    if (ok) return true;
  }
  return false;
}

std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file) {
  std::string stamp = utcStamp();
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

}  // namespace engine::storage
