/*
 * Exercises the key-value store against real SQLite files, and checks both what the store reports
 * and what the file holds. Tests write through one store, flush, then reopen the file or read it
 * with raw SQL on a connection of their own, so a value that lives only in the cache cannot pass
 * for a saved one. Crashes, races and lost permissions are played in forked children, whose
 * results come back through exit statuses, pipes or files, since a child's failed checks do not
 * reach the parent's test result. Captured stderr is counted line by line, which makes the number
 * of messages part of what is tested.
 */
#include "engine/store/store.h"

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

#include "small_disk.h"

namespace fs = std::filesystem;
using engine::StoredValue;

namespace {

// A fresh folder for one scope, deleted with all it holds when the scope ends. Stores opened
// inside it should be declared after it, so that they close before the folder goes.
class TempDir {
 public:
  // mkdtemp fills in the XXXXXX inside the string's own buffer and returns a pointer to that
  // buffer, so the string must be writable and path_ must copy the name before tmpl goes out of
  // scope.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tunepop-store-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  // Some tests take write permission away from a folder, and its entries cannot be deleted until
  // the owner has it back. The error_code forms keep a failed cleanup from throwing out of a
  // destructor.
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces whatever the file held. The stream closes on return, so the bytes can be seen by the
// next open; the parent folder must exist.
void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

/// Files that recovery moved aside (without their journals).
std::vector<fs::path> asideFiles(const fs::path& dir) {
  std::vector<fs::path> out;
  // Directory order is not fixed, so a caller that compares several files has to sort them or
  // their contents first.
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    // A database moved aside together with its -wal and -shm counts as one file here, which lets
    // the callers check the number of recoveries by the size of the list.
    if (name.starts_with("progress.db.unreadable-") && !name.ends_with("-wal") && !name.ends_with("-shm") &&
        !name.ends_with("-journal"))
      out.push_back(e.path());
  }
  return out;
}

// An empty needle is found at position 0 of every line, so countLines(err, "") gives the total
// number of lines. A last line without a newline counts too: "a\nb" gives 2.
int countLines(const std::string& text, std::string_view needle) {
  int n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos;
  return n;
}

/// Runs a raw SQL script on a file with the sqlite3 library, as a tool would.
void sql(const fs::path& file, const char* script) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, script, nullptr, nullptr, &err);
  // The message is copied before sqlite3_free releases it, and the result is checked only after
  // the close, because a failed ASSERT returns at once and would leave the connection open.
  std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

/// Every row as "key|kind|typeof(value)|value", read straight from the file.
std::vector<std::string> rawRows(const fs::path& file) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  // Opening read-only means that a missing file fails the expectation instead of being created by
  // the helper. The connection is separate from the store's, so it sees just what has been
  // committed.
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(
      sqlite3_prepare_v2(db, "SELECT key, kind, typeof(value), value FROM kv ORDER BY key", -1, &s, nullptr),
      SQLITE_OK);
  // s stays null when the query could not be prepared, for example because there is no kv table;
  // the loop is then skipped and the caller gets an empty list besides the recorded failure.
  while (s && sqlite3_step(s) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < 4; ++c) {
      // Asking for text converts the value on the way out, but typeof was worked out by the query
      // as a column of its own, so it still names the type in the file: an int 7 reads
      // "level|int|integer|7". A NULL gives a null pointer, written as nothing.
      const unsigned char* t = sqlite3_column_text(s, c);
      row += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}

/// Forks; the child runs fn and then exits 0, unless fn ends it otherwise. Returns the wait status.
template <class Fn>
int inChild(Fn fn) {
  // The child is a copy of the whole test process. Leaving through _exit skips the destructors and
  // exit handlers it inherited, which would otherwise delete the parent's folders or print a
  // second test report. Failures recorded in the child are lost unless fn turns them into an exit
  // code.
  pid_t pid = fork();
  if (pid == 0) {
    fn();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Gives each test its own folder. The save does not exist until a test makes it, and file must
// stay declared after dir because its initialiser reads dir.path().
class StoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path file = dir.path() / "progress.db";
};

TEST_F(StoreTest, EveryKindSurvivesReopeningInTheSaveFormat) {
  {
    auto store = engine::openStore(file);
    store->setBool("sound", true);
    store->setBool("music", false);
    // The lowest int is written as a subtraction because 2147483648 does not fit an int, so the
    // minus sign would be applied to a value of a wider type.
    store->setInt("score", -2147483647 - 1);
    store->setInt("level", 2147483647);
    store->setFloat("best", 12.375f);
    store->setFloat("tiny", 1e-30f);
    store->setInt("level", 7);  // the last write of a key wins
    store->flush();
  }
  auto store = engine::openStore(file);
  EXPECT_TRUE(store->getBool("sound"));
  EXPECT_FALSE(store->getBool("music"));
  EXPECT_EQ(store->getInt("score"), -2147483647 - 1);
  EXPECT_EQ(store->getInt("level"), 7);
  // Exact comparison is right for both floats: every float fits a double without loss, so going
  // through SQLite's 8-byte real and back must give the same bits.
  EXPECT_EQ(store->getFloat("best"), 12.375f);
  EXPECT_EQ(store->getFloat("tiny"), 1e-30f);

  std::vector<std::pair<std::string, StoredValue>> expected = {{"best", 12.375f}, {"level", 7},
                                                               {"music", false},  {"score", -2147483647 - 1},
                                                               {"sound", true},   {"tiny", 1e-30f}};
  // Entries are expected in key order, not in the order of the writes, and the two writes of
  // "level" leave a single entry.
  EXPECT_EQ(store->entries(), expected);

  std::vector<std::string> raw = rawRows(file);
  ASSERT_EQ(raw.size(), 6u);
  // In "best|float|real|12.375" the bars are at 4, 10 and 15. Searching from 12 finds the one at
  // 15, so the first 15 characters are compared and SQLite's way of printing a real stays out of
  // the test.
  EXPECT_EQ(raw[0].substr(0, raw[0].find('|', 12)), "best|float|real");
  EXPECT_EQ(raw[1], "level|int|integer|7");
  EXPECT_EQ(raw[2], "music|bool|integer|0");
  EXPECT_EQ(raw[4], "sound|bool|integer|1");
}

TEST_F(StoreTest, MissingKeysAndOtherKindsReadAsZero) {
  auto store = engine::openStore(file);
  store->setBool("b", true);
  store->setInt("i", 5);
  store->setFloat("f", 2.5f);
  struct Case {
    const char* key;
    bool asBool;
    int asInt;
    float asFloat;
  } cases[] = {
      {"missing", false, 0, 0.0f}, {"b", true, 0, 0.0f}, {"i", false, 5, 0.0f}, {"f", false, 0, 2.5f}};
  // Each key is read with all three getters. There is no conversion between kinds: "b" holds true,
  // yet getInt gives 0 for it and not 1, and "f" holds 2.5, yet getInt does not give 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(store->getBool(c.key), c.asBool);
    EXPECT_EQ(store->getInt(c.key), c.asInt);
    EXPECT_EQ(store->getFloat(c.key), c.asFloat);
  }
  // A write of another kind replaces the key's kind.
  store->setFloat("i", 1.5f);
  EXPECT_EQ(store->getInt("i"), 0);
  EXPECT_EQ(store->getFloat("i"), 1.5f);
}

