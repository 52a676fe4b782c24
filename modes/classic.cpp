#include "modes/classic.h"

#include "app/globals.h"
#include "app/helpers.h"
#include "app/progress.h"
#include "engine/core/action.h"
#include "engine/core/engine.h"
#include "menus/sub_level_screen.h"

bool classic::buildMode() {
  switch (sublevelNo) {
    case 1:
      classicNo = 25;
      break;
    case 2:
      classicNo = 50;
      break;
    case 3:
      classicNo = 75;
      break;
    case 4:
      classicNo = 100;
      break;
    default:
      break;
  }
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

std::unique_ptr<engine::Scene> classic::returnScene() const {
  return Screen::scene<subLevelScreen>();
}

void classic::balloonGenerate(float) {
  if (!isFirstBatchDone) {
    isFirstBatchDone = true;
    for (int row = 0; row < 6; ++row) makeRowOfThree(true);
    stopRowGenerator();
  } else {
    makeRowOfThree(false);
  }
}

void classic::targetMade(engine::Sprite* target, bool firstBatch) {
  ++targetCount;
  if (targetCount == classicNo) {
    stopRowGenerator();
    if (!firstBatch) endLabel = addBalloonText(target, "End", "endLabel");
  }
}

void classic::layerMove() {
  balloonLayer->stopAllActions();
  engine::Vec2 at = balloonLayer->position();
  balloonLayer->runAction(engine::moveTo(0.15f, {at.x, at.y - 200}));
  if (targetCount == classicNo)
    stopRowGenerator();
  else
    startRowGenerator(0.2f);
}

void classic::timerInc(float) {
  ++elapsedTicks;
  timerLabel->setText(textf("%d''", elapsedTicks));
}

void classic::modeTouchBegan() {
  if (tapNextButton()) scheduleFirstBatch();

  judgeRowsOfThree();
}

void classic::countedTap() {
  saveInt(kClassicInter, sublevelNo + 1);
}

void classic::popTarget(engine::Sprite* b, int t) {
  ++tappedCount;
  colorSound();
  if (t < 4 && tappedCount == 1) schedule(&classic::timerInc, 0.7f, 0.01f);
  layerMove();
  if (tappedCount == classicNo) won();
  rowBase += 3;
  armRow(rowBase + 1, rowBase + 3);
  markPopped(b);
  if (tappedCount == classicNo && !isRecordShown &&
      saveRecord(classicHighScoreKey(sublevelNo), elapsedTicks)) {
    isRecordShown = true;
    celebrateRecord(elapsedTicks);
  }
}

void classic::won() {
  freezeBalloons();
  balloonLayer->stopAllActions();  // the last slide is cancelled
  unschedule(&classic::timerInc);
  endGame(0.2f);
  hideAfter(timerLabel, 0.3f);
  addYourScoreLabel(elapsedTicks);
}

void classic::tapLost(engine::Sprite* b) {
  freezeBalloons();
  pulse(b);
  balloonLayer->stopAllActions();
  endGame(3.0f);
  unschedule(&classic::timerInc);
  hideAfter(timerLabel, 3.1f);
  addYourScoreLabel(elapsedTicks);
  yourScoreLabel->setScale(0);
  highScoreLabel->setScale(0);
  failedLabel->setScale(1.0f);
  playEffect("error.m4a");
}
