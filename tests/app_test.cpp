// Start-up, stored progress and the screen base, through the headless engine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <variant>

#include "app/globals.h"
#include "app/helpers.h"
#include "app/progress.h"
#include "app/screen.h"
#include "engine/audio/audio.h"
#include "engine/core/engine.h"
#include "launch_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

/// The first launch's writes as the rules list them, after "AdScaleRatio".
const std::vector<std::pair<std::string, json>> kSeeding = {
    {"IsAppInstallFirstTime", true},
    {"classicinter", 1},
    {"zeninter", 1},
    {"colorSeqinter", 1},
    {"twisterlevel", false},
    {"zenlevel", false},
    {"colorSeqlevel", false},
    {"arcadelevel", false},
    {"twinslevel", false},
    {"TwisterHighScore", 0},
    {"ClassicHighScore1", 1000},
    {"ClassicHighScore2", 1000},
    {"ClassicHighScore3", 1000},
    {"ClassicHighScore4", 1000},
    {"ZenHighScore1", 0},
    {"ZenHighScore2", 0},
    {"ZenHighScore3", 0},
    {"ZenHighScore4", 0},
    {"ArcadeHighScore", 0},
    {"ColorSequenceHighScore1", 1000},
    {"ColorSequenceHighScore2", 1000},
    {"ColorSequenceHighScore3", 1000},
    {"ColorSequenceHighScore4", 1000},
    {"TwinsHighScore", 0},
};

// One row of the kv table, apart from its key.
struct Row {
  // "bool", "int" or "float", as the table stores it.
  std::string kind;
  // Holds all three kinds as a double, with true as 1, so one comparison serves them all.
  double value;
};

/// The save file as another program sees it: only what has been made durable.
std::map<std::string, Row> savedRows(const fs::path& dataDir) {
  std::map<std::string, Row> rows;
  sqlite3* db = nullptr;
  std::string file = (dataDir / "progress.db").string();
  // Opened read-only, so that looking cannot create a missing file or alter the one under test.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it must be closed then too;
    // closing a null one does nothing.
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  // A file without a readable kv table yields an empty map, just as a missing file does, so
  // callers check the number of rows before trusting an absence.
  if (sqlite3_prepare_v2(db, "SELECT key, kind, value FROM kv", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      // The text pointers last only until the next step, so both strings are copied into the map
      // here. The double conversion also takes rows stored as integers.
      rows[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] = {
          reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), sqlite3_column_double(st, 2)};
    }
  }
  // Must come before the close: sqlite3_close refuses to close a connection that still has an
  // unfinalized statement.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// The kind column expected for a JSON value: false gives "bool", 1000 gives "int" and 1.0 gives
// "float", because JSON values keep integers and floats apart.
std::string kindOf(const json& v) {
  return v.is_boolean() ? "bool" : v.is_number_integer() ? "int" : "float";
}
// Booleans take their own branch because the JSON library does not convert them to a double and
// throws instead.
double numberOf(const json& v) {
  return v.is_boolean() ? (v.get<bool>() ? 1 : 0) : v.get<double>();
}

// Reduces the driver's store events to key and value pairs and keeps their order, which the
// first-launch test compares position by position.
std::vector<std::pair<std::string, json>> storeWrites(const json& events) {
  std::vector<std::pair<std::string, json>> out;
  for (const json& e : launch::ofType(events, "store")) out.emplace_back(e["key"], e["value"]);
  return out;
}

// The texts of the log events in the order they came, so a test can compare the whole log at once.
std::vector<std::string> logLines(const json& events) {
  std::vector<std::string> out;
  for (const json& e : launch::ofType(events, "log")) out.push_back(e["text"]);
  return out;
}

// Launch ---------------------------------------------------------------------------------

