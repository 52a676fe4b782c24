// A perfect player at the speeds good players of tapping games reach (6 to 20 taps a
// second): rows the generator makes late, once the player has popped every row there was,
// must be born as they would have stood had they been there in time, and no endless field
// may run out of rows under such a player.

#include <string>

#include "app/globals.h"
#include "modes/arcade_mode.h"
#include "modes/classic.h"
#include "modes/color_sequence.h"
#include "modes/twins.h"
#include "modes/twister_mode.h"
#include "modes/zen.h"
#include "scrolling_player.h"

namespace {

constexpr int kArmed = 254;

class FastPlayer : public ScrollingPlayer {
 protected:
  /// Starts a mode at a level and leaves its intro (Twister's heart too).
  template <class Mode>
  void begin(int level = 1) {
    sublevelNo = level;
    start<Mode>();
    popped = 0;
    waits = 0;
    leaveAnyIntro();
  }

  bool ended() const {
    engine::Node* panel = find("resultPanel");
    return panel->scale() != 0 || panel->numberOfRunningActions() > 0;
  }

  /// Pops targets in turn, at most `rate` taps a second, each as soon as it is on screen,
  /// until `pops` in all or the game ends. `eachPop` looks at the game after every pop.
  void playAt(double rate, int pops, int columns, const std::function<void()>& eachPop = {}) {
    double until = headless->time() + 300;
    double nextTap = headless->time();
    bool wasWaiting = false;
    while (popped < pops && !ended()) {
      ASSERT_LT(headless->time(), until) << "stuck after " << popped << " pops";
      std::vector<engine::Node*> targets = currentTargets(columns);
      // The player has popped every row there was and waits for the generator.
      if (targets.empty()) wasWaiting = true;
      if (!targets.empty() && wasWaiting) {
        ++waits;
        wasWaiting = false;
      }
      if (!targets.empty() && onScreen(targets[0]) && headless->time() >= nextTap - 1e-9) {
        tap(targets[0]);
        ASSERT_NE(targets[0]->opacity(), kTarget) << "a perfect tap did not pop";
        ++popped;
        nextTap = headless->time() + 1 / rate;
        if (eachPop) eachPop();
        continue;
      }
      frame();
    }
  }

  /// The current row's balloons other than its targets (the row of the lowest target).
  std::vector<engine::Node*> othersOfCurrentRow(int columns) const {
    std::vector<engine::Node*> others;
    std::vector<engine::Node*> targets = currentTargets(columns);
    if (targets.empty()) return others;
    int first = (targets[0]->tag() - 1) / columns * columns + 1;
    for (int tag = first; tag < first + columns; ++tag)
      if (engine::Node* b = balloon(tag); b && b->opacity() != kTarget) others.push_back(b);
    return others;
  }

