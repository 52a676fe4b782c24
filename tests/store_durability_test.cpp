// What a kill leaves of the save: every acknowledged flush, and each transaction whole
// or not at all.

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

// Runs writers on a real save file, mostly in forked children that SIGKILL ends, then opens the
// same file again and compares it with what was flushed or committed. The parent waits for a child
// to end before it opens the save, so the two never hold it together. The fixture's file lasts for
// a whole test, so in the looping tests each round after the first opens what the previous kill
// left. One test needs no kill: it checks rollback and deferred flushes through a second,
// read-only connection.
TEST_F(StoreTest, AFlushSurvivesAKillRightAfterIt) {
  for (int round = 1; round <= 200; ++round) {
    int status = inChild([&] {
      auto store = engine::openStore(file);
      store->setInt("round", round);
      // Halves up to 100 are exact in a float, so the equality check below needs no tolerance.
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
      // Counting on from the stored value keeps n rising across rounds, so an old save cannot pass
      // for a new one. The loop ends only with the kill.
      for (int n = store->getInt("n") + 1;; ++n) {
        store->setInt("n", n);
        store->flush();
        (void)!write(pipeFd[1], &n, sizeof n);
      }
    }
    // Without this close the parent would itself hold a write end, and read would block forever if
    // the child died early.
    close(pipeFd[1]);
    int acknowledged = 0, n = 0;
    // Between 5 and 204 acknowledgements are awaited before the kill.
    int wanted = 5 + static_cast<int>(rng() % 200);
    for (int i = 0; i < wanted && read(pipeFd[0], &n, sizeof n) == sizeof n; ++i) acknowledged = n;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(pipeFd[0]);
    // The child may flush again before the kill lands: with 12 read last, a stored 12 or 15 passes
    // and 11 fails.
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
    // rawRows opens its own connection and so sees committed rows only: just "kept" here.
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
      // A kill before the first commit leaves every key reading 0, which also counts as whole.
      for (int gen = store->getInt("k0") + 1;; ++gen) {
        store->transaction([&] {
          for (int k = 0; k < kKeys; ++k) store->setInt("k" + std::to_string(k), gen);
        });
      }
    }
    // Sleeps 2000 to 21999 microseconds, so kills fall at different points of the child's commits.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 20000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    auto store = engine::openStore(file);
    int gen = store->getInt("k0");
    for (int k = 1; k < kKeys; ++k)
      ASSERT_EQ(store->getInt("k" + std::to_string(k)), gen) << "round " << round;
  }
}

}  // namespace
