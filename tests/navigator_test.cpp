// The navigator's table of screen changes is the one the monkey checks every change against.

#include "app/navigator.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "monkey.h"

namespace {

using Change = std::tuple<std::string, std::string, bool>;

// Both tables go into sets of from, to and fade, so order and repeated rows do not count, while an
// edge that is missing, extra or different only in its fade flag fails.
TEST(Navigator, ItsChangesAreExactlyTheMonkeysEdges) {
  std::set<Change> table, monkey;
  for (const ScreenChange& c : navigator::screenChanges())
    table.insert({std::string(c.from), std::string(c.to), c.fade});
  for (const proof::ScreenEdge& e : proof::screenEdges())
    monkey.insert({std::string(e.from), std::string(e.to), e.fade});
  EXPECT_EQ(table, monkey);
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
