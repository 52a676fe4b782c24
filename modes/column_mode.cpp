/*
 * Runs a column of balloons that is popped from the bottom up, from making its rows to ending the
 * game. Tags count upwards from 1 as balloons are made, and a balloon's opacity is its state:
 * target, armed or inert. The tap scan reads that state and hands the balloon to popTarget() or
 * tapLost(), through which a mode reaches the shared win and loss code.
 */
#include "modes/column_mode.h"

#include "app/globals.h"
#include "app/helpers.h"
#include "app/settings.h"
#include "engine/core/action.h"
#include "engine/core/engine.h"
#include "engine/core/layer.h"

namespace {

// x of columns 1 to 3 of a row of three.
constexpr float kColumnX[4] = {0, 139, 384, 629};

}  // namespace

engine::Sprite* ColumnMode::makeRowOfThree(bool firstBatch) {
  int c = random32() % 3 + 1;
  engine::Sprite* row[3];
  engine::Sprite* target = nullptr;
  for (int column = 1; column <= 3; ++column) {
    bool isTarget = column == c;
    engine::Sprite* b = makeBalloon(rowPicture(isTarget), 0.38f);
    if (firstBatch) b->setOpacity(kArmedOpacity);
    if (isTarget) {
      target = b;
      b->setOpacity(kTargetOpacity);
      targetMade(b, firstBatch);
      if (firstBatch && !isStartLabelShown) {
        isStartLabelShown = true;
        startLabel = addBalloonText(b, "Start", "startLabel");
      }
    }
    row[column - 1] = b;
  }
  // makeBalloon() has already counted this row's three balloons, so the first row gets 3 / 3 * 200
  // = 200 and the sixth 18 / 3 * 200 = 1200.
  float y = static_cast<float>(balloonCount / 3 * 200);
  for (int column = 1; column <= 3; ++column) row[column - 1]->setPosition(kColumnX[column], y);
  // The player may already have cleared everything below: with rowBase 18, a row starting at tag
  // 19 is current at once and has to be armed here.
  if (!firstBatch) rowMade(row[0]->tag());
  return target;
}

void ColumnMode::generateRowsOfThree() {
  if (isFirstBatchDone) {
    makeRowOfThree(false);
    return;
  }
  isFirstBatchDone = true;
  for (int row = 0; row < 6; ++row) makeRowOfThree(true);
  stopRowGenerator();
}

void ColumnMode::slideColumn(float distance) {
  // Without this, two moves would pull at the layer together. A slide of 200 cut off at y = -60 is
  // followed by one to -260, not to -400.
  balloonLayer->stopAllActions();
  engine::Vec2 at = balloonLayer->position();
  balloonLayer->runAction(engine::moveTo(slideTime, {at.x, at.y - distance}));
}

int ColumnMode::rowPicture(bool isTarget) {
  return isTarget ? static_cast<int>(random32() % 7 + 1) : dotBalloonNo;
}

void ColumnMode::judgeRowsOfThree() {
  judgeCurrentRow(3, 1, [this](engine::Sprite* b, int t) {
    // Leaving before countedTap() keeps popped or frozen balloons from counting as taps or losing
    // the game.
    if (b->opacity() == kInertOpacity) return;
    countedTap();
    if (b->opacity() != kTargetOpacity) {
      tapLost(b);
    } else if (t < 4) {
      popTarget(b, t);
    } else {
      // No unpopped target may lie below this one.
      touchCheckCount += countSettledBelow(t);
      // For t = 5, balloons 1 to 4 must all be settled. If the first row's target is still
      // waiting, the count is 3 and the tap loses. onTouchEnded() sets the count back to zero for
      // the next touch.
      if (touchCheckCount == t - 1)
        popTarget(b, t);
      else
        tapLost(b);
    }
  });
}

void ColumnMode::armRow(int fromTag, int toTag) {
  for (int t = fromTag; t <= toTag; ++t) {
    engine::Sprite* b = balloon(t);
    // A tag without a balloon belongs to a row not made yet; rowMade() arms that row when it
    // comes.
    if (b && b->opacity() != kTargetOpacity) b->setOpacity(kArmedOpacity);
  }
}

void ColumnMode::armCurrentRow() {
  armRow(rowBase + 1, rowBase + 3);
}

void ColumnMode::addTimerLabel(float y, engine::Color3B color) {
  auto label = makeLabel("0", 100);
  label->setBold(true);
  label->setTextColor(color);
  label->setWrap(true);
  label->setMaxLineWidth(550);
  label->setPosition(384, y);
  label->setScale(0);
  label->setName("timerLabel");
  timerLabel = addChild(std::move(label), 10);
}

void ColumnMode::setLevelSize() {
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
}

void ColumnMode::startClock() {
  // The first tick comes almost at once, so the display runs ahead of full intervals: after 1.5 s,
  // ticks at 0.01, 0.71 and 1.41 make it 3.
  schedule(&ColumnMode::timerInc, 0.7f, 0.01f);
}

void ColumnMode::stopClock() {
  unschedule(&ColumnMode::timerInc);
}

void ColumnMode::timerInc(float) {
  ++elapsedTicks;
  timerLabel->setText(textf("%d''", elapsedTicks));
}

// Records nothing itself: the caller follows it with checkBestTime(), as ColorSequence::pop()
// does. The timer goes at 0.3 s, just when the panel has finished its 0.2 s wait and 0.1 s growth.
void ColumnMode::gameWon() {
  freezeBalloons();
  balloonLayer->stopAllActions();
  stopClock();
  endGame(0.2f);
  hideAfter(timerLabel, 0.3f);
  addYourScoreLabel(elapsedTicks);
}

void ColumnMode::checkBestTime(const std::string& key) {
  // After a record has been shown, the empty key skips the comparison with the stored time.
  if (finishGame(GameOutcome::Won, elapsedTicks, isRecordShown ? std::string() : key)) isRecordShown = true;
}

void ColumnMode::gameLost(engine::Sprite* balloon, float low, float high) {
  buzzWrongTap();
  freezeBalloons();
  pulse(balloon, low, high);
  balloonLayer->stopAllActions();
  endGame(3.0f);
  stopClock();
  highScoreLabel->setScale(0);
  failedLabel->setScale(1.0f);
  playEffect("error.m4a");
  // No key is passed, so a loss cannot change the best. gameResult() lets a mode that overrides it
  // record its own score.
  finishGame(GameOutcome::Lost, gameResult());
}

void ColumnMode::hideStopwatchResult() {
  hideAfter(timerLabel, 3.1f);
  addYourScoreLabel(elapsedTicks);
  yourScoreLabel->setScale(0);
}

void ColumnMode::introLeft() {
  // timerLabel stays null in a mode that does not call addTimerLabel().
  if (timerLabel) showAfter(timerLabel, 1.0f);
}
