// The store's versioned schema steps and its table rows, which land with the key writes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/store/store.h"
#include "launch_fixture.h"
#include "store_files.h"

namespace fs = std::filesystem;

namespace {

using store_files::readFile;

/// Runs SQL on the file as a tool would; returns the first column of the first row, if any.
std::string sql(const fs::path& file, const std::string& script) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  std::string first;
  char* err = nullptr;
  int rc = sqlite3_exec(
      db, script.c_str(),
      [](void* out, int n, char** values, char**) {
        auto* text = static_cast<std::string*>(out);
        if (text->empty() && n > 0 && values[0]) *text = values[0];
        return 0;
      },
      &first, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
  return first;
}

const engine::Schema kSchema = {
    {1, "CREATE TABLE notes(id INTEGER PRIMARY KEY, word TEXT NOT NULL, n INTEGER, x REAL)"},
    {2, "CREATE TABLE steps(version INTEGER); INSERT INTO steps VALUES(2)"},
};

engine::TableRow note(const char* word, std::int64_t n) {
  return {{"word", std::string(word)}, {"n", n}, {"x", std::monostate{}}};
}

class StoreTables : public ::testing::Test {
 protected:
  launch::TempDir dir;
  fs::path file = dir.path() / "progress.db";
};

TEST_F(StoreTables, AFileOfTheFormatBeforeGainsTheTablesOnceAndKeepsEveryKey) {
  {
    // Today's save: the key-value table only, at version 0.
    auto old = engine::openStore(file);
    old->setInt("ArcadeHighScore", 4242);
    old->setBool("colorSeqlevel", true);
    old->flush();
  }
  ASSERT_EQ(sql(file, "PRAGMA user_version"), "0");
  for (int launch = 0; launch < 2; ++launch) {
    SCOPED_TRACE(launch);
    auto store = engine::openStore(file);
    EXPECT_TRUE(store->upgrade(kSchema));
    EXPECT_TRUE(store->saving());
    EXPECT_EQ(store->getInt("ArcadeHighScore"), 4242);
    EXPECT_TRUE(store->getBool("colorSeqlevel"));
  }
  EXPECT_EQ(sql(file, "PRAGMA user_version"), "2");
  // Each step ran once, on the first launch only.
  EXPECT_EQ(sql(file, "SELECT count(*) FROM steps"), "1");
  EXPECT_EQ(sql(file, "SELECT count(*) FROM kv"), "2");

  // A file one step behind runs just the step it lacks.
  fs::path behind = dir.path() / "behind.db";
  {
    auto store = engine::openStore(behind);
    store->upgrade({kSchema[0]});
  }
  ASSERT_EQ(sql(behind, "PRAGMA user_version"), "1");
  engine::openStore(behind)->upgrade(kSchema);
  EXPECT_EQ(sql(behind, "PRAGMA user_version"), "2");
  EXPECT_EQ(sql(behind, "SELECT count(*) FROM steps"), "1");
}

TEST_F(StoreTables, RowsLandWithTheKeysOfTheSameFlushAndReadBackWithTheirIds) {
  {
    auto store = engine::openStore(file);
    ASSERT_TRUE(store->upgrade(kSchema));
    std::vector<std::string> told;
    store->onInsert = [&](std::string_view table, const engine::TableRow& row) {
      told.push_back(std::string(table) + ":" + std::to_string(std::get<std::int64_t>(row.at("rowid"))));
    };
    store->insertRow("notes", note("first", 1));
    store->setInt("best", 1);
    // Readable before the flush, with the id the file will give it.
    ASSERT_EQ(store->rows("notes").size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(store->rows("notes")[0].at("rowid")), 1);
    EXPECT_FALSE(store->rows("notes")[0].count("id"));
    EXPECT_EQ(sql(file, "SELECT count(*) FROM notes"), "0");
    store->flush();
    EXPECT_EQ(sql(file, "SELECT word || ',' || n || ',' || ifnull(x, 'null') FROM notes"), "first,1,null");
    store->insertRow("notes", note("second", 2));
    store->flush();
    EXPECT_EQ(told, (std::vector<std::string>{"notes:1", "notes:2"}));
  }
  auto store = engine::openStore(file);
  engine::TableRows rows = store->rows("notes");
  ASSERT_EQ(rows.size(), 2u);
  // The id is the rowid under its own name: it shows once, as "rowid", as in memory.
  EXPECT_FALSE(rows[1].count("id"));
  EXPECT_EQ(std::get<std::int64_t>(rows[1].at("rowid")), 2);
  EXPECT_EQ(std::get<std::string>(rows[1].at("word")), "second");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[1].at("x")));
  EXPECT_EQ(store->getInt("best"), 1);
  EXPECT_TRUE(store->rows("none").empty());
}

