// The real binary, headless, on saves it shares: with a second game on the same save, and
// with a save another program holds locked. Records never go back, the notice shows while
// progress is not being saved, and what is left unsaved at the end is said and reported.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "driver_process.h"
#include "launch_fixture.h"
#include "small_disk.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Depth-first search that tests a node before its children, so the first match in tree order wins.
// The result points into the tree passed in: keep that tree in a named variable while using the
// pointer, and pass a temporary only to ask whether a node exists. Anything but an object, such as
// the null of a failed reply, gives nullptr.
const json* findNode(const json& node, std::string_view name) {
  if (!node.is_object()) return nullptr;
  if (node.value("name", "") == name) return &node;
  auto children = node.find("children");
  if (children == node.end()) return nullptr;
  for (const json& child : *children)
    if (const json* found = findNode(child, name)) return found;
  return nullptr;
}

/// One game process spoken to through the driver, with a player for Arcade.
class Game {
 public:
  Game(const fs::path& dataDir, const fs::path& errFile)
      : driver_({"--headless", "--data-dir", dataDir.string(), "--seed", "5"}, errFile.string()) {}

  // Sends one line of JSON and parses the one line that comes back. A missing reply fails the test
  // but still returns an empty object, so tree() and store() then yield null rather than throwing
  // here.
  json ask(const json& command) {
    std::optional<std::string> line = driver_.ask(command.dump());
    EXPECT_TRUE(line) << "no reply to " << command;
    return line ? json::parse(*line) : json::object();
  }
  void step(double seconds) { ask({{"cmd", "step"}, {"seconds", seconds}}); }
  json tree() { return ask({{"cmd", "tree"}})["tree"]; }
  json store() { return ask({{"cmd", "store"}})["store"]; }
  // Taps the middle of the node's box, whose entries 0 and 2 are the x edges and 1 and 3 the y
  // edges: edges 100 and 300 give x = 200.
  void tap(const json& node) {
    const json& b = node["box"];
    ask({{"cmd", "tap"},
         {"x", (b[0].get<double>() + b[2].get<double>()) / 2},
         {"y", (b[1].get<double>() + b[3].get<double>()) / 2}});
  }
  // Looks the node up in a fresh tree, so the tap lands where the node stands after the last step.
  // Returns false, with no tap sent, when the name is absent.
  bool tapNamed(std::string_view name) {
    json t = tree();
    const json* node = findNode(t, name);
    if (!node) return false;
    tap(*node);
    return true;
  }

  /// From the launch to a running Arcade game.
  void openArcade() {
    step(2.5);
    ASSERT_TRUE(tapNamed("playButton"));
    step(2);
    ASSERT_TRUE(tapNamed("modeBalloons[4]"));
    step(1);
    ASSERT_TRUE(tapNamed("nextButton"));
    step(1.5);  // the first rows come a moment after the intro
  }

  /// Pops n targets, always the current row's (the lowest tag left at target opacity).
  void pop(int n) {
    // The target is looked up again each round because a pop changes which row is current.
    for (int i = 0; i < n; ++i) {
      std::optional<json> target = current();
      ASSERT_TRUE(target) << "no target to pop";
      tap(*target);
      step(0.2);
    }
  }

  /// Ends the game with a tap on a balloon of the current row that is not a target, then
  /// waits for its result.
  void lose() {
    std::optional<json> target = current();
    ASSERT_TRUE(target);
    // Tags count from 1 with three to a row: tag 5 gives (5 - 1) / 3 = row 1, which holds tags 4,
    // 5 and 6.
    int row = (target->at("tag").get<int>() - 1) / 3;
    json t = tree();
    for (const json& b : findNode(t, "balloonLayer")->at("children")) {
      if (b.contains("tag") && (b["tag"].get<int>() - 1) / 3 == row && b["opacity"] != kTarget) {
        tap(b);
        step(4);
        return;
      }
    }
    FAIL() << "no wrong balloon in the current row";
  }

  // Returns the exit status of the process, which the tests compare with 0, or with 1 when
  // progress stayed unsaved.
  int quit() {
    ask({{"cmd", "quit"}});
    return driver_.wait();
  }

 private:
  // The opacity by which current() picks a target and lose() rules one out.
  static constexpr int kTarget = 250;

  // Among targets tagged 8 and 5 this gives 5. It returns a copy because the tree it searches is
  // local, and nullopt when there is no balloon layer or no target in it.
  std::optional<json> current() {
    json t = tree();
    const json* layer = findNode(t, "balloonLayer");
    if (!layer) return std::nullopt;
    std::optional<json> best;
    for (const json& b : layer->at("children"))
      if (b.contains("tag") && b["opacity"] == kTarget && (!best || b["tag"] < (*best)["tag"])) best = b;
    return best;
  }

