// A save that cannot be read, whole or in part, and the leftovers of a run before: set
// aside, never lost, and a fresh save used.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/store/store.h"
#include "small_disk.h"
#include "store_files.h"

namespace fs = std::filesystem;
using engine::StoredValue;

namespace {

using namespace store_files;

// Puts a spoiled, misplaced or partly unreadable save where the store expects its own, opens it,
// and checks what was reported, what was moved aside and what can still be read and written. A
// whole file that cannot be used is renamed and a new save takes its place, a single bad row stays
// in the file while the others load, and a location that cannot hold a file gives a store in
// memory. Stderr is captured around the open, because the number and wording of its lines are part
// of what is checked. Most tests then flush and reopen, or read the raw rows, to see what reached
// the disk.
struct Damage {
  const char* name;
  /// Spoils the store file at path (made with a few rows), or puts something else there.
  void (*apply)(const fs::path& path);
};

const Damage kDamages[] = {
    {"not a database", [](const fs::path& p) { writeFile(p, std::string(5000, 'x')); }},
    {"empty file", [](const fs::path& p) { writeFile(p, ""); }},
    {"corrupt pages",
     [](const fs::path& p) {
       // The store made here is destroyed before its file is read back, so the bytes are not taken
       // from under an open store.
       makeGoodStore(p);
       std::string bytes = readFile(p);
       // Overwrites bytes 4096, 4103, 4110 and so on. The SQLite header at the start of the file
       // stays whole, so the damage shows only further in.
       for (std::size_t i = 4096; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(0xA5);
       writeFile(p, bytes);
     }},
    {"truncated",
     [](const fs::path& p) {
       makeGoodStore(p);
       std::string bytes = readFile(p);
       writeFile(p, bytes.substr(0, bytes.size() / 2));
     }},
    {"a directory",
     [](const fs::path& p) {
       // A directory has no bytes to compare, so the file inside it shows that the content moved
       // along.
       fs::create_directory(p);
       writeFile(p / "inside", "keep me");
     }},
    {"another table", [](const fs::path& p) { sql(p, "CREATE TABLE scores(name TEXT, points INT)"); }},
    {"kv of another shape",
     [](const fs::path& p) { sql(p, "CREATE TABLE kv(key TEXT PRIMARY KEY, value)"); }},
};

TEST_F(StoreTest, AnUnreadableFileIsMovedAsideAndAFreshStoreIsUsed) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    TempDir here;
    fs::path path = here.path() / "progress.db";
    damage.apply(path);
    // Journals of a damaged file travel with it.
    std::string walBefore = fs::exists(path.string() + "-wal") ? readFile(path.string() + "-wal") : "";
    // Taken before the open, which moves the file away. A directory gets an empty string and is
    // checked through its inner file instead.
    std::string before = fs::is_directory(path) ? "" : readFile(path);

    ::testing::internal::CaptureStderr();
    auto store = engine::openStore(path);
    std::string err = ::testing::internal::GetCapturedStderr();
    // An empty needle is found in every line, so this counts all of stderr: one line and no more.
    EXPECT_EQ(countLines(err, ""), 1) << err;
    EXPECT_EQ(countLines(err, "moved"), 1) << err;

    std::vector<fs::path> aside = asideFiles(here.path());
    ASSERT_EQ(aside.size(), 1u);
    if (fs::is_directory(aside[0])) {
      EXPECT_EQ(readFile(aside[0] / "inside"), "keep me");
    } else {
      EXPECT_EQ(readFile(aside[0]), before);
      if (!walBefore.empty()) {
        // The log must take the moved file's new name plus "-wal", as SQLite looks for a log under
        // its database's name.
        EXPECT_EQ(readFile(aside[0].string() + "-wal"), walBefore);
      }
    }

    EXPECT_TRUE(store->entries().empty());
    store->setInt("fresh", 1);
    store->flush();
    // Closes the store first, so the value below comes from the file and not from this store's
    // memory.
    store.reset();
    EXPECT_EQ(engine::openStore(path)->getInt("fresh"), 1);
  }
}

TEST_F(StoreTest, RecoveryNeverReplacesAnEarlierMovedAsideFile) {
  writeFile(file, "first bad file, long enough to not be a database at all");
  // The temporary store is destroyed at once; opening it has already moved the first bad file
  // aside and put a fresh save in its place.
  engine::openStore(file).reset();
  // The fresh save goes together with any log and lock file, so that the second bad file is not
  // opened beside journals that belong to another.
  fs::remove(file);
  fs::remove(file.string() + "-wal");
  fs::remove(file.string() + "-shm");
  writeFile(file, "second bad file, also not a database, just as unreadable");
  ::testing::internal::CaptureStderr();
  engine::openStore(file).reset();
  ::testing::internal::GetCapturedStderr();
  std::vector<fs::path> aside = asideFiles(dir.path());
  ASSERT_EQ(aside.size(), 2u);
  std::vector<std::string> contents = {readFile(aside[0]), readFile(aside[1])};
  // Directory order is unspecified, so the contents are sorted; "first" comes before "second".
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents[0], "first bad file, long enough to not be a database at all");
  EXPECT_EQ(contents[1], "second bad file, also not a database, just as unreadable");
}

