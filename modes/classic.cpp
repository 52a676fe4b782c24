/*
 * Sets up the stopwatch game for one level and names the store keys of its progress marker and
 * best time.
 */
#include "modes/classic.h"

#include "app/globals.h"
#include "app/helpers.h"
#include "app/progress.h"
#include "engine/core/action.h"
#include "engine/core/engine.h"

bool classic::buildMode() {
  // Must come first: it sets classicNo, which the targets and the instruction text read. Level 2
  // gives 50.
  setLevelSize();
  targets = classicNo;
  dotBalloonNo = 8;
  engine::log("classic1");
  addBackdrop();
  engine::log("classic2");
  addNextButton();
  addBalloonLayer();
  engine::log("classic3");
  addTimerLabel(1109.18f, engine::Color3B::black());
  keepFieldBelowScore();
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

void classic::countedTap() {
  // Wrong taps write the marker too, since the scan calls this before judging.
  saveInt(kClassicInter, sublevelNo + 1);
}

std::string classic::bestTimeKey() const {
  return classicHighScoreKey(sublevelNo);
}