TEST(Launch, FirstLaunchWritesAdScaleRatioThenSeedsEveryKeyInOrder) {
  launch::TempDir dir;
  launch::Game game(dir.path());
  game.launch();

  auto writes = storeWrites(game.launchEvents);
  // 24 seeded keys and AdScaleRatio make 25. This has to be an ASSERT, since the loop below
  // indexes writes up to that count.
  ASSERT_EQ(writes.size(), kSeeding.size() + 1);
  EXPECT_EQ(writes[0].first, "AdScaleRatio");
  EXPECT_EQ(writes[0].second.get<double>(), 1.0);
  for (std::size_t i = 0; i < kSeeding.size(); ++i) {
    EXPECT_EQ(writes[i + 1].first, kSeeding[i].first) << "write " << i + 1;
    EXPECT_EQ(writes[i + 1].second, kSeeding[i].second) << kSeeding[i].first;
  }

  // Durable, with the right kinds, and nothing else.
  auto rows = savedRows(dir.path());
  // Counted before any lookup with [], because that operator adds an empty row for a key it does
  // not find.
  EXPECT_EQ(rows.size(), kSeeding.size() + 1);
  EXPECT_EQ(rows["AdScaleRatio"].kind, "float");
  EXPECT_EQ(rows["AdScaleRatio"].value, 1.0);
  for (const auto& [key, value] : kSeeding) {
    // Asks with count first for the same reason: rows[key] on a missing key would make a row of
    // value 0, which equals many of the seeded values.
    ASSERT_TRUE(rows.count(key)) << key;
    EXPECT_EQ(rows[key].kind, kindOf(value)) << key;
    EXPECT_EQ(rows[key].value, numberOf(value)) << key;
  }
}

// Earns something in a first launch, then launches twice more on the same directory. The seeding
// must not run again, while AdScaleRatio is reset each time.
TEST(Launch, LaterLaunchesWriteOnlyAdScaleRatioAndKeepWhatWasEarned) {
  launch::TempDir dir;
  {
    // The inner block ends this game before the next one opens the same save.
    launch::Game first(dir.path());
    first.launch();
    // Level 2 was seeded with 1000 and lower times win, so 321 is a record.
    ASSERT_TRUE(beatsRecord(classicHighScoreKey(2), 321));
    storeRecord(classicHighScoreKey(2), 321);
    saveBool(kTwinsLevel, true);
    // Moved away from 1.0, so that the later launches are seen to write it back.
    saveFloat(kAdScaleRatio, 0.5f);
  }
  for (int launchNo = 2; launchNo <= 3; ++launchNo) {
    launch::Game again(dir.path());
    again.launch();
    auto writes = storeWrites(again.launchEvents);
    // One write means none of the 24 seeds was written again, not even with the value it already
    // had.
    ASSERT_EQ(writes.size(), 1u) << "launch " << launchNo;
    EXPECT_EQ(writes[0].first, "AdScaleRatio");
    EXPECT_EQ(writes[0].second.get<double>(), 1.0);
    EXPECT_EQ(engine::store().getInt("ClassicHighScore2"), 321);
    EXPECT_TRUE(engine::store().getBool("twinslevel"));
    // A level nobody played still holds its seeded value, so the earned record did not spill over.
    EXPECT_EQ(engine::store().getInt("ClassicHighScore1"), 1000);
  }
  EXPECT_EQ(savedRows(dir.path())["AdScaleRatio"].value, 1.0);
}

// A launch killed while seeding: the child dies at its n-th store write (write 1 is
// "AdScaleRatio", writes 2 to 25 the seeding).
void launchAndDieAtWrite(const fs::path& dataDir, int fatalWrite) {
  // What this process has buffered for stdout must not come out of the child too.
  std::fflush(nullptr);
  // The launch runs in a child because the kill takes the whole process with it; the parent stays
  // alive to look at what reached the disk.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    launch::Game game(dataDir);
    auto& store = engine::store();
    // Whatever hook is already installed is kept and called first, so counting the writes does not
    // switch it off.
    auto previous = store.onWrite;
    int writes = 0;
    store.onWrite = [&, previous](std::string_view key, const engine::StoredValue& value) {
      if (previous) previous(key, value);
      // SIGKILL cannot be caught: no destructor, rollback or flush runs afterwards, so the file is
      // left as a sudden death leaves it.
      if (++writes == fatalWrite) raise(SIGKILL);
    };
    game.launch();
    // Uses _exit so that a child that got this far does not run on into the test runner's own
    // clean-up and report; the parent then sees a normal exit and fails the check below.
    _exit(0);  // not reached when the write comes
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A launch that finished normally would make the caller's checks meaningless, so the cause of
  // death is checked too. A fatal assertion leaves just this function, not the calling test.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the launch was not killed";
}

