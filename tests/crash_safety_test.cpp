// The stored progress under SIGKILL: a forked child plays (the monkey's playing mood, on the
// headless engine with the store file in a folder) and reports every write once the move
// that made it is over and the write is in the file; the parent kills it at a random
// moment, hundreds of times, and each time reads the file with SQLite itself. Some saves
// are on a nearly full disk, some are shared by two games playing at once, and some start
// empty every time, so kills land while the file is first made. Every game's row in `games`
// lands with the record it sets: a kill leaves both or neither, never a half row. A game's
// row is there from its first pop on: a game killed in play leaves it as left.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>

#include "app/mode_catalog.h"
#include "launch_fixture.h"
#include "monkey.h"
#include "small_disk.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

/// The kv table as SQLite reads it, and the rows of `games` (each an object of its columns);
/// nullopt (and why) when the file does not open cleanly.
std::optional<std::map<std::string, Json>> readStore(const fs::path& file, std::string& why,
                                                     std::vector<Json>* games = nullptr) {
  sqlite3* db = nullptr;
  std::map<std::string, Json> out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    why = std::string("open: ") + sqlite3_errmsg(db);
    sqlite3_close(db);
    return std::nullopt;
  }
  // On a shared save the other game may be in the middle of a write: wait for it, as the
  // game's own store does.
  sqlite3_busy_timeout(db, 5000);
  auto rows = [&](const char* sql, auto each) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
      why = std::string(sql) + ": " + sqlite3_errmsg(db);
      return false;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) each(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) why = std::string(sql) + ": " + sqlite3_errmsg(db);
    return rc == SQLITE_DONE;
  };
  std::string integrity;
  bool ok = rows("PRAGMA integrity_check", [&](sqlite3_stmt* st) {
    integrity += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  });
  if (ok && integrity != "ok") {
    why = "integrity_check: " + integrity;
    ok = false;
  }
  bool hasTable = false;
  ok = ok && rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'kv'",
                  [&](sqlite3_stmt*) { hasTable = true; });
  ok = ok && (!hasTable || rows("SELECT key, kind, value FROM kv", [&](sqlite3_stmt* st) {
         std::string key = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
         std::string kind = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
         if (kind == "bool")
           out[key] = sqlite3_column_int(st, 2) != 0;
         else if (kind == "int")
           out[key] = sqlite3_column_int(st, 2);
         else
           out[key] = static_cast<float>(sqlite3_column_double(st, 2));
       }));
  bool hasGames = false;
  ok = ok && rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'games'",
                  [&](sqlite3_stmt*) { hasGames = true; });
  if (games)
    ok = ok &&
         (!hasGames || rows("SELECT id, mode, level, score, ended_at, outcome FROM games ORDER BY id",
                            [&](sqlite3_stmt* st) {
                              Json row;
                              const char* names[] = {"id", "mode", "level", "score", "ended_at", "outcome"};
                              for (int c = 0; c < 6; ++c) {
                                switch (sqlite3_column_type(st, c)) {
                                  case SQLITE_INTEGER:
                                    row[names[c]] = sqlite3_column_int64(st, c);
                                    break;
                                  case SQLITE_TEXT:
                                    row[names[c]] = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                                    break;
                                  case SQLITE_NULL:
                                    row[names[c]] = nullptr;
                                    break;
                                  default:
                                    row[names[c]] = "<other type>";
                                }
                              }
                              games->push_back(std::move(row));
                            }));
  sqlite3_close(db);
  if (!ok) return std::nullopt;
  return out;
}

/// Better or the same, by the key's record rule; anything for keys that are not records.
bool noWorse(const std::string& key, const Json& now, const Json& before) {
  switch (proof::recordKind(key)) {
    case proof::RecordKind::LowerWins:
      return now <= before;
    case proof::RecordKind::HigherWins:
      return now >= before;
    case proof::RecordKind::Unlock:
      return before != true || now == true;
    case proof::RecordKind::Other:
      return true;
  }
  return true;
}

