/*
 * Turns the saved game records into figures and draws them as cards, one mode to a page. The
 * records are loaded once into games, before the first page is built, and each page works its
 * figures out from that list again. An arrow tap picks the neighbouring mode through pageAfter and
 * hands it to showPage, which replaces the whole card layer. Each card asks figuresFor for its
 * numbers, which join the records with the best kept in the store.
 */
#include "menus/statistics_screen.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/globals.h"
#include "app/helpers.h"
#include "app/mode_catalog.h"
#include "app/navigator.h"
#include "engine/core/action.h"
#include "engine/core/director.h"
#include "engine/core/engine.h"

namespace {

// Card centres, top to bottom.
constexpr float kCardY[4] = {790, 575, 360, 145};
// The chart's box inside a card (card frame, y up): bars stand on its floor.
constexpr float kChartLeft = 410;
constexpr float kChartFloor = 40;
constexpr float kChartHeight = 120;
// From one bar's centre to the next: bar 0 stands at x 410, bar 9 at 410 + 9 × 8.6 = 487.4.
constexpr float kBarStep = 8.6f;

/// The stored best of a mode's level, when it holds a result (1000 is none for the times).
bool storedBest(int mode, int level, int& best) {
  const ModeEntry* entry = findMode(mode);
  if (!entry) return false;
  std::string key = recordKeyOf(*entry, level);
  // best is written even when the function then returns false, so a caller may use it only after
  // true.
  best = engine::store().getInt(key);
  return isResult(*entry, best);
}

std::string timeOrScore(int mode, int value) {
  return modeIsTimed(mode) ? std::to_string(value) + "''" : std::to_string(value);
}

}  // namespace

// The average and the chart take the tail of results, which keeps the order of games; they show
// the latest games only while that list runs from oldest to newest.
StatisticsScreen::Figures StatisticsScreen::figuresFor(const std::vector<GameRecord>& games, int mode,
                                                       int level) {
  Figures f;
  bool timed = modeIsTimed(mode);
  std::vector<int> results;
  for (const GameRecord& g : games) {
    // In a mode without levels the level is ignored, so the 0 that showPage passes matches every
    // record of the mode.
    if (g.mode != mode || (modeHasLevels(mode) && g.level != level)) continue;
    ++f.played;
    // A lost Zen game keeps its pops and a run left in its middle its score, but neither
    // could set the record: counting them would show a best the level screen never shows.
    if (!canSetRecord(mode, g.outcome)) continue;
    results.push_back(g.score);
  }
  f.games = static_cast<int>(results.size());
  int stored = 0;
  bool hasStored = storedBest(mode, level, stored);
  if (!results.empty() || hasStored) {
    f.hasResult = true;
    f.best = hasStored ? stored : results.front();
    // The stored best is only the starting value: in a timed mode, 40 stored with results 52 and
    // 37 gives 37.
    for (int r : results) f.best = timed ? std::min(f.best, r) : std::max(f.best, r);
  }
  // The sizes are unsigned, so subtracting without this test would wrap round when there are fewer
  // results than the window.
  std::size_t tenFrom = results.size() > kAverageGames ? results.size() - kAverageGames : 0;
  if (tenFrom < results.size()) {
    double sum = 0;
    for (std::size_t i = tenFrom; i < results.size(); ++i) sum += results[i];
    f.lastTenAverage = sum / static_cast<double>(results.size() - tenFrom);
  }
  std::size_t chartFrom = results.size() > kChartGames ? results.size() - kChartGames : 0;
  f.chart.assign(results.begin() + static_cast<std::ptrdiff_t>(chartFrom), results.end());
  return f;
}

bool StatisticsScreen::init() {
  if (!Screen::init()) return false;
  applyScreenFit(this);
  addBackdrop();
  addBackButton();
  addText(this, "Statistics", 80, {450, 1082.14f}, engine::Color3B::black(), "titleLabel");

  previousPageButton = addButton(this, "arrow left.png", {90, 962}, "previousPageButton");
  nextPageButton = addButton(this, "arrow right.png", {678, 962}, "nextPageButton");
  modeLabel = addText(this, "", 70, {384, 962}, kBrown, "modeLabel");

  games = loadGameRecords();
  // The mode chosen last comes first.
  showPage(findMode(whichLevel) ? whichLevel : modeCatalog().front().whichLevel);

  touchLogCount = 0;
  scheduleTouchRegister();
  return true;
}