TEST_F(StoreTest, WritesAreReportedInOrderAndLandOnlyOnFlush) {
  auto store = engine::openStore(file);
  std::vector<std::pair<std::string, StoredValue>> seen;
  // The key arrives as a view, so the test copies it into a string in order to keep it after the
  // call.
  store->onWrite = [&](std::string_view key, const StoredValue& v) {
    seen.emplace_back(std::string(key), v);
  };
  store->setInt("a", 1);
  store->setBool("b", true);
  store->setFloat("a", 0.5f);
  std::vector<std::pair<std::string, StoredValue>> expected = {{"a", 1}, {"b", true}, {"a", 0.5f}};
  EXPECT_EQ(seen, expected);
  // Three writes have been reported by now, but the file has no rows, though its kv table can
  // already be queried. After the flush there are two rows, since both writes of "a" share one.
  EXPECT_TRUE(rawRows(file).empty());
  store->flush();
  EXPECT_EQ(rawRows(file).size(), 2u);
}

TEST_F(StoreTest, CreatesTheDataDirectory) {
  fs::path nested = dir.path() / "a" / "b" / "progress.db";
  auto store = engine::openStore(nested);
  store->setInt("x", 3);
  store->flush();
  EXPECT_EQ(rawRows(nested), std::vector<std::string>{"x|int|integer|3"});
}

