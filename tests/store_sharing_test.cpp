// One save and several writers: a file locked by another, and games launched together.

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
#include <map>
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

TEST_F(StoreTest, AFileLockedByAnotherWriterIsLeftAloneStillReadAndWrittenOnceFree) {
  makeGoodStore(file);
  std::string before = rawRows(file).front();

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  ::testing::internal::CaptureStderr();
  auto store = engine::openStore(file);
  std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(countLines(err, ""), 1) << err;
  EXPECT_EQ(countLines(err, "memory"), 1) << err;
  EXPECT_TRUE(asideFiles(dir.path()).empty());
  EXPECT_EQ(store->getInt("key number 399"), 399);
  EXPECT_FALSE(store->saving());
  store->setInt("key number 0", 1000);
  store->flush();
  // While the lock is held the write waits in memory; the file is as it was.
  EXPECT_EQ(store->getInt("key number 0"), 1000);
  EXPECT_EQ(store->unsaved(), std::vector<std::string>{"key number 0"});
  EXPECT_EQ(rawRows(file).front(), before);

  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ::testing::internal::CaptureStderr();
  store->flush();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(store->saving());
  EXPECT_TRUE(store->unsaved().empty());
  store.reset();
  EXPECT_EQ(engine::openStore(file)->getInt("key number 0"), 1000);
  EXPECT_EQ(rawRows(file).size(), 400u);
}

