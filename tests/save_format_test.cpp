// The save file's formats as the game meets them: today's file (the key-value table alone)
// gains `games` and keeps every key; a file of a newer format than the game knows is shown
// and left byte for byte as it was. And what the driver reports of them.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/game_records.h"
#include "app/progress.h"
#include "driver_process.h"
#include "engine/store/store.h"
#include "launch_fixture.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

/// The newest format of the save, as the game's schema has it.
int newestStep() {
  int newest = 0;
  for (const engine::SchemaStep& step : progressSchema()) newest = std::max(newest, step.version);
  return newest;
}
std::string newestFormat() {
  return std::to_string(newestStep());
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// Every line of a query's first column, joined by '|'.
std::string query(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::string out;
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sql;
  while (s && sqlite3_step(s) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(s, 0);
    out += (out.empty() ? "" : "|") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

/// Every row of a table, each as its rowid and every cell of `columns` quoted, joined by '|'.
std::string tableText(const fs::path& file, const std::string& table, const std::string& columns = "*") {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  std::string sql = "SELECT rowid, " + columns + " FROM " + table + " ORDER BY rowid";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
  std::string out;
  while (s && sqlite3_step(s) == SQLITE_ROW) {
    out += out.empty() ? "" : "|";
    for (int c = 0; c < sqlite3_column_count(s); ++c) {
      const unsigned char* t = sqlite3_column_text(s, c);
      out += std::string(c ? "," : "") +
             (t ? "'" + std::string(reinterpret_cast<const char*>(t)) + "'" : "NULL");
    }
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

/// A save as the game before the record of games left it: the seeded keys and a best.
void todaysSave(const fs::path& dir) {
  auto store = engine::openStore(dir / "progress.db");
  for (const SeedEntry& seed : kFirstLaunchSeeds)
    store->write(seed.key, seed.value, engine::WriteRule::Replace);
  store->setInt(kArcadeHighScore, 4242);
  store->setBool(kColorSeqLevel, true);
  store->flush();
}

TEST(SaveFormat, TodaysSaveGainsTheGamesTableAndKeepsEveryKey) {
  launch::TempDir dir;
  fs::path file = dir.path() / "progress.db";
  todaysSave(dir.path());
  const std::string keysBefore =
      query(file, "SELECT key || '=' || value FROM kv WHERE key <> 'AdScaleRatio' ORDER BY key");
  ASSERT_EQ(query(file, "PRAGMA user_version"), "0");
  {
    launch::Game game(dir.path());
    game.launch();
    // Nothing but the launch's own write: the format step writes no key.
    auto writes = launch::ofType(game.launchEvents, "store");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["key"], "AdScaleRatio");
    EXPECT_EQ(engine::store().getInt(kArcadeHighScore), 4242);
    Json tables = game.headless.tablesJson();
    EXPECT_EQ(tables["games"], Json::array());
    addGameRecord(4, 0, 17, GameOutcome::Escaped);
    engine::store().flush();
  }
  EXPECT_EQ(query(file, "PRAGMA user_version"), newestFormat());
  EXPECT_EQ(query(file, "SELECT key || '=' || value FROM kv WHERE key <> 'AdScaleRatio' ORDER BY key"),
            keysBefore);
  EXPECT_EQ(query(file, "SELECT name FROM pragma_table_info('games') ORDER BY cid"),
            "id|mode|level|score|ended_at|outcome|song|challenge");
  EXPECT_EQ(
      query(file, "SELECT mode || ',' || ifnull(level, 'none') || ',' || score || ',' || outcome FROM games"),
      "arcade,none,17,escaped");
  // And the next launch reads it back.
  launch::Game again(dir.path());
  again.launch();
  std::vector<GameRecord> games = loadGameRecords();
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].mode, 4);
  EXPECT_EQ(games[0].score, 17);
  EXPECT_EQ(games[0].outcome, GameOutcome::Escaped);
}

TEST(SaveFormat, AFormatOneSaveGainsTheSongColumnAndTableAndKeepsItsGames) {
  launch::TempDir dir;
  fs::path file = dir.path() / "progress.db";
  todaysSave(dir.path());
  {
    // The save as the game of format 1 left it, with two games.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE games(id INTEGER PRIMARY KEY, mode TEXT NOT NULL, level INTEGER, "
                           "score INTEGER NOT NULL, ended_at INTEGER NOT NULL, "
                           "outcome TEXT NOT NULL CHECK (outcome IN ('won','lost','escaped','left'))); "
                           "INSERT INTO games VALUES(1,'classic',2,73,1700000000,'won'); "
                           "INSERT INTO games VALUES(2,'twins',NULL,9,1700000100,'lost'); "
                           "PRAGMA user_version = 1",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  {
    launch::Game game(dir.path());
    game.launch();
    EXPECT_EQ(game.headless.tablesJson()["songs"], Json::array());
  }
  EXPECT_EQ(query(file, "PRAGMA user_version"), newestFormat());
  EXPECT_EQ(query(file, "SELECT name FROM pragma_table_info('games') ORDER BY cid"),
            "id|mode|level|score|ended_at|outcome|song|challenge");
  EXPECT_EQ(query(file, "SELECT name FROM pragma_table_info('songs') ORDER BY cid"),
            "id|title|origin|kind|notes");
  EXPECT_EQ(query(file, "SELECT name FROM pragma_table_info('daily') ORDER BY cid"),
            "id|date|mode|level|song|seed|best|tries");
  EXPECT_EQ(
      query(file,
            "SELECT id || ',' || mode || ',' || ifnull(level, 'none') || ',' || score || ',' || outcome "
            "|| ',' || ifnull(song, 'none') FROM games ORDER BY id"),
      "1,classic,2,73,won,none|2,twins,none,9,lost,none");
  launch::Game again(dir.path());
  again.launch();
  EXPECT_EQ(loadGameRecords().size(), 2u);
}

// The save as the game of format 5 left it (every table but the runs to send, each with a
// row) gains `submissions` and keeps every row of every other table.
TEST(SaveFormat, AFormatFiveSaveGainsTheRunsToSendAndKeepsEveryRow) {
  launch::TempDir dir;
  fs::path file = dir.path() / "progress.db";
  todaysSave(dir.path());
  const char* kTables[] = {"games", "songs", "daily", "recordings", "online"};
  {
    auto store = engine::openStore(file);
    engine::Schema five;
    for (const engine::SchemaStep& step : progressSchema())
      if (step.version <= 5) five.push_back(step);
    ASSERT_TRUE(store->upgrade(five));
    store->insertRow("games", {{"mode", std::string("classic")},
                               {"level", std::int64_t{2}},
                               {"score", std::int64_t{73}},
                               {"ended_at", std::int64_t{1700000000}},
                               {"outcome", std::string("won")}});
    store->insertRow("songs", {{"title", std::string("Mine")}, {"kind", std::string("own")}});
    store->insertRow("daily", {{"date", std::string("2027-01-02")},
                               {"mode", std::string("arcade")},
                               {"seed", std::int64_t{99}},
                               {"tries", std::int64_t{2}}});
    store->insertRow("recordings", {{"mode", std::string("classic")},
                                    {"score", std::int64_t{73}},
                                    {"outcome", std::string("won")},
                                    {"ended_at", std::int64_t{1700000000}},
                                    {"data", std::string("{}\n")}});
    store->insertRow("online", {{"server", std::string("http://boards.example")},
                                {"name", std::string("me")},
                                {"chosen", std::int64_t{1}}});
    store->flush();
  }
  ASSERT_EQ(query(file, "PRAGMA user_version"), "5");
  // Later formats add columns: the ones the table had are compared.
  std::map<std::string, std::string> columns, before;
  for (const char* table : kTables) {
    std::string t = table;
    std::string names = query(file, ("SELECT name FROM pragma_table_info('" + t + "') ORDER BY cid").c_str());
    std::replace(names.begin(), names.end(), '|', ',');
    columns[table] = names;
    before[table] = tableText(file, table, names);
  }
  {
    launch::Game game(dir.path());
    game.launch();
    EXPECT_EQ(game.headless.tablesJson()["submissions"], Json::array());
  }
  EXPECT_EQ(query(file, "PRAGMA user_version"), newestFormat());
  EXPECT_EQ(query(file, "SELECT name FROM pragma_table_info('submissions') ORDER BY cid"),
            "id|server|score|recording|tries|added_at|next_try_at|reason|refused_at");
  for (const char* table : kTables) {
    EXPECT_EQ(tableText(file, table, columns[table]), before[table]) << table;
    EXPECT_FALSE(before[table].empty()) << table;
  }
}

// The save as the game of format 6 left it, with a run waiting for its server: the run keeps
// every cell, gains its wait, reason and refusal columns empty, and goes as a waiting run.
TEST(SaveFormat, AFormatSixSaveKeepsItsWaitingRunsAndGainsTheirWaits) {
  launch::TempDir dir;
  fs::path file = dir.path() / "progress.db";
  todaysSave(dir.path());
  {
    auto store = engine::openStore(file);
    engine::Schema six;
    for (const engine::SchemaStep& step : progressSchema())
      if (step.version <= 6) six.push_back(step);
    ASSERT_TRUE(store->upgrade(six));
    store->insertRow("online", {{"server", std::string("http://127.0.0.1:9")},
                                {"name", std::string("me")},
                                {"chosen", std::int64_t{1}}});
    store->insertRow("submissions", {{"server", std::string("http://127.0.0.1:9")},
                                     {"score", std::int64_t{41}},
                                     {"recording", std::string("{\"seed\":2}\n")},
                                     {"tries", std::int64_t{3}},
                                     {"added_at", std::int64_t{1700000000}}});
    store->flush();
  }
  ASSERT_EQ(query(file, "PRAGMA user_version"), "6");
  const std::string before = query(file,
                                   "SELECT quote(id) || quote(server) || quote(score) || quote(recording) "
                                   "|| quote(tries) || quote(added_at) FROM submissions");
  {
    launch::Game game(dir.path());
    game.launch();
    Json reply = Json::parse(game.headless.handleLine(R"({"cmd":"leaderboard"})"));
    EXPECT_EQ(reply["submissions"], (Json{{"waiting", 1}, {"sent", 0}, {"refused", 0}}));
  }
  EXPECT_EQ(query(file, "PRAGMA user_version"), newestFormat());
  EXPECT_EQ(query(file, "SELECT name FROM pragma_table_info('submissions') ORDER BY cid"),
            "id|server|score|recording|tries|added_at|next_try_at|reason|refused_at");
  EXPECT_EQ(query(file,
                  "SELECT quote(id) || quote(server) || quote(score) || quote(recording) || quote(tries) "
                  "|| quote(added_at) FROM submissions"),
            before);
  EXPECT_EQ(query(file, "SELECT quote(next_try_at) || quote(reason) || quote(refused_at) FROM submissions"),
            "NULLNULLNULL");
}

// The save as the game of format 7 left it, with its account on a server: the account keeps
// every cell (its token too) and gains no renewal and no problem.
TEST(SaveFormat, AFormatSevenSaveKeepsItsAccountAndGainsItsRenewal) {
  launch::TempDir dir;
  fs::path file = dir.path() / "progress.db";
  todaysSave(dir.path());
  {
    auto store = engine::openStore(file);
    engine::Schema seven;
    for (const engine::SchemaStep& step : progressSchema())
      if (step.version <= 7) seven.push_back(step);
    ASSERT_TRUE(store->upgrade(seven));
    store->insertRow("online", {{"server", std::string("http://127.0.0.1:9")},
                                {"name", std::string("me")},
                                {"player", std::int64_t{12}},
                                {"token", std::string("0123abcd")},
                                {"chosen", std::int64_t{1}}});
    store->flush();
  }
  ASSERT_EQ(query(file, "PRAGMA user_version"), "7");
  const std::string kOld = "server, name, player, token, chosen";
  const std::string before = tableText(file, "online", kOld);
  {
    launch::Game game(dir.path());
    game.launch();
    Json reply = Json::parse(game.headless.handleLine(R"({"cmd":"leaderboard"})"));
    EXPECT_EQ(reply["name"], "me");
    EXPECT_TRUE(reply["registered"]);
    EXPECT_EQ(reply["nameProblem"], "");
  }
  EXPECT_EQ(query(file, "PRAGMA user_version"), newestFormat());
  EXPECT_EQ(tableText(file, "online", kOld), before);
  EXPECT_EQ(tableText(file, "online", "renewed, problem"), "'1','0',NULL");
}

// An older build made the save readable by every user of the machine; the save now holds the
// online token. The game's launch makes it and its log files the owner's alone, reads the save
// as before and leaves its folder, which may be any folder of the player's, as it was.
TEST(SaveFormat, AnOlderBuildsSaveReadableByOthersIsMadeTheOwnersAlone) {
  launch::TempDir dir;
  fs::path data = dir.path() / "data", file = data / "progress.db";
  fs::create_directories(data);
  todaysSave(data);
  const fs::perms open = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::others_read,
                  folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
  // A log file an older build left beside it, as a kill would.
  { std::ofstream(file.string() + "-journal"); }
  fs::permissions(file, open);
  fs::permissions(file.string() + "-journal", open);
  fs::permissions(data, folder);
  fs::permissions(dir.path(), folder);
  auto launchOnce = [&] {
    fs::path err = dir.path() / "err.txt";
    proof::DriverProcess game({"--headless", "--data-dir", data.string(), "--seed", "3"}, err.string());
    EXPECT_TRUE(game.ask(R"({"cmd":"step","seconds":1})"));
    EXPECT_EQ(Json::parse(*game.ask(R"({"cmd":"store"})"))["store"]["ArcadeHighScore"], 4242);
    game.ask(R"({"cmd":"quit"})");
    EXPECT_EQ(game.wait(), 0);
    return slurp(err);
  };
  std::string said = launchOnce();
  EXPECT_EQ(said.find("store:"), std::string::npos) << said;
  const fs::perms others = fs::perms::group_all | fs::perms::others_all;
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  for (const char* side : {"-wal", "-shm", "-journal"}) {
    if (fs::exists(file.string() + side)) {
      EXPECT_EQ(fs::status(file.string() + side).permissions() & others, fs::perms::none) << side;
    }
  }
  EXPECT_EQ(fs::status(data).permissions(), folder) << "the save's folder is the player's";
  EXPECT_EQ(fs::status(dir.path()).permissions(), folder);
}

TEST(SaveFormat, ASaveOfANewerFormatIsShownAndLeftAsItIs) {
  launch::TempDir dir;
  fs::path file = dir.path() / "progress.db";
  todaysSave(dir.path());
  const int newest = newestStep();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           ("PRAGMA journal_mode=DELETE; CREATE TABLE trophies(name TEXT); "
                            "INSERT INTO trophies VALUES('gold'); PRAGMA user_version = " +
                            std::to_string(newest + 1))
                               .c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string before = slurp(file);

  fs::path err = dir.path() / "err.txt";
  proof::DriverProcess game({"--headless", "--data-dir", dir.path().string(), "--seed", "3"}, err.string());
  ASSERT_TRUE(game.ask(R"({"cmd":"step","seconds":3})"));
  auto reply = game.ask(R"({"cmd":"store"})");
  ASSERT_TRUE(reply);
  Json store = Json::parse(*reply);
  EXPECT_EQ(store["store"]["ArcadeHighScore"], 4242);
  EXPECT_EQ(store["store"]["colorSeqlevel"], true);
  EXPECT_EQ(store["tables"]["trophies"].size(), 1u);
  EXPECT_EQ(store["state"], (Json{{"soundEffects", true}, {"colorMarks", false}}));
  game.ask(R"({"cmd":"quit"})");
  // What the run changed is not saved, and the caller hears of it.
  EXPECT_EQ(game.wait(), 1);
  std::string said = slurp(err);
  EXPECT_NE(said.find("newer than this game's " + newestFormat()), std::string::npos) << said;
  EXPECT_EQ(slurp(file), before);
  EXPECT_FALSE(fs::exists(file.string() + "-wal"));
}

}  // namespace