TEST_F(StoreTest, AnUnusableLocationGivesAMemoryStoreForThisRun) {
  writeFile(dir.path() / "plain", "a file where a folder should be");
  // "plain" is a regular file, so no folder can be made beneath it and the save has nowhere to go.
  fs::path path = dir.path() / "plain" / "tunepop" / "progress.db";
  ::testing::internal::CaptureStderr();
  auto store = engine::openStore(path);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countLines(err, ""), 1) << err;
  EXPECT_EQ(countLines(err, "memory"), 1) << err;
  store->setInt("x", 4);
  store->flush();
  EXPECT_EQ(store->getInt("x"), 4);
  EXPECT_EQ(readFile(dir.path() / "plain"), "a file where a folder should be");
}

TEST_F(StoreTest, ARowThatCannotBeReadIsLeftOutAndInTheFileAndTheRestOfTheSaveIsRead) {
  struct Bad {
    const char* name;
    const char* row;  // the values of one kv row
  } bads[] = {
      {"text in an int", "'ZenHighScore4', 'int', 'abc'"},
      {"a fraction in an int", "'ZenHighScore4', 'int', 2.5"},
      {"an unknown kind", "'ZenHighScore4', 'text', 1"},
      {"a bool of 2", "'ZenHighScore4', 'bool', 2"},
  };
  for (const Bad& bad : bads) {
    SCOPED_TRACE(bad.name);
    TempDir here;
    fs::path path = here.path() / "progress.db";
    {
      auto good = engine::openStore(path);
      good->setInt("ClassicHighScore1", 6);
      good->setBool("isAppInstallFirstTime", true);
      good->flush();
    }
    // A tool that heeds no CHECK puts the bad row in, beside a table of games.
    sql(path, ("PRAGMA ignore_check_constraints=ON; INSERT INTO kv VALUES(" + std::string(bad.row) +
               "); CREATE TABLE games(id INTEGER PRIMARY KEY, score INTEGER); INSERT INTO games(score) "
               "VALUES(1), (2)")
                  .c_str());
    // Three rows at this point: the two good ones and the bad one, as text straight from the file.
    std::vector<std::string> before = rawRows(path);

    ::testing::internal::CaptureStderr();
    auto store = engine::openStore(path);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLines(err, ""), 1) << err;
    // The one line must name the key, so that the row can be found in the file.
    EXPECT_EQ(countLines(err, "'ZenHighScore4'"), 1) << err;
    EXPECT_TRUE(asideFiles(here.path()).empty());
    EXPECT_TRUE(store->saving());
    // Compared as a vector, so the order counts too: "ClassicHighScore1" sorts before
    // "isAppInstallFirstTime".
    const std::vector<std::pair<std::string, StoredValue>> kept = {{"ClassicHighScore1", 6},
                                                                   {"isAppInstallFirstTime", true}};
    EXPECT_EQ(store->entries(), kept);
    // A bad row in kv must not cost the other tables their rows.
    EXPECT_EQ(store->rows("games").size(), 2u);

    // A first launch's value does not stand in for the record it was: the row stays.
    store->write("ZenHighScore4", 0, engine::WriteRule::IfMissing);
    // An ordinary write beside the bad row, so the flush has something to save and the file can be
    // checked after a real change.
    store->setInt("other", 1);
    store->flush();
    // The two good keys and "other"; the unreadable row is still not counted as an entry.
    EXPECT_EQ(store->entries().size(), 3u);
    std::vector<std::string> now = rawRows(path);
    // Takes out the one row added here, so that what remains must equal the earlier rows exactly,
    // bad one included.
    now.erase(std::remove(now.begin(), now.end(), "other|int|integer|1"), now.end());
    EXPECT_EQ(now, before);

    // A result the player plays replaces it, whatever its rule.
    store->write("ZenHighScore4", 7, engine::WriteRule::IfHigher);
    store->flush();
    // Nothing may be left waiting: the new score has to replace the bad row in the file, though
    // IfHigher has no readable number to compare with.
    EXPECT_TRUE(store->unsaved().empty());
    store.reset();
    EXPECT_EQ(engine::openStore(path)->getInt("ZenHighScore4"), 7);
  }
}

TEST_F(StoreTest, ALogLeftWithoutItsSaveIsSetAsideAndTheFreshSaveStartsFresh) {
  int status = inChild([&] {
    auto store = engine::openStore(file);
    store->setInt("ClassicHighScore1", 6);
    store->flush();
    // SIGKILL skips the store's destructor, so the log is not folded into the save and removed as
    // on a normal close.
    kill(getpid(), SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(file.string() + "-wal"));
  // Copied before the open below, which renames the log.
  std::string wal = readFile(file.string() + "-wal");
  fs::remove(file);  // the player starts over

  ::testing::internal::CaptureStderr();
  auto store = engine::openStore(file);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(store->entries().empty());
  EXPECT_EQ(countLines(err, "left without its save"), 2) << err;  // the log and its lock file
  std::vector<std::string> leftovers;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("progress.db.leftover-")) leftovers.push_back(e.path());
  ASSERT_EQ(leftovers.size(), 2u);
  std::sort(leftovers.begin(), leftovers.end());
  EXPECT_TRUE(leftovers[0].ends_with("-shm"));
  EXPECT_TRUE(leftovers[1].ends_with("-wal"));
  // Byte for byte the same log, so the flushed score in it is still there to recover.
  EXPECT_EQ(readFile(leftovers[1]), wal);
  store->setInt("ZenHighScore1", 3);
  store->flush();
  store.reset();
  // Only the new row: had the old log been replayed into the fresh save, ClassicHighScore1 would
  // be here as well.
  EXPECT_EQ(rawRows(file), std::vector<std::string>{"ZenHighScore1|int|integer|3"});
}

}  // namespace