TEST_F(StoreTables, ATransactionTakesItsRowsWithItOrLeavesThemAll) {
  auto store = engine::openStore(file);
  ASSERT_TRUE(store->upgrade(kSchema));
  EXPECT_THROW(store->transaction([&] {
    store->insertRow("notes", note("undone", 1));
    store->setInt("best", 5);
    throw 1;
  }),
               int);
  EXPECT_TRUE(store->rows("notes").empty());
  EXPECT_EQ(store->getInt("best"), 0);
  store->transaction([&] {
    store->setInt("best", 7);
    store->flush();  // waits for the end
    store->insertRow("notes", note("kept", 7));
    EXPECT_EQ(sql(file, "SELECT count(*) FROM notes"), "0");
  });
  EXPECT_EQ(sql(file, "SELECT count(*) FROM notes"), "1");
  EXPECT_EQ(sql(file, "SELECT value FROM kv WHERE key = 'best'"), "7");
}

// A row changed after it was added: with the row when it has not landed yet, in the file's
// own row when it has, though another game on the save numbered the rows differently, and
// with the keys of its transaction or not at all.
TEST_F(StoreTables, AChangedRowLandsInTheRowTheFileGaveIt) {
  auto mine = engine::openStore(file);
  ASSERT_TRUE(mine->upgrade(kSchema));
  auto other = engine::openStore(file);
  ASSERT_TRUE(other->upgrade(kSchema));
  std::vector<std::string> told;
  mine->onUpdate = [&](std::string_view table, const engine::TableRow& row) {
    told.push_back(std::string(table) + ":" + std::to_string(std::get<std::int64_t>(row.at("n"))));
  };

  // Not landed yet: one row lands, already changed.
  std::int64_t waiting = mine->insertRow("notes", note("waiting", 1));
  EXPECT_TRUE(mine->updateRow("notes", waiting, {{"n", std::int64_t{2}}}));
  EXPECT_EQ(std::get<std::int64_t>(mine->rows("notes").at(0).at("n")), 2);
  mine->flush();
  EXPECT_EQ(sql(file, "SELECT group_concat(word || ',' || n, ';') FROM notes"), "waiting,2");

  // The other game's cache still says the file has no rows: its row is 1 there, 2 in the file.
  std::int64_t theirs = other->insertRow("notes", note("theirs", 10));
  EXPECT_EQ(theirs, 1);
  other->flush();
  EXPECT_TRUE(other->updateRow("notes", theirs, {{"n", std::int64_t{11}}}));
  other->flush();
  EXPECT_EQ(sql(file, "SELECT group_concat(word || ',' || n, ';') FROM notes ORDER BY id"),
            "waiting,2;theirs,11");

  // A change undone with its transaction leaves the file as it was; one kept lands with its key.
  EXPECT_THROW(mine->transaction([&] {
    mine->updateRow("notes", waiting, {{"n", std::int64_t{99}}});
    throw 1;
  }),
               int);
  mine->transaction([&] {
    mine->setInt("best", 3);
    mine->updateRow("notes", waiting, {{"n", std::int64_t{3}}});
    EXPECT_EQ(mine->unsaved(), (std::vector<std::string>{"best", "notes (1 changed rows)"}));
  });
  EXPECT_TRUE(mine->unsaved().empty());
  EXPECT_EQ(sql(file, "SELECT group_concat(word || ',' || n, ';') FROM notes ORDER BY id"),
            "waiting,3;theirs,11");
  EXPECT_EQ(sql(file, "SELECT value FROM kv WHERE key = 'best'"), "3");
  EXPECT_FALSE(mine->updateRow("notes", 42, {{"n", std::int64_t{1}}}));
  EXPECT_EQ(told, (std::vector<std::string>{"notes:2", "notes:99", "notes:3"}));
}