TEST_F(StoreTest, AFlushSurvivesAKillRightAfterIt) {
  // All rounds use the same file, so each child also opens a save whose last writer was killed.
  // The parent's store closes at the end of each round, before the next fork, so no open SQLite
  // connection is carried into a child.
  for (int round = 1; round <= 200; ++round) {
    int status = inChild([&] {
      auto store = engine::openStore(file);
      store->setInt("round", round);
      store->setFloat("half", round / 2.0f);
      store->setBool("odd", round % 2 == 1);
      store->flush();
      // SIGKILL runs no destructors, so nothing but the flush can have put the values in the file.
      kill(getpid(), SIGKILL);
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    auto store = engine::openStore(file);
    ASSERT_EQ(store->getInt("round"), round);
    ASSERT_EQ(store->getFloat("half"), round / 2.0f);
    ASSERT_EQ(store->getBool("odd"), round % 2 == 1);
  }
}

TEST_F(StoreTest, AKillAtAnyMomentKeepsEveryAcknowledgedFlush) {
  // A fixed seed gives the same pipe counts on each run, though the exact moment of the kill still
  // depends on the machine.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    int pipeFd[2];
    ASSERT_EQ(pipe(pipeFd), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(pipeFd[0]);
      auto store = engine::openStore(file);
      // Counting on from the stored value makes each round's numbers higher than those before.
      // Starting again at 1 would let a large number from an earlier round hide writes that were
      // lost in this one.
      for (int n = store->getInt("n") + 1;; ++n) {
        store->setInt("n", n);
        store->flush();
        (void)!write(pipeFd[1], &n, sizeof n);
      }
    }
    // The parent gives up its write end so that read returns 0 if the child dies early; with that
    // end open the loop below would wait for ever.
    close(pipeFd[1]);
    int acknowledged = 0, n = 0;
    // Between 5 and 204 acknowledgements are awaited before the kill.
    int wanted = 5 + static_cast<int>(rng() % 200);
    for (int i = 0; i < wanted && read(pipeFd[0], &n, sizeof n) == sizeof n; ++i) acknowledged = n;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(pipeFd[0]);
    // The child reports a number after its flush returned, so the file must hold at least the last
    // one read. It may be ahead, because the child goes on while the parent reads and kills; that
    // is why this is not a test for equality.
    ASSERT_GE(engine::openStore(file)->getInt("n"), acknowledged);
  }
}

TEST_F(StoreTest, ATransactionLandsWholeOrNotAtAll) {
  auto store = engine::openStore(file);
  store->setInt("kept", 1);
  store->flush();

  // An exception inside leaves nothing of it, in memory or on disk.
  EXPECT_THROW(store->transaction([&] {
    store->setInt("kept", 2);
    store->setInt("seed1", 1);
    // This flush must not let the two writes before it escape the transaction: the exception comes
    // after it, and both the cache and the file are still expected to go back to "kept" being 1.
    store->flush();
    throw std::runtime_error("interrupted");
  }),
               std::runtime_error);
  EXPECT_EQ(store->getInt("kept"), 1);
  EXPECT_EQ(store->getInt("seed1"), 0);
  // Flushing once more shows that the undone writes are not still waiting in the queue.
  store->flush();
  EXPECT_EQ(rawRows(file), std::vector<std::string>{"kept|int|integer|1"});

  // A flush inside is deferred: nothing is on disk until the end, then all of it.
  store->transaction([&] {
    store->setInt("seed1", 1);
    store->flush();
    // The one row is "kept" from the start of the test. Both seeds appear together when the
    // transaction returns, with no further flush by the caller.
    EXPECT_EQ(rawRows(file).size(), 1u);
    store->setInt("seed2", 2);
  });
  EXPECT_EQ(rawRows(file).size(), 3u);
}

TEST_F(StoreTest, AKillInsideATransactionLeavesNothingOfIt) {
  int status = inChild([&] {
    auto store = engine::openStore(file);
    store->setInt("before", 1);
    store->flush();
    store->transaction([&] {
      store->setInt("a", 1);
      store->flush();
      store->setInt("b", 2);
      // The kill comes after a flush inside the open transaction, so a flush that wrote at once
      // would leave "a" in the file without "b".
      kill(getpid(), SIGKILL);
    });
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  auto store = engine::openStore(file);
  EXPECT_EQ(store->getInt("before"), 1);
  EXPECT_EQ(store->getInt("a"), 0);
  EXPECT_EQ(store->getInt("b"), 0);
}

TEST_F(StoreTest, KilledWhileCommittingGroupsEachGroupStaysWhole) {
  constexpr int kKeys = 40;
  std::mt19937 rng(11);
  for (int round = 0; round < 15; ++round) {
    pid_t pid = fork();
    if (pid == 0) {
      auto store = engine::openStore(file);
      // Each group gives all 40 keys the same number, one higher than the group before. The loop
      // has no end of its own; the parent's kill stops it.
      for (int gen = store->getInt("k0") + 1;; ++gen) {
        store->transaction([&] {
          for (int k = 0; k < kKeys; ++k) store->setInt("k" + std::to_string(k), gen);
        });
      }
    }
    // The wait is from 2 to just under 22 milliseconds, so the kill may hit the opening of the
    // store, a commit or the time between two commits.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 20000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    auto store = engine::openStore(file);
    // Any key can stand for the group, since all must agree. If the child died before its first
    // commit in the first round, all of them read 0 and the check still holds.
    int gen = store->getInt("k0");
    for (int k = 1; k < kKeys; ++k)
      ASSERT_EQ(store->getInt("k" + std::to_string(k)), gen) << "round " << round;
  }
}

// One way for the path of a save to hold something the store cannot use. apply is a plain function
// pointer, so the lambdas in the table cannot capture anything and get all they need from path.
struct Damage {
  const char* name;
  /// Spoils the store file at path (made with a few rows), or puts something else there.
  void (*apply)(const fs::path& path);
};

// With 400 keys the file grows past its first page, which the page damage and the cut in half rely
// on. Key i holds i, so a reader can check any one of them. The store is closed on return.
void makeGoodStore(const fs::path& path) {
  auto store = engine::openStore(path);
  for (int i = 0; i < 400; ++i) store->setInt("key number " + std::to_string(i), i);
  store->flush();
}

// The last two entries are sound databases with the wrong tables. They must be moved aside like
// the broken ones: opening without an SQLite error is not enough to be taken for a save.
const Damage kDamages[] = {
    {"not a database", [](const fs::path& p) { writeFile(p, std::string(5000, 'x')); }},
    {"empty file", [](const fs::path& p) { writeFile(p, ""); }},
    {"corrupt pages",
     [](const fs::path& p) {
       makeGoodStore(p);
       std::string bytes = readFile(p);
       // Damage starts at offset 4096, so the database header at the front stays whole and the
       // file still looks like SQLite. What is wrong shows only when later pages are read.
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
    // Taken before openStore, since recovery renames the file and puts a new one at the same path.
    // A directory has no bytes of its own to compare, so the file inside it stands in.
    std::string before = fs::is_directory(path) ? "" : readFile(path);

    ::testing::internal::CaptureStderr();
    auto store = engine::openStore(path);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLines(err, ""), 1) << err;
    EXPECT_EQ(countLines(err, "moved"), 1) << err;

    std::vector<fs::path> aside = asideFiles(here.path());
    ASSERT_EQ(aside.size(), 1u);
    if (fs::is_directory(aside[0])) {
      EXPECT_EQ(readFile(aside[0] / "inside"), "keep me");
    } else {
      EXPECT_EQ(readFile(aside[0]), before);
      if (!walBefore.empty()) {
        EXPECT_EQ(readFile(aside[0].string() + "-wal"), walBefore);
      }
    }

    EXPECT_TRUE(store->entries().empty());
    store->setInt("fresh", 1);
    store->flush();
    // The first store is closed before the path is opened again, so the value has to come from the
    // new file.
    store.reset();
    EXPECT_EQ(engine::openStore(path)->getInt("fresh"), 1);
  }
}

TEST_F(StoreTest, RecoveryNeverReplacesAnEarlierMovedAsideFile) {
  writeFile(file, "first bad file, long enough to not be a database at all");
  engine::openStore(file).reset();
  fs::remove(file);
  // The fresh store made by the first recovery may have left these beside its file. Removing a
  // file that is not there is no error, so the lines hold either way.
  fs::remove(file.string() + "-wal");
  fs::remove(file.string() + "-shm");
  writeFile(file, "second bad file, also not a database, just as unreadable");
  ::testing::internal::CaptureStderr();
  engine::openStore(file).reset();
  ::testing::internal::GetCapturedStderr();
  std::vector<fs::path> aside = asideFiles(dir.path());
  ASSERT_EQ(aside.size(), 2u);
  std::vector<std::string> contents = {readFile(aside[0]), readFile(aside[1])};
  // The names of the moved files and the order of the folder say nothing about which came first,
  // so the contents are sorted; "first" comes before "second".
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents[0], "first bad file, long enough to not be a database at all");
  EXPECT_EQ(contents[1], "second bad file, also not a database, just as unreadable");
}

TEST_F(StoreTest, AnUnusableLocationGivesAMemoryStoreForThisRun) {
  writeFile(dir.path() / "plain", "a file where a folder should be");
  // A component of this path is a plain file, so the folders above the save cannot be created
  // whoever runs the test, root included.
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

TEST_F(StoreTest, AFileLockedByAnotherWriterIsLeftAloneStillReadAndWrittenOnceFree) {
  makeGoodStore(file);
  // Rows come in key order, so the front one is "key number 0", the very row the test changes
  // later. Comparing it shows whether that write got into the file too early.
  std::string before = rawRows(file).front();

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  // On a save that uses a write-ahead log this keeps other writers out but lets readers in, which
  // is why the store can still show key 399 and rawRows can look at the file while the lock is
  // held.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  ::testing::internal::CaptureStderr();
  auto store = engine::openStore(file);
  std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(countLines(err, ""), 1) << err;
  EXPECT_EQ(countLines(err, "memory"), 1) << err;
  EXPECT_TRUE(asideFiles(dir.path()).empty());
  EXPECT_EQ(store->getInt("key number 399"), 399);
  // Reading the save well is not the same as being able to write it: values are shown, yet
  // saving() is false and the change is listed by unsaved() until a flush succeeds.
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

TEST_F(StoreTest, WritesUnderARuleMeetWhatTheFileHoldsWhenTheyLand) {
  using engine::WriteRule;
  using Maybe = std::optional<StoredValue>;
  // One race between two writers of a key. An empty Maybe means that put leaves the key alone. In
  // the second row the cache holds 3 and the file 9 when 6 is written: 6 beats the cached 3, but
  // the flush must compare again with the file and keep 9.
  struct Case {
    const char* name;
    WriteRule rule;
    Maybe opened;     // in the file when the store opened
    Maybe meanwhile;  // what another writer put there before the flush
    StoredValue written;
    StoredValue inFile;  // after the flush, in the file and in the cache
  } cases[] = {
      {"a higher score beats a lower one", WriteRule::IfHigher, 3, 4, 6, 6},
      {"another writer's better score stays", WriteRule::IfHigher, 3, 9, 6, 9},
      {"a lower time beats a higher one", WriteRule::IfLower, 1000, 20, 12, 12},
      {"another writer's better time stays", WriteRule::IfLower, 1000, 3, 6, 3},
      {"another writer's unlock stays", WriteRule::IfHigher, {}, true, false, true},
      {"a value of another kind is replaced", WriteRule::IfHigher, 1.5f, 7.5f, 6, 6},
      {"a seed fills in a missing key", WriteRule::IfMissing, {}, {}, 1000, 1000},
      {"a seed never changes a key another writer added", WriteRule::IfMissing, {}, 4242, 0, 4242},
      {"a plain write replaces", WriteRule::Replace, 3, 9, 6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    fs::path path = here.path() / "progress.db";
    // Plays another writer with a store that opens and closes inside the call. The "other key" is
    // written each time, so the save exists even when the case has no value for "key".
    auto put = [&](const Maybe& value) {
      auto other = engine::openStore(path);
      other->setInt("other key", 1);
      if (value) other->write("key", *value, WriteRule::Replace);
      other->flush();
    };
    put(c.opened);
    auto store = engine::openStore(path);
    // This must come after store has opened: its cache then still holds the earlier value while
    // the file has moved on.
    put(c.meanwhile);
    store->write("key", c.written, c.rule);
    store->flush();
    const std::vector<std::pair<std::string, StoredValue>> expected = {{"key", c.inFile}, {"other key", 1}};
    // After the flush the cache must show the value that won in the file, not the one that was
    // asked for, so the game and the save agree without reopening.
    EXPECT_EQ(store->entries(), expected);
    store.reset();
    EXPECT_EQ(engine::openStore(path)->entries(), expected);
  }
}

TEST_F(StoreTest, ARuleThatKeepsTheCachedValueWritesNothing) {
  auto store = engine::openStore(file);
  store->setInt("best", 7);
  store->flush();
  int told = 0;
  store->onWrite = [&](std::string_view, const StoredValue&) { ++told; };
  // Values that each rule must refuse against a stored 7. Equal values count as neither higher nor
  // lower, so writing 7 again changes nothing and does not call onWrite.
  struct Case {
    engine::WriteRule rule;
    int value;
  } kept[] = {{engine::WriteRule::IfHigher, 7},
              {engine::WriteRule::IfHigher, 2},
              {engine::WriteRule::IfLower, 7},
              {engine::WriteRule::IfLower, 9},
              {engine::WriteRule::IfMissing, 1}};
  for (const Case& c : kept) store->write("best", c.value, c.rule);
  EXPECT_EQ(told, 0);
  EXPECT_EQ(store->getInt("best"), 7);
  store->write("best", 8, engine::WriteRule::IfHigher);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(store->getInt("best"), 8);
}

TEST_F(StoreTest, AFullDiskKeepsWritesQueuedWithTheTrueReasonAndLandsThemOnceThereIsRoom) {
  SmallDisk disk(dir.path() / "disk", "256k");
  NEED_SMALL_DISK(disk);
  fs::path path = dir.path() / "disk" / "progress.db";
  auto store = engine::openStore(path);
  store->setInt("before", 1);
  store->flush();
  std::vector<bool> changes;
  store->onSavingChanged = [&](bool saving) { changes.push_back(saving); };
  disk.fill();

  ::testing::internal::CaptureStderr();
  // 300 long keys need more pages than the full disk can give, so the flush has to fail. The score
  // written afterwards brings the waiting keys to 301.
  for (int i = 0; i < 300; ++i) store->setInt("a key long enough to need new pages " + std::to_string(i), i);
  store->flush();
  store->setInt("ClassicHighScore1", 6);
  store->flush();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countLines(err, ""), 1) << "one line for the run of failures: " << err;
  EXPECT_EQ(countLines(err, "database or disk is full"), 1) << err;
  // A failed commit can be followed by an error from the rollback; the message must give the first
  // cause and not that later one.
  EXPECT_EQ(countLines(err, "rollback"), 0) << err;
  EXPECT_FALSE(store->saving());
  EXPECT_NE(store->problem().find(path.string()), std::string::npos) << store->problem();
  EXPECT_EQ(store->unsaved().size(), 301u);
  EXPECT_EQ(store->getInt("ClassicHighScore1"), 6);
  EXPECT_EQ(rawRows(path), std::vector<std::string>{"before|int|integer|1"});

  // At the end, one line names what was not saved and why.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(engine::flushBeforeExit(*store, "tunepop"));
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countLines(err, ""), 1) << err;
  EXPECT_EQ(countLines(err, "tunepop: progress not saved (cannot write " + path.string() +
                                ": database or disk is full): "),
            1)
      << err;
  // The score was written last but is named first, so the record a player cares about is not lost
  // behind the long run of keys.
  EXPECT_EQ(countLines(err, "ClassicHighScore1, a key long enough"), 1) << err;

  disk.freeUp();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(engine::flushBeforeExit(*store, "tunepop"));
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countLines(err, "writing"), 1) << err;
  EXPECT_TRUE(store->saving());
  // Three flushes failed and one succeeded, but the callback reports changes of state: one false
  // when saving stopped and one true when it came back.
  EXPECT_EQ(changes, (std::vector<bool>{false, true}));
  store.reset();
  EXPECT_EQ(engine::openStore(path)->getInt("ClassicHighScore1"), 6);
  // The 302 rows are "before", the 300 long keys and the score.
  EXPECT_EQ(rawRows(path).size(), 302u);
}

TEST_F(StoreTest, AFullDiskAtTheFirstLaunchLeavesNoFileAndTheSaveAppearsWholeLater) {
  SmallDisk disk(dir.path() / "disk", "64k");
  NEED_SMALL_DISK(disk);
  fs::path path = dir.path() / "disk" / "progress.db";
  disk.fill();
  ::testing::internal::CaptureStderr();
  auto store = engine::openStore(path);
  // The transaction must still end well and keep its values in the cache when there is no file to
  // commit them to.
  store->transaction([&] {
    store->setBool("first", true);
    store->setInt("ArcadeHighScore", 0);
  });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countLines(err, "cannot create " + path.string()), 1) << err;
  EXPECT_FALSE(store->saving());
  EXPECT_TRUE(store->getBool("first"));
  // Nothing half-made where the save goes, nor beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path.parent_path())) names.push_back(e.path().filename());
  // "filler" is what takes up the room on the disk. An empty or partial save left here would be
  // taken for the player's save at the next launch.
  EXPECT_EQ(names, std::vector<std::string>{"filler"});

  disk.freeUp();
  ::testing::internal::CaptureStderr();
  store->flush();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(store->saving());
  EXPECT_EQ(rawRows(path),
            (std::vector<std::string>{"ArcadeHighScore|int|integer|0", "first|bool|integer|1"}));
}

TEST_F(StoreTest, ARowThatCannotBeReadIsLeftOutAndInTheFileAndTheRestOfTheSaveIsRead) {
  // row is pasted as it stands into VALUES(...), so it carries its own SQL quotes. Each case
  // breaks the match between the kind column and the value in a different way.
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
    std::vector<std::string> before = rawRows(path);

    ::testing::internal::CaptureStderr();
    auto store = engine::openStore(path);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLines(err, ""), 1) << err;
    EXPECT_EQ(countLines(err, "'ZenHighScore4'"), 1) << err;
    EXPECT_TRUE(asideFiles(here.path()).empty());
    EXPECT_TRUE(store->saving());
    const std::vector<std::pair<std::string, StoredValue>> kept = {{"ClassicHighScore1", 6},
                                                                   {"isAppInstallFirstTime", true}};
    EXPECT_EQ(store->entries(), kept);
    // The bad kv row must not cost the player other tables either: both games are still read.
    EXPECT_EQ(store->rows("games").size(), 2u);

    // A first launch's value does not stand in for the record it was: the row stays.
    store->write("ZenHighScore4", 0, engine::WriteRule::IfMissing);
    store->setInt("other", 1);
    store->flush();
    // The three entries are the two good keys, "other" and the value 0 given to the bad key. That
    // 0 lives in the cache alone, as the next check finds the bad row unchanged in the file.
    EXPECT_EQ(store->entries().size(), 3u);
    std::vector<std::string> now = rawRows(path);
    // The new "other" row is taken out of the list so that all the remaining rows, the bad one
    // among them, can be compared with the state before the store opened.
    now.erase(std::remove(now.begin(), now.end(), "other|int|integer|1"), now.end());
    EXPECT_EQ(now, before);

    // A result the player plays replaces it, whatever its rule.
    store->write("ZenHighScore4", 7, engine::WriteRule::IfHigher);
    store->flush();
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
    // A store that closes in the normal way would let SQLite clean up its log; the kill leaves the
    // -wal and -shm files behind, holding the flushed score.
    kill(getpid(), SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(file.string() + "-wal"));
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
  // The log is kept byte for byte, since it may hold the sole copy of the old progress.
  EXPECT_EQ(readFile(leftovers[1]), wal);
  store->setInt("ZenHighScore1", 3);
  store->flush();
  store.reset();
  // Had SQLite picked up the old log for the new file, ClassicHighScore1 could have come back
  // beside this row.
  EXPECT_EQ(rawRows(file), std::vector<std::string>{"ZenHighScore1|int|integer|3"});
}

