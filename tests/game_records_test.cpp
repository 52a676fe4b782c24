// The record of every game: one row of `games` for each game that ends (won, lost, escaped,
// or left after its first pop), written in the same transaction as the best it sets; and
// the rows read back with the ones that hold no game skipped.

#include "app/game_records.h"

#include <string>
#include <vector>

#include "app/progress.h"
#include "engine/core/events.h"
#include "launch_fixture.h"
#include "modes/arcade_mode.h"
#include "modes/classic.h"
#include "modes/zen.h"
#include "play_fixture.h"

namespace {

class GameRecordsTest : public PlayFixture {
 protected:
  /// The rows of `games` as the driver reports them.
  json rows() const {
    json tables = h->tablesJson();
    return tables.contains("games") ? tables["games"] : json::array();
  }
  /// Pops the current target `pops` times, 0.2 s apart.
  void pop(int pops) {
    for (int i = 0; i < pops; ++i) {
      json target = currentTarget();
      ASSERT_FALSE(target.is_null()) << "pop " << i;
      tapNode(target);
      seconds(0.2);
    }
  }
  /// A white dot of the current row (armed, 254).
  json armedDot() const {
    for (const json& b : balloons())
      if (b["opacity"] == 254) return b;
    return nullptr;
  }
  int shownResult() const {
    std::string text = textOf("yourScoreLabel");
    return std::stoi(text.substr(text.find("::") + 2));
  }
};

TEST_F(GameRecordsTest, AWonGameAddsOneRowInTheSameTransactionAsItsBest) {
  start<classic>(1);
  leaveIntro();
  h->takeEvents();
  pop(25);
  seconds(1);
  json events = h->takeEvents();

  json games = rows();
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0]["mode"], "classic");
  EXPECT_EQ(games[0]["level"], 1);
  EXPECT_EQ(games[0]["outcome"], "won");
  EXPECT_EQ(games[0]["score"], shownResult());
  EXPECT_EQ(games[0]["score"], stored("ClassicHighScore1"));
  // The row is added at the first pop as a game left; its end and the best are told
  // together, in one step of the game.
  std::vector<json> told;
  std::string bestAt;
  for (const json& e : events) {
    if ((e["type"] == "row" || e["type"] == "rowChanged") && e["table"] == "games") told.push_back(e);
    if (e["type"] == "store" && e["key"] == "ClassicHighScore1") bestAt = e["t"].dump();
  }
  ASSERT_EQ(told.size(), 25u) << "one row, changed at every pop";
  EXPECT_EQ(told.front()["type"], "row");
  EXPECT_EQ(told.front()["row"]["outcome"], "left");
  for (std::size_t i = 1; i < told.size(); ++i) EXPECT_EQ(told[i]["type"], "rowChanged") << i;
  EXPECT_EQ(told.back()["row"]["outcome"], "won");
  EXPECT_EQ(told.back()["t"].dump(), bestAt);
  // The row's time is the run's wall clock when the game ended: its start plus virtual time.
  EXPECT_EQ(games[0]["ended_at"],
            h->epoch() + static_cast<std::int64_t>(std::floor(told.back()["t"].get<double>())));
}