// A removed row leaves rows() at once and the file with the next flush; one that never
// landed never reaches the file; a row added in the same flush keeps its place though it
// takes the removed row's number; a removal undone with its transaction leaves the row.
TEST_F(StoreTables, ARemovedRowLeavesTheFileWithTheNextFlushAndStaysGone) {
  auto words = [&] { return sql(file, "SELECT ifnull(group_concat(word, ','), '') FROM notes ORDER BY id"); };
  {
    auto store = engine::openStore(file);
    ASSERT_TRUE(store->upgrade(kSchema));
    std::vector<std::string> told;
    store->onRemove = [&](std::string_view table, std::int64_t rowid) {
      told.push_back(std::string(table) + ":" + std::to_string(rowid));
    };
    std::int64_t first = store->insertRow("notes", note("first", 1));
    std::int64_t second = store->insertRow("notes", note("second", 2));
    store->insertRow("notes", note("last", 3));
    store->flush();

    EXPECT_TRUE(store->removeRow("notes", second));
    EXPECT_EQ(store->rows("notes").size(), 2u);
    EXPECT_EQ(store->unsaved(), (std::vector<std::string>{"notes (1 removed rows)"}));
    EXPECT_EQ(words(), "first,second,last");
    store->flush();
    EXPECT_EQ(words(), "first,last");
    EXPECT_TRUE(store->unsaved().empty());

    // Never landed: nothing waits, and the file never sees it.
    std::int64_t brief = store->insertRow("notes", note("brief", 4));
    EXPECT_TRUE(store->updateRow("notes", brief, {{"n", std::int64_t{5}}}));
    EXPECT_TRUE(store->removeRow("notes", brief));
    EXPECT_TRUE(store->unsaved().empty());
    store->flush();
    EXPECT_EQ(words(), "first,last");

    // The last row goes and a new one comes in one flush: the cache gives it the same number.
    std::int64_t fourth = store->insertRow("notes", note("fourth", 6));
    store->flush();
    EXPECT_TRUE(store->removeRow("notes", fourth));
    EXPECT_EQ(store->insertRow("notes", note("new", 7)), fourth);
    store->flush();
    EXPECT_EQ(words(), "first,last,new");

    EXPECT_THROW(store->transaction([&] {
      store->removeRow("notes", first);
      throw 1;
    }),
                 int);
    EXPECT_EQ(store->rows("notes").size(), 3u);
    store->flush();
    EXPECT_EQ(words(), "first,last,new");

    EXPECT_FALSE(store->removeRow("notes", 42));
    EXPECT_FALSE(store->removeRow("none", first));
    EXPECT_EQ(told, (std::vector<std::string>{"notes:2", "notes:4", "notes:4", "notes:1"}));
  }
  auto store = engine::openStore(file);
  ASSERT_EQ(store->rows("notes").size(), 3u);
  EXPECT_EQ(std::get<std::string>(store->rows("notes")[2].at("word")), "new");
}

