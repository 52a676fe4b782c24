#include "modes/scrolling_mode.h"

#include <string>
#include <utility>

#include "app/helpers.h"
#include "app/progress.h"
#include "app/settings.h"
#include "engine/core/action.h"
#include "engine/core/engine.h"

namespace {

// Balloons this far below the screen are gone for good; a target this far down has escaped.
constexpr int kRemoveBelow = -600;
constexpr int kEscapeBelow = -100;
constexpr float kScrollStep = 200;
constexpr float kScrollInterval = 0.2f;
constexpr float kFirstScrollDelay = 0.5f;
constexpr float kPullBackSeconds = 1.0f;
constexpr int kFirstBatchRows = 6;

}  // namespace

ScrollingRules rowsOfThree(std::vector<ScrollTier> tiers, const char* highScoreKey, const char* unlockKey) {
  return {
      .columns = 3,
      .columnX = {139, 384, 629, 0},
      .rowHeight = 200,
      .rowLift = 0,
      .balloonScale = 0.38f,
      .pulseLow = 0.32f,
      .firstRowTarget = kTargetOpacity,
      .firstRowDot = kArmedOpacity,
      .batchTarget = kTargetOpacity,
      .batchDot = kArmedOpacity,
      .laterTarget = kTargetOpacity,
      .laterDot = kInertOpacity,
      .tiers = std::move(tiers),
      .highScoreKey = highScoreKey,
      .unlockKey = unlockKey,
      .hideScoreOnLoss = false,
  };
}

int ScrollingMode::tierFor(int pops) const {
  const auto& tiers = rules().tiers;
  int last = static_cast<int>(tiers.size()) - 1;
  for (int i = 0; i < last; ++i)
    if (pops <= tiers[i].upTo) return i;
  return last;
}

void ScrollingMode::addScoreLabel() {
  auto label = makeLabel("0", 70);
  label->setBold(true);
  label->setTextColor(engine::Color3B::black());
  label->setPosition(384, 1085.52f);
  label->setScale(0);
  scoreLabel = addChild(std::move(label), 10);
  scoreLabel->setName("scoreLabel");
  keepFieldBelowScore();
}

void ScrollingMode::balloonGenerate(float) {
  const ScrollingRules& r = rules();
  if (isFirstBatchDone) {
    makeRow(r.laterTarget, r.laterDot);
    return;
  }
  scoreLabel->setScale(1.0f);
  isFirstBatchDone = true;
  makeRow(r.firstRowTarget, r.firstRowDot);
  for (int row = 2; row <= kFirstBatchRows; ++row) makeRow(r.batchTarget, r.batchDot);
}

void ScrollingMode::makeRow(std::uint8_t targetState, std::uint8_t dotState) {
  const ScrollingRules& r = rules();
  RowPlan plan = planRow();
  std::array<engine::Sprite*, 4> row{};
  for (int c = 0; c < r.columns; ++c) {
    bool target = plan.isTarget[c];
    // "Start" goes on the first target of the very first row.
    bool first = target && balloonCount < r.columns && !isStartLabelShown;
    row[c] = makeBalloon(plan.pictures[c], r.balloonScale);
    row[c]->setOpacity(target ? targetState : dotState);
    if (first) {
      isStartLabelShown = true;
      startLabel = addBalloonText(row[c], "Start", "startLabel");
    }
  }
  float y = static_cast<float>(balloonCount / r.columns) * r.rowHeight + r.rowLift;
  for (int c = 0; c < r.columns; ++c) row[c]->setPosition(r.columnX[c], y);
  if (isFirstBatchDone && row[0]->tag() > kFirstBatchRows * r.columns) rowMade(row[0]->tag());
}

float ScrollingMode::fieldTop() const {
  return convertToNodeSpace({0, engine::director().winSize().height}).y;
}

void ScrollingMode::makeRowsAhead(float moveSeconds) {
  // At the top speeds the field can outrun the generator. Rows that would come into view
  // before the next step are made now, while they are still above the screen, so that no
  // row is born on the field, nor below it where it would escape at once.
  const ScrollingRules& r = rules();
  const float top = fieldTop();
  const float travel = kScrollStep * kScrollInterval / moveSeconds;
  for (;;) {
    float next = static_cast<float>(balloonCount / r.columns + 1) * r.rowHeight + r.rowLift;
    if (next + balloonLayer->positionY() - travel >= top) break;
    makeRow(r.laterTarget, r.laterDot);
  }
}

void ScrollingMode::layerMove(float) {
  int tier = tierFor(popCount());
  const ScrollTier& pace = rules().tiers[tier];
  balloonLayer->stopAllActions();
  balloonLayer->runAction(
      engine::moveTo(pace.moveSeconds, {balloonLayer->positionX(), balloonLayer->positionY() - kScrollStep}));
  if (!isTierScheduled[tier]) {
    isTierScheduled[tier] = true;
    startRowGenerator(pace.generatorInterval);
  }
  makeRowsAhead(pace.moveSeconds);

  int layerY = static_cast<int>(balloonLayer->positionY());
  for (int tag = firstLiveTag; tag <= balloonCount; ++tag) {
    engine::Sprite* b = balloon(tag);
    if (b && static_cast<int>(b->positionY()) + layerY < kRemoveBelow) {
      ++removedCount;
      b->removeFromParent();
    }
  }
  while (firstLiveTag <= balloonCount && !balloon(firstLiveTag)) ++firstLiveTag;

  for (int tag = firstLiveTag; tag <= balloonCount; ++tag) {
    engine::Sprite* b = balloon(tag);
    if (b && b->opacity() == kTargetOpacity && static_cast<int>(b->positionY()) + layerY < kEscapeBelow)
      escaped(b);
  }
}

