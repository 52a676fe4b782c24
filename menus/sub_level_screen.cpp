/*
 * Builds the page on which the player picks a level, and turns taps and the back key into
 * navigation. init() reads the stored bests of the mode in whichLevel, makes their labels and
 * hangs them on balloons that appear after a second. onTouchBegan() then tests touches against the
 * pointers init() kept, so array index, level number and kPlaces entry must stay the same number.
 */
#include "menus/sub_level_screen.h"

#include <cstdio>
#include <string>

#include "app/globals.h"
#include "app/helpers.h"
#include "app/mode_catalog.h"
#include "app/navigator.h"
#include "engine/core/action.h"
#include "engine/core/director.h"
#include "engine/core/engine.h"
#include "engine/core/layer.h"
#include "engine/store/store.h"

namespace {

/// Where a level's balloon and its labels sit: the balloons point outwards as an X and
/// every label turns the other way, so the texts stand upright.
struct LevelPlace {
  engine::Vec2 balloon;
  float turn;
  engine::Vec2 name, bestTitle, bestValue, dash;
};

// Entry 0 is an empty filler, so a level number indexes the table directly. The label positions
// are in the space of the turned balloon, not of the screen.
constexpr LevelPlace kPlaces[5] = {
    {},
    {{252.4f, 638.2f}, -45, {412.37f, 365.49f}, {309.08f, 296.15f}, {232.32f, 210.91f}, {377.93f, 328.23f}},
    {{515.6f, 638.2f}, 45, {147.6f, 365.49f}, {267.5f, 294.74f}, {340.28f, 213.48f}, {180.53f, 316.65f}},
    {{252.4f, 393.69f}, -135, {344.26f, 209.5f}, {232.29f, 307.33f}, {140.06f, 379.76f}, {288.14f, 258.54f}},
    {{515.6f, 393.69f}, 135, {241.07f, 209.5f}, {341.64f, 306.09f}, {436.44f, 383.92f}, {285.61f, 258.54f}},
};

// The format must take exactly one int. snprintf cuts the text after 31 characters.
std::string formatted(const char* format, int value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

bool subLevelScreen::init() {
  if (!SelectionScreen::init()) return false;
  applyScreenFit(this);
  addBackdrop();

  const ModeEntry& mode = levelModeOf(whichLevel);
  std::array<std::unique_ptr<engine::Label>, 5> names, bests;
  for (int i = 1; i <= 4; ++i) {
    levelBests[i] = engine::store().getInt(recordKeyOf(mode, i));
    // A time never set reads as none.
    if (isTimed(mode) && levelBests[i] == kNoTime) levelBests[i] = 0;
    names[i] = makeLabel(mode.levelNames[i - 1], 120);
    // Made after the kNoTime replacement, so a timed level without a time shows 0'' and not the
    // marker value.
    bests[i] = makeLabel(formatted(isTimed(mode) ? "%d''" : "%d", levelBests[i]), 90);
  }

  for (int i = 1; i <= 4; ++i) {
    const LevelPlace& place = kPlaces[i];
    // Level 3 wears picture 7, like Zen on the mode selection.
    levelBalloons[i] = createSprite(this, balloonPicture(i == 3 ? 7 : i), {0, 0}, 0, 1.0f, 1.0f);
    levelBalloons[i]->setName(memberName("levelBalloons", i));
    // Scale 0 hides the balloon and its labels until the delayed action grows it to 0.6.
    levelBalloons[i]->setScale(0);
    levelBalloons[i]->runAction(engine::sequence(engine::delay(1.0f), engine::scaleTo(0.2f, 0.6f)));

    // The positions passed in these four calls are provisional; those from kPlaces replace them
    // below.
    bestTitleLabels[i] = addBalloonLabel(levelBalloons[i], makeLabel("Best", 90), {270, 350});
    bestValueLabels[i] = addBalloonLabel(levelBalloons[i], std::move(bests[i]), {270, 350});
    levelNameLabels[i] = addBalloonLabel(levelBalloons[i], std::move(names[i]), {0, 0});
    dashLabels[i] = addBalloonLabel(levelBalloons[i], makeLabel("------", 110), {0, 0});
    bestTitleLabels[i]->setName(memberName("bestTitleLabels", i));
    bestValueLabels[i]->setName(memberName("bestValueLabels", i));
    levelNameLabels[i]->setName(memberName("levelNameLabels", i));
    dashLabels[i]->setName(memberName("dashLabels", i));

    levelBalloons[i]->setPosition(place.balloon);
    levelBalloons[i]->setRotation(place.turn);
    levelNameLabels[i]->setPosition(place.name);
    bestTitleLabels[i]->setPosition(place.bestTitle);
    bestValueLabels[i]->setPosition(place.bestValue);
    dashLabels[i]->setPosition(place.dash);
    // A child turns with its parent, so the opposite angle cancels out: on level 3 the balloon's
    // -135 and the label's 135 add up to 0.
    for (engine::Label* label : {levelNameLabels[i], bestTitleLabels[i], bestValueLabels[i], dashLabels[i]})
      label->setRotation(-place.turn);
  }

  addBackButton();

  touchLogCount = 0;
  scheduleTouchRegister();
  return true;
}

bool subLevelScreen::onTouchBegan(engine::Touch& touch, engine::Event& event) {
  updateTouchPoint(touch);

  if (backButton->touchBox().containsPoint(touchPoint)) {
    playEffect("button_click.mp3");
    navigator::back(ScreenId::levels, BackBy::button);
  }

  // The boxes of the X overlap far: the balloon the point is really on wins.
  int level = balloonAt(levelBalloons, touchPoint);
  // The index of the balloon hit is also the level to open; 0 stands for no hit.
  if (level > 0) {
    playEffect("button_click.mp3");
    navigator::openLevel(level);
  }
  return true;
}

void subLevelScreen::onKeyReleased(int keyCode, engine::Event& event) {
  if (!takeBackKey(keyCode)) return;
  navigator::back(ScreenId::levels, BackBy::key);
}
