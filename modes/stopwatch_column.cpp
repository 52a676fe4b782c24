/*
 * Plays a fixed number of target rows against a clock. Rows made and rows popped are counted
 * apart: the last one made stops the generator, and the last one popped wins and offers the time
 * as a best.
 */
#include "modes/stopwatch_column.h"

#include "engine/core/engine.h"

void StopwatchColumn::countTargetRow(engine::Sprite* target, bool firstBatch) {
  ++targetRows;
  if (targetRows != targets) return;
  stopRowGenerator();
  if (!firstBatch) endLabel = addBalloonText(target, "End", "endLabel");
}

void StopwatchColumn::advanceColumn(float rowHeight) {
  slideColumn(rowHeight);
  if (targetRows == targets)
    stopRowGenerator();
  else
    startRowGenerator(0.2f);
}

void StopwatchColumn::stopwatchLost(engine::Sprite* balloon, float low, float high) {
  gameLost(balloon, low, high);
  hideStopwatchResult();
}

void StopwatchColumn::balloonGenerate(float) {
  generateRowsOfThree();
}

void StopwatchColumn::modeTouchBegan() {
  if (tapNextButton()) scheduleFirstBatch();

  judgeRowsOfThree();
}

void StopwatchColumn::targetMade(engine::Sprite* target, bool firstBatch) {
  countTargetRow(target, firstBatch);
}

void StopwatchColumn::popTarget(engine::Sprite* b, int t) {
  ++tappedCount;
  colorSound();
  // Tags run three to a row, so tags 1 to 3 are the first row; its pop starts the clock, later
  // ones do not.
  if (t < 4 && tappedCount == 1) startClock();
  advanceColumn(200);
  if (tappedCount == targets) gameWon();
  rowBase += 3;
  armCurrentRow();
  markPopped(b);
  if (tappedCount == targets) checkBestTime(bestTimeKey());
}

void StopwatchColumn::tapLost(engine::Sprite* b) {
  stopwatchLost(b);
}
