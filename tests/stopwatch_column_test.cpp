// The stopwatch column as a mode other than Classic and Color Sequence uses it: its own
// number of rows, its own slide time and its own best key.

#include "modes/stopwatch_column.h"

#include <cmath>
#include <string>

#include "app/progress.h"
#include "play_fixture.h"

namespace {

constexpr const char* kLampsBest = "LampsBestTime";

/// A column of the tests alone: `rows` rows of three, slides of `slide` seconds.
class Lamps : public PlayMode<Lamps, StopwatchColumn> {
 public:
  static inline int rows = 8;
  static inline float slide = 0.3f;
  std::string_view className() const override { return "Lamps"; }

 protected:
  bool buildMode() override {
    targets = rows;
    slideTime = slide;
    dotBalloonNo = 8;
    addBackdrop();
    addNextButton();
    addBalloonLayer();
    addTimerLabel(1109.18f, engine::Color3B::black());
    addStandardPanel("Lamps Mode", readRecord(kLampsBest));
    return true;
  }
  std::string bestTimeKey() const override { return kLampsBest; }
};

class StopwatchColumnTest : public PlayFixture {};

TEST_F(StopwatchColumnTest, ItsRowsSlideTimeAndKeyAreItsOwn) {
  struct Case {
    int rows;
    float slide;
  };
  for (Case c : {Case{8, 0.3f}, Case{7, 0.1f}, Case{30, 0.2f}}) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, slides of " + std::to_string(c.slide));
    h.reset();
    SetUp();
    Lamps::rows = c.rows;
    Lamps::slide = c.slide;
    start<Lamps>(1);
    leaveIntro();

    // Half way through a slide (in whole frames) the column stands half a row lower, then
    // a whole row.
    tapNode(currentTarget());
    frames(static_cast<int>(std::lround(c.slide * 30)));
    EXPECT_NEAR(node("balloonLayer")["y"].get<float>(), -100, 1.0f);
    seconds(c.slide / 2 + 0.05);
    EXPECT_NEAR(node("balloonLayer")["y"].get<float>(), -200, 0.5f);

    for (int pop = 2; pop <= c.rows; ++pop) {
      json target = currentTarget();
      ASSERT_FALSE(target.is_null()) << "pop " << pop;
      tapNode(target);
      seconds(std::max(0.25, double(c.slide) + 0.05));
    }
    seconds(1.0);
    // Exactly its rows were made, the last one after the first batch carrying "End".
    EXPECT_EQ(balloonsMade(), 3 * c.rows);
    EXPECT_FALSE(node("endLabel").is_null());
    EXPECT_TRUE(currentTarget().is_null());
    // Won: the time stands under its own key, as the panel shows it.
    int ticks = stored(kLampsBest);
    EXPECT_GT(ticks, 0);
    EXPECT_LT(ticks, kNoTime);
    std::string score = textOf("yourScoreLabel");
    EXPECT_EQ(std::stoi(score.substr(score.find("::") + 2)), ticks);
  }
}

}  // namespace