/// Runs fn in a child as a player whom file permissions hold (root becomes nobody there, and
/// folder becomes nobody's); what fn returns comes back (empty when all went well).
std::string asPlayer(const fs::path& folder, const std::function<std::string()>& fn) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    std::string said;
    if (geteuid() == 0) {
      constexpr uid_t kNobody = 65534;
      std::error_code ec;
      // Ownership is handed over while the child is still root, as nobody could not do it later.
      // The loop then covers the files inside, which the player must be able to open and change
      // permissions on.
      if (chown(folder.c_str(), kNobody, kNobody) != 0) said = "cannot give the folder away";
      for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (chown(e.path().c_str(), kNobody, kNobody) != 0) said = "cannot give a file away";
      // The group goes first, because a process that has given up its root user id may no longer
      // change groups. Setting the saved ids as well leaves no way back to root, so permissions
      // bind for the rest of the child's life.
      if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
        said = "cannot become nobody";
    }
    if (said.empty()) said = fn();
    if (write(out[1], said.data(), said.size()) < 0) _exit(2);
    _exit(0);
  }
  // The read loop ends when no process holds the write end, so the parent has to close its own
  // copy first.
  close(out[1]);
  std::string said;
  char buffer[512];
  // Reading to the end comes before waitpid: a child with more to say than the pipe holds would
  // block in write while the parent waited for it to exit.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that crashed may have written nothing, which would look like success. The added words
  // make an empty answer mean that fn ran to its end and found nothing wrong.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) said += " (the player's run died)";
  return said;
}

