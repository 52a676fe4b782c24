// The store itself: every kind kept, missing keys, writes reported and flushed, the
// write rules against what the file holds, and the store in memory.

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
#include "store_files.h"

namespace fs = std::filesystem;
using engine::StoredValue;

namespace {

using namespace store_files;

// The inner block destroys the first store before the second one opens the same path, so the reads
// below come from the file and not from values still held in memory. Both ends of the int range
// and a very small float are among the values.
TEST_F(StoreTest, EveryKindSurvivesReopeningInTheSaveFormat) {
  {
    auto store = engine::openStore(file);
    store->setBool("sound", true);
    store->setBool("music", false);
    // The lowest int is written as a subtraction because 2147483648 does not fit an int, so a
    // plain -2147483648 would have a wider type than the setter and StoredValue are given here.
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
  // Exact comparison is right for the floats: the file keeps them as SQLite reals, which are
  // doubles, and a float widened to a double and narrowed again is the same float.
  EXPECT_EQ(store->getFloat("best"), 12.375f);
  EXPECT_EQ(store->getFloat("tiny"), 1e-30f);

  std::vector<std::pair<std::string, StoredValue>> expected = {{"best", 12.375f}, {"level", 7},
                                                               {"music", false},  {"score", -2147483647 - 1},
                                                               {"sound", true},   {"tiny", 1e-30f}};
  // entries() comes back sorted by key, not in the order of the writes, and "level" is there once
  // with its last value 7.
  EXPECT_EQ(store->entries(), expected);

  std::vector<std::string> raw = rawRows(file);
  ASSERT_EQ(raw.size(), 6u);
  // The search starts at 12, past the second separator at index 10, so it finds the one after
  // "real" at 15 and the comparison stops there. The decimal text of the float is left out of the
  // check.
  EXPECT_EQ(raw[0].substr(0, raw[0].find('|', 12)), "best|float|real");
  // A raw row reads key, kind, SQLite storage class, value. Bools and ints share the integer
  // class, so the kind column alone tells a stored true from a stored 1.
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
  // Each key is read through all three getters. Nothing is converted between kinds: "b" holds true
  // but reads as int 0, not 1, and "i" holds 5 but reads as false.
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
  // The key arrives as a view, which owns no characters, so it is copied into a string before it
  // is kept beyond the call.
  store->onWrite = [&](std::string_view key, const StoredValue& v) {
    seen.emplace_back(std::string(key), v);
  };
  store->setInt("a", 1);
  store->setBool("b", true);
  store->setFloat("a", 0.5f);
  std::vector<std::pair<std::string, StoredValue>> expected = {{"a", 1}, {"b", true}, {"a", 0.5f}};
  EXPECT_EQ(seen, expected);
  // The three writes have been reported and are still not in the file. After the flush there are
  // two rows, not three, because both writes of "a" share one row.
  EXPECT_TRUE(rawRows(file).empty());
  store->flush();
  EXPECT_EQ(rawRows(file).size(), 2u);
}

TEST_F(StoreTest, CreatesTheDataDirectory) {
  fs::path nested = dir.path() / "a" / "b" / "progress.db";
  // The existing folder gets read bits for group and others on purpose: if the store tightened it
  // along with the folders it makes, the comparison with the mode read back here would show it.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  const fs::perms before = fs::status(dir.path()).permissions();
  // This store has to stay open until the checks are done, because SQLite removes the -wal file
  // when the last connection to a database closes.
  auto store = engine::openStore(nested);
  store->setInt("x", 3);
  store->flush();
  EXPECT_EQ(rawRows(nested), std::vector<std::string>{"x|int|integer|3"});
  // The save may hold the online token: it and the folders made for it are the owner's alone.
  for (const fs::path& p : std::vector<fs::path>{nested, nested.string() + "-wal", nested.parent_path(),
                                                 nested.parent_path().parent_path()})
    EXPECT_EQ(fs::status(p).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
        << p;
  EXPECT_EQ(fs::status(dir.path()).permissions(), before) << "a folder that was there is left as it was";
}

TEST_F(StoreTest, WritesUnderARuleMeetWhatTheFileHoldsWhenTheyLand) {
  using engine::WriteRule;
  using Maybe = std::optional<StoredValue>;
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
  // Every case has its own folder, so no key is left over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    fs::path path = here.path() / "progress.db";
    // Plays the other writer: a separate store that writes, flushes and closes on return. With no
    // value it leaves "key" alone but still writes "other key", which is why that row is in every
    // expected result.
    auto put = [&](const Maybe& value) {
      auto other = engine::openStore(path);
      other->setInt("other key", 1);
      if (value) other->write("key", *value, WriteRule::Replace);
      other->flush();
    };
    put(c.opened);
    // The order matters: this store opens between the two puts, so it knows the first value while
    // the file already holds the second. In the case 3, 9, 6 under IfHigher, 6 beats the 3 seen at
    // opening but loses to the 9 in the file at the flush, and 9 must then show in entries() too.
    auto store = engine::openStore(path);
    put(c.meanwhile);
    store->write("key", c.written, c.rule);
    store->flush();
    const std::vector<std::pair<std::string, StoredValue>> expected = {{"key", c.inFile}, {"other key", 1}};
    EXPECT_EQ(store->entries(), expected);
    // Closing the store first makes the next line read the result back from the file through a new
    // one.
    store.reset();
    EXPECT_EQ(engine::openStore(path)->entries(), expected);
  }
}

TEST_F(StoreTest, ARuleThatKeepsTheCachedValueWritesNothing) {
  auto store = engine::openStore(file);
  store->setInt("best", 7);
  store->flush();
  int told = 0;
  // Set after the 7 was written, so the count covers the rule writes alone.
  store->onWrite = [&](std::string_view, const StoredValue&) { ++told; };
  struct Case {
    engine::WriteRule rule;
    int value;
  } kept[] = {{engine::WriteRule::IfHigher, 7},
              {engine::WriteRule::IfHigher, 2},
              {engine::WriteRule::IfLower, 7},
              {engine::WriteRule::IfLower, 9},
              {engine::WriteRule::IfMissing, 1}};
  // An equal value counts as neither higher nor lower, so 7 over 7 is dropped under both rules,
  // and IfMissing is dropped because the key exists. A dropped write must not reach onWrite
  // either.
  for (const Case& c : kept) store->write("best", c.value, c.rule);
  EXPECT_EQ(told, 0);
  EXPECT_EQ(store->getInt("best"), 7);
  store->write("best", 8, engine::WriteRule::IfHigher);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(store->getInt("best"), 8);
}

TEST(MemoryStore, KeepsValuesAndTransactionsInMemory) {
  auto store = engine::makeMemoryStore();
  store->setInt("a", 1);
  store->flush();
  // A transaction that throws undoes its writes and lets the exception through to the caller: "a"
  // is set to 2 inside and reads 1 again afterwards.
  EXPECT_THROW(store->transaction([&] {
    store->setInt("a", 2);
    throw 1;
  }),
               int);
  EXPECT_EQ(store->getInt("a"), 1);
  // A transaction that returns normally keeps its writes, which leaves two entries, "a" and "b".
  store->transaction([&] { store->setBool("b", true); });
  EXPECT_TRUE(store->getBool("b"));
  EXPECT_EQ(store->entries().size(), 2u);
}

}  // namespace
