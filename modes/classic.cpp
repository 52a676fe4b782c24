/*
 * Plays a column of limited length against a clock, driven by two counters that both end at
 * classicNo. Row generation raises targetCount until no more rows are needed. Each correct pop
 * raises tappedCount, slides the column and arms the next row, and the last one wins the game.
 */
#include "modes/classic.h"

#include "app/globals.h"
#include "app/helpers.h"
#include "app/progress.h"
#include "engine/core/action.h"
#include "engine/core/engine.h"

bool classic::buildMode() {
  setLevelSize();
  dotBalloonNo = 8;
  engine::log("classic1");
  addBackdrop();
  engine::log("classic2");
  addNextButton();
  addBalloonLayer();
  engine::log("classic3");
  addTimerLabel(1109.18f, engine::Color3B::black());
  addInstructions(textf("Tap %d color dots from the bottom up.", classicNo));
  engine::log("classic4");
  addResultPanel();
  addPanelTitle("Classic Mode");
  engine::log("classic5");
  addHighScoreLabel(engine::store().getInt(classicHighScoreKey(sublevelNo)));
  addFailedLabel();
  engine::log("classic6");
  addPanelButtons();
  addBestParticle();
  engine::log("classic7");
  return true;
}

void classic::balloonGenerate(float) {
  generateRowsOfThree();
}

void classic::targetMade(engine::Sprite* target, bool firstBatch) {
  ++targetCount;
  // When the last target already comes in the first batch, generation stops but no "End" text is
  // added.
  if (targetCount == classicNo) {
    stopRowGenerator();
    if (!firstBatch) endLabel = addBalloonText(target, "End", "endLabel");
  }
}

void classic::layerMove() {
  slideColumn(200);
  // Restarting the generator after the last target would push targetCount past classicNo, and the
  // equality tests would no longer stop it.
  if (targetCount == classicNo)
    stopRowGenerator();
  else
    startRowGenerator(0.2f);
}

void classic::modeTouchBegan() {
  if (tapNextButton()) scheduleFirstBatch();

  judgeRowsOfThree();
}

void classic::countedTap() {
  saveInt(kClassicInter, sublevelNo + 1);
}

void classic::popTarget(engine::Sprite* b, int t) {
  // Counted first, so the first pop reads 1 and the last equals classicNo in the tests below.
  ++tappedCount;
  colorSound();
  if (t < 4 && tappedCount == 1) startClock();
  layerMove();
  if (tappedCount == classicNo) gameWon();
  rowBase += 3;
  armCurrentRow();
  markPopped(b);
  if (tappedCount == classicNo) checkBestTime(classicHighScoreKey(sublevelNo));
}

void classic::tapLost(engine::Sprite* b) {
  gameLost(b);
  hideStopwatchResult();
}