// Another game on the save numbered the rows apart from this one's cache: the removal goes
// to the row the file gave, not to the number the cache shows.
TEST_F(StoreTables, ARemovalGoesToTheRowTheFileGaveIt) {
  auto mine = engine::openStore(file);
  ASSERT_TRUE(mine->upgrade(kSchema));
  auto other = engine::openStore(file);
  ASSERT_TRUE(other->upgrade(kSchema));
  mine->insertRow("notes", note("mine", 1));
  mine->flush();
  std::int64_t theirs = other->insertRow("notes", note("theirs", 2));
  EXPECT_EQ(theirs, 1);
  other->flush();
  EXPECT_TRUE(other->removeRow("notes", theirs));
  other->flush();
  EXPECT_EQ(sql(file, "SELECT group_concat(word, ',') FROM notes"), "mine");
}

TEST_F(StoreTables, AKillWhileARowAndItsKeyAreWrittenLeavesBothOrNeither) {
  // Many groups of one key and one row, killed at a random moment: the file holds each
  // group whole, never a key without its row or a row cut short.
  for (int round = 0; round < 12; ++round) {
    fs::path f = dir.path() / ("kill" + std::to_string(round) + ".db");
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(pipes[0]);
      auto store = engine::openStore(f);
      store->upgrade(kSchema);
      for (int n = 1;; ++n) {
        store->transaction([&] {
          store->setInt("count", n);
          store->insertRow("notes", note("group", n));
        });
        if (n % 16 == 0) (void)!write(pipes[1], "x", 1);
      }
    }
    close(pipes[1]);
    char c;
    for (int i = 0; i < 1 + round % 4; ++i) ASSERT_EQ(read(pipes[0], &c, 1), 1);
    usleep(static_cast<useconds_t>(round * 397 % 2000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(pipes[0]);

    auto store = engine::openStore(f);
    int count = store->getInt("count");
    engine::TableRows rows = store->rows("notes");
    EXPECT_GE(count, 16 * (1 + round % 4));
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(count)) << "round " << round;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(std::get<std::string>(rows[i].at("word")), "group");
      EXPECT_EQ(std::get<std::int64_t>(rows[i].at("n")), static_cast<std::int64_t>(i + 1));
    }
  }
}