// A store whose file another writer held, tried again once that one is gone: what the other
// wrote shows, and what this one wrote waiting lands on it under its rules.
TEST_F(StoreTest, AStoreTriedAgainTakesWhatAnotherWroteAndLandsItsOwnUnderTheirRules) {
  const engine::Schema schema = {{1, "CREATE TABLE games(word TEXT NOT NULL)"}};
  {
    auto before = engine::openStore(file);
    before->upgrade(schema);
    for (const char* key : {"best", "fastest", "theirs", "setting"}) before->setInt(key, 50);
    before->insertRow("games", {{"word", std::string("before")}});
    before->flush();
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  ::testing::internal::CaptureStderr();
  auto store = engine::openStore(file);
  store->upgrade(schema);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(store->saving());
  // Nothing waits: trying again while the other holds the file changes nothing.
  store->tryAgain();
  EXPECT_FALSE(store->saving());

  store->write("best", 60, engine::WriteRule::IfHigher);
  store->write("fastest", 30, engine::WriteRule::IfLower);
  store->setInt("setting", 7);
  std::int64_t mine = store->insertRow("games", {{"word", std::string("mine")}});
  store->flush();
  // Meanwhile the other writes a better best, a slower time, a key of its own and a row.
  ASSERT_EQ(sqlite3_exec(other,
                         "UPDATE kv SET value = 80 WHERE key = 'best';"
                         "UPDATE kv SET value = 40 WHERE key = 'fastest';"
                         "UPDATE kv SET value = 90 WHERE key = 'theirs';"
                         "UPDATE kv SET value = 9 WHERE key = 'setting';"
                         "INSERT INTO games(word) VALUES('theirs');"
                         "COMMIT",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);

  ::testing::internal::CaptureStderr();
  store->tryAgain();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(store->saving());
  EXPECT_TRUE(store->unsaved().empty());
  struct Case {
    const char* key;
    int value;
  };
  const Case cases[] = {
      {"best", 80},     // the other's is higher
      {"fastest", 30},  // this one's is lower
      {"theirs", 90},   // not written here: the other's
      {"setting", 7},   // replaced here last
  };
  store.reset();
  auto reread = engine::openStore(file);
  for (const Case& c : cases) EXPECT_EQ(reread->getInt(c.key), c.value) << c.key;
  std::vector<std::string> words;
  for (const engine::TableRow& row : reread->rows("games"))
    words.push_back(std::get<std::string>(row.at("word")));
  EXPECT_EQ(words, (std::vector<std::string>{"before", "theirs", "mine"}));
  EXPECT_EQ(mine, 2);
}

// The rows another wrote show too once the file is free, in the file's order, and a change
// to any row goes to that row in the file, whatever number each writer gave it.
TEST_F(StoreTest, AStoreTriedAgainShowsTheRowsAnotherAddedOrRemovedAndChangesLandOnThem) {
  const engine::Schema schema = {{1, "CREATE TABLE games(word TEXT NOT NULL)"}};
  {
    auto before = engine::openStore(file);
    before->upgrade(schema);
    before->insertRow("games", {{"word", std::string("before")}});
    before->insertRow("games", {{"word", std::string("gone")}});
    before->flush();
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  ::testing::internal::CaptureStderr();
  auto store = engine::openStore(file);
  store->upgrade(schema);
  // This run's game, numbered 3 here; the other meanwhile removes one and adds two.
  std::int64_t mine = store->insertRow("games", {{"word", std::string("mine")}});
  store->flush();
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(sqlite3_exec(other,
                         "DELETE FROM games WHERE word = 'gone';"
                         "INSERT INTO games(rowid, word) VALUES(3, 'theirs');"
                         "INSERT INTO games(word) VALUES('theirs too');"
                         "COMMIT",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  auto words = [](const engine::Store& s) {
    std::vector<std::string> out;
    for (const engine::TableRow& row : s.rows("games")) out.push_back(std::get<std::string>(row.at("word")));
    return out;
  };
  ASSERT_EQ(words(*store), (std::vector<std::string>{"before", "gone", "mine"}));

  ::testing::internal::CaptureStderr();
  store->tryAgain();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store->saving());
  EXPECT_EQ(words(*store), (std::vector<std::string>{"before", "theirs", "theirs too", "mine"}));
  // Each row under one number of its own; this run's still under the one it was given.
  std::map<std::string, std::int64_t> rowid;
  for (const engine::TableRow& row : store->rows("games"))
    rowid[std::get<std::string>(row.at("word"))] = std::get<std::int64_t>(row.at("rowid"));
  EXPECT_EQ(rowid.size(), 4u);
  EXPECT_EQ(
      std::set<std::int64_t>({rowid["before"], rowid["theirs"], rowid["theirs too"], rowid["mine"]}).size(),
      4u);
  EXPECT_EQ(rowid["mine"], mine);
  for (const char* word : {"mine", "theirs", "theirs too"})
    EXPECT_TRUE(store->updateRow("games", rowid[word], {{"word", std::string(word) + ", changed"}})) << word;
  EXPECT_TRUE(store->removeRow("games", rowid["before"]));
  std::int64_t later = store->insertRow("games", {{"word", std::string("later")}});
  EXPECT_EQ(std::set<std::int64_t>({rowid["theirs"], rowid["theirs too"], rowid["mine"], later}).size(), 4u);
  store->flush();
  EXPECT_TRUE(store->unsaved().empty());
  store.reset();
  EXPECT_EQ(words(*engine::openStore(file)),
            (std::vector<std::string>{"theirs, changed", "theirs too, changed", "mine, changed", "later"}));
}

// Nothing waiting to land: the values another wrote still show once the file is free.
TEST_F(StoreTest, AStoreTriedAgainWithNothingWaitingShowsWhatAnotherWrote) {
  {
    auto before = engine::openStore(file);
    before->setInt("best", 50);
    before->flush();
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  ::testing::internal::CaptureStderr();
  auto store = engine::openStore(file);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(
      sqlite3_exec(other, "UPDATE kv SET value = 80 WHERE key = 'best'; COMMIT", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(other);
  EXPECT_EQ(store->getInt("best"), 50);
  ::testing::internal::CaptureStderr();
  store->tryAgain();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(store->saving());
  EXPECT_EQ(store->getInt("best"), 80);
}

/// Games started on one save at the same moment, each writing a key of its own and ending;
/// the rows of the keys whose games said they saved them.
std::vector<std::string> launchTogether(const fs::path& save, int launches) {
  int go[2];
  if (pipe(go) != 0) return {"no pipe"};
  std::vector<pid_t> pids;
  for (int n = 0; n < launches; ++n) {
    pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      char c;
      // Returns (with nothing) once the parent closes its end: all start at once.
      if (read(go[0], &c, 1) < 0) _exit(2);
      int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, STDERR_FILENO);
      auto store = engine::openStore(save);
      store->setInt("launch " + std::to_string(n), 1);
      _exit(engine::flushBeforeExit(*store, "launch") ? 0 : 1);
    }
    pids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  std::vector<std::string> saved;
  for (int n = 0; n < launches; ++n) {
    int status = 0;
    waitpid(pids[n], &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "launch " << n << " status " << status;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
      saved.push_back("launch " + std::to_string(n) + "|int|integer|1");
  }
  return saved;
}

TEST_F(StoreTest, GamesLaunchedTogetherShareOneSaveAndMoveAsideOnlyWhatIsUnreadable) {
  const std::string bad = "not a save, and long enough to be no database at all";
  struct Start {
    const char* name;
    bool unreadable;  // else there is no save yet
  };
  for (const Start& start : {Start{"no save yet", false}, Start{"an unreadable save", true}}) {
    // Again and again: the launches make the save (or move the bad one aside) at once.
    for (int round = 0; round < 30; ++round) {
      SCOPED_TRACE(std::string(start.name) + ", round " + std::to_string(round));
      TempDir here;
      fs::path path = here.path() / "progress.db";
      if (start.unreadable) writeFile(path, bad);
      std::vector<std::string> saved = launchTogether(path, 3);
      std::string left;
      for (const auto& e : fs::directory_iterator(here.path())) left += e.path().filename().string() + " ";
      SCOPED_TRACE("left " + left);
      // Only the bad file itself is ever moved aside, never a save another launch made.
      std::vector<fs::path> aside = asideFiles(here.path());
      ASSERT_EQ(aside.size(), start.unreadable ? 1u : 0u);
      if (start.unreadable) {
        EXPECT_EQ(readFile(aside[0]), bad);
      }
      EXPECT_EQ(rawRows(path), saved);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