// Kills at the first seeding write (the flag itself), the one after it, one in the middle
// (ClassicHighScore3) and the last (TwinsHighScore). After each the file must hold no seeded key,
// so the 24 become durable together or not at all.
TEST(Launch, AnInterruptedSeedingSeedsAgainNextTime) {
  for (int fatalWrite : {2, 3, 14, 25}) {
    SCOPED_TRACE("killed at write " + std::to_string(fatalWrite));
    launch::TempDir dir;
    launchAndDieAtWrite(dir.path(), fatalWrite);

    auto rows = savedRows(dir.path());
    EXPECT_EQ(rows.count("IsAppInstallFirstTime"), 0u) << "the flag must not land without the rest";
    // Holds even for the kill at write 25, when all the seeds had been handed to the store.
    // AdScaleRatio is not in the list, so its row is not judged here.
    for (const auto& [key, value] : kSeeding) EXPECT_EQ(rows.count(key), 0u) << key;

    launch::Game next(dir.path());
    next.launch();
    // With no flag found, the next launch repeats the full seeding and does not try to carry on
    // from where the last one stopped.
    EXPECT_EQ(storeWrites(next.launchEvents).size(), kSeeding.size() + 1);
    EXPECT_EQ(savedRows(dir.path()).size(), kSeeding.size() + 1);
    EXPECT_EQ(engine::store().getInt("ColorSequenceHighScore4"), 1000);
  }
}

// Builds a save by hand that has four of the seeded keys but not IsAppInstallFirstTime. The launch
// must fill the gaps around them and leave the four alone.
TEST(Launch, ASaveWithoutTheFirstLaunchFlagKeepsWhatItHoldsAndGainsOnlyTheMissingKeys) {
  launch::TempDir dir;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "progress.db").c_str(), &db), SQLITE_OK);
    // The values differ from the seeds (37 against 1000, 3 against 1), so overwriting any of them
    // would show.
    ASSERT_EQ(sqlite3_exec(
                  db,
                  "CREATE TABLE kv(key TEXT PRIMARY KEY NOT NULL, kind TEXT NOT NULL CHECK (kind IN "
                  "('bool','int','float')), value NOT NULL);"
                  "INSERT INTO kv VALUES('ArcadeHighScore', 'int', 4242), ('ClassicHighScore2', 'int', 37),"
                  "('colorSeqlevel', 'bool', 1), ('classicinter', 'int', 3)",
                  nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  launch::Game game(dir.path());
  game.launch();

  auto rows = savedRows(dir.path());
  // The four rows are among the 24 seeded keys, so the total is the same as after a plain first
  // launch.
  EXPECT_EQ(rows.size(), kSeeding.size() + 1);
  const std::map<std::string, double> kept = {
      {"ArcadeHighScore", 4242}, {"ClassicHighScore2", 37}, {"colorSeqlevel", 1}, {"classicinter", 3}};
  for (const auto& [key, value] : kSeeding) {
    double expected = kept.count(key) ? kept.at(key) : numberOf(value);
    EXPECT_EQ(rows[key].value, expected) << key;
    // Adds both getters so that one line serves either kind: ArcadeHighScore gives 4242 + 0 and
    // colorSeqlevel 0 + 1. It therefore also expects the getter of the wrong kind to contribute
    // nothing.
    EXPECT_EQ(engine::store().getInt(key) + (engine::store().getBool(key) ? 1 : 0), expected) << key;
  }
  // What was kept is not written, so the driver's events show only what was added.
  for (const auto& [key, value] : storeWrites(game.launchEvents)) EXPECT_EQ(kept.count(key), 0u) << key;
}

// A file that is no database must neither stop the launch nor be lost: it is moved aside under
// another name, and a new save is seeded in its place.
TEST(Launch, AnUnreadableSaveFileIsSetAsideAndTheLaunchSeedsAfresh) {
  launch::TempDir dir;
  const std::string garbage = "this is not a save file\n";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // launch reads them.
  std::ofstream(dir.path() / "progress.db") << garbage;

  launch::Game game(dir.path());
  game.launch();
  EXPECT_EQ(storeWrites(game.launchEvents).size(), kSeeding.size() + 1);
  auto scenes = launch::ofType(game.launchEvents, "scene");
  ASSERT_EQ(scenes.size(), 1u);
  EXPECT_EQ(scenes[0]["name"], "SplashScreen");
  EXPECT_EQ(savedRows(dir.path()).size(), kSeeding.size() + 1);

  int keptAside = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    // The new name is not fixed by the test: any file that begins with progress.db counts, except
    // the new save itself and the side files SQLite puts next to it.
    if (name != "progress.db" && name.starts_with("progress.db") && !name.ends_with("-wal") &&
        !name.ends_with("-shm") && !name.ends_with("-journal")) {
      std::ifstream in(entry.path());
      std::stringstream bytes;
      bytes << in.rdbuf();
      EXPECT_EQ(bytes.str(), garbage) << "the unreadable file is kept as it was";
      ++keptAside;
    }
  }
  // Exactly one, so the launch must not leave further copies behind.
  EXPECT_EQ(keptAside, 1);
}

