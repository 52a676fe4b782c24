/*
 * Gives the scrolling field its rows of four, with two targets of one colour in each. Rows are
 * made in waiting opacity states, and `TagChange` turns the row above `rowBase` live and the rows
 * up to it inert. `rowBase` moves only at an even pop count, so the first pop of a pair leaves its
 * row current.
 */
#include "modes/twins.h"

#include <climits>

#include "app/progress.h"
#include "engine/core/engine.h"
#include "engine/core/layer.h"

namespace {

const ScrollingRules kTwins{
    .columns = 4,
    .columnX = {114, 294, 474, 644},
    .rowHeight = 150,
    .rowLift = 150,
    .balloonScale = 0.27f,
    .pulseLow = 0.22f,
    .firstRowTarget = kTargetOpacity,
    .firstRowDot = kArmedOpacity,
    .batchTarget = kWaitingTwinOpacity,
    .batchDot = kWaitingDotOpacity,
    .laterTarget = kWaitingTwinOpacity,
    .laterDot = kWaitingDotOpacity,
    .tiers =
        {{30, 1.0f, 0.6f}, {70, 0.9f, 0.6f}, {100, 0.8f, 0.4f}, {150, 0.7f, 0.4f}, {INT_MAX, 0.6f, 0.6f}},
    .highScoreKey = kTwinsHighScore,
    .unlockKey = nullptr,
    .hideScoreOnLoss = true,
};

int drawColumn(std::uint32_t draw) {
  return static_cast<int>(draw & 3);
}

}  // namespace

const ScrollingRules& Twins::rules() const {
  return kTwins;
}

bool Twins::buildMode() {
  dotBalloonNo = 8;
  addBackdrop();
  addNextButton();
  addBalloonLayer();
  addInstructions("Rush to the end with your highest speed.");
  addStandardPanel("Twins Mode", engine::store().getInt(rules().highScoreKey));
  // Added after the panel, so it draws above it.
  addScoreLabel();
  return true;
}

ScrollingMode::RowPlan Twins::planRow() {
  int a = drawColumn(random32());
  // Drawn again while it equals `a`, so the twins stand in two different columns.
  int b = drawColumn(random32());
  while (b == a) b = drawColumn(random32());
  int color = static_cast<int>(random32() % 7) + 1;
  RowPlan plan;
  for (int c = 0; c < 4; ++c) {
    plan.isTarget[c] = c == a || c == b;
    plan.pictures[c] = plan.isTarget[c] ? color : dotBalloonNo;
  }
  return plan;
}

void Twins::armCurrentRow() {
  TagChange();
}

void Twins::advanceRow() {
  // Pops 1 and 3 leave `rowBase` as it is; pops 2 and 4 each move it on by one row of four tags.
  if (twinsPopped() % 2 == 0) rowBase += 4;
  TagChange();
}

void Twins::TagChange() {
  for (int tag = rowBase + 1; tag <= rowBase + 4; ++tag) {
    engine::Sprite* b = balloon(tag);
    if (!b) continue;
    // Only the waiting states change, so a second call for the same row leaves balloons already
    // live as they are.
    if (b->opacity() == kWaitingTwinOpacity) b->setOpacity(kTargetOpacity);
    if (b->opacity() == kWaitingDotOpacity) b->setOpacity(kArmedOpacity);
  }
  for (int tag = rowBase; tag >= 1; --tag) {
    engine::Sprite* b = balloon(tag);
    // Rows below were made inert by earlier pops or removed; stop at the first gone.
    if (!b) break;
    b->setOpacity(kInertOpacity);
  }
}
