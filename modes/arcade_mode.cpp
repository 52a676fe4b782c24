/*
 * Gives the scrolling game its arcade speed table, its screen layout and random rows with one
 * target in three columns.
 */
#include "modes/arcade_mode.h"

#include <climits>

#include "app/progress.h"
#include "engine/core/engine.h"
#include "engine/core/layer.h"

namespace {

const ScrollingRules kArcade =
    rowsOfThree({{30, 1.0f, 0.8f}, {70, 0.8f, 0.6f}, {100, 0.6f, 0.4f}, {INT_MAX, 0.4f, 0.4f}},
                kArcadeHighScore, kColorSeqLevel);

}  // namespace

const ScrollingRules& ArcadeMode::rules() const {
  return kArcade;
}

bool ArcadeMode::buildMode() {
  dotBalloonNo = 8;
  addBackdrop();
  addNextButton();
  addBalloonLayer();
  addScoreLabel();
  addInstructions("Rush to the end with your highest speed.");
  addStandardPanel("Arcade Mode", engine::store().getInt(rules().highScoreKey));
  return true;
}

// The column is drawn before the colour; swapping the draws would change the rows a seed yields.
// With target 1 and colour 5 the pictures are 8, 5, 8.
ScrollingMode::RowPlan ArcadeMode::planRow() {
  RowPlan plan;
  int target = static_cast<int>(random32() % 3);
  for (int c = 0; c < 3; ++c) {
    plan.isTarget[c] = c == target;
    plan.pictures[c] = c == target ? static_cast<int>(random32() % 7) + 1 : dotBalloonNo;
  }
  return plan;
}