// A frame wider than it is high gets the 1024 x 768 design area, any other 768 x 1024. The table
// includes the edge: 900 x 900 counts as portrait, 769 x 768 as landscape.
TEST(Launch, DesignAreaFollowsThePhysicalFrame) {
  struct Case {
    engine::Size frame, design;
  };
  const Case cases[] = {
      {{1024, 768}, {1024, 768}}, {{2000, 1000}, {1024, 768}}, {{768, 1024}, {768, 1024}},
      {{600, 1200}, {768, 1024}}, {{900, 900}, {768, 1024}},   {{769, 768}, {1024, 768}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frame.width) + "x" + std::to_string(c.frame.height));
    launch::Game game({}, c.frame);
    game.launch();
    engine::Director& director = engine::director();
    ASSERT_NE(director.view(), nullptr);
    EXPECT_EQ(director.view()->frameSize(), c.frame);
    EXPECT_EQ(director.view()->designSize(), c.design);
    EXPECT_EQ(director.winSize(), c.design);
    // Exact fit: each axis stretched on its own, no border.
    EXPECT_FLOAT_EQ(director.view()->scaleX(), c.frame.width / c.design.width);
    // For the 2000 x 1000 frame the scales are about 1.95 across and 1.30 up, so a picture is
    // distorted rather than framed by borders.
    EXPECT_FLOAT_EQ(director.view()->scaleY(), c.frame.height / c.design.height);
    EXPECT_FALSE(director.displayStats());
    // Compared exactly: this literal is the float nearest to 1/60.
    EXPECT_EQ(director.frameInterval(), 0.016666668f);
    // Set by the launch whatever the frame's shape is; applyScreenFit depends on it.
    EXPECT_TRUE(isIphone5);
    auto scenes = launch::ofType(game.launchEvents, "scene");
    ASSERT_EQ(scenes.size(), 1u);
    EXPECT_EQ(scenes[0]["name"], "SplashScreen");
    EXPECT_EQ(scenes[0]["transition"], "none");
  }
}

// Checks the pause, both volumes and a freshly played effect after each change, since an effect
// could carry a volume other than the one the engine reports.
TEST(Launch, BackgroundMutesBothVolumesAndForegroundRestoresThem) {
  launch::Game game({});
  game.launch();
  // The recording audio keeps a list of plays; with another kind of audio the cast gives null and
  // the test stops.
  auto* audio = dynamic_cast<engine::RecordingAudio*>(&engine::audio());
  ASSERT_NE(audio, nullptr);
  auto expectState = [&](bool paused, float volume) {
    EXPECT_EQ(engine::director().isPaused(), paused);
    EXPECT_EQ(audio->effectsVolume(), volume);
    EXPECT_EQ(audio->musicVolume(), volume);
    // Plays an effect, which makes the last entry in the list the one just started, not one left
    // from an earlier state.
    TapButton();
    EXPECT_EQ(audio->plays().back().effectsVolume, volume) << "an effect played now";
  };
  // The second round shows that the restored state can be muted and restored again.
  for (int round = 0; round < 2; ++round) {
    game.headless.background();
    expectState(true, 0.0f);
    game.headless.foreground();
    expectState(false, 1.0f);
  }

  // Only Music == 1 brings the sound back. It is put back after, for the tests that follow.
  struct PutBack {
    // A destructor does this, so it also happens if the test is left early. Music is a
    // process-wide global that would otherwise stay 0.
    ~PutBack() { Music = 1; }
  } putBack;
  Music = 0;
  game.headless.background();
  game.headless.foreground();
  // The director runs again although the sound stays off: the pause does not depend on Music.
  expectState(false, 0.0f);
}

// Records ---------------------------------------------------------------------------------