TEST_F(StoreTest, ASaveMadeWritableAfterARunOnItReadOnlyIsWrittenAgain) {
  {
    auto good = engine::openStore(file);
    good->setInt("ArcadeHighScore", 4242);
    good->flush();
  }
  std::string said = asPlayer(dir.path(), [&]() -> std::string {
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
    {
      // This store closes at the end of its block, before write permission comes back, so the
      // second open starts from whatever the read-only run left in the folder.
      auto readOnly = engine::openStore(file);
      if (readOnly->saving()) return "a read-only save said it was saving";
      if (readOnly->getInt("ArcadeHighScore") != 4242) return "the read-only save was not shown";
    }
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto store = engine::openStore(file);
    store->setInt("ArcadeHighScore", 5000);
    store->flush();
    return store->saving() ? "" : store->problem();
  });
  EXPECT_EQ(said, "");
  EXPECT_EQ(engine::openStore(file)->getInt("ArcadeHighScore"), 5000);
}

TEST_F(StoreTest, ASaveThatCannotBeReadIsNotSaidToBeShownNorCalledReadOnly) {
  {
    auto good = engine::openStore(file);
    good->setInt("ArcadeHighScore", 4242);
    good->flush();
  }
  fs::path log = dir.path() / "log";
  std::string said = asPlayer(dir.path(), [&]() -> std::string {
    // Write permission alone: the file is there and could be changed, but its contents cannot be
    // read. Taking it for empty or damaged would put the player's progress at risk.
    fs::permissions(file, fs::perms::owner_write);
    // The child's stderr goes to a file, at the level of the descriptor, so that the parent can
    // check the messages after the child is gone. The old descriptor is put back once the store is
    // open.
    int saved = dup(STDERR_FILENO);
    int to = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(to, STDERR_FILENO);
    auto store = engine::openStore(file);
    dup2(saved, STDERR_FILENO);
    if (store->saving()) return "an unreadable save said it was saving";
    if (!store->entries().empty()) return "it showed what it could not read";
    return "";
  });
  EXPECT_EQ(said, "");
  std::string err = readFile(log);
  EXPECT_EQ(countLines(err, ""), 1) << err;
  EXPECT_EQ(countLines(err, "cannot be read"), 1) << err;
  EXPECT_EQ(countLines(err, "read-only"), 0) << err;
  EXPECT_EQ(countLines(err, "showing what it holds"), 0) << err;
  EXPECT_TRUE(asideFiles(dir.path()).empty());
}

