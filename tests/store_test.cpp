#include "engine/store/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using engine::StoredValue;

namespace {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tunepop-store-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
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

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

/// Files that recovery moved aside (without their journals).
std::vector<fs::path> asideFiles(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with("progress.db.unreadable-") && !name.ends_with("-wal") && !name.ends_with("-shm") &&
        !name.ends_with("-journal"))
      out.push_back(e.path());
  }
  return out;
}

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
  std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

/// Every row as "key|kind|typeof(value)|value", read straight from the file.
std::vector<std::string> rawRows(const fs::path& file) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(
      sqlite3_prepare_v2(db, "SELECT key, kind, typeof(value), value FROM kv ORDER BY key", -1, &s, nullptr),
      SQLITE_OK);
  while (s && sqlite3_step(s) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < 4; ++c) {
      const unsigned char* t = sqlite3_column_text(s, c);
      row += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}

/// Forks; the child runs fn and is expected to die by SIGKILL. Returns the wait status.
template <class Fn>
int inChild(Fn fn) {
  pid_t pid = fork();
  if (pid == 0) {
    fn();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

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
  EXPECT_EQ(store->getFloat("best"), 12.375f);
  EXPECT_EQ(store->getFloat("tiny"), 1e-30f);

  std::vector<std::pair<std::string, StoredValue>> expected = {{"best", 12.375f}, {"level", 7},
                                                               {"music", false},  {"score", -2147483647 - 1},
                                                               {"sound", true},   {"tiny", 1e-30f}};
  EXPECT_EQ(store->entries(), expected);

  std::vector<std::string> raw = rawRows(file);
  ASSERT_EQ(raw.size(), 6u);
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
  store->onWrite = [&](std::string_view key, const StoredValue& v) {
    seen.emplace_back(std::string(key), v);
  };
  store->setInt("a", 1);
  store->setBool("b", true);
  store->setFloat("a", 0.5f);
  std::vector<std::pair<std::string, StoredValue>> expected = {{"a", 1}, {"b", true}, {"a", 0.5f}};
  EXPECT_EQ(seen, expected);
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
  for (int round = 1; round <= 200; ++round) {
    int status = inChild([&] {
      auto store = engine::openStore(file);
      store->setInt("round", round);
      store->setFloat("half", round / 2.0f);
      store->setBool("odd", round % 2 == 1);
      store->flush();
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
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    int pipeFd[2];
    ASSERT_EQ(pipe(pipeFd), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(pipeFd[0]);
      auto store = engine::openStore(file);
      for (int n = store->getInt("n") + 1;; ++n) {
        store->setInt("n", n);
        store->flush();
        (void)!write(pipeFd[1], &n, sizeof n);
      }
    }
    close(pipeFd[1]);
    int acknowledged = 0, n = 0;
    int wanted = 5 + static_cast<int>(rng() % 200);
    for (int i = 0; i < wanted && read(pipeFd[0], &n, sizeof n) == sizeof n; ++i) acknowledged = n;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(pipeFd[0]);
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
    store->flush();
    throw std::runtime_error("interrupted");
  }),
               std::runtime_error);
  EXPECT_EQ(store->getInt("kept"), 1);
  EXPECT_EQ(store->getInt("seed1"), 0);
  store->flush();
  EXPECT_EQ(rawRows(file), std::vector<std::string>{"kept|int|integer|1"});

  // A flush inside is deferred: nothing is on disk until the end, then all of it.
  store->transaction([&] {
    store->setInt("seed1", 1);
    store->flush();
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
      for (int gen = store->getInt("k0") + 1;; ++gen) {
        store->transaction([&] {
          for (int k = 0; k < kKeys; ++k) store->setInt("k" + std::to_string(k), gen);
        });
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 20000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    auto store = engine::openStore(file);
    int gen = store->getInt("k0");
    for (int k = 1; k < kKeys; ++k)
      ASSERT_EQ(store->getInt("k" + std::to_string(k)), gen) << "round " << round;
  }
}

struct Damage {
  const char* name;
  /// Spoils the store file at path (made with a few rows), or puts something else there.
  void (*apply)(const fs::path& path);
};

void makeGoodStore(const fs::path& path) {
  auto store = engine::openStore(path);
  for (int i = 0; i < 400; ++i) store->setInt("key number " + std::to_string(i), i);
  store->flush();
}

const Damage kDamages[] = {
    {"not a database", [](const fs::path& p) { writeFile(p, std::string(5000, 'x')); }},
    {"empty file", [](const fs::path& p) { writeFile(p, ""); }},
    {"corrupt pages",
     [](const fs::path& p) {
       makeGoodStore(p);
       std::string bytes = readFile(p);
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
    {"a value of the wrong kind",
     [](const fs::path& p) {
       sql(p,
           "CREATE TABLE kv(key TEXT PRIMARY KEY NOT NULL, kind TEXT NOT NULL, value NOT NULL);"
           "INSERT INTO kv VALUES('level', 'int', 'seven')");
     }},
    {"an unknown kind",
     [](const fs::path& p) {
       sql(p,
           "CREATE TABLE kv(key TEXT PRIMARY KEY NOT NULL, kind TEXT NOT NULL, value NOT NULL);"
           "INSERT INTO kv VALUES('level', 'text', 1)");
     }},
};

TEST_F(StoreTest, AnUnreadableFileIsMovedAsideAndAFreshStoreIsUsed) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    TempDir here;
    fs::path path = here.path() / "progress.db";
    damage.apply(path);
    // Journals of a damaged file travel with it.
    std::string walBefore = fs::exists(path.string() + "-wal") ? readFile(path.string() + "-wal") : "";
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
    store.reset();
    EXPECT_EQ(engine::openStore(path)->getInt("fresh"), 1);
  }
}

TEST_F(StoreTest, RecoveryNeverReplacesAnEarlierMovedAsideFile) {
  writeFile(file, "first bad file, long enough to not be a database at all");
  engine::openStore(file).reset();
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
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents[0], "first bad file, long enough to not be a database at all");
  EXPECT_EQ(contents[1], "second bad file, also not a database, just as unreadable");
}

TEST_F(StoreTest, AnUnusableLocationGivesAMemoryStoreForThisRun) {
  writeFile(dir.path() / "plain", "a file where a folder should be");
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

TEST_F(StoreTest, AFileLockedByAnotherWriterIsLeftAloneAndStillRead) {
  makeGoodStore(file);
  std::string before = rawRows(file).front();

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  ::testing::internal::CaptureStderr();
  auto store = engine::openStore(file);
  std::string err = ::testing::internal::GetCapturedStderr();
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  EXPECT_EQ(countLines(err, ""), 1) << err;
  EXPECT_EQ(countLines(err, "memory"), 1) << err;
  EXPECT_TRUE(asideFiles(dir.path()).empty());
  EXPECT_EQ(store->getInt("key number 399"), 399);
  store->setInt("key number 0", 1000);
  store->flush();
  store.reset();
  // The writes of the locked-out run stayed in memory; the file is as it was.
  EXPECT_EQ(engine::openStore(file)->getInt("key number 0"), 0);
  EXPECT_EQ(rawRows(file).size(), 400u);
}

TEST(MemoryStore, KeepsValuesAndTransactionsInMemory) {
  auto store = engine::makeMemoryStore();
  store->setInt("a", 1);
  store->flush();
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
