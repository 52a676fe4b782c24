// Games kept as recordings in the save: which games are kept, how many, and that a kept game
// replays (in process, as a server would) to the result the save holds; a recording this
// build cannot replay faithfully is refused with the field that differs.

#include "app/recordings.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/daily.h"
#include "app/game_application.h"
#include "engine/core/civil_date.h"
#include "engine/headless/headless.h"
#include "engine/record/replay.h"
#include "engine/store/store.h"
#include "launch_fixture.h"
#include "play_fixture.h"

namespace {

using json = nlohmann::json;

/// The game launched headless on 2027-01-03 (an Arcade day), its store in memory.
struct GameRun {
  explicit GameRun(std::uint32_t seed) {
    launch::restartGlobals();
    engine::Options options;
    options.headless = true;
    options.seed = seed;
    options.date = engine::parseDate("2027-01-03");
    h = std::make_unique<engine::Headless>(options, /*memoryStore=*/true);
    h->launch(app);
    h->step(2.5);
  }
  static json findIn(const json& n, const std::string& name) { return PlayFixture::findIn(n, name); }
  json node(const std::string& name) const { return findIn(h->tree(), name); }
  void tapBox(const json& n) {
    ASSERT_FALSE(n.is_null());
    const json& b = n["box"];
    h->tap((b[0].get<float>() + b[2].get<float>()) / 2, (b[1].get<float>() + b[3].get<float>()) / 2);
  }
  void tapNamed(const std::string& name) { tapBox(node(name)); }
  /// Into Arcade through the menus, past its intro.
  void openArcade(bool daily) {
    if (daily) {
      tapNamed("dailyButton");
    } else {
      tapNamed("playButton");
      h->step(1.5);
      tapNamed("modeBalloons[4]");
    }
    h->step(0.2);
    ASSERT_EQ(h->tree().value("class", ""), "ArcadeMode");
    tapNamed("nextButton");
    h->step(1.5);
  }
  /// Pops the lowest target `pops` times, a few frames apart, then waits for the loss.
  void playAndLose(int pops) {
    for (int i = 0; i < pops; ++i) {
      json target;
      const json layer = node("balloonLayer");
      for (const json& c : layer["children"])
        if (c.value("opacity", 0) == 250 && (target.is_null() || c["tag"] < target["tag"])) target = c;
      if (target.is_null()) break;
      tapBox(target);
      h->step(0.1);
    }
    h->step(90);
    ASSERT_NE(node("resultPanel")["scaleX"], 0);
  }
  json recordings() const { return h->tablesJson()["recordings"]; }

