/*
 * Runs the heart intro and then feeds the scrolling field rows of three. The first touch on the
 * heart draws fifteen colours and the last becomes `targetColor`; NEXT then clears the intro and
 * schedules the first batch, whose rows `planRow` builds around that colour. The heart must
 * therefore be tapped before rows are planned.
 */
#include "modes/twister_mode.h"

#include <climits>
#include <string>
#include <vector>

#include "app/helpers.h"
#include "app/progress.h"
#include "engine/core/action.h"
#include "engine/core/engine.h"
#include "engine/core/layer.h"

namespace {

const ScrollingRules kTwister =
    rowsOfThree({{30, 0.8f, 0.6f}, {70, 0.6f, 0.6f}, {100, 0.4f, 0.4f}, {INT_MAX, 0.35f, 0.35f}},
                kTwisterHighScore, kTwinsLevel);

constexpr int kFlashFrames = 15;
constexpr float kFlashFrameSeconds = 0.3f;
// The second instruction and NEXT come half a second after the flash ends.
constexpr float kAfterFlash = 5.0f;

// Gives 1 to 7, the numbers of the coloured pictures: a draw of 13 leaves 6 and gives 7.
int drawColor(std::uint32_t draw) {
  return static_cast<int>(draw % 7) + 1;
}

}  // namespace

const ScrollingRules& TwisterMode::rules() const {
  return kTwister;
}

bool TwisterMode::buildMode() {
  addBackdrop();
  addNextButton({643.2f, 120}, -1);
  // NEXT is laid out now but has no size until `flashHeart` pulses it in.
  nextButton->setScale(0);
  addBalloonLayer();
  addScoreLabel();

  heartBalloon = createSprite(this, balloonFile(1), {384, 512}, 0, 1, 1);
  heartBalloon->setName("heartBalloon");
  heartMark = addColorMark(heartBalloon, 1);
  handHint = createSprite(this, "hand.png", {495.6f, 383.55f}, 0, 1, 1);
  handHint->setName("handHint");
  handHint->setOpacity(0);
  handHint->runAction(engine::repeatForever(
      engine::sequence(engine::fadeTo(1.0f, 255), engine::delay(0.5f), engine::fadeTo(0.1f, 0))));
  auto instruction = makeLabel("Tap on the heart shape.", 50);
  instruction->setBold(true);
  instruction->setTextColor(kBrown);
  instruction->setPosition(398, 978);
  instructionLabel = addChild(std::move(instruction));
  instructionLabel->setName("instructionLabel");

  // Twister's panel shows its score line from the start.
  addResultPanel();
  titleLabel = addPanelTitle("Twister Mode");
  addYourScoreLabel(0);
  addHighScoreLabel(0);
  highScoreLabel->setText(textf("High Score:: %d", engine::store().getInt(kTwisterHighScore)));
  addFailedLabel();
  addPanelButtons();
  addBestParticle();
  return true;
}

void TwisterMode::introTouch() {
  // The touch that taps the heart returns here, so it cannot press NEXT as well.
  if (!isHeartTapped) {
    if (heartBalloon->boundingBox().containsPoint(touchPoint)) flashHeart();
    return;
  }
  if (tapNextButton()) {
    heartBalloon->setScale(0);
    instructionLabel->setScale(0);
    scheduleFirstBatch();
  }
}

void TwisterMode::flashHeart() {
  TapButton();
  engine::Animation flash;
  flash.delayPerFrame = kFlashFrameSeconds;
  engine::Animation markFlash = flash;
  // Each colour goes to both animations in the same turn, so heart and mark stay in step;
  // `flashColors` starts at 1 and slot 0 stays unused.
  for (int k = 1; k <= kFlashFrames; ++k) {
    flashColors[k] = drawColor(random32());
    flash.frames.push_back(balloonFile(flashColors[k]));
    markFlash.frames.push_back(colorMarkFile(flashColors[k]));
  }
  // The heart's mark changes with its colour, frame for frame.
  if (heartMark) heartMark->runAction(engine::animate(std::move(markFlash)));
  handHint->stopAllActions();
  handHint->setScale(0);
  instructionLabel->setScale(0);
  heartBalloon->runAction(engine::animate(std::move(flash)));
  isHeartTapped = true;
  // The last frame drawn is the run's colour, so the heart ends the flash showing what has to be
  // popped.
  targetColor = flashColors[kFlashFrames];
  instructionLabel->setText("Tap on the color \n which below heart shown.");
  instructionLabel->runAction(engine::sequence(engine::delay(kAfterFlash), engine::scaleTo(0, 1.0f)));
  pulseNextButton(nextButton, kAfterFlash);
}

ScrollingMode::RowPlan TwisterMode::planRow() {
  RowPlan plan;
  int target = static_cast<int>(random32() % 3);
  for (int c = 0; c < 3; ++c) {
    plan.isTarget[c] = c == target;
    if (c == target) {
      plan.pictures[c] = targetColor;
      continue;
    }
    // Drawn again while it matches `targetColor`, so a row holds the run's colour exactly once, at
    // its target.
    int p = drawColor(random32());
    while (p == targetColor) p = drawColor(random32());
    plan.pictures[c] = p;
  }
  return plan;
}