/// Games started on one save at the same moment, each writing a key of its own and ending;
/// the rows of the keys whose games said they saved them.
std::vector<std::string> launchTogether(const fs::path& save, int launches) {
  // The pipe is a starting gate. The children block in read, nothing is ever written, and closing
  // the last write end lets them all go at the same moment.
  int go[2];
  if (pipe(go) != 0) return {"no pipe"};
  std::vector<pid_t> pids;
  for (int n = 0; n < launches; ++n) {
    pid_t pid = fork();
    if (pid == 0) {
      // Each child has inherited the write end too. If one kept it, neither its own read nor that
      // of the others would return.
      close(go[1]);
      char c;
      // Returns (with nothing) once the parent closes its end: all start at once.
      if (read(go[0], &c, 1) < 0) _exit(2);
      int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, STDERR_FILENO);
      auto store = engine::openStore(save);
      store->setInt("launch " + std::to_string(n), 1);
      // The exit code says whether this launch believes its key was saved. The parent holds it to
      // that by looking for the key in the file.
      _exit(engine::flushBeforeExit(*store, "launch") ? 0 : 1);
    }
    pids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  std::vector<std::string> saved;
  // Collected by launch number, the rows come out in the order of rawRows, which sorts keys as
  // text. This agrees up to ten launches; with more, "launch 10" would sort before "launch 2".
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
      // The lists must match both ways: a launch that reported success has its row, and one that
      // reported failure has none.
      EXPECT_EQ(rawRows(path), saved);
      // One broken round is enough to go by, and its traces give the round and the files left; the
      // rounds after it would just bury them.
      if (HasFailure()) return;
    }
  }
}

