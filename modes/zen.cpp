/*
 * Counts targets popped in an endless column before a countdown runs out. The first pop starts the
 * clock, every pop slides the column and restarts the row generator, and `timerInc` ends the game
 * at zero with the pops as the score.
 */
#include "modes/zen.h"

#include "app/globals.h"
#include "app/helpers.h"
#include "app/progress.h"
#include "engine/core/action.h"
#include "engine/core/engine.h"

bool zen::buildMode() {
  switch (sublevelNo) {
    case 1:
      timeLeft = 30;
      break;
    case 2:
      timeLeft = 50;
      break;
    case 3:
      timeLeft = 80;
      break;
    case 4:
      timeLeft = 120;
      break;
    default:
      break;
  }
  dotBalloonNo = 8;
  addBackdrop();
  addNextButton();
  addBalloonLayer();
  addTimerLabel(1109.18f, engine::Color3B::black());
  keepFieldBelowScore();
  addInstructions("Tap the color dots from the bottom up as u can.");
  addStandardPanel("zen Mode", engine::store().getInt(zenHighScoreKey(sublevelNo)));
  return true;
}

void zen::balloonGenerate(float) {
  generateRowsOfThree();
}

void zen::layerMove() {
  slideColumn(200);
  startRowGenerator(0.2f);
}

void zen::timerInc(float) {
  --timeLeft;
  timerLabel->setText(textf("%d''", timeLeft));
  // Zero is met on one tick only: a level of 30 gets there on the thirtieth, so the ending below
  // runs once.
  if (timeLeft != 0) return;

  balloonLayer->stopAllActions();
  stopClock();
  endGame(0.2f);
  addYourScoreLabel(tappedCount);
  hideAfter(timerLabel, 0.3f);
  finishGame(GameOutcome::Won, tappedCount, zenHighScoreKey(sublevelNo));
  // The balloons are not frozen: until the panel grows, taps are still judged.
}

void zen::modeTouchBegan() {
  if (tapNextButton()) scheduleFirstBatch();

  judgeRowsOfThree();
}

void zen::countedTap() {
  saveInt(kZenInter, sublevelNo + 1);
}

void zen::popTarget(engine::Sprite* b, int t) {
  ++tappedCount;
  colorSound();
  // The count alone is not enough: the tag must also be one of the first row's, 1 to 3.
  if (t < 4 && tappedCount == 1) startClock();
  layerMove();
  // Moves on to the next three tags before `armCurrentRow`, which arms the row `rowBase` points
  // to.
  rowBase += 3;
  armCurrentRow();
  markPopped(b);
}

void zen::tapLost(engine::Sprite* b) {
  gameLost(b);  // the countdown keeps showing the time left
}