void ScrollingMode::introTouch() {
  if (tapNextButton()) scheduleFirstBatch();
}

void ScrollingMode::modeTouchBegan() {
  introTouch();
  judgeTap();
}

void ScrollingMode::modeTouchEnded() {
  const char* unlock = rules().unlockKey;
  if (unlock && shownScore() == kUnlockScore) saveUnlock(unlock);
}

void ScrollingMode::judgeTap() {
  const int columns = rules().columns;
  judgeCurrentRow(columns, firstLiveTag, [this, columns](engine::Sprite* b, int tag) {
    std::uint8_t state = b->opacity();
    if (state == kArmedOpacity) {
      wrongTap(b);
    } else if (state == kTargetOpacity && tag <= columns) {
      pop(b);
      if (isFirstBatchDone && popCount() == 1)
        schedule(&ScrollingMode::layerMove, kScrollInterval, kFirstScrollDelay);
    } else if (state == kTargetOpacity) {
      touchCheckCount += countSettledBelow(tag, firstLiveTag);
      // Everything below must be popped, inert or gone, but for a twin of this same row.
      if (touchCheckCount + removedCount > tag - 1)
        wrongTap(b);
      else
        pop(b);
    }
  });
}

void ScrollingMode::pop(engine::Sprite* b) {
  const int shownBefore = shownScore();
  ++score;
  scoreLabel->setText(std::to_string(shownScore()));
  // A pop in the wait after an escape still counts: what is stored follows it at once.
  if (isGameRecorded && isGameOver() && !isResultTaken && shownScore() != shownBefore)
    isKeptBest |= raiseResult(shownScore(), rules().highScoreKey);
  colorSound();
  markPopped(b);
  advanceRow();
}

void ScrollingMode::advanceRow() {
  rowBase += rules().columns;
  engine::log("BALLOON:%d", rowBase);
  armCurrentRow();
}

void ScrollingMode::armCurrentRow() {
  const int columns = rules().columns;
  for (int tag = rowBase + 1; tag <= rowBase + columns; ++tag) {
    engine::Sprite* b = balloon(tag);
    if (b && b->opacity() != kTargetOpacity) b->setOpacity(kArmedOpacity);
  }
}

void ScrollingMode::wrongTap(engine::Sprite* b) {
  buzzWrongTap();
  freezeBalloons();
  balloonLayer->stopAllActions();
  loseRun(b);
}

void ScrollingMode::escaped(engine::Sprite* b) {
  // Pulled back into view; the balloons stay live, so a tap before the panel still counts.
  balloonLayer->stopAllActions();
  balloonLayer->runAction(
      engine::moveTo(kPullBackSeconds, {balloonLayer->positionX(), balloonLayer->positionY() + kScrollStep}));
  lossOutcome = GameOutcome::Escaped;
  loseRun(b);
}

void ScrollingMode::loseRun(engine::Sprite* b) {
  const ScrollingRules& r = rules();
  pulse(b, r.pulseLow, r.balloonScale);
  unschedule(&ScrollingMode::layerMove);
  endGame(kLossPause);
  if (r.hideScoreOnLoss) scoreLabel->setScale(0);
  scheduleOnce(&ScrollingMode::complete, kLossPause);
  // The game and a new best are stored at the loss, not with the panel 3 s later: a game
  // killed in the wait keeps them. The clap waits for the panel. A wrong tap after an
  // escape loses the same run again and stores nothing more.
  if (!isGameRecorded)
    isKeptBest = finishGame(lossOutcome, shownScore(), r.highScoreKey, /*celebrate=*/false);
}

void ScrollingMode::complete(float) {
  // The result is taken: from here on no tap changes the score, so panel, label and store
  // agree. The loss stored the game, and any pop since raised it.
  isResultTaken = true;
  freezeBalloons();
  int result = shownScore();
  if (yourScoreLabel)
    yourScoreLabel->setText(textf("Your Score:: %d", result));
  else
    addYourScoreLabel(result);
  if (isKeptBest) celebrateBest(result);
}

void ScrollingMode::keepResult() {
  // What is stored is already the run's result; from here on no tap adds to it.
  if (!isGameOver() || isResultTaken) return;
  isResultTaken = true;
  freezeBalloons();
}

void ScrollingMode::onExit() {
  // Left (or the app closed) in the wait between the loss and the panel: the score stored
  // at the loss (and raised by any pop since) is the run's result.
  keepResult();
  PlayScene::onExit();
}

void ScrollingMode::onEnterBackground() {
  keepResult();
}
