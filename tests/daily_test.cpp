// The daily challenge: the rule that turns a UTC date into a challenge, the same balloons for
// everyone on the day whatever the menus did, and the save's days (best, tries, streak),
// which leave the mode's own records and statistics alone.

#include "app/daily.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/daily_rule.h"
#include "app/game_application.h"
#include "app/game_records.h"
#include "app/progress.h"
#include "app/song_book.h"
#include "driver_process.h"
#include "engine/core/civil_date.h"
#include "engine/headless/headless.h"
#include "engine/store/store.h"
#include "launch_fixture.h"
#include "play_fixture.h"
#include "tree_walk.h"

namespace {

using json = nlohmann::json;
using engine::CivilDate;

TEST(DailyRule, DatesReadStrictlyAndCountDaysBothWays) {
  struct Case {
    const char* text;
    bool valid;
    std::int64_t days;
  };
  const Case cases[] = {
      {"1970-01-01", true, 0},
      {"1969-12-31", true, -1},
      {"2000-02-29", true, 11016},
      {"2027-01-02", true, 20820},
      {"0001-01-01", true, -719162},
      {"9999-12-31", true, 2932896},
      {"2027-02-29", false, 0},
      {"1900-02-29", false, 0},
      {"2027-13-01", false, 0},
      {"2027-00-10", false, 0},
      {"2027-01-00", false, 0},
      {"0000-01-01", false, 0},
      {"2027-1-02", false, 0},
      {"2027-01-02x", false, 0},
      {"2027/01/02", false, 0},
      {"+027-01-02", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<CivilDate> date = engine::parseDate(c.text);
    ASSERT_EQ(date.has_value(), c.valid);
    if (!date) continue;
    EXPECT_EQ(engine::daysFromEpoch(*date), c.days);
    EXPECT_EQ(engine::dateOfDays(c.days), *date);
    EXPECT_EQ(engine::dateText(*date), c.text);
  }
  // Every day of four centuries goes there and back, so no month end is off by one.
  for (std::int64_t d = -146097; d < 146097; ++d) ASSERT_EQ(engine::daysFromEpoch(engine::dateOfDays(d)), d);
}

TEST(DailyRule, UtcDateOfAMomentTurnsAtMidnightUtc) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01"},      {86399, "1970-01-01"},  {86400, "1970-01-02"},      {-1, "1969-12-31"},
      {-86400, "1969-12-31"}, {-86401, "1969-12-30"}, {1799020799, "2027-01-03"}, {1799020800, "2027-01-04"},
  };
  for (const auto& [seconds, date] : cases)
    EXPECT_EQ(engine::dateText(engine::utcDateOf(seconds)), date) << seconds;
}