  int waits = 0;  ///< times the player found no row to pop and waited for one
};

struct Speed {
  const char* mode;
  int level;
  double rate;
  bool outruns = true;  ///< the player pops rows faster than the generator makes them
};
void PrintTo(const Speed& s, std::ostream* os) {
  *os << s.mode << " level " << s.level << " at " << s.rate << " taps a second";
}

// Classic and Zen: the white dots of the current row are armed whenever the player gets
// there, however fast; so a dot of the current row still loses the game.
class WhiteDotsAtSpeed : public FastPlayer, public ::testing::WithParamInterface<Speed> {};

TEST_P(WhiteDotsAtSpeed, ADotOfTheCurrentRowLoses) {
  const Speed& s = GetParam();
  if (std::string(s.mode) == "classic")
    begin<classic>(s.level);
  else
    begin<zen>(s.level);
  int unarmed = 0;
  playAt(s.rate, 60, 3, [&] {
    for (engine::Node* dot : othersOfCurrentRow(3))
      if (dot->opacity() != kArmed) ++unarmed;
  });
  ASSERT_EQ(popped, 60);
  EXPECT_GT(waits, 0) << "the player never outran the generator: the case shows nothing";
  EXPECT_EQ(unarmed, 0) << "white dots of the current row that cost nothing";

  // Wait for the next row if the player is ahead of it, then tap one of its dots.
  ASSERT_TRUE(stepUntil([&] { return !othersOfCurrentRow(3).empty(); }, 2));
  engine::Node* dot = othersOfCurrentRow(3).front();
  ASSERT_EQ(dot->opacity(), kArmed);
  events("sound");
  tap(dot);
  EXPECT_TRUE(played(events("sound"), "error.m4a"));
  EXPECT_EQ(find("failedLabel")->scale(), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Speeds, WhiteDotsAtSpeed,
                         ::testing::Values(Speed{"classic", 4, 6}, Speed{"classic", 4, 12},
                                           Speed{"classic", 4, 20}, Speed{"zen", 4, 6}, Speed{"zen", 4, 12},
                                           Speed{"zen", 4, 20}, Speed{"zen", 1, 20}));

// Color Sequence: a perfect player wins every level at any speed; a row made after it has
// become current comes with its first colour to tap.
class ColorSequenceAtSpeed : public FastPlayer, public ::testing::WithParamInterface<Speed> {};

TEST_P(ColorSequenceAtSpeed, APerfectPlayerWins) {
  const Speed& s = GetParam();
  begin<ColorSequence>(s.level);
  const int pops = 2 * classicNo;
  playAt(s.rate, pops, 2);
  EXPECT_EQ(popped, pops);
  if (s.outruns) {
    EXPECT_GT(waits, 0) << "the player never outran the generator: the case shows nothing";
  }
  headless->step(0.5);
  EXPECT_EQ(find("resultPanel")->scale(), 1.0f);
  EXPECT_EQ(find("failedLabel")->scale(), 0);
  EXPECT_NE(find("yourScoreLabel"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Speeds, ColorSequenceAtSpeed,
                         ::testing::Values(Speed{"ColorSequence", 1, 6, false}, Speed{"ColorSequence", 4, 12},
                                           Speed{"ColorSequence", 1, 20}, Speed{"ColorSequence", 2, 20},
                                           Speed{"ColorSequence", 3, 20}, Speed{"ColorSequence", 4, 20}));

// The endless fields: a perfect player, tapping each target the moment it is on screen,
// plays on into the top speed tier; every row is born above the screen, and the run never
// ends by itself.
struct Field {
  const char* mode;
  int columns;
  int pops;  ///< well into the top tier (Twins counts twins)
};
void PrintTo(const Field& f, std::ostream* os) {
  *os << f.mode;
}

class EndlessFieldAtSpeed : public FastPlayer, public ::testing::WithParamInterface<Field> {};

TEST_P(EndlessFieldAtSpeed, EveryRowIsBornAboveTheScreenAndThePlayerIsNeverEnded) {
  const Field& f = GetParam();
  std::string mode = f.mode;
  if (mode == "ArcadeMode")
    begin<ArcadeMode>();
  else if (mode == "TwisterMode")
    begin<TwisterMode>();
  else
    begin<Twins>();
  int seen = highestTag();
  int bornInView = 0;
  double lowestBirth = 1e9;
  double until = headless->time() + 600;
  while (popped < f.pops) {
    ASSERT_LT(headless->time(), until) << "stuck after " << popped << " pops";
    for (int tag = seen + 1; tag <= highestTag(); ++tag) {
      double y = centre(balloon(tag)).y;
      lowestBirth = std::min(lowestBirth, y);
      if (y <= 1024) ++bornInView;
    }
    seen = highestTag();
    ASSERT_FALSE(ended()) << "the run ended under a perfect player after " << popped << " pops";
    std::vector<engine::Node*> targets = currentTargets(f.columns);
    if (!targets.empty() && onScreen(targets[0])) {
      tap(targets[0]);
      ASSERT_NE(targets[0]->opacity(), kTarget) << "a perfect tap did not pop";
      ++popped;
      continue;
    }
    frame();
  }
  EXPECT_EQ(bornInView, 0) << "rows born on the screen; the lowest at y = " << lowestBirth;
}

INSTANTIATE_TEST_SUITE_P(Fields, EndlessFieldAtSpeed,
                         ::testing::Values(Field{"ArcadeMode", 3, 300}, Field{"TwisterMode", 3, 300},
                                           Field{"Twins", 4, 500}));

}  // namespace