TEST_F(GameRecordsTest, EachWayAGameEndsGivesItsOutcomeOnce) {
  struct Case {
    const char* what;
    std::function<void()> play;
    const char* mode;
    json level;
    const char* outcome;
  };
  const Case cases[] = {
      {"a white dot after two pops",
       [&] {
         start<classic>(2);
         leaveIntro();
         pop(2);
         tapNode(armedDot());
       },
       "classic", 2, "lost"},
      {"Zen's countdown runs out",
       [&] {
         start<zen>(1);
         leaveIntro();
         pop(3);
         seconds(30 * 0.7 + 1);
       },
       "zen", 1, "won"},
      {"the back key after the first pop",
       [&] {
         start<zen>(3);
         leaveIntro();
         pop(1);
         h->key(engine::keys::kBack);
       },
       "zen", 3, "left"},
      {"an Arcade target gets away",
       [&] {
         start<ArcadeMode>(0);
         leaveIntro();
         pop(2);
         seconds(30);
       },
       "arcade", nullptr, "escaped"},
      {"a wrong Arcade tap",
       [&] {
         start<ArcadeMode>(0);
         leaveIntro();
         pop(1);
         tapNode(armedDot());
         seconds(4);
       },
       "arcade", nullptr, "lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t before = rows().size();
    c.play();
    // Whatever follows (more taps, the panel, leaving) adds nothing more.
    for (int i = 0; i < 4; ++i) {
      if (json t = currentTarget(); !t.is_null()) tapNode(t);
      seconds(1);
    }
    h->key(engine::keys::kBack);
    seconds(1);
    json games = rows();
    ASSERT_EQ(games.size(), before + 1);
    const json& row = games.back();
    EXPECT_EQ(row["mode"], c.mode);
    EXPECT_EQ(row["level"], c.level);
    EXPECT_EQ(row["outcome"], c.outcome);
    EXPECT_TRUE(row["score"].is_number_integer());
  }
}

TEST_F(GameRecordsTest, LeavingBeforeTheFirstPopIsNoGame) {
  start<classic>(1);
  h->key(engine::keys::kBack);
  seconds(1);
  start<classic>(1);
  leaveIntro();
  h->key(engine::keys::kBack);
  seconds(1);
  EXPECT_TRUE(rows().empty());
}

TEST(GameRecordRows, AGameInPlayWhenTheAppClosesIsAGameLeft) {
  launch::TempDir dir;
  {
    launch::Game game(dir.path());
    game.launch();
    sublevelNo = 2;
    engine::director().replaceScene(Screen::scene<zen>());
    game.headless.step(0.2);
    auto tapCentre = [&](engine::Node* n) {
      engine::Rect box = n->worldBoundingBox();
      game.headless.tap(box.minX() + box.size.width / 2, box.minY() + box.size.height / 2);
    };
    tapCentre(game.headless.find("nextButton"));
    game.headless.step(1.1);
    for (int pop = 0; pop < 3; ++pop) {
      engine::Node* target = nullptr;
      for (engine::Node* b : game.headless.find("balloonLayer")->children())
        if (b->opacity() == 250 && (!target || b->tag() < target->tag())) target = b;
      ASSERT_NE(target, nullptr);
      tapCentre(target);
      game.headless.step(0.2);
    }
  }  // the app closes mid-game
  engine::TableRows rows = engine::openStore(dir.path() / "progress.db")->rows(kGamesTable);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(rows[0].at("mode")), "zen");
  EXPECT_EQ(std::get<std::int64_t>(rows[0].at("level")), 2);
  EXPECT_EQ(std::get<std::int64_t>(rows[0].at("score")), 3);
  EXPECT_EQ(std::get<std::string>(rows[0].at("outcome")), "left");
}

TEST(GameRecordRows, RowsThatHoldNoGameAreSkippedWithOneLogLine) {
  engine::Options options;
  options.headless = true;
  engine::Headless h(options, /*memoryStore=*/true);
  auto row = [](engine::Cell mode, engine::Cell level, engine::Cell score, engine::Cell outcome) {
    return engine::TableRow{{"mode", mode},
                            {"level", level},
                            {"score", score},
                            {"ended_at", std::int64_t{1767225600}},
                            {"outcome", outcome}};
  };
  using S = std::string;
  using I = std::int64_t;
  const engine::TableRow rows[] = {
      row(S("zen"), I{2}, I{40}, S("won")),                    // good
      row(S("pinball"), I{1}, I{40}, S("won")),                // unknown mode
      row(S("zen"), I{5}, I{40}, S("won")),                    // no such level
      row(S("arcade"), I{1}, I{40}, S("lost")),                // a level where there are none
      row(S("twins"), std::monostate{}, S("12"), S("lost")),   // a score of text
      row(S("twins"), std::monostate{}, 1.5, S("lost")),       // a score of a real number
      row(S("classic"), I{1}, I{90}, S("abandoned")),          // unknown outcome
      row(I{3}, I{1}, I{90}, S("won")),                        // a mode by number
      row(S("twins"), std::monostate{}, I{12}, S("escaped")),  // good
  };
  for (const engine::TableRow& r : rows) engine::store().insertRow(kGamesTable, r);
  h.takeEvents();

  std::vector<GameRecord> games = loadGameRecords();
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].mode, 3);
  EXPECT_EQ(games[0].level, 2);
  EXPECT_EQ(games[0].score, 40);
  EXPECT_EQ(games[1].mode, 6);
  EXPECT_EQ(games[1].level, 0);
  EXPECT_EQ(games[1].outcome, GameOutcome::Escaped);
  EXPECT_EQ(games[1].id, 9);
  int lines = 0;
  for (const auto& e : h.takeEvents())
    if (e["type"] == "log" && e["text"].get<std::string>().find("games:") == 0) ++lines;
  EXPECT_EQ(lines, 1);
}

}  // namespace