// The published rule (README, "The daily challenge"), worked out apart from the game's code;
// a change here changes every copy's challenge of the day and must not happen by accident.
TEST(DailyRule, ChallengesOfDatesAreThePublishedRules) {
  struct Case {
    const char* date;
    const char* mode;
    int level;
    const char* song;
    std::uint32_t seed;
  };
  const Case cases[] = {
      {"1970-01-01", "twister", 0, "book:aura-lee", 4169906344u},
      {"1969-12-31", "classic", 2, "book:we-wish-you-a-merry-christmas", 1830663020u},
      {"2000-02-29", "arcade", 0, "book:oh-susanna", 4171867382u},
      {"2027-01-02", "twister", 0, "book:deck-the-halls", 619998636u},
      {"2027-01-03", "arcade", 0, "book:clementine", 252576341u},
      {"2031-12-31", "zen", 2, "book:alouette", 3187800327u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    DailyChallenge challenge = dailyChallenge(*engine::parseDate(c.date));
    EXPECT_EQ(challenge.date, c.date);
    EXPECT_EQ(challenge.mode, c.mode);
    EXPECT_EQ(challenge.level, c.level);
    EXPECT_EQ(challenge.song, c.song);
    EXPECT_EQ(challenge.seed, c.seed);
  }
}

TEST(DailyRule, AYearOfDaysUsesEveryModeAndLevelAndOnlyOpenModes) {
  std::map<std::string, int> modes;
  std::set<int> levels;
  std::int64_t first = engine::daysFromEpoch(*engine::parseDate("2027-01-01"));
  for (std::int64_t d = first; d < first + 365; ++d) {
    DailyChallenge c = dailyChallenge(engine::dateOfDays(d));
    ++modes[c.mode];
    bool hasLevels = c.mode == "classic" || c.mode == "zen";
    EXPECT_EQ(c.level != 0, hasLevels) << c.date;
    if (hasLevels) levels.insert(c.level);
  }
  EXPECT_EQ(modes.size(), 4u);
  for (const auto& [mode, days] : modes) EXPECT_GT(days, 50) << mode;
  EXPECT_EQ(levels, (std::set<int>{1, 2, 3, 4}));
}

/// The game launched headless on a day, its store in memory.
struct DailyRun {
  explicit DailyRun(std::uint32_t seed, const char* date = "2027-01-03", std::string server = {}) {
    launch::restartGlobals();
    engine::Options options;
    options.headless = true;
    options.seed = seed;
    options.server = std::move(server);
    options.date = engine::parseDate(date);
    h = std::make_unique<engine::Headless>(options, /*memoryStore=*/true);
    h->launch(app);
    h->step(2.5);  // the splash gives way to the main screen
  }
  json node(const std::string& name) const { return findIn(h->tree(), name); }
  static json findIn(const json& n, const std::string& name) { return PlayFixture::findIn(n, name); }
  bool tapNamed(const std::string& name) {
    json n = node(name);
    if (n.is_null()) return false;
    const json& b = n["box"];
    h->tap((b[0].get<float>() + b[2].get<float>()) / 2, (b[1].get<float>() + b[3].get<float>()) / 2);
    return true;
  }
  /// The balloons' pictures and places, in tag order.
  std::vector<std::string> field() const {
    std::vector<std::string> out;
    json layer = node("balloonLayer");
    if (layer.is_null() || !layer.contains("children")) return out;
    for (const json& c : layer["children"])
      if (c.contains("tag") && c["tag"].get<int>() > 0)
        out.push_back(c["image"].get<std::string>() + "@" + c["box"].dump());
    return out;
  }
  std::string scene() const { return h->tree().value("class", ""); }
  /// Pops the lowest target, which sets the field scrolling, then waits until a target
  /// escapes and the panel shows.
  void popOnceAndLose() {
    json layer = node("balloonLayer");
    ASSERT_TRUE(layer.contains("children"));
    json target;
    for (const json& c : layer["children"])
      if (c.value("opacity", 0) == 250 && (target.is_null() || c["tag"] < target["tag"])) target = c;
    ASSERT_FALSE(target.is_null());
    const json& b = target["box"];
    h->tap((b[0].get<float>() + b[2].get<float>()) / 2, (b[1].get<float>() + b[3].get<float>()) / 2);
    h->step(90);
    ASSERT_NE(node("resultPanel")["scaleX"], 0) << "the run should have ended";
  }
  json daily() { return json::parse(h->handleLine(R"({"cmd":"daily"})")); }

  GameApplication app;
  std::unique_ptr<engine::Headless> h;
};

TEST(Daily, DriverRepliesTheChallengeOfTheDayGiven) {
  DailyRun run(7, "1969-12-31");
  json reply = run.daily();
  ASSERT_TRUE(reply["ok"].get<bool>()) << reply;
  EXPECT_EQ(reply["date"], "1969-12-31");
  EXPECT_EQ(reply["mode"], "classic");
  EXPECT_EQ(reply["level"], 2);
  EXPECT_EQ(reply["song"], "book:we-wish-you-a-merry-christmas");
  EXPECT_EQ(reply["seed"], 1830663020u);
  EXPECT_EQ(reply["streak"], 0);
  EXPECT_EQ(reply["days"], json::array());
}

TEST(Daily, EverySongTheRuleCanPickIsInTheSongBook) {
  DailyRun run(7);
  // Each as itself: a book song that is a built-in tune would be played (and recorded) as
  // that tune, and its recording would not name the day's song.
  for (const char* id : dailySongs()) {
    ASSERT_NE(findSong(id), nullptr) << id;
    EXPECT_EQ(findSong(id)->id, id);
  }
}

/// The field of the day's daily after its first batch, reached from the main screen after
/// `detours` trips to the mode selection and back, in a game launched with `seed`.
std::vector<std::string> dailyField(std::uint32_t seed, int detours, const char* date = "2027-01-03") {
  DailyRun run(seed, date);
  for (int i = 0; i < detours; ++i) {
    EXPECT_TRUE(run.tapNamed("playButton"));
    run.h->step(0.5);
    run.h->key(engine::keys::kBack);
    run.h->step(1.0);
  }
  EXPECT_EQ(run.scene(), "MainScreen");
  EXPECT_TRUE(run.tapNamed("dailyButton"));
  run.h->step(0.2);
  EXPECT_EQ(run.scene(), "ArcadeMode");
  EXPECT_TRUE(run.tapNamed("nextButton"));
  run.h->step(3.0);
  return run.field();
}

TEST(Daily, EveryPathThroughTheMenusGetsTheSameField) {
  std::vector<std::string> first = dailyField(1, 0);
  ASSERT_GE(first.size(), 6u);
  EXPECT_EQ(dailyField(99, 0), first);
  EXPECT_EQ(dailyField(5, 2), first);
  // Another day is another field.
  EXPECT_NE(dailyField(1, 0, "2027-01-05"), first);
}

TEST(Daily, AGameOfTheModesOwnStillDependsOnTheSeed) {
  auto arcade = [](std::uint32_t seed) {
    DailyRun run(seed);
    EXPECT_TRUE(run.tapNamed("playButton"));
    run.h->step(1.5);
    EXPECT_TRUE(run.tapNamed("modeBalloons[4]"));
    run.h->step(0.2);
    EXPECT_EQ(run.scene(), "ArcadeMode");
    EXPECT_TRUE(run.tapNamed("nextButton"));
    run.h->step(3.0);
    return run.field();
  };
  std::vector<std::string> one = arcade(1);
  ASSERT_GE(one.size(), 6u);
  EXPECT_EQ(arcade(1), one);
  EXPECT_NE(arcade(2), one);
}

TEST(Daily, ADailyGameKeepsItsDayAndLeavesTheModesRecordsAlone) {
  DailyRun run(3);
  const json keysBefore = run.h->storeJson();
  ASSERT_TRUE(run.tapNamed("dailyButton"));
  run.h->step(0.2);
  ASSERT_EQ(run.scene(), "ArcadeMode");
  ASSERT_FALSE(run.node("dailyStanding").is_null());
  ASSERT_TRUE(run.tapNamed("nextButton"));
  run.h->step(1.5);
  run.popOnceAndLose();
  json tables = run.h->tablesJson();
  ASSERT_EQ(tables["games"].size(), 1u);
  EXPECT_EQ(tables["games"][0]["challenge"], "daily:2027-01-03");
  ASSERT_EQ(tables["daily"].size(), 1u);
  EXPECT_EQ(tables["daily"][0]["tries"], 1);
  EXPECT_EQ(tables["daily"][0]["date"], "2027-01-03");
  EXPECT_EQ(tables["daily"][0]["mode"], "arcade");
  EXPECT_TRUE(tables["daily"][0]["best"].is_number());
  EXPECT_TRUE(loadGameRecords().empty()) << "the daily's game counts in no mode's statistics";
  EXPECT_EQ(run.h->storeJson(), keysBefore) << "no best, no record of the mode";
  json standing = run.node("resultPanel");
  EXPECT_FALSE(DailyRun::findIn(standing, "dailyStanding").is_null());

  // Its replay is another try of the same day; BACK leads to the main screen.
  ASSERT_TRUE(run.tapNamed("replayButton"));
  run.h->step(0.2);
  ASSERT_TRUE(run.tapNamed("nextButton"));
  run.h->step(1.5);
  run.popOnceAndLose();
  tables = run.h->tablesJson();
  EXPECT_EQ(tables["daily"][0]["tries"], 2);
  EXPECT_EQ(tables["games"].size(), 2u);
  ASSERT_TRUE(run.tapNamed("backButton"));
  run.h->step(0.2);
  EXPECT_EQ(run.scene(), "MainScreen");
  EXPECT_FALSE(challengeInPlay().has_value());
}

// With a server set, the day's game waits to be sent with its recording and claimed score
// (here no server answers: it keeps waiting); without one nothing is kept to send.
TEST(Daily, ADailyGameWaitsToBeSentWhenAServerIsSet) {
  for (bool withServer : {true, false}) {
    SCOPED_TRACE(withServer);
    DailyRun run(3, "2027-01-03", withServer ? "http://127.0.0.1:9" : "");
    ASSERT_TRUE(run.tapNamed("dailyButton"));
    run.h->step(0.2);
    ASSERT_TRUE(run.tapNamed("nextButton"));
    run.h->step(1.5);
    run.popOnceAndLose();
    json rows = run.h->tablesJson()["submissions"];
    if (!withServer) {
      EXPECT_TRUE(rows.is_null() || rows.empty()) << rows;
      continue;
    }
    ASSERT_EQ(rows.size(), 1u) << rows;
    json games = run.h->tablesJson()["games"];
    EXPECT_EQ(rows[0]["score"], games[0]["score"]);
    EXPECT_EQ(rows[0]["server"], "http://127.0.0.1:9");
    std::string recording = rows[0]["recording"];
    json header = json::parse(recording.substr(0, recording.find('\n')));
    EXPECT_EQ(header["game"]["challenge"], "daily:2027-01-03");
  }
}

// The daily's result panel leads to the day's board; no other game's panel has the button.
TEST(Daily, TheResultPanelOpensTheLeaderboardOfTheDay) {
  DailyRun run(3, "2027-01-03", "http://127.0.0.1:9");
  ASSERT_TRUE(run.tapNamed("dailyButton"));
  run.h->step(0.2);
  ASSERT_TRUE(run.tapNamed("nextButton"));
  run.h->step(1.5);
  run.popOnceAndLose();
  json panel = run.node("resultPanel");
  json button = DailyRun::findIn(panel, "leaderboardButton");
  ASSERT_FALSE(button.is_null());
  // Between BACK and replay, clear of both.
  for (const char* other : {"backButton", "replayButton"}) {
    json o = DailyRun::findIn(panel, other);
    EXPECT_TRUE(button["box"][2] < o["box"][0] || button["box"][0] > o["box"][2]) << other;
  }
  ASSERT_TRUE(run.tapNamed("leaderboardButton"));
  run.h->step(0.2);
  EXPECT_EQ(run.scene(), "LeaderboardScreen");
  EXPECT_FALSE(challengeInPlay().has_value());
  json reply = json::parse(run.h->handleLine(R"({"cmd":"leaderboard"})"));
  ASSERT_FALSE(reply["boards"].empty());
  EXPECT_EQ(reply["boards"][0]["board"], "daily/2027-01-03");
  // Its BACK leads to the main screen, as from there.
  ASSERT_TRUE(run.tapNamed("backButton"));
  run.h->step(0.2);
  EXPECT_EQ(run.scene(), "MainScreen");

  // A game of a mode's own shows no such button.
  ASSERT_TRUE(run.tapNamed("playButton"));
  run.h->step(1.5);
  ASSERT_TRUE(run.tapNamed("modeBalloons[4]"));
  run.h->step(1.5);
  ASSERT_EQ(run.scene(), "ArcadeMode");
  ASSERT_TRUE(run.tapNamed("nextButton"));
  run.h->step(1.5);
  run.popOnceAndLose();
  EXPECT_TRUE(DailyRun::findIn(run.node("resultPanel"), "leaderboardButton").is_null());
}

TEST(Daily, StreakCountsDaysInARowUpToTodayOrYesterday) {
  struct Case {
    std::vector<const char*> played;
    int streak;
  };
  const Case cases[] = {
      {{}, 0},
      {{"2027-01-03"}, 1},
      {{"2027-01-02"}, 1},  // yesterday's streak stands until today is over
      {{"2027-01-01"}, 0},
      {{"2027-01-01", "2027-01-02", "2027-01-03"}, 3},
      {{"2026-12-31", "2027-01-01", "2027-01-03"}, 1},
      {{"2026-12-30", "2026-12-31", "2027-01-01", "2027-01-02"}, 4},
  };
  CivilDate today = *engine::parseDate("2027-01-03");
  for (const Case& c : cases) {
    std::vector<DailyDay> days;
    for (const char* d : c.played) days.push_back({0, d, std::nullopt, 1});
    EXPECT_EQ(dailyStreak(days, today), c.streak) << testing::PrintToString(c.played);
  }
  // A day whose row has no try (none yet counted) is not a day taken part in.
  EXPECT_EQ(dailyStreak({{0, "2027-01-03", std::nullopt, 0}}, today), 0);
}

TEST(Daily, BestOfTheDayFollowsTheModesOrder) {
  DailyRun run(3);
  struct Try {
    int result;
    bool canBeBest;
    bool isBest;
    std::optional<int> best;
  };
  // Classic: the lowest finishing time wins; a lost game sets none.
  DailyChallenge classic = dailyChallenge(*engine::parseDate("1969-12-31"));
  const Try classicTries[] = {{900, false, false, std::nullopt},
                              {700, true, true, 700},
                              {800, true, false, 700},
                              {650, true, true, 650}};
  for (const Try& t : classicTries) {
    EXPECT_EQ(addDailyTry(classic, t.result, t.canBeBest), t.isBest) << t.result;
    EXPECT_EQ(dailyDayOf(classic.date)->best, t.best) << t.result;
  }
  EXPECT_EQ(dailyDayOf(classic.date)->tries, 4);
  // Arcade: the highest score wins.
  DailyChallenge arcade = dailyChallenge(*engine::parseDate("2027-01-03"));
  const Try arcadeTries[] = {{10, true, true, 10}, {30, true, true, 30}, {20, true, false, 30}};
  for (const Try& t : arcadeTries) EXPECT_EQ(addDailyTry(arcade, t.result, t.canBeBest), t.isBest);
  EXPECT_EQ(dailyDayOf(arcade.date)->best, 30);
  EXPECT_TRUE(raiseDailyBest(arcade, 31));
  EXPECT_FALSE(raiseDailyBest(arcade, 5));
  EXPECT_EQ(dailyDayOf(arcade.date)->best, 31);
}

/// The game as a child process on a day of its own (--date), spoken to over its pipes.
struct DailyProcess {
  DailyProcess(const std::filesystem::path& dir, const char* date)
      : p({"--headless", "--seed", "5", "--date", date, "--data-dir", dir.string()}) {}
  json ask(const json& command) {
    std::optional<std::string> line = p.ask(command.dump());
    return line ? json::parse(*line) : json();
  }
  json tree() { return ask({{"cmd", "tree"}})["tree"]; }
  json daily() { return ask({{"cmd", "daily"}}); }
  void tapNode(const json& node) { ask(proof::tapAt(proof::centre(node))); }
  /// From the main screen through DAILY to the day's game and to its end: a few pops, then
  /// a wrong tap in the lowest row, or a wait for a balloon to escape.
  void playTheDaily() {
    ask(proof::stepFor(2.5));
    json main = tree();
    const json* daily = proof::findNamed(main, "dailyButton");
    ASSERT_TRUE(daily);
    tapNode(*daily);
    bool heartTapped = false;
    for (int i = 0; i < 40; ++i) {
      ask(proof::stepFor(0.25));
      json t = tree();
      const json* next = proof::findNamed(t, "nextButton");
      const json* heart = proof::findNamed(t, "heartBalloon");  // Twister's, before NEXT
      if (next && next->value("scaleX", 0.0) > 0.5) {
        tapNode(*next);
        break;
      }
      if (heart && !heartTapped && heart->value("scaleX", 0.0) > 0.5) {
        tapNode(*heart);
        heartTapped = true;
      }
    }
    ask(proof::stepFor(1.2));
    for (int i = 0, pops = 0; i < 200; ++i) {
      json t = tree();
      const json* panel = proof::findNamed(t, "resultPanel");
      if (panel && panel->value("scaleX", 0.0) == 1) return;
      const json* target = proof::nextTarget(t);
      const json* layer = proof::findNamed(t, "balloonLayer");
      const json* wrong = nullptr;
      if (layer)
        for (const json& b : (*layer)["children"])
          if (b.value("tag", 0) > 0 && b.value("opacity", 0) == 254 &&
              (!wrong || b["tag"].get<int>() < (*wrong)["tag"].get<int>()))
            wrong = &b;
      if (target && pops < 3) {
        tapNode(*target);
        ++pops;
      } else if (wrong && pops >= 3) {
        tapNode(*wrong);
      }
      ask(proof::stepFor(0.5));
    }
    FAIL() << "the daily game did not end";
  }
  proof::DriverProcess p;
};

// The days taken part in, in a row, counted by the save across a quit, a SIGKILL after the
// game ended and a restart; a day missed starts the count again.
TEST(Daily, TheStreakCountsDaysInARowAcrossARestartAndAKill) {
  struct Day {
    const char* date;
    bool killed;  // SIGKILL once the game has ended, else a quit
    int before, after;
  };
  struct Case {
    const char* name;
    std::vector<Day> days;
  };
  const Case cases[] = {
      {"in a row", {{"2027-03-01", false, 0, 1}, {"2027-03-02", true, 1, 2}, {"2027-03-03", false, 2, 3}}},
      {"a day missed",
       {{"2027-03-01", false, 0, 1}, {"2027-03-02", true, 1, 2}, {"2027-03-04", false, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launch::TempDir dir;
    for (const Day& day : c.days) {
      SCOPED_TRACE(day.date);
      DailyProcess game(dir.path(), day.date);
      EXPECT_EQ(game.daily()["streak"], day.before);
      game.playTheDaily();
      if (testing::Test::HasFatalFailure()) return;
      json reply = game.daily();
      EXPECT_EQ(reply["streak"], day.after);
      ASSERT_FALSE(reply["days"].empty());
      EXPECT_EQ(reply["days"].back()["date"], day.date);
      EXPECT_EQ(reply["days"].back()["tries"], 1);
      if (day.killed) {
        game.p.kill(SIGKILL);
        EXPECT_EQ(game.p.waitWithInputOpen(), 128 + SIGKILL);
      } else {
        game.ask({{"cmd", "quit"}});
        EXPECT_EQ(game.p.wait(), 0);
      }
    }
    // Started again on the last day, the save still counts it.
    DailyProcess again(dir.path(), c.days.back().date);
    EXPECT_EQ(again.daily()["streak"], c.days.back().after);
  }
}

}  // namespace
