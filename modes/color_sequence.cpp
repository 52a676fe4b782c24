#include "modes/color_sequence.h"

#include <cstdio>

#include "app/globals.h"
#include "app/helpers.h"
#include "app/progress.h"
#include "engine/core/action.h"
#include "engine/core/engine.h"

namespace {
constexpr float kColumnX[3] = {0, 200, 568};
// The order box hangs just inside the top edge (1152 in the squeezed layer, its top at 1144),
// its two colours on it as before, the timer under it.
constexpr float kIndicatorY = 1089;
constexpr float kSampleY = kIndicatorY - 5.63f;
constexpr float kTimerY = 970;
}  // namespace

bool ColorSequence::buildMode() {
  firstColor = random32() % 7 + 1;
  do {
    secondColor = random32() % 7 + 1;
  } while (secondColor == firstColor);
  setLevelSize();
  targets = classicNo;
  addBackdrop();
  addNextButton();
  addBalloonLayer();
  addTimerLabel(kTimerY, kBrown);
  addInstructions("Tap color dots in sequence as you are told.");
  addStandardPanel("Color Sequence Mode", engine::store().getInt(bestTimeKey()), 60, 60);
  return true;
}

void ColorSequence::balloonGenerate(float) {
  if (isFirstBatchDone) {
    makeRow(0);
    return;
  }
  sequenceIndicator = createSprite(this, "seqvans indicator.png", {384, kIndicatorY}, 0, 0.8f, 1.0f);
  sequenceIndicator->setName("sequenceIndicator");
  firstColorSample = createSprite(this, balloonFile(firstColor), {330, kSampleY}, 0, 0.13f, 0.13f);
  firstColorSample->setName("firstColorSample");
  addColorMark(firstColorSample, firstColor);
  secondColorSample = createSprite(this, balloonFile(secondColor), {450, kSampleY}, 0, 0.13f, 0.13f);
  secondColorSample->setName("secondColorSample");
  addColorMark(secondColorSample, secondColor);
  isFirstBatchDone = true;
  for (int row = 1; row <= 6; ++row) makeRow(row);
}

void ColorSequence::makeRow(int batchRow) {
  int c = (random32() & 1) + 1;
  engine::Sprite* row[2];
  for (int column = 1; column <= 2; ++column) {
    bool isFirst = column == c;
    engine::Sprite* b = makeBalloon(isFirst ? firstColor : secondColor, 0.5f);
    if (batchRow == 1)
      b->setOpacity(isFirst ? kTargetOpacity : kArmedOpacity);
    else if (batchRow > 1)
      b->setOpacity(isFirst ? kFirstWaitingOpacity : kSecondWaitingOpacity);
    else {
      b->setOpacity(kSecondWaitingOpacity);
      if (isFirst) b->setOpacity(kFirstWaitingOpacity);
    }
    if (batchRow > 0) engine::log("ballon no %d->opacity==%d", b->tag(), b->opacity());
    if (isFirst) {
      countTargetRow(b, batchRow > 0);
      if (!isStartLabelShown) {
        isStartLabelShown = true;
        startLabel = addBalloonText(b, "Start", "startLabel");
      }
    }
    row[column - 1] = b;
  }
  float y = static_cast<float>(targetRows * 250 + 200);
  for (int column = 1; column <= 2; ++column) row[column - 1]->setPosition(kColumnX[column], y);
  if (batchRow == 0) rowMade(row[0]->tag());
}

void ColorSequence::layerMove() {
  if (tappedCount % 2 != 0) return;
  rowBase += 2;
  advanceColumn(250);  // the next row comes to where the completed one stood
}

void ColorSequence::armCurrentRow() {
  // After the first completed row rowBase is 2, so tags 3 and 4 turn from 251 and 252 to 250 and
  // 254. A row not made yet is skipped here and armed by rowMade() when it comes.
  for (int t = rowBase + 1; t <= rowBase + 2; ++t) {
    engine::Sprite* b = balloon(t);
    if (!b) continue;
    if (b->opacity() == kFirstWaitingOpacity)
      b->setOpacity(kTargetOpacity);
    else if (b->opacity() == kSecondWaitingOpacity)
      b->setOpacity(kArmedOpacity);
  }
}

void ColorSequence::TagChange() {
  if (tappedCount % 2 == 0) {
    // A row is complete: the next one becomes current.
    armCurrentRow();
  } else {
    // The first colour is down: the second is the one to tap now.
    for (int t = 1; t <= rowBase + 2; ++t) {
      engine::Sprite* b = balloon(t);
      if (b && b->opacity() == kArmedOpacity) b->setOpacity(kTargetOpacity);
    }
  }
}

void ColorSequence::modeTouchBegan() {
  if (tapNextButton()) scheduleFirstBatch();

  // A completed row arms the next one inside this scan; only the row current at the
  // touch's start is judged.
  judgeCurrentRow(2, 1, [this](engine::Sprite* b, int t) {
    if (b->opacity() != kTargetOpacity && b->opacity() != kArmedOpacity) return;
    // Reached by a losing tap as well as a correct one, but not by taps on waiting or popped
    // balloons.
    saveInt(kColorSeqInter, sublevelNo + 1);
    if (b->opacity() == kTargetOpacity)
      pop(b, t);
    else
      lost(b);
  });
}

void ColorSequence::pop(engine::Sprite* b, int t) {
  ++tappedCount;
  colorSound();
  if (t < 3 && tappedCount == 1) startClock();
  layerMove();
  if (t >= 3 && tappedCount / 2 == targets) {
    gameWon();  // the slide layerMove has just started does not take place
    checkBestTime(bestTimeKey());
  }
  b->setOpacity(kInertOpacity);
  TagChange();
  markPopped(b);
}

void ColorSequence::lost(engine::Sprite* b) {
  stopwatchLost(b, 0.45f, 0.5f);  // this mode's pulse comes back to its own scale 0.5
}

std::string ColorSequence::bestTimeKey() const {
  return colorSequenceHighScoreKey(sublevelNo);
}
