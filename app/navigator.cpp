/*
 * Carries out the changes of screen by replacing the director's running scene. Menu changes come
 * from a fixed table of steps, while those around play scenes are worked out from the mode
 * catalog. The choice of mode and level travels in the globals whichLevel and sublevelNo, which
 * are written before the play scene is made. screenChanges() lists the same rules as data, so a
 * new change has to be added there or in the table as well.
 */
#include "app/navigator.h"

#include <cassert>

#include "app/daily.h"
#include "app/globals.h"
#include "app/mode_catalog.h"
#include "engine/core/engine.h"
#include "engine/core/layer.h"

namespace {

/// A change between two screens: forward at once, or a BACK (at once by the button, through
/// the fade by the key).
struct Step {
  ScreenId from, to;
  // back() looks up only the steps with this set. The forward ones are read by screenChanges()
  // alone; go() does not check against them.
  bool isBack;
};

// The changes between the menu screens. Those into and out of the play scenes follow from
// the mode catalog: a mode opens its level selection when it has levels, else its play
// scene, and returns where it was opened from.
constexpr Step kSteps[] = {
    {ScreenId::splash, ScreenId::main, false},      {ScreenId::main, ScreenId::modes, false},
    {ScreenId::main, ScreenId::statistics, false},  {ScreenId::modes, ScreenId::main, true},
    {ScreenId::levels, ScreenId::modes, true},      {ScreenId::statistics, ScreenId::main, true},
    {ScreenId::main, ScreenId::songs, false},       {ScreenId::songs, ScreenId::main, true},
    {ScreenId::main, ScreenId::leaderboard, false}, {ScreenId::leaderboard, ScreenId::main, true},
};

// showAnew() compares these names with the className() of the layer on show, so a renamed class
// has to be renamed here too.
std::string_view nameOf(ScreenId screen) {
  switch (screen) {
    case ScreenId::splash:
      return "SplashScreen";
    case ScreenId::main:
      return "MainScreen";
    case ScreenId::modes:
      return "LevelScreen";
    case ScreenId::levels:
      return "subLevelScreen";
    case ScreenId::statistics:
      return "StatisticsScreen";
    case ScreenId::songs:
      return "SongScreen";
    case ScreenId::leaderboard:
      return "LeaderboardScreen";
  }
  return {};
}

void change(std::unique_ptr<engine::Scene> to, BackBy by) {
  if (by == BackBy::key)
    engine::director().replaceScene(std::move(to), kBackFade);
  else
    engine::director().replaceScene(std::move(to));
}

}  // namespace

namespace navigator {

void go(ScreenId to) {
  engine::director().replaceScene(sceneOf(to));
}

// Each screen has at most one step marked as back, so the first match decides. The splash and the
// main screen have none: there the assert stops a debug build, and with asserts off nothing
// changes.
void back(ScreenId from, BackBy by) {
  for (const Step& step : kSteps)
    if (step.isBack && step.from == from) return change(sceneOf(step.to), by);
  assert(!"a screen without a way back");
}

void openMode(int mode) {
  const ModeEntry* entry = findMode(mode);
  // An unknown number returns before whichLevel is written, so the earlier choice stands.
  if (!entry) return;
  whichLevel = mode;
  engine::director().replaceScene(entry->levels ? sceneOf(ScreenId::levels) : entry->makeScene());
}

void openLevel(int level) {
  // makeScene() takes no arguments, so the level must be stored before the scene is made.
  sublevelNo = level;
  engine::director().replaceScene(levelModeOf(whichLevel).makeScene());
}

void openDaily() {
  DailyChallenge today = todaysChallenge();
  const ModeEntry* entry = findModeByWord(today.mode);
  if (!entry) return;
  whichLevel = entry->whichLevel;
  // Level 0 means a mode without levels, and sublevelNo keeps its earlier value.
  if (today.level) sublevelNo = today.level;
  setChallengeInPlay(today);
  engine::director().replaceScene(entry->makeScene());
}

// A class not in the catalog also returns to the mode selection.
ScreenId returnOf(std::string_view playClass) {
  const ModeEntry* entry = findModeOfClass(playClass);
  return entry && entry->levels ? ScreenId::levels : ScreenId::modes;
}

void leavePlay(std::unique_ptr<engine::Scene> to, BackBy by) {
  change(std::move(to), by);
}

void replay(std::unique_ptr<engine::Scene> fresh) {
  engine::director().replaceScene(std::move(fresh));
}

void showAnew() {
  engine::Scene* scene = engine::director().runningScene();
  if (!scene || scene->children().empty()) return;
  // The scene's first child tells which screen is showing.
  std::string_view shown = scene->children().front()->className();
  for (ScreenId screen : {ScreenId::modes, ScreenId::levels, ScreenId::statistics})
    if (shown == nameOf(screen)) return engine::director().replaceScene(sceneOf(screen));
}

std::vector<ScreenChange> screenChanges() {
  std::vector<ScreenChange> changes = {{"", nameOf(ScreenId::splash), false}};
  for (const Step& step : kSteps) changes.push_back({nameOf(step.from), nameOf(step.to), step.isBack});
  bool anyLevels = false;
  for (const ModeEntry& mode : modeCatalog()) {
    std::string_view play = mode.className;
    if (mode.levels) {
      anyLevels = true;
      changes.push_back({nameOf(ScreenId::levels), play, false});
    } else {
      changes.push_back({nameOf(ScreenId::modes), play, false});
    }
    // Each mode adds three changes however many levels it has: into play, back out, and from play
    // to itself for a replay.
    changes.push_back({play, nameOf(returnOf(play)), true});
    changes.push_back({play, play, false});
  }
  // The daily's modes open from the main screen and go back there.
  for (const char* word : dailyModes())
    if (const ModeEntry* mode = findModeByWord(word)) {
      // A daily word with no mode in the catalog is skipped, as can happen with a swapped table.
      changes.push_back({nameOf(ScreenId::main), mode->className, false});
      changes.push_back({mode->className, nameOf(ScreenId::main), true});
      changes.push_back({mode->className, nameOf(ScreenId::leaderboard), false});
    }
  // Added once after the loop, since all modes with levels share one level selection.
  if (anyLevels) changes.push_back({nameOf(ScreenId::modes), nameOf(ScreenId::levels), false});
  return changes;
}

}  // namespace navigator