const std::set<std::string>& seededKeys() {
  static const std::set<std::string> kKeys = {"IsAppInstallFirstTime",
                                              "classicinter",
                                              "zeninter",
                                              "colorSeqinter",
                                              "twisterlevel",
                                              "zenlevel",
                                              "colorSeqlevel",
                                              "arcadelevel",
                                              "twinslevel",
                                              "TwisterHighScore",
                                              "ClassicHighScore1",
                                              "ClassicHighScore2",
                                              "ClassicHighScore3",
                                              "ClassicHighScore4",
                                              "ZenHighScore1",
                                              "ZenHighScore2",
                                              "ZenHighScore3",
                                              "ZenHighScore4",
                                              "ArcadeHighScore",
                                              "ColorSequenceHighScore1",
                                              "ColorSequenceHighScore2",
                                              "ColorSequenceHighScore3",
                                              "ColorSequenceHighScore4",
                                              "TwinsHighScore"};
  return kKeys;
}

/// The record key a games row's result is checked against, and whether lower wins.
std::optional<std::pair<std::string, bool>> recordOf(const Json& row) {
  const ModeEntry* mode = findModeByWord(row.value("mode", ""));
  if (!mode) return std::nullopt;
  int level = row["level"].is_number_integer() ? row["level"].get<int>() : 0;
  return std::make_pair(recordKeyOf(*mode, level), isTimed(*mode));
}

/// The columns that say which game a row is, without its id (two games on one save number
/// their rows apart).
std::string gameOf(const Json& row) {
  return Json{row["mode"], row["level"], row["score"], row["ended_at"], row["outcome"]}.dump();
}

/// The file's row is the game a child last reported, or that game a move later (the kill
/// came between a write and its report): the same mode and level, no earlier, no lower,
/// and ended the same way once it had ended.
bool sameGameLater(const Json& file, const Json& reported) {
  return file["mode"] == reported["mode"] && file["level"] == reported["level"] &&
         file["score"].get<std::int64_t>() >= reported["score"].get<std::int64_t>() &&
         file["ended_at"].get<std::int64_t>() >= reported["ended_at"].get<std::int64_t>() &&
         (reported["outcome"] == "left" || file["outcome"] == reported["outcome"]);
}