TEST(Progress, RecordsAreKeptOnlyWhenBeaten) {
  struct Case {
    std::string key;
    int stored, result;
    // Whether result replaces stored. An equal result does not, for times as well as for scores.
    bool kept;
  };
  const Case cases[] = {
      // Times: lower wins, 1000 stands for none yet.
      {"ClassicHighScore1", 1000, 999, true},
      {"ClassicHighScore1", 1000, 1000, false},
      {"ClassicHighScore1", 1000, 1500, false},
      {"ClassicHighScore4", 40, 39, true},
      {"ClassicHighScore4", 40, 40, false},
      {"ColorSequenceHighScore2", 1000, 12, true},
      {"ColorSequenceHighScore3", 12, 13, false},
      {"ColorSequenceHighScore3", 12, 12, false},
      // Scores: higher wins.
      {"ZenHighScore1", 0, 1, true},
      {"ZenHighScore2", 30, 30, false},
      {"ZenHighScore3", 30, 29, false},
      {"ArcadeHighScore", 214, 215, true},
      {"ArcadeHighScore", 215, 215, false},
      {"TwisterHighScore", 5, 4, false},
      {"TwisterHighScore", 5, 50, true},
      {"TwinsHighScore", 3, 3, false},
      {"TwinsHighScore", 3, 4, true},
      {"TwinsHighScore", 0, 0, false},
  };
  launch::TempDir dir;
  launch::Game game(dir.path());
  game.launch();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " stored " + std::to_string(c.stored) + ", new " + std::to_string(c.result));
    // Overwrites whatever the previous case left, because all cases share one game and one save.
    saveInt(c.key, c.stored);
    // Discards the event of the saveInt above, so the count at the end sees just what storeRecord
    // writes.
    game.headless.takeEvents();

    // A play scene asks beatsRecord and then stores; storeRecord keeps the better by itself.
    EXPECT_EQ(beatsRecord(c.key, c.result), c.kept);
    // Called even when the result is no record, to show that storeRecord compares for itself and
    // does not rely on the caller having asked.
    storeRecord(c.key, c.result);
    int expected = c.kept ? c.result : c.stored;
    EXPECT_EQ(engine::store().getInt(c.key), expected);
    // Flushed at once: another reader of the file already sees it.
    EXPECT_EQ(savedRows(dir.path())[c.key].value, expected);
    // A result that is not kept causes no write at all, not a rewrite of the old value.
    EXPECT_EQ(storeWrites(game.headless.takeEvents()).size(), c.kept ? 1u : 0u);
  }
}