/// A save that can be read but not written, made from a good one at file.
struct ReadOnlySave {
  const char* name;
  bool needsRoot;     // made with a mount
  bool needsNonRoot;  // made with permissions, which root does not heed
  /// Makes the save unwritable; returns what undoes it (or nullptr when nothing can).
  std::function<void()> (*apply)(const fs::path& file, std::unique_ptr<SmallDisk>& disk);
};

// Each entry makes the save unwritable in place and hands back the undo, so one check can serve
// all of them. An entry must leave the stored values as they were, because the check compares the
// rows from before apply with those after undo.
const ReadOnlySave kReadOnlySaves[] = {
    {"a read-only folder", false, true,
     [](const fs::path& file, std::unique_ptr<SmallDisk>&) -> std::function<void()> {
       // A reader's leftover log and lock files would let SQLite write after all.
       fs::remove(file.string() + "-wal");
       fs::remove(file.string() + "-shm");
       // Read and execute let the folder be listed and entered, but no file can be created in it,
       // and that includes the log and lock files SQLite needs beside the save.
       fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
       return [dir = file.parent_path()] { fs::permissions(dir, fs::perms::owner_all); };
     }},
    {"a read-only file", false, true,
     [](const fs::path& file, std::unique_ptr<SmallDisk>&) -> std::function<void()> {
       fs::permissions(file, fs::perms::owner_read);
       return [file] { fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write); };
     }},
    {"a read-only mount", true, false,
     [](const fs::path& file, std::unique_ptr<SmallDisk>& disk) -> std::function<void()> {
       fs::remove(file.string() + "-wal");
       fs::remove(file.string() + "-shm");
       if (!disk->setReadOnly(true)) return nullptr;
       // The pointer is captured by reference, so the undo may be called only while the caller's
       // disk is alive; checkReadOnlySave owns both.
       return [&disk] { disk->setReadOnly(false); };
     }},
    {"a read-only mount after a crash", true, false,
     [](const fs::path& file, std::unique_ptr<SmallDisk>& disk) -> std::function<void()> {
       // A writer that died leaves its log and lock files, which a reader must use.
       int status = inChild([&] {
         auto store = engine::openStore(file);
         // This repeats the score already in the save. The write leaves a log behind without
         // changing what the rows say, so they still match the list taken earlier.
         store->setInt("ArcadeHighScore", 4242);
         store->flush();
         kill(getpid(), SIGKILL);
       });
       if (!WIFSIGNALED(status) || !fs::exists(file.string() + "-wal") || !disk->setReadOnly(true))
         return nullptr;
       return [&disk] { disk->setReadOnly(false); };
     }},
    {"another process's exclusive lock", false, false,
     [](const fs::path& file, std::unique_ptr<SmallDisk>&) -> std::function<void()> {
       sqlite3* other = nullptr;
       sqlite3_open(file.c_str(), &other);
       // Setting value to itself makes the transaction a real write while the data stays the same.
       // The connection is left open on purpose: the lock lasts until the undo rolls back and
       // closes it.
       sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE kv SET value = value",
                    nullptr, nullptr, nullptr);
       return [other] {
         sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
         sqlite3_close(other);
       };
     }},
};

// GoogleTest finds this overload by the argument's type and uses it to show the parameter; without
// it a failure would print the raw bytes of the struct.
void PrintTo(const ReadOnlySave& save, std::ostream* os) {
  *os << save.name;
}