TEST_F(StoreTables, AFileOfANewerFormatIsShownAndLeftByteForByte) {
  {
    auto store = engine::openStore(file);
    store->upgrade(kSchema);
    store->setInt("ArcadeHighScore", 4242);
    store->insertRow("notes", note("from the future", 3));
    store->flush();
  }
  sql(file, "PRAGMA journal_mode=DELETE; PRAGMA user_version = 9");
  const std::string before = readFile(file);

  ::testing::internal::CaptureStderr();
  {
    auto store = engine::openStore(file);
    EXPECT_FALSE(store->upgrade(kSchema));
    EXPECT_FALSE(store->saving());
    EXPECT_EQ(store->getInt("ArcadeHighScore"), 4242);
    ASSERT_EQ(store->rows("notes").size(), 1u);
    // The run goes on in memory.
    store->setInt("ArcadeHighScore", 5000);
    store->insertRow("notes", note("this run", 4));
    store->flush();
    EXPECT_EQ(store->getInt("ArcadeHighScore"), 5000);
    EXPECT_EQ(store->rows("notes").size(), 2u);
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("newer"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(readFile(file), before);
  EXPECT_FALSE(fs::exists(file.string() + "-wal"));
}

TEST_F(StoreTables, ATableTheFileCannotGainLivesInMemoryAndHoldsUpNoKey) {
  auto store = engine::openStore(file);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(store->upgrade({{1, "CREATE TABLE broken("}}));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cannot bring"), std::string::npos) << err;
  store->insertRow("broken", note("kept in memory", 1));
  store->setInt("best", 3);
  store->flush();
  EXPECT_EQ(sql(file, "SELECT value FROM kv WHERE key = 'best'"), "3");
  EXPECT_EQ(sql(file, "PRAGMA user_version"), "0");
  EXPECT_EQ(store->rows("broken").size(), 1u);
}

TEST_F(StoreTables, ASaveLockedAtTheStartGainsItsTablesAndRowsOnceItCanBeWritten) {
  engine::openStore(file)->setInt("best", 1);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  ::testing::internal::CaptureStderr();
  auto store = engine::openStore(file);
  EXPECT_FALSE(store->upgrade(kSchema));
  store->insertRow("notes", note("waiting", 1));
  store->setInt("best", 2);
  store->flush();
  EXPECT_FALSE(store->saving());
  EXPECT_EQ(store->rows("notes").size(), 1u);
  std::vector<std::string> unsaved = store->unsaved();
  EXPECT_NE(std::find(unsaved.begin(), unsaved.end(), "notes (1 new rows)"), unsaved.end());
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  store->flush();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(store->saving());
  EXPECT_TRUE(store->unsaved().empty());
  EXPECT_EQ(sql(file, "PRAGMA user_version"), "2");
  EXPECT_EQ(sql(file, "SELECT word FROM notes"), "waiting");
  EXPECT_EQ(sql(file, "SELECT value FROM kv WHERE key = 'best'"), "2");
}

/// The lines of text holding needle.
int linesWith(const std::string& text, std::string_view needle) {
  int n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos;
  return n;
}

TEST_F(StoreTables, ASaveRemovedWhileTheGameRunsIsMadeAgainWithEverythingAtTheNextFlush) {
  auto store = engine::openStore(file);
  ASSERT_TRUE(store->upgrade(kSchema));
  store->setInt("ClassicHighScore1", 6);
  store->insertRow("notes", note("first", 1));
  store->insertRow("notes", note("second", 2));
  store->flush();
  fs::remove(file);

  ::testing::internal::CaptureStderr();
  store->setInt("ZenHighScore1", 9);
  store->insertRow("notes", note("third", 3));
  store->flush();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(linesWith(err, ""), 1) << err;
  EXPECT_EQ(linesWith(err, "removed while the game ran"), 1) << err;
  EXPECT_TRUE(store->saving());
  EXPECT_TRUE(store->unsaved().empty());
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(sql(file, "PRAGMA user_version"), "2");
  EXPECT_EQ(sql(file, "SELECT group_concat(key || '=' || value, ',') FROM (SELECT * FROM kv ORDER BY key)"),
            "ClassicHighScore1=6,ZenHighScore1=9");
  EXPECT_EQ(sql(file, "SELECT group_concat(id || word, ',') FROM (SELECT * FROM notes ORDER BY id)"),
            "1first,2second,3third");
  EXPECT_EQ(sql(file, "SELECT count(*) FROM steps"), "1");
  // Made as a new save is: nothing half-made is left beside it.
  EXPECT_FALSE(fs::exists(file.string() + ".new"));

  // Writes go on landing in the new file.
  store->insertRow("notes", note("fourth", 4));
  store->flush();
  store.reset();
  auto again = engine::openStore(file);
  EXPECT_EQ(again->rows("notes").size(), 4u);
  EXPECT_EQ(again->getInt("ClassicHighScore1"), 6);
  EXPECT_EQ(again->getInt("ZenHighScore1"), 9);
}

TEST_F(StoreTables, ASaveAtTheNewestFormatIsNotSaidToNeedBringingUpWhenAWriteFails) {
  {
    auto store = engine::openStore(file);
    ASSERT_TRUE(store->upgrade(kSchema));
    store->setInt("best", 1);
    store->flush();
  }
  // A tool left it in rollback mode, and a reader comes as the game starts: the switch to
  // a log must wait.
  sql(file, "PRAGMA journal_mode=DELETE");
  auto store = engine::openStore(file);
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM kv", nullptr, nullptr, nullptr), SQLITE_OK);

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(store->upgrade(kSchema)) << store->problem();
  store->setInt("best", 2);
  store->flush();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(linesWith(err, "format"), 0) << err;
  EXPECT_EQ(linesWith(err, "cannot write " + file.string()), 1) << err;
  EXPECT_FALSE(store->saving());

  sqlite3_exec(reader, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  ::testing::internal::CaptureStderr();
  store->flush();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(store->saving());
  EXPECT_EQ(sql(file, "SELECT value FROM kv WHERE key = 'best'"), "2");
}

std::int64_t rowidOf(const engine::TableRow& row) {
  return std::get<std::int64_t>(row.at("rowid"));
}

// Two games on one save: a row added once is found by the other, whose cache never saw it,
// under the number the file gave it; a row one adds goes above every row of the file and
// its cache alike, and takes the writes queued before it along.
TEST_F(StoreTables, ARowAddedOnceIsFoundByAnotherGameUnderTheFilesNumber) {
  auto mine = engine::openStore(file);
  ASSERT_TRUE(mine->upgrade(kSchema));
  auto other = engine::openStore(file);
  ASSERT_TRUE(other->upgrade(kSchema));
  const std::vector<std::string> same = {"word", "n", "x"};
  std::vector<std::int64_t> told;
  other->onInsert = [&](std::string_view, const engine::TableRow& row) { told.push_back(rowidOf(row)); };

  engine::RowOnce first = mine->addRowOnce("notes", note("tune", 1), same, 1000);
  EXPECT_EQ(first.rowid, 1);
  EXPECT_TRUE(first.added);
  EXPECT_EQ(first.why, "");
  EXPECT_EQ(sql(file, "SELECT group_concat(id || ',' || word, ';') FROM notes"), "1,tune");

  engine::RowOnce again = other->addRowOnce("notes", note("tune", 1), same, 1000);
  EXPECT_EQ(again.rowid, 1);
  EXPECT_FALSE(again.added);
  ASSERT_EQ(other->rows("notes").size(), 1u);
  EXPECT_EQ(rowidOf(other->rows("notes")[0]), 1);
  // A cell that differs makes another row: a null is not a number.
  engine::TableRow numbered = note("tune", 1);
  numbered["x"] = 0.5;
  EXPECT_TRUE(other->addRowOnce("notes", numbered, same, 1000).added);

  // Mine adds a row the other's cache does not know; the other's next row goes above it.
  mine->insertRow("notes", note("plain", 2));
  mine->flush();
  other->setInt("best", 7);
  engine::RowOnce next = other->addRowOnce("notes", note("next", 3), same, 1000);
  EXPECT_EQ(next.rowid, 4);
  EXPECT_TRUE(next.added);
  EXPECT_EQ(rowidOf(other->rows("notes").back()), 4);
  EXPECT_TRUE(other->unsaved().empty());
  EXPECT_EQ(sql(file, "SELECT value FROM kv WHERE key = 'best'"), "7");
  EXPECT_EQ(sql(file, "SELECT group_concat(id || ',' || word, ';') FROM notes ORDER BY id"),
            "1,tune;2,tune;3,plain;4,next");
  EXPECT_EQ(told, (std::vector<std::int64_t>{2, 4}));
  // A change to a row added once goes to it, in the file as in the cache.
  EXPECT_TRUE(other->updateRow("notes", next.rowid, {{"n", std::int64_t{30}}}));
  other->flush();
  EXPECT_EQ(sql(file, "SELECT n FROM notes WHERE id = 4"), "30");
}

// Rows another program numbered at the top of the range: the next row takes the lowest
// number free below `highest`, and a row that matches but lies above it does not count.
TEST_F(StoreTables, ARowAddedOnceFindsANumberBelowARowAtTheTopOfTheRange) {
  ASSERT_TRUE(engine::openStore(file)->upgrade(kSchema));
  sql(file,
      "INSERT INTO notes(id, word, n) VALUES(1, 'low', 1), (2, 'low', 2), (5000, 'tune', 7), "
      "(9223372036854775807, 'top', 9)");
  auto store = engine::openStore(file);
  ASSERT_TRUE(store->upgrade(kSchema));
  engine::RowOnce once = store->addRowOnce("notes", note("tune", 7), {"word", "n"}, 1000);
  EXPECT_EQ(once.rowid, 3);
  EXPECT_TRUE(once.added);
  EXPECT_EQ(sql(file, "SELECT word FROM notes WHERE id = 3"), "tune");
  EXPECT_EQ(store->addRowOnce("notes", note("tune", 7), {"word", "n"}, 1000).rowid, 3);
  // A plain row takes a number too, never one past the top.
  std::int64_t plain = store->insertRow("notes", note("plain", 8));
  EXPECT_EQ(plain, 4);
  store->flush();
  EXPECT_TRUE(store->unsaved().empty());
  EXPECT_EQ(sql(file, "SELECT count(*) FROM notes WHERE word = 'plain'"), "1");
  // Every number up to `highest` taken: nothing lands.
  engine::RowOnce full = store->addRowOnce("notes", note("full", 0), {"word"}, 3);
  EXPECT_EQ(full.rowid, 0);
  EXPECT_EQ(full.why, "no number is free in the notes table");
  EXPECT_EQ(sql(file, "SELECT count(*) FROM notes WHERE word = 'full'"), "0");
}

// Where the row cannot land, nothing of it stays and the reason is told; the save itself is
// still said to be saving when only the table is missing.
TEST_F(StoreTables, ARowAddedOnceThatCannotLandLeavesNothing) {
  auto store = engine::openStore(file);
  ASSERT_TRUE(store->upgrade(kSchema));
  engine::RowOnce nowhere = store->addRowOnce("elsewhere", note("tune", 1), {"word"}, 1000);
  EXPECT_EQ(nowhere.rowid, 0);
  EXPECT_EQ(nowhere.why, "the save holds no elsewhere table");
  EXPECT_TRUE(store->rows("elsewhere").empty());
  EXPECT_TRUE(store->saving());
  store.reset();

  sql(file, "PRAGMA user_version = 9");
  ::testing::internal::CaptureStderr();
  auto newer = engine::openStore(file);
  newer->upgrade(kSchema);
  engine::RowOnce frozen = newer->addRowOnce("notes", note("tune", 1), {"word"}, 1000);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(frozen.rowid, 0);
  EXPECT_NE(frozen.why.find("newer"), std::string::npos) << frozen.why;
  EXPECT_TRUE(newer->rows("notes").empty());
  EXPECT_EQ(sql(file, "SELECT count(*) FROM notes"), "0");
}

TEST(MemoryStoreTables, ARowAddedOnceIsFoundInTheCache) {
  engine::TableRows start = {{{"rowid", std::int64_t{4}}, {"word", std::string("old")}},
                             {{"rowid", std::int64_t{900}}, {"word", std::string("far")}}};
  auto store = engine::makeMemoryStore({{"notes", start}});
  EXPECT_EQ(store->addRowOnce("notes", {{"word", std::string("old")}}, {"word"}, 100).rowid, 4);
  // Above `highest` a row is not found, and the new one goes below it.
  engine::RowOnce far = store->addRowOnce("notes", {{"word", std::string("far")}}, {"word"}, 100);
  EXPECT_EQ(far.rowid, 1);
  EXPECT_TRUE(far.added);
  EXPECT_EQ(store->rows("notes").size(), 3u);
}

TEST(MemoryStoreTables, StartsWithTheRowsItIsGivenAndNumbersOnFromThem) {
  engine::TableRows start = {{{"rowid", std::int64_t{4}}, {"word", std::string("old")}}};
  auto store = engine::makeMemoryStore({{"notes", start}});
  store->insertRow("notes", note("new", 1));
  engine::TableRows rows = store->rows("notes");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::get<std::int64_t>(rows[1].at("rowid")), 5);
  EXPECT_EQ(store->tables(), (std::vector<std::string>{"notes"}));
  EXPECT_TRUE(store->upgrade(kSchema));
}

}  // namespace