// Times and scores differ in what nothing means: an absent time or a stored 0 reads as kNoTime, an
// absent score as 0. Read as a plain 0, a missing time could not be beaten by any finish.
TEST(Progress, ATimeTheSaveDoesNotHoldReadsAsNoResult) {
  struct Case {
    const char* key;
    // Without a value the test saves nothing itself. ClassicHighScore1 is then not really absent:
    // the launch has seeded it, and that seed must read as kNoTime too.
    std::optional<int> stored;  ///< none: absent
    int read;
  };
  // Level 9 is seeded by no launch.
  const Case cases[] = {
      {"ClassicHighScore9", std::nullopt, kNoTime},
      {"ClassicHighScore9", 0, kNoTime},
      {"ClassicHighScore9", 37, 37},
      {"ClassicHighScore1", std::nullopt, kNoTime},
      {"ZenHighScore9", std::nullopt, 0},
      {"ArcadeHighScore", 12, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    launch::TempDir dir;
    launch::Game game(dir.path());
    game.launch();
    if (c.stored) saveInt(c.key, *c.stored);
    EXPECT_EQ(readRecord(c.key), c.read);
  }
}

TEST(Progress, ATimeWhoseStoredRowCannotBeReadIsBeatenByTheFirstFinish) {
  // A save whose best time is not a number keeps that row out and reads the key as 0: no
  // time is below it, so without care the level could never hold a record again.
  launch::TempDir dir;
  {
    // Lets a normal first launch create and seed the file, which is then damaged from outside once
    // this game is gone.
    launch::Game game(dir.path());
    game.launch();
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "progress.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA ignore_check_constraints=ON; UPDATE kv SET value = 'abc' WHERE key IN "
                           "('ClassicHighScore2', 'ZenHighScore2')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  launch::Game game(dir.path());
  ::testing::internal::CaptureStderr();
  game.launch();
  ::testing::internal::GetCapturedStderr();
  // The spoiled row counts as no time yet, so 321 is a record; against a plain 0 it would lose.
  ASSERT_TRUE(beatsRecord(classicHighScoreKey(2), 321));
  storeRecord(classicHighScoreKey(2), 321);
  // The write replaces the spoiled row in the file, so the next reader finds a proper number.
  EXPECT_EQ(savedRows(dir.path())["ClassicHighScore2"].value, 321);
  // From here on the usual rule holds again: 400 is slower than 321.
  EXPECT_FALSE(beatsRecord(classicHighScoreKey(2), 400));
  // A score reads 0 as a first launch stores it, and any score beats that as before.
  EXPECT_FALSE(beatsRecord(zenHighScoreKey(2), 0));
  ASSERT_TRUE(beatsRecord(zenHighScoreKey(2), 7));
  storeRecord(zenHighScoreKey(2), 7);
  EXPECT_EQ(savedRows(dir.path())["ZenHighScore2"].value, 7);
}

// Reads the file through a second connection while the game is still running, with no flush or
// shutdown in between, so each save helper has to commit by itself.
TEST(Progress, EveryHelperWriteIsDurableAtOnce) {
  launch::TempDir dir;
  launch::Game game(dir.path());
  game.launch();
  saveInt(kClassicInter, 4);
  saveBool(kColorSeqLevel, true);
  saveFloat(kAdScaleRatio, 0.25f);
  auto rows = savedRows(dir.path());
  EXPECT_EQ(rows["classicinter"].value, 4);
  EXPECT_EQ(rows["colorSeqlevel"].kind, "bool");
  EXPECT_EQ(rows["colorSeqlevel"].value, 1);
  // 0.25 is exact in binary, so the float saved and the double read back can be compared for
  // equality.
  EXPECT_EQ(rows["AdScaleRatio"].value, 0.25);
  EXPECT_EQ(zenHighScoreKey(3), "ZenHighScore3");
  EXPECT_EQ(colorSequenceHighScoreKey(1), "ColorSequenceHighScore1");
}

// The screen base ---------------------------------------------------------------------------

/// A screen that counts what reaches it.
class Probe : public Screen {
 public:
  // Static, so a test can read the counts without a pointer to the screen, even after the screen
  // is gone. A lastKey of -1 means no key yet.
  static inline int began = 0, ended = 0, keys = 0, lastKey = -1;
  // The same order a screen goes through: base first, then the squeeze, then the delayed
  // registration for input. Until the last has taken effect, touches and keys do not arrive.
  bool init() override {
    if (!Screen::init()) return false;
    applyScreenFit(this);
    scheduleTouchRegister();
    return true;
  }
  std::string_view className() const override { return "Probe"; }

 protected:
  // Counts and then passes the touch on, so the base still decides whether the touch is taken, on
  // which its later end depends.
  bool onTouchBegan(engine::Touch& touch, engine::Event& event) override {
    ++began;
    return Screen::onTouchBegan(touch, event);
  }
  // The base writes the pos[n] log line that the input test reads, so it has to be called.
  void onTouchEnded(engine::Touch& touch, engine::Event& event) override {
    ++ended;
    Screen::onTouchEnded(touch, event);
  }
  void onKeyReleased(int keyCode, engine::Event&) override {
    ++keys;
    lastKey = keyCode;
  }
};

// The smallest application that can show a Probe: it takes over the launch and runs none of the
// stored-progress steps of the real one.
class ProbeApp : public engine::Application {
 public:
  /// Each probe app counts from zero, whatever ran before it in this process.
  ProbeApp() { Probe::began = Probe::ended = Probe::keys = 0, Probe::lastKey = -1; }
  bool onLaunchFinished() override {
    auto& director = engine::director();
    // A view the driver has already made is used as it is; a new one is created only where there
    // is none.
    if (!director.view()) director.setView(engine::Engine::current().views().createView("gameView"));
    director.view()->setDesignResolution(768, 1024, engine::FitPolicy::ExactFit);
    // Must be set before the scene is built, because Probe's init calls applyScreenFit, which
    // reads it.
    isIphone5 = true;
    director.runWithScene(Screen::scene<Probe>());
    return true;
  }
  void onEnterBackground() override {}
  void onEnterForeground() override {}
};

// Sends taps and keys before and after the registration at 0.1 s. Early ones must be lost, not
// queued: the counts at the end are exactly those of the later input.
TEST(ScreenBase, InputWaitsForTheRegistrationThenLogsEveryTouchEnd) {
  engine::Headless h(launch::options({}), true);
  ProbeApp app;
  h.launch(app);
  h.takeEvents();

  // The first 0.1 s: nothing reaches the screen.
  h.tap(384, 512);
  h.key(engine::keys::kBack);
  // Together with the next step this makes 0.0834 s, and the 0.05 after the checks brings it to
  // 0.1334, past the registration.
  h.step(0.05);
  h.tap(384, 512);
  h.step(0.0334);  // 0.0834 s: still short of the registration
  h.tap(384, 512);
  h.key(engine::keys::kBack);
  EXPECT_EQ(Probe::began, 0);
  EXPECT_EQ(Probe::keys, 0);
  EXPECT_TRUE(logLines(h.takeEvents()).empty());

  h.step(0.05);
  // Squeezed to 80 % about y = 512: the top of the design area is drawn at 921.6.
  h.tap(100, 921.6f);
  // The squeeze works about the middle, so a design height is 512 + (y - 512) / 0.8: 921.6 becomes
  // 1024, and this 102.4 would be 0. The touch then moves to 512, which the squeeze leaves where
  // it is.
  h.touch(engine::TouchPhase::Began, 700, 102.4f);
  h.touch(engine::TouchPhase::Moved, 200, 512);
  h.touch(engine::TouchPhase::Cancelled, 200, 512);
  h.key(engine::keys::kBack);
  h.key(27);
  EXPECT_EQ(Probe::began, 2);
  EXPECT_EQ(Probe::ended, 2) << "a cancel is handled as an end";
  EXPECT_EQ(Probe::keys, 2);
  EXPECT_EQ(Probe::lastKey, 27);
  // One line for each end, numbered from 0 and giving the place where the touch ended: the second
  // says 200, not the 700 where it began. The lost taps have used up no numbers.
  EXPECT_EQ(logLines(h.takeEvents()),
            (std::vector<std::string>{"pos[0]=Vec2(100.00,1024.00);", "pos[1]=Vec2(200.00,512.00);"}));
}

// Proves first that the screen receives touches, then replaces its scene with an empty one and
// sends the same input again.
TEST(ScreenBase, ListenersDieWithTheirLayer) {
  engine::Headless h(launch::options({}), true);
  ProbeApp app;
  h.launch(app);
  h.step(0.2);
  h.tap(10, 10);
  // Without this check the test would also pass if the screen had never been listening.
  ASSERT_EQ(Probe::began, 1);
  engine::director().replaceScene(engine::Scene::create());
  // Gives the director time to make the change before the next input.
  h.step(0.1);
  h.tap(10, 10);
  h.key(engine::keys::kBack);
  EXPECT_EQ(Probe::began, 1);
  EXPECT_EQ(Probe::keys, 0);
}

// The squeeze goes along the longer side of the design area: 0.8 up in portrait, 0.8 across in
// landscape, and none when isIphone5 is false.
TEST(ScreenBase, ScreenFitSqueezesAcrossTheLongerDesignAxis) {
  struct Case {
    bool fit;
    engine::Size frame;
    float scaleX, scaleY;
  };
  const Case cases[] = {
      {true, {768, 1024}, 1.0f, 0.8f}, {true, {1024, 768}, 0.8f, 1.0f}, {false, {768, 1024}, 1.0f, 1.0f}};
  for (const Case& c : cases) {
    launch::Game game({}, c.frame);
    game.launch();
    // Has to follow the launch, which sets the flag to true and would undo the false case.
    isIphone5 = c.fit;
    auto layer = engine::Layer::create();
    applyScreenFit(layer.get());
    EXPECT_EQ(layer->scaleX(), c.scaleX);
    EXPECT_EQ(layer->scaleY(), c.scaleY);
  }
}

/// The globals as the program starts. Taken while the test binary is initialised, before
/// any test has run and changed them.
struct GlobalsAtStart {
  // Copies, not references, because tests in this process change the originals.
  int music;
  bool isIphone5, exitOpen;
  int whichLevel, sublevelNo, classicNo;
  std::array<int, 10> colorcode;
};
// The braces at the end start the colour array at zero; the copy below then fills it.
const GlobalsAtStart kGlobalsAtStart = [] {
  GlobalsAtStart g{Music, isIphone5, exitOpen, whichLevel, sublevelNo, classicNo, {}};
  // Needs the global colorcode to have no more than the ten entries of the copy.
  std::copy(std::begin(colorcode), std::end(colorcode), g.colorcode.begin());
  return g;
}();

// Uses the early copy for the plain globals, and reads the melody tables directly.
TEST(Globals, StartValuesAndMelodyTables) {
  const GlobalsAtStart& g = kGlobalsAtStart;
  EXPECT_EQ(g.music, 1);
  EXPECT_FALSE(g.isIphone5);
  EXPECT_FALSE(g.exitOpen);
  EXPECT_EQ(g.whichLevel, 0);
  EXPECT_EQ(g.sublevelNo, 0);
  EXPECT_EQ(g.classicNo, 0);
  for (int c : g.colorcode) EXPECT_EQ(c, 0);

  // length counts the entries that belong to the tune, and last is the one at length - 1, which
  // may itself be 0 as it is for arr.
  struct Tune {
    const int* table;
    int length, first, last, sum;
  };
  // Sums pin every note; the zero tail pins the fill.
  const Tune tunes[] = {{arr, 49, 5, 0, 191},  {arr1, 60, 5, 5, 271}, {arr2, 49, 3, 1, 156},
                        {arr3, 42, 1, 1, 148}, {arr4, 50, 1, 4, 164}, {arr5, 51, 1, 1, 174}};
  for (const Tune& t : tunes) {
    EXPECT_EQ(t.table[0], t.first);
    EXPECT_EQ(t.table[t.length - 1], t.last);
    int sum = 0;
    for (int i = 0; i < t.length; ++i) sum += t.table[i];
    EXPECT_EQ(sum, t.sum);
    // Everything from the tune's end up to entry 99 must be 0, so each table needs at least 100
    // entries.
    for (int i = t.length; i < 100; ++i) EXPECT_EQ(t.table[i], 0) << i;
  }
  // The length of 49 for arr takes in two zeros: the last sounding entry is number 46, and 47 and
  // 48 are 0.
  EXPECT_EQ(arr[46], 3);
  EXPECT_EQ(arr[47], 0);
}

// The binary's command line -------------------------------------------------------------------

struct Outcome {
  // The exit code, 128 plus the signal number if a signal ended the program, or -1 if it could not
  // be started.
  int status;
  std::string out, err;
};

// A file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the real binary in a temporary directory of its own, feeds it input on stdin and waits for
// it to end. Output goes to files, so a talkative child cannot stall on a full pipe while the
// parent only waits.
Outcome runGame(std::vector<std::string> args, const std::string& input) {
  launch::TempDir dir;
  fs::path in = dir.path() / "in", out = dir.path() / "out", err = dir.path() / "err";
  std::ofstream(in) << input;
  // By convention the first argument is the program's own name; the caller's options follow it.
  args.insert(args.begin(), TUNEPOP_BINARY);
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay untouched until the spawn is
  // done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  std::string home = "XDG_DATA_HOME=" + (dir.path() / "data").string();
  // The child's whole environment is this one variable, so its save lands in the temporary
  // directory and no setting of the machine reaches it.
  char* env[] = {home.data(), nullptr};
  int failed = posix_spawn(&pid, TUNEPOP_BINARY, &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number directly, with 0 for success.
  if (failed) return {-1, "", "spawn failed"};
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by signal 9 is reported as 137. The output files are read here, before the
  // temporary directory goes with the function's end.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(out), slurp(err)};
}

// Mistakes end with status 2 and exactly one line on stderr, which leaves stdout clean for
// anything that reads it. Help and version are answers, not errors, so they go to stdout with
// status 0.
TEST(CommandLine, BadOptionsHelpAndVersion) {
  for (auto args : std::vector<std::vector<std::string>>{{"--bogus"}, {"--frame", "12"}, {"stray"}}) {
    Outcome r = runGame(args, "");
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("usage: tunepop"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  Outcome help = runGame({"--help"}, "");
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 looks at the very start of the text and nowhere else, so this means
  // "begins with".
  EXPECT_EQ(help.out.rfind("usage: tunepop", 0), 0u) << help.out;
  Outcome version = runGame({"--version"}, "");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tunepop ", 0), 0u) << version.out;
}

// Drives the binary as a script would, with one JSON command on each input line, and quits it with
// the second.
TEST(CommandLine, HeadlessRunLogsTheStartUpLineAndTakesTheFrame) {
  Outcome r = runGame({"--headless", "--frame", "1024x768"}, "{\"cmd\":\"tree\"}\n{\"cmd\":\"quit\"}\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The start-up line goes to stderr, which keeps stdout free for the replies: the first line
  // there must parse as JSON.
  EXPECT_NE(r.err.find("main: "), std::string::npos) << r.err;
  std::istringstream lines(r.out);
  std::string first;
  // The first line answers the first command, so it is the tree; later lines are not looked at.
  std::getline(lines, first);
  json tree = json::parse(first);
  ASSERT_TRUE(tree["ok"].get<bool>()) << first;
  // The splash's background sits at the centre of the landscape design area.
  const json& layer = tree["tree"]["children"][0];
  EXPECT_EQ(layer["class"], "SplashScreen");
  EXPECT_EQ(layer["children"][0]["image"], "grey bg.png");
  // 512 and 384 are half of 1024 x 768. In the portrait area the centre would be 384 and 512, so
  // this also shows that --frame was obeyed.
  EXPECT_EQ(layer["children"][0]["x"], 512);
  EXPECT_EQ(layer["children"][0]["y"], 384);
}

}  // namespace