  GameApplication app;
  std::unique_ptr<engine::Headless> h;
};

struct Replayed {
  int status = -1;
  std::string fault;
  std::vector<json> events;
};

/// A recording played in this process, the way a server would check it.
Replayed replayText(const std::string& data) {
  launch::restartGlobals();
  Replayed out;
  std::istringstream in(data);
  engine::ReplayReader reader(in);
  engine::Replay header;
  if (!reader.readHeader(header, out.fault)) return out;
  GameApplication app;
  engine::Options options;
  out.status = engine::playRecording(options, app, header, reader, out.fault, [&](const std::string& reply) {
    json r = json::parse(reply);
    if (r.contains("events"))
      for (json& e : r["events"]) out.events.push_back(std::move(e));
    return true;
  });
  return out;
}

std::vector<json> rowsOf(const std::vector<json>& events, const char* table) {
  std::vector<json> out;
  for (const json& e : events)
    if ((e["type"] == "row" || e["type"] == "rowChanged") && e["table"] == table) out.push_back(e["row"]);
  return out;
}

TEST(Recordings, ADailyGameIsKeptAndReplaysInProcessToItsScore) {
  std::string data;
  json kept, game;
  {
    GameRun run(41);
    run.openArcade(/*daily=*/true);
    run.playAndLose(12);
    json recordings = run.recordings();
    ASSERT_EQ(recordings.size(), 1u);
    kept = recordings[0];
    game = run.h->tablesJson()["games"][0];
    data = kept["data"].get<std::string>();
    EXPECT_EQ(kept["challenge"], "daily:2027-01-03");
    EXPECT_EQ(kept["mode"], "arcade");
    EXPECT_EQ(kept["score"], game["score"]);
    EXPECT_EQ(kept["best"], 1) << "the only try is the day's best";
    EXPECT_GT(game["score"].get<int>(), 0);
    // The driver lists it with its header.
    json list = json::parse(run.h->handleLine(R"({"cmd":"recordings"})"));
    ASSERT_EQ(list["recordings"].size(), 1u);
    json header = list["recordings"][0]["header"];
    EXPECT_EQ(header["replay"], 2);
    EXPECT_EQ(header["version"], gameBuild().version);
    EXPECT_EQ(header["assets"], gameBuild().assets);
    EXPECT_EQ(header["game"]["challenge"], "daily:2027-01-03");
    EXPECT_EQ(header["game"]["seed"], dailyChallenge(*engine::parseDate("2027-01-03")).seed);
    EXPECT_EQ(header["game"]["song"], "book:clementine");
    EXPECT_TRUE(header["game"]["level"].is_null());
  }
  Replayed replayed = replayText(data);
  ASSERT_EQ(replayed.status, 0) << replayed.fault;
  std::vector<json> games = rowsOf(replayed.events, "games");
  ASSERT_FALSE(games.empty());
  EXPECT_EQ(games.back()["score"], game["score"]);
  EXPECT_EQ(games.back()["outcome"], game["outcome"]);
  EXPECT_EQ(games.back()["challenge"], "daily:2027-01-03");
}

TEST(Recordings, ARecordingEndsWithTheFrameTheGameEndedAt) {
  GameRun run(42);
  run.openArcade(/*daily=*/true);
  json before = run.h->takeEvents();
  run.playAndLose(5);
  json events = run.h->takeEvents();
  double endedAt = -1;
  // The games row is there from the first pop; its end is the change that ends it.
  for (const json& e : events)
    if ((e["type"] == "row" || e["type"] == "rowChanged") && e["table"] == "games" &&
        e["row"].value("outcome", "") != "left")
      endedAt = e["t"].get<double>();
  ASSERT_GE(endedAt, 0);
  std::istringstream in(run.recordings()[0]["data"].get<std::string>());
  std::string line, last;
  std::getline(in, line);
  json header = json::parse(line);
  while (std::getline(in, line)) last = line;
  json step = json::parse(last);
  ASSERT_EQ(step["cmd"], "step");
  // The game started at t0 on the run's clock; its recording counts from there.
  double t0 = endedAt - (step["t"].get<double>() + step["seconds"].get<double>());
  EXPECT_GT(t0, 2.5);
  EXPECT_LT(t0, 3.5);
  // Not the 90 s the test waited after the loss: the recording stops at the loss.
  EXPECT_LT(step["t"].get<double>() + step["seconds"].get<double>(), endedAt);
}

TEST(Recordings, OnlyDailyGamesAndRecordsAreKept) {
  GameRun run(43);
  // A first Arcade game sets the record (any score beats none): kept.
  run.openArcade(/*daily=*/false);
  run.playAndLose(3);
  ASSERT_EQ(run.recordings().size(), 1u);
  EXPECT_EQ(run.recordings()[0]["challenge"], nullptr);
  // A second one that stays below it: not kept.
  run.tapNamed("replayButton");
  run.h->step(0.2);
  run.tapNamed("nextButton");
  run.h->step(1.5);
  run.playAndLose(1);
  EXPECT_EQ(run.h->tablesJson()["games"].size(), 2u);
  EXPECT_EQ(run.recordings().size(), 1u);
}

TEST(Recordings, TheLastOnesAndTheBestsAreKept) {
  GameRun run(44);
  auto keep = [&](const char* mode, const char* challenge, bool best) {
    GameRecording r = startGameRecording(mode, 0, "tune:1", challenge, 7);
    keepGameRecording(r, 1, "lost", best);
    return r.rowid;
  };
  std::int64_t arcadeBest = keep("arcade", "", true);
  std::int64_t dayBest = keep("arcade", "daily:2027-01-03", true);
  std::vector<std::int64_t> plain;
  for (int i = 0; i < kKeptRecordings + 5; ++i) plain.push_back(keep("twister", "", false));
  std::set<std::int64_t> ids;
  for (const json& r : run.recordings()) ids.insert(r["rowid"].get<std::int64_t>());
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kKeptRecordings + 2));
  EXPECT_TRUE(ids.count(arcadeBest));
  EXPECT_TRUE(ids.count(dayBest));
  for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(ids.count(plain[i]) == 1, i >= 5) << i;
  // A new best of the same mode takes the old one's place among the bests; the old one is
  // then one of the last ones, the oldest, and goes.
  std::int64_t newBest = keep("arcade", "", true);
  ids.clear();
  for (const json& r : run.recordings()) ids.insert(r["rowid"].get<std::int64_t>());
  EXPECT_TRUE(ids.count(newBest));
  EXPECT_FALSE(ids.count(arcadeBest));
  EXPECT_TRUE(ids.count(dayBest)) << "the day's best is of another challenge";
}

TEST(Recordings, ARecordingThisBuildCannotReplayFaithfullyNamesTheField) {
  std::string data;
  {
    GameRun run(45);
    run.openArcade(/*daily=*/true);
    run.playAndLose(2);
    data = run.recordings()[0]["data"].get<std::string>();
  }
  std::size_t end = data.find('\n');
  json header = json::parse(data.substr(0, end));
  std::string commands = data.substr(end);
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    const char* field;
  };
  const Case cases[] = {
      {"another version", [](json& h) { h["version"] = "0.0.9"; }, "'version'"},
      {"another asset set", [](json& h) { h["assets"] = "0123456789abcdef"; }, "'assets'"},
      {"an unknown mode", [](json& h) { h["game"]["mode"] = "juggling"; }, "'mode'"},
      {"a level Arcade lacks", [](json& h) { h["game"]["level"] = 2; }, "'level'"},
      {"a song not in the book", [](json& h) { h["game"]["song"] = "book:no-such-tune"; }, "'song'"},
      {"another seed than the day's", [](json& h) { h["game"]["seed"] = 1; }, "'seed'"},
      {"a song not the day's", [](json& h) { h["game"]["song"] = "tune:2"; }, "'song'"},
      {"no such challenge", [](json& h) { h["game"]["challenge"] = "weekly:1"; }, "'challenge'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json changed = header;
    c.change(changed);
    Replayed r = replayText(changed.dump() + commands);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.fault.find(c.field), std::string::npos) << r.fault;
  }
}

}  // namespace
