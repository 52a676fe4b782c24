// Full and read-only disks: writes queued with the true reason and landed once there is
// room, a save shown and its changes kept until it can be written.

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
  for (int i = 0; i < 300; ++i) store->setInt("a key long enough to need new pages " + std::to_string(i), i);
  store->flush();
  store->setInt("ClassicHighScore1", 6);
  store->flush();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countLines(err, ""), 1) << "one line for the run of failures: " << err;
  EXPECT_EQ(countLines(err, "database or disk is full"), 1) << err;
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
  EXPECT_EQ(countLines(err, "ClassicHighScore1, a key long enough"), 1) << err;

  disk.freeUp();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(engine::flushBeforeExit(*store, "tunepop"));
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countLines(err, "writing"), 1) << err;
  EXPECT_TRUE(store->saving());
  EXPECT_EQ(changes, (std::vector<bool>{false, true}));
  store.reset();
  EXPECT_EQ(engine::openStore(path)->getInt("ClassicHighScore1"), 6);
  EXPECT_EQ(rawRows(path).size(), 302u);
}

TEST_F(StoreTest, AFullDiskAtTheFirstLaunchLeavesNoFileAndTheSaveAppearsWholeLater) {
  SmallDisk disk(dir.path() / "disk", "64k");
  NEED_SMALL_DISK(disk);
  fs::path path = dir.path() / "disk" / "progress.db";
  disk.fill();
  ::testing::internal::CaptureStderr();
  auto store = engine::openStore(path);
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
  EXPECT_EQ(names, std::vector<std::string>{"filler"});

  disk.freeUp();
  ::testing::internal::CaptureStderr();
  store->flush();
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(store->saving());
  EXPECT_EQ(rawRows(path),
            (std::vector<std::string>{"ArcadeHighScore|int|integer|0", "first|bool|integer|1"}));
}

// A format step that does not fit on a nearly full disk: the keys still land, and a row of
// a table the step makes waits for it (said unsaved, never passed off as in the file) and
// lands once the disk has room again.
TEST_F(StoreTest, ARowWaitsForItsTableWhileAFullDiskHoldsUpTheFormatStep) {
  SmallDisk disk(dir.path() / "disk", "512k");
  NEED_SMALL_DISK(disk);
  fs::path path = dir.path() / "disk" / "progress.db";
  // The step makes the table and a large one beside it, so it needs far more room than a key.
  const engine::Schema schema = {
      {1,
       "CREATE TABLE games(id INTEGER PRIMARY KEY, score INTEGER); CREATE TABLE bulk(b BLOB); "
       "INSERT INTO bulk VALUES(zeroblob(300000))"}};
  auto store = engine::openStore(path);
  store->setInt("ClassicHighScore1", 1000);
  store->flush();
  disk.fill(32768);

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(store->upgrade(schema));
  store->transaction([&] {
    store->insertRow("games", {{"score", std::int64_t{9}}});
    store->setInt("ClassicHighScore1", 9);
  });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countLines(err, "cannot bring"), 1) << err;
  EXPECT_EQ(rawRows(path), std::vector<std::string>{"ClassicHighScore1|int|integer|9"});
  EXPECT_EQ(store->unsaved(), std::vector<std::string>{"games (1 new rows)"});
  ASSERT_EQ(store->rows("games").size(), 1u);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(engine::flushBeforeExit(*store, "tunepop"));
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countLines(err, "games (1 new rows)"), 1) << err;

  disk.freeUp();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(engine::flushBeforeExit(*store, "tunepop"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(store->unsaved().empty());
  store.reset();
  auto again = engine::openStore(path);
  engine::TableRows games = again->rows("games");
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].at("score"), engine::Cell{std::int64_t{9}});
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
      if (chown(folder.c_str(), kNobody, kNobody) != 0) said = "cannot give the folder away";
      for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (chown(e.path().c_str(), kNobody, kNobody) != 0) said = "cannot give a file away";
      if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
        said = "cannot become nobody";
    }
    if (said.empty()) said = fn();
    if (write(out[1], said.data(), said.size()) < 0) _exit(2);
    _exit(0);
  }
  close(out[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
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
    fs::permissions(file, fs::perms::owner_write);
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

/// A save that can be read but not written, made from a good one at file.
struct ReadOnlySave {
  const char* name;
  bool needsRoot;     // made with a mount
  bool needsNonRoot;  // made with permissions, which root does not heed
  /// Makes the save unwritable; returns what undoes it (or nullptr when nothing can).
  std::function<void()> (*apply)(const fs::path& file, std::unique_ptr<SmallDisk>& disk);
};

const ReadOnlySave kReadOnlySaves[] = {
    {"a read-only folder", false, true,
     [](const fs::path& file, std::unique_ptr<SmallDisk>&) -> std::function<void()> {
       // A reader's leftover log and lock files would let SQLite write after all.
       fs::remove(file.string() + "-wal");
       fs::remove(file.string() + "-shm");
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
       return [&disk] { disk->setReadOnly(false); };
     }},
    {"a read-only mount after a crash", true, false,
     [](const fs::path& file, std::unique_ptr<SmallDisk>& disk) -> std::function<void()> {
       // A writer that died leaves its log and lock files, which a reader must use.
       int status = inChild([&] {
         auto store = engine::openStore(file);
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
       sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE kv SET value = value",
                    nullptr, nullptr, nullptr);
       return [other] {
         sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
         sqlite3_close(other);
       };
     }},
};

void PrintTo(const ReadOnlySave& save, std::ostream* os) {
  *os << save.name;
}

/// Opens a save made read-only as save says, changes it, and writes it once it can be written.
void checkReadOnlySave(const ReadOnlySave& save) {
  TempDir here;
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
  EXPECT_EQ(store->unsaved(), std::vector<std::string>{"ArcadeHighScore"});
  std::set<std::string> namesNow;
  for (const auto& e : fs::directory_iterator(folder)) namesNow.insert(e.path().filename());
  EXPECT_EQ(namesNow, namesBefore) << "nothing moved aside or made beside it";

  undo();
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
    setenv("TMPDIR", outer.path().c_str(), 1);
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
      std::perror("dropping to nobody");
      _exit(2);
    }
    if (geteuid() != uid || setresuid(0, 0, 0) == 0) _exit(3);
    checkReadOnlySave(save);
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the case failed as nobody (wait status " << status << "); the child's failures are above";
}

INSTANTIATE_TEST_SUITE_P(Saves, ReadOnlySaveTest, ::testing::ValuesIn(kReadOnlySaves),
                         [](const ::testing::TestParamInfo<ReadOnlySave>& info) {
                           std::string name;
                           for (char c : std::string(info.param.name))
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

}  // namespace
