// The statistics screen: the figures of each mode and level from the games played, the page
// of each mode, the chart, and the way back to the main screen.

#include "menus/statistics_screen.h"

#include <string>
#include <vector>

#include "app/game_records.h"
#include "app/globals.h"
#include "app/mode_catalog.h"
#include "app/progress.h"
#include "engine/core/label.h"
#include "menu_harness.h"

namespace {

// Builds lists of made-up games and checks what the statistics make of them, first as bare
// figures, then as cards on the screen. The figures test hands its lists straight to
// StatisticsScreen::figuresFor, while the card tests write theirs to the harness's store as table
// rows and read labels and bars back by node name. Stored bests live in the same store and are not
// passed to figuresFor, so they must be set before it is called. Likewise rows and whichLevel,
// which picks the page to open on, are set before the screen is shown. The last test leaves the
// screen by button and by key.
GameRecord game(int mode, int level, int score, GameOutcome outcome = GameOutcome::Won) {
  GameRecord g;
  g.mode = mode;
  g.level = level;
  g.score = score;
  g.outcome = outcome;
  return g;
}

/// n games of a mode whose results are first, first + 1, …
std::vector<GameRecord> run(int mode, int level, int n, int first, GameOutcome outcome = GameOutcome::Won) {
  std::vector<GameRecord> out;
  // Later games are later in the list: run(3, 1, 25, 1) scores 1 to 25, so its last ten are 16 to
  // 25, averaging 20.5.
  for (int i = 0; i < n; ++i) out.push_back(game(mode, level, first + i, outcome));
  return out;
}

// Keeps the games of a before those of b, since the last bar and the last ten depend on order.
std::vector<GameRecord> operator+(std::vector<GameRecord> a, const std::vector<GameRecord>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// In these cases modes 1 and 5 count won games alone and the lowest score is best. Mode 3 also
// counts only won games, but the highest is best. Modes 2, 4 and 6 count lost runs too, highest
// best; a left game counts in none. So four Arcade runs of 10, 11, 12 and 3 average 9 with a best
// of 12, while two left ones only raise played to 6.
TEST(StatisticsFigures, CountBestAverageAndChartByModeAndLevel) {
  struct Case {
    const char* what;
    std::vector<GameRecord> games;
    int mode, level;
    std::vector<std::pair<std::string, int>> stored;
    int played;
    // The games with a result, a subset of played; the underscore keeps it apart from the list
    // above.
    int games_;
    bool hasResult;
    int best;
    double average;
    std::size_t bars;
    int lastBar;
  };
  // Each case: what, games, mode, level, stored bests, then played, counted, has a best, best,
  // average, bars and last bar.
  // clang-format off
  const Case cases[] = {
      {"no games", {}, 4, 0, {}, 0, 0, false, 0, 0, 0, 0},
      {"endless: lost and escaped runs count, left ones do not",
       run(4, 0, 3, 10, GameOutcome::Escaped) + run(4, 0, 2, 40, GameOutcome::Left) +
           run(4, 0, 1, 3, GameOutcome::Lost),
       4, 0, {}, 6, 4, true, 12, (10 + 11 + 12 + 3) / 4.0, 4, 3},
      {"endless: a run left with a big score is no best",
       run(4, 0, 1, 10, GameOutcome::Lost) + run(4, 0, 1, 40, GameOutcome::Left),
       4, 0, {{kArcadeHighScore, 10}}, 2, 1, true, 10, 10, 1, 10},
      {"endless: left runs only", run(6, 0, 2, 30, GameOutcome::Left), 6, 0, {}, 2, 0, false, 0, 0, 0, 0},
      {"times: only won games have a result", run(1, 2, 3, 50) + run(1, 2, 4, 20, GameOutcome::Lost),
       1, 2, {}, 7, 3, true, 50, 51, 3, 52},
      {"times: lost only", run(5, 1, 2, 9, GameOutcome::Lost), 5, 1, {}, 2, 0, false, 0, 0, 0, 0},
      {"times: a left game is no time", run(5, 3, 1, 5, GameOutcome::Left) + run(5, 3, 1, 80),
       5, 3, {}, 2, 1, true, 80, 80, 1, 80},
      {"zen: a lost game's pops are no score",
       run(3, 1, 1, 61) + run(3, 1, 1, 100, GameOutcome::Lost) + run(3, 1, 1, 90, GameOutcome::Left),
       3, 1, {{"ZenHighScore1", 61}}, 3, 1, true, 61, 61, 1, 61},
      {"the average is of the last ten", run(3, 1, 25, 1),
       3, 1, {}, 25, 25, true, 25, (16 + 25) / 2.0, 25, 25},
      {"the chart is of the last thirty", run(6, 0, 45, 1, GameOutcome::Lost),
       6, 0, {}, 45, 45, true, 45, (36 + 45) / 2.0, 30, 45},
      {"other levels and modes are apart", run(1, 1, 4, 30) + run(1, 3, 2, 10) + run(5, 1, 3, 5),
       1, 1, {}, 4, 4, true, 30, 31.5, 4, 33},
      {"a better stored best counts", run(2, 0, 2, 10, GameOutcome::Lost),
       2, 0, {{kTwisterHighScore, 99}}, 2, 2, true, 99, 10.5, 2, 11},
      {"a stored time of 1000 is no result", run(1, 4, 1, 300),
       1, 4, {{"ClassicHighScore4", 1000}}, 1, 1, true, 300, 300, 1, 300},
      {"a stored time beats a worse run", run(1, 4, 1, 300),
       1, 4, {{"ClassicHighScore4", 120}}, 1, 1, true, 120, 300, 1, 300},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness for each case keeps stored bests apart: the Zen best of 61 would otherwise
    // beat the 25 expected in the case after it.
    MenuHarness m;
    for (const auto& [key, value] : c.stored) m.store().setInt(key, value);
    StatisticsScreen::Figures f = StatisticsScreen::figuresFor(c.games, c.mode, c.level);
    EXPECT_EQ(f.played, c.played);
    EXPECT_EQ(f.games, c.games_);
    EXPECT_EQ(f.hasResult, c.hasResult);
    if (c.hasResult) {
      EXPECT_EQ(f.best, c.best);
    }
    EXPECT_DOUBLE_EQ(f.lastTenAverage, c.average);
    EXPECT_EQ(f.chart.size(), c.bars);
    // back() on an empty chart is undefined, so cases without bars stop at the size check.
    if (c.bars > 0) {
      EXPECT_EQ(f.chart.back(), c.lastBar);
    }
  }
}

/// Adds the games to the store as rows of `games`.
void addRows(MenuHarness& m, const std::vector<GameRecord>& games) {
  // Every row gets the same ended_at, so only the order of insertion tells older games from newer
  // ones.
  for (const GameRecord& g : games) {
    engine::TableRow row{{"mode", std::string(modeWord(g.mode))},
                         {"score", std::int64_t{g.score}},
                         {"ended_at", std::int64_t{1767225600}},
                         {"outcome", std::string(outcomeWord(g.outcome))}};
    // A mode without levels stores a null level, not the 0 its GameRecord carries.
    if (modeHasLevels(g.mode))
      row["level"] = std::int64_t{g.level};
    else
      row["level"] = std::monostate{};
    m.store().insertRow(kGamesTable, row);
  }
}

std::string text(MenuHarness& m, engine::Node* card, const char* name) {
  engine::Node* label = card ? card->childByName(name) : nullptr;
  auto* l = dynamic_cast<engine::Label*>(label);
  return l ? l->text() : "<none>";
}

TEST(StatisticsScreen, APageAModeWithACardALevelAndEmptyOnesSaySo) {
  MenuHarness m;
  // Level 1 gets wins of 40 to 51, level 3 a single loss, and Arcade three lost runs of 5, 6 and
  // 7.
  addRows(m, run(1, 1, 12, 40) + run(1, 3, 1, 77, GameOutcome::Lost) + run(4, 0, 3, 5, GameOutcome::Lost));
  whichLevel = 1;
  m.show<StatisticsScreen>();
  EXPECT_FLOAT_EQ(m.screen()->scaleY(), 0.8f);
  EXPECT_EQ(m.as<engine::Label>("modeLabel").text(), "Classic");

  engine::Node* cards = &m.node("cardLayer");
  ASSERT_EQ(cards->childCount(), 4u);
  engine::Node* level1 = cards->childByName("card[1]");
  EXPECT_EQ(text(m, level1, "headingLabel"), "Level 1");
  EXPECT_EQ(text(m, level1, "gamesLabel"), "Games won: 12");
  EXPECT_EQ(text(m, level1, "bestLabel"), "Best: 40''");
  // The last ten are 42 to 51, which average 46.5; 40 and 41 have dropped out.
  EXPECT_EQ(text(m, level1, "averageLabel"), "Last ten: 46.5''");
  // A bar a result, the highest full height, standing on one floor.
  std::vector<engine::Node*> bars;
  for (engine::Node* child : level1->children())
    if (child->name().starts_with("chartBar[")) bars.push_back(child);
  ASSERT_EQ(bars.size(), 12u);
  EXPECT_NEAR(bars.back()->boundingBox().size.height, 120, 0.5);
  // Heights are in proportion to the highest result: 120 * 40 / 51 is about 94. In a timed mode
  // the best game therefore has the lowest bar.
  EXPECT_NEAR(bars.front()->boundingBox().size.height, 120 * 40 / 51.0, 0.5);
  EXPECT_EQ(bars.front()->boundingBox().minY(), bars.back()->boundingBox().minY());
  EXPECT_LT(bars.front()->positionX(), bars.back()->positionX());

  EXPECT_EQ(text(m, cards->childByName("card[2]"), "emptyLabel"), "No games yet");
  // A lost game is a game played, though it counts in no figure.
  EXPECT_EQ(text(m, cards->childByName("card[3]"), "gamesLabel"), "Games won: 0");
  EXPECT_EQ(text(m, cards->childByName("card[3]"), "bestLabel"), "Best: -");
  EXPECT_EQ(text(m, cards->childByName("card[3]"), "averageLabel"), "Last ten: -");
  EXPECT_EQ(text(m, cards->childByName("card[4]"), "emptyLabel"), "No games yet");

  // The arrows go round the catalog from Classic; Arcade has one card for all its games.
  m.step(0.2);
  // The names expected after each tap: the catalog from its second entry on, then its first, so
  // the last tap wraps round.
  std::vector<std::string> order;
  for (const ModeEntry& mode : modeCatalog().subspan(1)) order.push_back(mode.name);
  order.push_back(modeCatalog().front().name);
  ASSERT_EQ(order.back(), "Classic");
  for (const std::string& name : order) {
    m.tap(m.centreOf("nextPageButton"));
    EXPECT_EQ(m.as<engine::Label>("modeLabel").text(), name);
    if (name == "Arcade") {
      // A mode without levels has one card, named without an index.
      engine::Node* card = m.node("cardLayer").childByName("card");
      EXPECT_EQ(text(m, card, "headingLabel"), "All games");
      EXPECT_EQ(text(m, card, "gamesLabel"), "Runs to the end: 3");
      EXPECT_EQ(text(m, card, "bestLabel"), "Best: 7");
    }
  }
  // The loop ended on Classic, the first entry, so one step back must wrap to the last.
  m.tap(m.centreOf("previousPageButton"));
  EXPECT_EQ(m.as<engine::Label>("modeLabel").text(), modeCatalog().back().name);
}

// No card gives no bars, so the count check fails before anything is dereferenced.
std::vector<engine::Node*> barsOf(engine::Node* card) {
  std::vector<engine::Node*> bars;
  if (card)
    for (engine::Node* child : card->children())
      if (child->name().starts_with("chartBar[")) bars.push_back(child);
  return bars;
}

TEST(StatisticsScreen, GamesThatSetNoRecordShowNoBestAndNoBar) {
  // A lost Zen game keeps its pops in its row, a run left with the back key its score; the
  // level screens show the stored bests, 61 and 10, and so must the statistics.
  const std::vector<GameRecord> games =
      run(3, 1, 1, 61) + run(3, 1, 1, 100, GameOutcome::Lost) + run(3, 1, 1, 95, GameOutcome::Left) +
      run(4, 0, 1, 10, GameOutcome::Lost) + run(4, 0, 1, 40, GameOutcome::Left) +
      run(4, 0, 1, 6, GameOutcome::Escaped);
  struct Case {
    int mode;
    const char* card;
    const char* games;
    const char* best;
    const char* average;
    std::size_t bars;
  };
  // Zen counts only the won 61. Arcade counts the lost 10 and the escaped 6, averaging 8.0, and
  // passes over the left 40.
  const Case cases[] = {
      {3, "card[1]", "Games won: 1", "Best: 61", "Last ten: 61.0", 1},
      {4, "card", "Runs to the end: 2", "Best: 10", "Last ten: 8.0", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    MenuHarness m;
    m.store().setInt(zenHighScoreKey(1), 61);
    m.store().setInt(kArcadeHighScore, 10);
    // Both modes' games go in for each case, so a figure that mixed modes would show.
    addRows(m, games);
    // Despite its name, whichLevel holds a mode here.
    whichLevel = c.mode;
    m.show<StatisticsScreen>();
    engine::Node* card = m.node("cardLayer").childByName(c.card);
    EXPECT_EQ(text(m, card, "gamesLabel"), c.games);
    EXPECT_EQ(text(m, card, "bestLabel"), c.best);
    EXPECT_EQ(text(m, card, "averageLabel"), c.average);
    std::vector<engine::Node*> bars = barsOf(card);
    // Stops the case on a wrong count, as front() below needs a bar.
    ASSERT_EQ(bars.size(), c.bars);
    // The longest count still stands clear of the chart.
    engine::Node* count = card->childByName("gamesLabel");
    // Label and bars are children of the same card, so their boxes share its coordinates and can
    // be compared directly.
    EXPECT_GT(count->boundingBox().minX(), 0);
    EXPECT_LT(count->boundingBox().maxX(), bars.front()->boundingBox().minX());
  }
}

TEST(StatisticsScreen, BackButtonAndBackKeyLeadToTheMainScreen) {
  {
    MenuHarness m;
    m.show<StatisticsScreen>();
    m.step(0.2);
    // Drops earlier events, so the one sound counted below is the tap's own.
    m.clearEvents();
    m.tap(m.centreOf("backButton"));
    // A single frame is enough here, as the button changes scene with no transition; the key's
    // fade below needs longer.
    m.step(kFrame);
    expectOneScene(m, "MainScreen", "none");
    EXPECT_EQ(m.events("sound").size(), 1u);
  }
  {
    MenuHarness m;
    m.show<StatisticsScreen>();
    m.tap(m.centreOf("backButton"));  // before input is registered: nothing
    m.step(0.2);
    m.clearEvents();
    m.key();
    m.step(0.2);
    // Comes 0.2 s after the first press; it must not start a second change of scene.
    m.key();  // a second press while the first is handled
    m.step(1.0);
    expectOneScene(m, "MainScreen", "fade");
  }
}

}  // namespace