/// Opens a save made read-only as save says, changes it, and writes it once it can be written.
void checkReadOnlySave(const ReadOnlySave& save) {
  TempDir here;
  // Declared after here and so destroyed before it: the disk goes first, then the folder that
  // contained it.
  std::unique_ptr<SmallDisk> disk;
  fs::path folder = here.path();
  if (save.needsRoot) {
    disk = std::make_unique<SmallDisk>(here.path() / "disk", "1m");
    NEED_SMALL_DISK(*disk);
    folder = here.path() / "disk";
  }
  fs::path path = folder / "progress.db";
  {
    auto good = engine::openStore(path);
    good->setInt("ArcadeHighScore", 4242);
    good->setBool("colorSeqlevel", true);
    good->setFloat("AdScaleRatio", 1.0f);
    good->flush();
  }
  std::vector<std::string> before = rawRows(path);
  std::function<void()> undo = save.apply(path, disk);
  ASSERT_TRUE(undo) << "could not make the save read-only";
  // Listed after apply, which may itself remove or leave log files, so that any difference later
  // on comes from the store.
  std::set<std::string> namesBefore;
  for (const auto& e : fs::directory_iterator(folder)) namesBefore.insert(e.path().filename());

  ::testing::internal::CaptureStderr();
  auto store = engine::openStore(path);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countLines(err, ""), 1) << err;
  EXPECT_EQ(countLines(err, "showing what it holds"), 1) << err;
  EXPECT_EQ(store->getInt("ArcadeHighScore"), 4242);
  EXPECT_TRUE(store->getBool("colorSeqlevel"));
  EXPECT_EQ(store->entries().size(), before.size());
  EXPECT_FALSE(store->saving());

  store->setFloat("AdScaleRatio", 1.0f);  // what the file holds already: nothing is lost
  store->setInt("ArcadeHighScore", 5000);
  store->flush();
  EXPECT_EQ(store->getInt("ArcadeHighScore"), 5000);
  // AdScaleRatio was written with the value it already had, so losing that write would cost
  // nothing and it is not listed.
  EXPECT_EQ(store->unsaved(), std::vector<std::string>{"ArcadeHighScore"});
  std::set<std::string> namesNow;
  for (const auto& e : fs::directory_iterator(folder)) namesNow.insert(e.path().filename());
  EXPECT_EQ(namesNow, namesBefore) << "nothing moved aside or made beside it";

  undo();
  // The save can be written again, but until the next flush the change exists in the cache alone.
  EXPECT_EQ(rawRows(path), before);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(engine::flushBeforeExit(*store, "tunepop"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(store->saving());
  store.reset();
  EXPECT_EQ(engine::openStore(path)->getInt("ArcadeHighScore"), 5000);
}

class ReadOnlySaveTest : public ::testing::TestWithParam<ReadOnlySave> {};

TEST_P(ReadOnlySaveTest, ShowsEveryStoredValueAndKeepsChangesInMemoryUntilItCanBeWritten) {
  const ReadOnlySave& save = GetParam();
  // Two kinds of run go straight to the check: cases that do not rest on permissions, and any case
  // when the tests are not run as root.
  if (!save.needsNonRoot || geteuid() != 0) {
    checkReadOnlySave(save);
    return;
  }
  // Root writes whatever the permissions say, so the case runs in a child that has become
  // nobody for good (a saved root id would let access() and SQLite see through). Its folders
  // live in one that nobody owns; its failures are printed by the child and fail the test here.
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr) << "no user nobody to run the case as";
  uid_t uid = nobody->pw_uid;
  gid_t gid = nobody->pw_gid;
  TempDir outer;
  ASSERT_EQ(chown(outer.path().c_str(), uid, gid), 0) << std::strerror(errno);
  int status = inChild([&] {
    // TempDir asks for the system's temporary folder, and this variable decides the answer. The
    // child's folders then land inside outer, which belongs to nobody, and the parent removes them
    // with it.
    setenv("TMPDIR", outer.path().c_str(), 1);
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
      std::perror("dropping to nobody");
      _exit(2);
    }
    // Trying to become root again must fail. If it worked, the read-only cases could pass or fail
    // for the wrong reason, so the child stops with a status of its own.
    if (geteuid() != uid || setresuid(0, 0, 0) == 0) _exit(3);
    checkReadOnlySave(save);
    // _exit does not flush C streams, so failure messages still in a buffer would be lost without
    // this.
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the case failed as nobody (wait status " << status << "); the child's failures are above";
}

// Test names may hold letters and digits but no spaces or hyphens, so "a read-only folder" becomes
// "areadonlyfolder". The names in the table must stay different from one another after this.
INSTANTIATE_TEST_SUITE_P(Saves, ReadOnlySaveTest, ::testing::ValuesIn(kReadOnlySaves),
                         [](const ::testing::TestParamInfo<ReadOnlySave>& info) {
                           std::string name;
                           for (char c : std::string(info.param.name))
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

TEST(MemoryStore, KeepsValuesAndTransactionsInMemory) {
  auto store = engine::makeMemoryStore();
  store->setInt("a", 1);
  store->flush();
  // The type thrown is a plain int, which shows that the undo does not depend on std::exception,
  // and that the caller gets back exactly what was thrown.
  EXPECT_THROW(store->transaction([&] {
    store->setInt("a", 2);
    throw 1;
  }),
               int);
  EXPECT_EQ(store->getInt("a"), 1);
  store->transaction([&] { store->setBool("b", true); });
  EXPECT_TRUE(store->getBool("b"));
  EXPECT_EQ(store->entries().size(), 2u);
}

}  // namespace