[[noreturn]] void playAndReport(const fs::path& dir, std::uint32_t seed, int reportFd) {
  proof::QuietStderr quiet;
  proof::Monkey player(dir, seed, /*playingOnly=*/true);
  // Classic and Zen, level 1, again and again: a counted tap writes the level marker.
  player.favourites = {"playButton",       "modeBalloons[1]", "modeBalloons[3]",
                       "levelBalloons[1]", "nextButton",      "replayButton"};
  player.onStoreWrite = [reportFd, &player](const std::string& key, const Json& value) {
    // Only what the file holds is promised: on a full disk or against a busy second game a
    // write may still be waiting.
    std::vector<std::string> waiting = player.headless().engine().store().unsaved();
    bool inFile = std::find(waiting.begin(), waiting.end(), key) == waiting.end();
    Json report = {{"key", key}, {"value", value}};
    if (!inFile) report["waiting"] = true;
    std::string line = report.dump() + "\n";
    if (write(reportFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
  };
  player.onGameRow = [reportFd, &player](const Json& row) {
    std::vector<std::string> waiting = player.headless().engine().store().unsaved();
    bool inFile = std::none_of(waiting.begin(), waiting.end(),
                               [](const std::string& w) { return w.starts_with("games "); });
    Json report = {{"row", row}};
    if (!inFile) report["waiting"] = true;
    std::string line = report.dump() + "\n";
    if (write(reportFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
  };
  player.runFor(1e9);
  _exit(0);
}

/// What a save stands on.
enum class Ground {
  Plain,     // a folder of its own
  FullDisk,  // a tiny filesystem with little or no room left at each start
  Shared,    // one folder for two lanes, whose games play at once
  Fresh,     // emptied before every start, so most kills come while the file is made
};

/// Where a lane's save lives, shared by the lanes on one save.
struct Save {
  launch::TempDir dir;
  std::unique_ptr<SmallDisk> disk;
  std::filesystem::path folder = dir.path();
  std::map<std::string, Json> best;  // each record's best so far, from the file
};

std::string groundName(Ground ground) {
  switch (ground) {
    case Ground::Plain:
      return "plain";
    case Ground::FullDisk:
      return "full-disk";
    case Ground::Shared:
      return "shared";
    case Ground::Fresh:
      return "fresh";
  }
  return "";
}

/// One save and the child playing on it.
struct Lane {
  Ground ground = Ground::Plain;
  std::shared_ptr<Save> save = std::make_shared<Save>();
  pid_t child = -1;
  int fromChild = -1;
  std::string text;           // what the child has reported so far
  std::size_t lines = 0;      // reported writes so far
  std::size_t killAfter = 0;  // the kill comes a moment after this many reported writes
  std::optional<std::chrono::steady_clock::time_point> killAt;
  std::chrono::steady_clock::time_point latest;  // or at this time, whatever it reported
  // About how long a launch takes to make the file on this machine, learnt from the kills
  // meant to come while it is made: shorter when one finds the file, longer when not.
  std::chrono::microseconds making{7500};
  bool whileMaking = false;  // this kill is one of those
  int round = 0;
};

class CrashSafety : public ::testing::Test {
 protected:
  void start(Lane& lane) {
    if (lane.ground == Ground::FullDisk) {
      lane.save->disk->freeUp();
      static const off_t kRoom[] = {0, 0, 4096, 16384, 65536};
      lane.save->disk->fill(kRoom[std::uniform_int_distribution<int>(0, 4)(rng_)]);
    }
    if (lane.ground == Ground::Fresh) {
      for (const fs::directory_entry& entry : fs::directory_iterator(lane.save->folder))
        fs::remove(entry.path());
      lane.save->best.clear();
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Room for everything a child reports before its kill, so it never waits on the parent.
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    // What this process has buffered for stdout must not come out of the child too.
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      playAndReport(lane.save->folder, static_cast<std::uint32_t>(lane.round * 7919 + lane.child + 1),
                    fds[1]);
    }
    close(fds[1]);
    lane.child = child;
    lane.fromChild = fds[0];
    lane.text.clear();
    lane.lines = 0;
    // Counted in the child's progress, not in time, so a slow machine sees the same game:
    // some kills during the launch and its seeding, most in play (a record after ~30 writes).
    auto now = std::chrono::steady_clock::now();
    lane.killAt.reset();
    lane.killAfter = 0;
    lane.whileMaking = false;
    if (lane.ground == Ground::Fresh && std::uniform_int_distribution<int>(0, 1)(rng_) == 0) {
      // The launch makes the file within its first moments: about half these kills come before.
      lane.whileMaking = true;
      lane.killAt = now + std::chrono::microseconds(
                              std::uniform_int_distribution<std::int64_t>(0, 2 * lane.making.count())(rng_));
    } else if (std::uniform_int_distribution<int>(0, 4)(rng_) == 0) {
      lane.killAt = now + std::chrono::microseconds(std::uniform_int_distribution<int>(0, 100000)(rng_));
    } else {
      lane.killAfter = std::uniform_int_distribution<std::size_t>(1, 300)(rng_);
    }
    lane.latest = now + std::chrono::seconds(3);
  }

  /// Reads what a lane's child has reported; arms the kill once enough has come.
  void drain(Lane& lane) {
    char chunk[65536];
    ssize_t n = read(lane.fromChild, chunk, sizeof chunk);
    if (n <= 0) return;
    lane.text.append(chunk, static_cast<std::size_t>(n));
    lane.lines = static_cast<std::size_t>(std::count(lane.text.begin(), lane.text.end(), '\n'));
    if (!lane.killAt && lane.killAfter && lane.lines >= lane.killAfter)
      lane.killAt = std::chrono::steady_clock::now() +
                    std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(rng_));
  }

  static std::chrono::steady_clock::time_point due(const Lane& lane) {
    return lane.killAt ? std::min(*lane.killAt, lane.latest) : lane.latest;
  }

  void killAndCheck(Lane& lane) {
    kill(lane.child, SIGKILL);
    int status = 0;
    waitpid(lane.child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the player stopped by itself, status " << status;
    ++kills_;
    const std::string where = groundName(lane.ground) + " lane round " + std::to_string(lane.round) + ": ";
    ++lane.round;

    // Everything the child reported before it died, last value per key.
    std::string text = std::move(lane.text);
    char chunk[65536];
    for (ssize_t n; (n = read(lane.fromChild, chunk, sizeof chunk)) > 0;)
      text.append(chunk, static_cast<std::size_t>(n));
    close(lane.fromChild);
    std::map<std::string, Json> reported;
    std::map<std::int64_t, Json> reportedGames;  // each game as last reported, by the child's rowid
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      Json e = Json::parse(text.substr(at, nl - at));
      if (e.contains("waiting")) {
        ++waited_[lane.ground];
        continue;
      }
      if (e.contains("row")) {
        reportedGames[e["row"]["rowid"].get<std::int64_t>()] = e["row"];
        continue;
      }
      reported[e["key"].get<std::string>()] = e["value"];
      ++reports_;
    }

    const fs::path file = lane.save->folder / "progress.db";
    if (lane.whileMaking)
      lane.making = std::clamp(fs::exists(file) ? lane.making * 4 / 5 : lane.making * 5 / 4,
                               std::chrono::microseconds(200), std::chrono::microseconds(500000));
    for (const fs::directory_entry& entry : fs::directory_iterator(lane.save->folder)) {
      std::string name = entry.path().filename().string();
      ASSERT_TRUE(name == "progress.db" || name == "progress.db.new" || name == "progress.db.new-journal" ||
                  name == "progress.db-wal" || name == "progress.db-shm" || name == "progress.db-journal" ||
                  (name == "filler" && lane.ground == Ground::FullDisk))
          << where << "the store was moved aside, or left " << name;
    }
    if (!fs::exists(file)) {
      ASSERT_TRUE(reported.empty() && reportedGames.empty()) << where << "writes reported but no file";
      ++noFile_[lane.ground];
      return;
    }
    // SQLite needs a little room to read a file whose writer died; the next start fills
    // the disk again.
    if (lane.ground == Ground::FullDisk) lane.save->disk->freeUp();
    std::string why;
    std::vector<Json> games;
    auto stored = readStore(file, why, &games);
    ASSERT_TRUE(stored) << where << why;
    // A file appears whole: with its table, never empty where the save goes.
    ASSERT_GT(fs::file_size(file), 0u) << where << "an empty save file";

    for (const auto& [key, value] : reported) {
      auto it = stored->find(key);
      ASSERT_NE(it, stored->end()) << where << "flushed write of " << key << " lost";
      // The level markers are overwritten freely; anything else holds the reported value or,
      // where the move cut short wrote a better record, that.
      if (!key.ends_with("inter")) {
        EXPECT_TRUE(it->second == value ||
                    (proof::recordKind(key) != proof::RecordKind::Other && noWorse(key, it->second, value)))
            << where << key << " reported " << value << ", file " << it->second;
      }
    }
    // Every game reported is a whole row of the file, and every won game's best is in the
    // file with it: the row and the record it set land in one transaction.
    static const std::set<std::string> kOutcomes = {"won", "lost", "escaped", "left"};
    std::vector<Json> inFile;
    for (const Json& row : games) {
      ASSERT_TRUE(row["id"].is_number_integer() && row["mode"].is_string() &&
                  row["score"].is_number_integer() && row["ended_at"].is_number_integer() &&
                  row["outcome"].is_string() && kOutcomes.count(row["outcome"]) &&
                  (row["level"].is_null() || row["level"].is_number_integer()))
          << where << "a half or broken row " << row;
      inFile.push_back(row);
      ++rowsChecked_;
      auto record = recordOf(row);
      ASSERT_TRUE(record) << where << row;
      // A won game sets its mode's best; where a run to its end counts, so does a lost or
      // escaped one.
      const ModeEntry* mode = findModeByWord(row["mode"].get<std::string>());
      bool endless = mode && mode->recordGames == RecordGames::RunToTheEnd;
      if (row["outcome"] != "won" && !(endless && row["outcome"] != "left")) continue;
      auto best = stored->find(record->first);
      ASSERT_NE(best, stored->end()) << where << "a game without its record key " << row;
      int score = row["score"].get<int>();
      EXPECT_TRUE(record->second ? best->second.get<int>() <= score : best->second.get<int>() >= score)
          << where << "the row " << row << " is in the file but not its best (" << best->second << ")";
    }
    // As reported first; a game the kill caught a move after its last report second.
    std::vector<const Json*> unmatched;
    for (const auto& [rowid, game] : reportedGames) {
      auto it = std::find_if(inFile.begin(), inFile.end(),
                             [&](const Json& row) { return gameOf(row) == gameOf(game); });
      if (it == inFile.end()) {
        unmatched.push_back(&game);
        continue;
      }
      inFile.erase(it);
    }
    for (const Json* game : unmatched) {
      auto it = std::find_if(inFile.begin(), inFile.end(),
                             [&](const Json& row) { return sameGameLater(row, *game); });
      ASSERT_NE(it, inFile.end()) << where << "a reported game is not in the file: " << game->dump();
      inFile.erase(it);
    }
    for (const auto& [rowid, game] : reportedGames) {
      ++gamesReported_;
      // The last word on it was its row in play: the kill came in the middle of the game.
      if (game["outcome"] == "left") ++killedInPlay_;
    }
    // The first-launch seeding is all there or not at all.
    if (stored->count("IsAppInstallFirstTime")) {
      for (const std::string& key : seededKeys())
        ASSERT_TRUE(stored->count(key)) << where << "seeding left out " << key;
    }
    for (const auto& [key, value] : *stored) {
      if (proof::recordKind(key) == proof::RecordKind::Other) continue;
      auto before = lane.save->best.find(key);
      if (before != lane.save->best.end()) {
        EXPECT_TRUE(noWorse(key, value, before->second))
            << where << key << " went back from " << before->second << " to " << value;
        if (value != before->second) ++improved_;
      }
      lane.save->best[key] = value;
    }
  }

  std::mt19937 rng_{8};
  int kills_ = 0, reports_ = 0, improved_ = 0, rowsChecked_ = 0, gamesReported_ = 0, killedInPlay_ = 0;
  std::map<Ground, int> waited_;  // writes still waiting when reported, by ground
  std::map<Ground, int> noFile_;  // kills that found no save file yet
};

TEST_F(CrashSafety, EveryFlushedWriteSurvivesSigkillAtRandomMoments) {
  constexpr int kKills = 360;
  std::vector<Lane> lanes(8);
  // Four plain saves, one on a nearly full disk, one shared by two games, one made afresh.
  lanes[4].ground = Ground::FullDisk;
  lanes[4].save->disk = std::make_unique<SmallDisk>(lanes[4].save->dir.path() / "disk", "160k");
  lanes[4].save->folder = lanes[4].save->disk->path();
  if (!lanes[4].save->disk->mounted()) {
    std::cout << "crash safety: no full-disk save (a small filesystem needs root: "
              << lanes[4].save->disk->why() << ")\n";
    lanes[4].ground = Ground::Plain;
    lanes[4].save = std::make_shared<Save>();
  }
  lanes[5].ground = lanes[6].ground = Ground::Shared;
  lanes[6].save = lanes[5].save;
  lanes[7].ground = Ground::Fresh;
  const int kLanes = static_cast<int>(lanes.size());
  for (Lane& lane : lanes) {
    start(lane);
    if (HasFatalFailure()) return;
  }
  int started = kLanes;
  while (kills_ < kKills) {
    auto next = std::min_element(lanes.begin(), lanes.end(), [](const Lane& a, const Lane& b) {
      return a.child >= 0 && (b.child < 0 || due(a) < due(b));
    });
    if (next->child < 0) break;
    auto now = std::chrono::steady_clock::now();
    if (now < due(*next)) {
      std::vector<pollfd> fds;
      for (Lane& lane : lanes)
        if (lane.child >= 0) fds.push_back({lane.fromChild, POLLIN, 0});
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due(*next) - now).count();
      poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait)));
      for (Lane& lane : lanes)
        for (const pollfd& p : fds)
          if (lane.child >= 0 && p.fd == lane.fromChild && (p.revents & POLLIN)) drain(lane);
      continue;
    }
    killAndCheck(*next);
    next->child = -1;
    if (HasFatalFailure()) return;
    if (started < kKills) {
      start(*next);
      ++started;
      if (HasFatalFailure()) return;
    }
  }
  std::cout << "crash safety: " << kills_ << " kills, " << reports_ << " reported writes checked, "
            << improved_ << " records improved\n";
  std::cout << "crash safety: " << waited_[Ground::FullDisk] << " writes waited for room on the full disk, "
            << waited_[Ground::Shared] << " for the other game on the shared save; " << noFile_[Ground::Fresh]
            << " kills before a fresh save was made\n";
  std::cout << "crash safety: " << gamesReported_ << " reported games found whole in the file ("
            << killedInPlay_ << " killed in play after their first pop), " << rowsChecked_
            << " rows checked against their records\n";
  EXPECT_GE(kills_, kKills);
  EXPECT_GT(improved_, 0) << "the player never set a record: the check saw nothing";
  if (lanes[4].ground == Ground::FullDisk) {
    EXPECT_GT(waited_[Ground::FullDisk], 0)
        << "the full disk never turned a write away: the check saw nothing";
  }
  EXPECT_GT(noFile_[Ground::Fresh], 0) << "no kill came before a fresh save was made";
  EXPECT_GT(gamesReported_, 0) << "no game was ever recorded: the check saw nothing";
  EXPECT_GT(killedInPlay_, 0) << "no kill came in the middle of a game: the check saw nothing";
}

}  // namespace