  proof::DriverProcess driver_;
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// A save made by another program: these rows and no first-launch flag.
void makeSave(const fs::path& file, const char* rows) {
  // The rows go into the SQL as they are, so they must be valid tuples of key, kind and value,
  // with a kind the CHECK accepts. The file must not hold a kv table yet, or CREATE TABLE fails.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  std::string script =
      "CREATE TABLE kv(key TEXT PRIMARY KEY NOT NULL, kind TEXT NOT NULL CHECK (kind IN "
      "('bool','int','float')), "
      "value NOT NULL); INSERT INTO kv VALUES " +
      std::string(rows);
  ASSERT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Reads the value from the file itself, past whatever a game holds in memory. It gives -1 when the
// key has no row, but also when the file cannot be read, for instance under another connection's
// exclusive lock, so release a Lock before calling this.
int fileInt(const fs::path& file, const char* key) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT value FROM kv WHERE key = ?1", -1, &s, nullptr);
  sqlite3_bind_text(s, 1, key, -1, SQLITE_STATIC);
  int value = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
  sqlite3_finalize(s);
  sqlite3_close(db);
  return value;
}

TEST(SharedSave, TwoGamesOnOneSaveNeverWriteAWorseRecordOverABetterOne) {
  launch::TempDir dir;
  const fs::path file = dir.path() / "progress.db";
  Game first(dir.path(), dir.path() / "first.err");
  first.openArcade();
  // The game is left unfinished here, so its 3 becomes a result only at lose(), after the second
  // game has stored its 6.
  first.pop(3);

  // Meanwhile a second game on the same save scores 6.
  {
    Game second(dir.path(), dir.path() / "second.err");
    second.openArcade();
    second.pop(6);
    second.lose();
    EXPECT_EQ(second.store()["ArcadeHighScore"], 6);
    EXPECT_EQ(second.quit(), 0) << readFile(dir.path() / "second.err");
  }
  ASSERT_EQ(fileInt(file, "ArcadeHighScore"), 6);

  // The first still believes the best is 0, so its 3 is a new best to it, but the file keeps 6,
  // and the first game now reads 6 too.
  first.lose();
  EXPECT_EQ(fileInt(file, "ArcadeHighScore"), 6);
  EXPECT_EQ(first.store()["ArcadeHighScore"], 6);
  EXPECT_EQ(first.quit(), 0) << readFile(dir.path() / "first.err");
  // Checked again after the exit, since quitting is another moment at which a game may write.
  EXPECT_EQ(fileInt(file, "ArcadeHighScore"), 6);
}

/// Holds a save under an exclusive lock, as another program can.
class Lock {
 public:
  explicit Lock(const fs::path& file) {
    sqlite3_open(file.c_str(), &db_);
    // BEGIN EXCLUSIVE takes the lock at once, and the UPDATE writes each value back unchanged, so
    // the contents stay the same. The kv table must exist already, hence makeSave() comes first.
    sqlite3_exec(db_, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE kv SET value = value", nullptr,
                 nullptr, nullptr);
  }
  ~Lock() { release(); }
  // May be called twice: db_ is null after the first call, so the destructor does nothing after an
  // explicit release.
  void release() {
    if (!db_) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    // In exclusive locking mode the COMMIT alone keeps the file lock; closing the connection is
    // what lets it go.
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(SharedSave, ALockedSaveIsShownWithTheNoticeAndWhatStaysUnsavedIsSaidAtTheEnd) {
  struct Case {
    const char* name;
    bool releasedBeforeQuit;
    int status;
  } cases[] = {{"the lock is held to the end", false, 1}, {"the lock goes before the end", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launch::TempDir dir;
    const fs::path file = dir.path() / "progress.db";
    const fs::path err = dir.path() / "game.err";
    makeSave(file, "('ArcadeHighScore', 'int', 4242), ('colorSeqlevel', 'bool', 1)");
    // Taken before the game starts, so the keys seeded at launch already fail to reach the file.
    Lock lock(file);
    Game game(dir.path(), err);
    game.step(0.1);

    json t = game.tree();
    const json* notice = findNode(t, "saveNotice");
    ASSERT_TRUE(notice) << "no notice while the save is locked";
    EXPECT_EQ(notice->at("children")[0]["text"], "Progress is not being saved");
    json stored = game.store();
    EXPECT_EQ(stored["ArcadeHighScore"], 4242);
    EXPECT_EQ(stored["colorSeqlevel"], true);
    EXPECT_EQ(stored["ClassicHighScore1"], 1000) << "the missing keys are seeded, in memory";
    game.step(2.5);
    EXPECT_TRUE(findNode(game.tree(), "saveNotice")) << "the notice stays on every screen";

    if (c.releasedBeforeQuit) lock.release();
    EXPECT_EQ(game.quit(), c.status);
    std::string lines = readFile(err);
    bool said =
        lines.find("tunepop: progress not saved (cannot write " + file.string()) != std::string::npos &&
        lines.find("ClassicHighScore1, ClassicHighScore2") != std::string::npos;
    EXPECT_EQ(said, !c.releasedBeforeQuit) << lines;
    // Needed before fileInt() can read the file in the case that held the lock through the quit.
    lock.release();
    EXPECT_EQ(fileInt(file, "ArcadeHighScore"), 4242);
    // With the lock gone in time, the quit writes the seeded 1000; otherwise the key never reached
    // the file and fileInt() gives -1.
    EXPECT_EQ(fileInt(file, "ClassicHighScore1"), c.releasedBeforeQuit ? 1000 : -1);
  }
}

TEST(SharedSave, TheNoticeGoesOnceASaveLands) {
  launch::TempDir dir;
  const fs::path file = dir.path() / "progress.db";
  // The stored best of 2 is below the 3 popped later, so the game has a record to write once the
  // lock is gone.
  makeSave(file, "('ArcadeHighScore', 'int', 2), ('IsAppInstallFirstTime', 'bool', 1)");
  Lock lock(file);
  Game game(dir.path(), dir.path() / "game.err");
  game.openArcade();
  EXPECT_TRUE(findNode(game.tree(), "saveNotice"));
  lock.release();
  game.pop(3);
  game.lose();  // the new best is the write that lands
  EXPECT_FALSE(findNode(game.tree(), "saveNotice"));
  EXPECT_EQ(fileInt(file, "ArcadeHighScore"), 3);
  EXPECT_EQ(game.quit(), 0);
}

TEST(SharedSave, ABestOnAFullDiskIsShownKeptInMemoryAndSaidToBeUnsavedAtTheEnd) {
  struct Case {
    const char* name;
    bool roomBeforeQuit;
    int status;
  } cases[] = {{"the disk stays full", false, 1}, {"room comes before the end", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launch::TempDir dir;
    // Declared after dir so that it is destroyed first, which unmounts the disk before the folder
    // holding its mount point goes.
    SmallDisk disk(dir.path() / "disk", "256k");
    NEED_SMALL_DISK(disk);
    const fs::path file = disk.path() / "progress.db";
    // Kept outside the small disk, so the message about unsaved progress can still be written when
    // that disk is full.
    const fs::path err = dir.path() / "game.err";
    {
      // A first run creates the save while there is room. It leaves the best at 0, the value the
      // file must still hold if the disk stays full.
      Game first(disk.path(), err);
      first.step(0.1);
      EXPECT_EQ(first.quit(), 0);
    }
    disk.fill();
    Game game(disk.path(), err);
    game.openArcade();
    game.pop(4);
    game.lose();
    EXPECT_EQ(game.store()["ArcadeHighScore"], 4);
    EXPECT_TRUE(findNode(game.tree(), "saveNotice"));

    if (c.roomBeforeQuit) disk.freeUp();
    EXPECT_EQ(game.quit(), c.status);
    std::string lines = readFile(err);
    bool said =
        lines.find("tunepop: progress not saved (cannot write " + file.string()) != std::string::npos &&
        lines.find("No space left on device): ArcadeHighScore") != std::string::npos;
    EXPECT_EQ(said, !c.roomBeforeQuit) << lines;
    disk.freeUp();
    EXPECT_EQ(fileInt(file, "ArcadeHighScore"), c.roomBeforeQuit ? 4 : 0);
  }
}

TEST(SharedSave, AnUnreadableSaveSetAsideIsToldOnTheMainScreenForAWhile) {
  launch::TempDir dir;
  const fs::path file = dir.path() / "progress.db";
  {
    std::ofstream bad(file, std::ios::binary);
    // These bytes lack the header of an SQLite file, so the save cannot be opened as a database.
    // The enclosing block closes the stream, and so flushes it, before the game starts.
    bad << std::string(5000, 'x');
  }
  Game game(dir.path(), dir.path() / "game.err");
  game.step(2.5);
  json t = game.tree();
  ASSERT_TRUE(findNode(t, "playButton")) << "not on the main screen";
  const json* notice = findNode(t, "setAsideNotice");
  ASSERT_TRUE(notice);
  std::string text = notice->at("children")[0]["text"];
  // Only the start of the notice is compared, because what follows the last dash is not fixed
  // here. The next check takes everything after the sentence as a path, so the text must end with
  // the file name.
  const std::string said = "An unreadable save was set aside as " + file.string() + ".unreadable-";
  EXPECT_EQ(text.substr(0, said.size()), said);
  EXPECT_TRUE(fs::exists(text.substr(std::string("An unreadable save was set aside as ").size())));
  // Within the screen, however long the path.
  const json& box = notice->at("children")[0]["box"];
  EXPECT_GE(box[0].get<double>(), 0);
  EXPECT_LE(box[2].get<double>(), 768);
  // The notice was there 2.5 s after the launch and must be gone at 13.5 s.
  game.step(11);
  EXPECT_FALSE(findNode(game.tree(), "setAsideNotice"));
  EXPECT_EQ(game.quit(), 0);
}

}  // namespace