// The mode must be in the catalog, as its entry is used without a null test; init and pageAfter
// pass only such modes.
void StatisticsScreen::showPage(int mode) {
  pageMode = mode;
  modeLabel->setText(findMode(mode)->name);
  if (cardLayer) removeChild(cardLayer);
  cardLayer = addChild(engine::Layer::create());
  cardLayer->setName("cardLayer");
  if (modeHasLevels(mode)) {
    for (int level = 1; level <= 4; ++level) addCard(mode, level, level - 1);
  } else {
    addCard(mode, 0, 0);
  }
}

void StatisticsScreen::addCard(int mode, int level, int index) {
  Figures f = figuresFor(games, mode, level);
  engine::Sprite* card = createSprite(cardLayer, "stat card.png", {384, kCardY[index]}, 0, 1.0f, 1.0f);
  card->setName(level ? "card[" + std::to_string(level) + "]" : std::string("card"));
  engine::Color3B black = engine::Color3B::black();
  addText(card, level ? "Level " + std::to_string(level) : std::string("All games"), 42, {190, 160}, black,
          "headingLabel");
  // played also counts games that could not set the record, so a card with only those goes on and
  // shows a count of 0.
  if (f.played == 0) {
    addText(card, "No games yet", 40, {190, 85}, kBrown, "emptyLabel");
    return;
  }
  // The count says which games it holds: the same ones as the best, the average and the bars.
  addText(card,
          (findMode(mode)->recordGames == RecordGames::Won ? "Games won: " : "Runs to the end: ") +
              std::to_string(f.games),
          34, {190, 112}, kBrown, "gamesLabel");
  addText(card, "Best: " + (f.hasResult ? timeOrScore(mode, f.best) : std::string("-")), 34, {190, 74},
          kBrown, "bestLabel");
  char average[48] = "Last ten: -";
  if (!f.chart.empty())
    std::snprintf(average, sizeof average, modeIsTimed(mode) ? "Last ten: %.1f''" : "Last ten: %.1f",
                  f.lastTenAverage);
  addText(card, average, 34, {190, 36}, kBrown, "averageLabel");

  // One bar a result, as tall as it is against the highest shown.
  int highest = 1;
  // Starting from 1 keeps the division below from dividing by zero when every result is 0.
  for (int r : f.chart) highest = std::max(highest, r);
  for (std::size_t i = 0; i < f.chart.size(); ++i) {
    engine::Sprite* bar = createSprite(card, "stat bar.png", {0, 0}, 0, 0.6f, 1.0f);
    float height = kChartHeight * static_cast<float>(std::max(f.chart[i], 0)) / static_cast<float>(highest);
    // Anchored at the middle of its foot, a bar grows upward from the floor when scaled.
    bar->setAnchorPoint({0.5f, 0.0f});
    bar->setPosition(kChartLeft + kBarStep * static_cast<float>(i), kChartFloor);
    // With a highest of 60, a result of 30 is 120 × 30 / 60 = 60 units tall, a scale of 0.6; a
    // result of 0 still gets a stub of 2 units.
    bar->setScale(0.6f, std::max(height, 2.0f) / 100.0f);
    bar->setName("chartBar[" + std::to_string(i) + "]");
  }
}

int StatisticsScreen::pageAfter(int step) const {
  // The pages go round the catalog.
  const auto modes = modeCatalog();
  const int count = static_cast<int>(modes.size());
  int at = 0;
  while (at < count && modes[at].whichLevel != pageMode) ++at;
  // In C++ the remainder of a negative number is negative, hence the added count: from page 0 of
  // 5, a step of -1 gives -1, then 4, the last page.
  return modes[((at + step) % count + count) % count].whichLevel;
}

bool StatisticsScreen::onTouchBegan(engine::Touch& touch, engine::Event& event) {
  // Must come first: the box tests below read the touchPoint it sets.
  updateTouchPoint(touch);
  if (backButton->touchBox().containsPoint(touchPoint)) {
    TapButton();
    navigator::back(ScreenId::statistics, BackBy::button);
  } else if (previousPageButton->touchBox().containsPoint(touchPoint)) {
    TapButton();
    showPage(pageAfter(-1));
  } else if (nextPageButton->touchBox().containsPoint(touchPoint)) {
    TapButton();
    showPage(pageAfter(1));
  }
  return true;
}

void StatisticsScreen::onKeyReleased(int keyCode, engine::Event& event) {
  if (!takeBackKey(keyCode)) return;
  navigator::back(ScreenId::statistics, BackBy::key);
}
