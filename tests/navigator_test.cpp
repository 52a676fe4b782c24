// The navigator's table of screen changes, which the monkey checks every change against:
// the rules' changes for the menus and the six modes, and the same rule for any mode after
// them.

#include "app/navigator.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "app/mode_catalog.h"
#include "rules_modes.h"

namespace {

using Change = std::tuple<std::string, std::string, bool>;

TEST(Navigator, ItsChangesAreTheRulesForEveryModeOfTheCatalog) {
  std::set<Change> table;
  for (const ScreenChange& c : navigator::screenChanges())
    table.insert({std::string(c.from), std::string(c.to), c.fade});

  std::set<Change> rules = {
      {"", "SplashScreen", false},
      {"SplashScreen", "MainScreen", false},
      {"MainScreen", "LevelScreen", false},
      {"LevelScreen", "MainScreen", true},
      {"LevelScreen", "subLevelScreen", false},
      {"LevelScreen", "TwisterMode", false},
      {"LevelScreen", "ArcadeMode", false},
      {"LevelScreen", "Twins", false},
      {"subLevelScreen", "LevelScreen", true},
      {"subLevelScreen", "classic", false},
      {"subLevelScreen", "zen", false},
      {"subLevelScreen", "ColorSequence", false},
      {"MainScreen", "StatisticsScreen", false},
      {"StatisticsScreen", "MainScreen", true},
      {"MainScreen", "SongScreen", false},
      {"SongScreen", "MainScreen", true},
      {"MainScreen", "LeaderboardScreen", false},
      {"LeaderboardScreen", "MainScreen", true},
  };
  for (std::string mode : {"classic", "zen", "ColorSequence"}) {
    rules.insert({mode, "subLevelScreen", true});
    rules.insert({mode, mode, false});
  }
  for (std::string mode : {"TwisterMode", "ArcadeMode", "Twins"}) {
    rules.insert({mode, "LevelScreen", true});
    rules.insert({mode, mode, false});
  }
  // The daily challenge: its four modes open from the main screen and go back there, and
  // its result panel opens the leaderboard.
  for (std::string mode : {"classic", "zen", "ArcadeMode", "TwisterMode"}) {
    rules.insert({"MainScreen", mode, false});
    rules.insert({mode, "MainScreen", true});
    rules.insert({mode, "LeaderboardScreen", false});
  }
  // A mode after the six is opened as theirs are: through the level selection when it has
  // levels, else straight from the mode selection, and goes back there.
  for (const ModeEntry& mode : modeCatalog().subspan(kRulesModes)) {
    std::string play = mode.className, from = mode.levels ? "subLevelScreen" : "LevelScreen";
    rules.insert({from, play, false});
    rules.insert({play, from, true});
    rules.insert({play, play, false});
  }
  EXPECT_EQ(table, rules);
}

TEST(Navigator, APlaySceneReturnsToWhereItsModeWasOpened) {
  const std::pair<const char*, ScreenId> cases[] = {
      {"classic", ScreenId::levels},    {"zen", ScreenId::levels},       {"ColorSequence", ScreenId::levels},
      {"TwisterMode", ScreenId::modes}, {"ArcadeMode", ScreenId::modes}, {"Twins", ScreenId::modes},
  };
  // The mode's name is streamed because the loop goes on after a mismatch and the line number
  // alone would not tell which row failed.
  for (const auto& [play, back] : cases) EXPECT_EQ(navigator::returnOf(play), back) << play;
}

}  // namespace
