#include "menus/level_screen.h"

#include <string>

#include "app/globals.h"
#include "app/helpers.h"
#include "app/progress.h"
#include "engine/core/action.h"
#include "engine/core/director.h"
#include "engine/core/engine.h"
#include "engine/core/layer.h"
#include "menus/main_screen.h"
#include "menus/sub_level_screen.h"
#include "modes/arcade_mode.h"
#include "modes/twins.h"
#include "modes/twister_mode.h"

namespace {

struct ModeLook {
  int picture;
  const char* name;
  float nameSize;
  engine::Vec2 place;
  engine::Vec2 namePlace;  ///< lower in the three balloons that carry no best
};

// Indexed by mode number; Zen wears picture 7.
constexpr ModeLook kModes[7] = {
    {},
    {1, "Classic", 90, {213.6f, 822.99f}, {270, 290}},
    {2, "Twister", 90, {542.4f, 822.99f}, {270, 370}},
    {7, "Zen", 90, {213.6f, 512}, {270, 290}},
    {4, "Arcade", 90, {542.4f, 512}, {270, 370}},
    {5, "    Color Sequence", 80, {213.6f, 197.63f}, {270, 300}},
    {6, "Twins", 90, {542.4f, 197.63f}, {270, 370}},
};

// The modes without levels show their best, in this order.
constexpr int kBestModes[3] = {2, 4, 6};
constexpr const char* kBestKeys[3] = {kTwisterHighScore, kArcadeHighScore, kTwinsHighScore};

}  // namespace

bool LevelScreen::init() {
  if (!SelectionScreen::init()) return false;
  applyScreenFit(this);
  addBackdrop();

  for (int i = 1; i <= 6; ++i) {
    const ModeLook& mode = kModes[i];
    modeBalloons[i] = createSprite(this, balloonPicture(mode.picture), mode.place, 0, 1.0f, 1.0f);
    modeBalloons[i]->setName(memberName("modeBalloons", i));
    modeBalloons[i]->setScale(0);
    // They pop in together one second after the build.
    modeBalloons[i]->runAction(engine::sequence(engine::delay(1.0f), engine::scaleTo(0.2f, 0.55f)));
    modeNameLabels[i] = addBalloonLabel(modeBalloons[i], makeLabel(mode.name, mode.nameSize), mode.namePlace);
    modeNameLabels[i]->setName(memberName("modeNameLabels", i));
  }

  for (int k = 0; k < 3; ++k) {
    bestTitleLabels[k] =
        addBalloonLabel(modeBalloons[kBestModes[k]], makeLabel("Best", 70), {275.91f, 268.4f});
    bestTitleLabels[k]->setName(memberName("bestTitleLabels", k));
  }
  for (int k = 0; k < 3; ++k) {
    std::string best = std::to_string(engine::store().getInt(kBestKeys[k]));
    bestValueLabels[k] = addBalloonLabel(modeBalloons[kBestModes[k]], makeLabel(best, 90), {275.91f, 188});
    bestValueLabels[k]->setName(memberName("bestValueLabels", k));
  }
  for (int k = 0; k < 3; ++k) {
    dashLabels[k] = addBalloonLabel(modeBalloons[kBestModes[k]], makeLabel("--------", 110), {270, 320});
    dashLabels[k]->setName(memberName("dashLabels", k));
  }

  addBackButton();

  for (int i = 1; i <= 6; ++i) {
    lockShades[i] = createSprite(modeBalloons[i], "BLACK SHEDO.png", {290, 250}, 0, 1.0f, 1.0f);
    lockShades[i]->setName(memberName("lockShades", i));
    lockIcons[i] = createSprite(modeBalloons[i], "llock.png", {280, 300}, 0, 1.0f, 1.0f);
    lockIcons[i]->setName(memberName("lockIcons", i));
  }

  auto hint = makeLabel("get 100 point in classic mode.", 45);
  hint->setPosition(384, 1050);
  hint->setBold(true);
  hint->setTextColor(kBrown);
  hint->setWrap(true);
  hint->setScale(0);
  hint->setMaxLineWidth(400);
  hintLabel = addChild(std::move(hint));
  hintLabel->setName("hintLabel");

  // Modes 1 to 4 are always open. A mode is open exactly when its shade has scale 0.
  for (int i = 1; i <= 6; ++i) {
    bool open = i <= 4 || (i == 5 && engine::store().getBool(kColorSeqLevel)) ||
                (i == 6 && engine::store().getBool(kTwinsLevel));
    if (!open) continue;
    lockShades[i]->setScale(0);
    lockIcons[i]->setScale(0);
  }

  touchLogCount = 0;
  scheduleTouchRegister();
  return true;
}

std::unique_ptr<engine::Scene> LevelScreen::sceneForMode(int mode) {
  switch (mode) {
    case 2:
      return Screen::scene<TwisterMode>();
    case 4:
      return Screen::scene<ArcadeMode>();
    case 6:
      return Screen::scene<Twins>();
    default:
      return Screen::scene<subLevelScreen>();
  }
}

bool LevelScreen::onTouchBegan(engine::Touch& touch, engine::Event& event) {
  updateTouchPoint(touch);

  if (backButton->boundingBox().containsPoint(touchPoint)) {
    playEffect("button_click.mp3");
    engine::director().replaceScene(Screen::scene<MainScreen>());
  }

  for (int i = 1; i <= 6; ++i) {
    // Until the balloons pop in their boxes are empty, so an early tap selects nothing.
    if (modeBalloons[i]->boundingBox().containsPoint(touchPoint) && lockShades[i]->scale() == 0) {
      playEffect("button_click.mp3");
      whichLevel = i;
      engine::director().replaceScene(sceneForMode(i));
    }
  }

  // Any tap while the hint shows hides it; a tap on a locked balloon shows it anew.
  if (!showHint(5, "Get 215 point in arcade mode.") && !showHint(6, "Get 215 point in Twister mode.")) {
    hintLabel->stopAllActions();
    hintLabel->setScale(0);
  }
  return true;
}

bool LevelScreen::showHint(int mode, const char* text) {
  if (!modeBalloons[mode]->boundingBox().containsPoint(touchPoint) || hintLabel->numberOfRunningActions() > 0)
    return false;
  // Grows from scale 0 on the first step, then throbs horizontally.
  hintLabel->runAction(engine::repeatForever(
      engine::sequence(engine::scaleTo(0.2f, 1.05f, 1.0f), engine::scaleTo(0.2f, 1.0f, 1.0f))));
  hintLabel->setText(text);
  return true;
}

void LevelScreen::onKeyReleased(int keyCode, engine::Event& event) {
  if (!takeBackKey(keyCode)) return;
  engine::director().replaceScene(Screen::scene<MainScreen>(), 0.5f);
}
