#include "menus/level_screen.h"

#include <iterator>
#include <string>

#include "app/globals.h"
#include "app/helpers.h"
#include "app/mode_catalog.h"
#include "app/navigator.h"
#include "app/progress.h"
#include "engine/core/action.h"
#include "engine/core/director.h"
#include "engine/core/engine.h"
#include "engine/core/layer.h"
#include "engine/store/store.h"

namespace {

// The rules' grid of two columns and three rows, top left to bottom right. The modes stand in
// it by their order in the catalog, six a page: one beyond the six stands on a later page,
// in the same places and at the same scale, so its name and best show as whole as theirs.
constexpr engine::Vec2 kPlaces[] = {{213.6f, 822.99f}, {542.4f, 822.99f}, {213.6f, 512},
                                    {542.4f, 512},     {213.6f, 197.63f}, {542.4f, 197.63f}};
constexpr int kPerPage = static_cast<int>(std::size(kPlaces));
constexpr float kBalloonScale = 0.55f;
// The widest a mode's name may be in its balloon's picture: the body is 455 wide at the
// names' height about x = 285, and the names stand at x = 270.
constexpr float kNameWidth = 380;

int pageOf(int index) {
  return index / kPerPage;
}

/// A best as the mode shows it: a time with its seconds mark, no time yet as 0''.
std::string bestText(const ModeEntry& mode, int best) {
  if (!isTimed(mode)) return std::to_string(best);
  return std::to_string(isResult(mode, best) ? best : 0) + "''";
}

}  // namespace

bool LevelScreen::init() {
  if (!SelectionScreen::init()) return false;
  applyScreenFit(this);
  addBackdrop();

  const auto modes = modeCatalog();
  // Indexed by mode number; entry 0 stays empty.
  const int last = modes.empty() ? 0 : modes.back().whichLevel;
  modeBalloons.assign(last + 1, nullptr);
  modeNameLabels.assign(last + 1, nullptr);
  lockShades.assign(last + 1, nullptr);
  lockIcons.assign(last + 1, nullptr);
  pages = modes.empty() ? 1 : pageOf(static_cast<int>(modes.size()) - 1) + 1;
  for (std::size_t k = 0; k < modes.size(); ++k) {
    const ModeEntry& mode = modes[k];
    const int i = mode.whichLevel;
    modeBalloons[i] = createSprite(this, balloonPicture(mode.picture), kPlaces[k % kPerPage], 0, 1.0f, 1.0f);
    modeBalloons[i]->setName(memberName("modeBalloons", i));
    // Scale 0 is hidden: a balloon of another page takes no tap.
    modeBalloons[i]->setScale(0);
    // The first page's pop in together one second after the build.
    if (pageOf(static_cast<int>(k)) == 0)
      modeBalloons[i]->runAction(engine::sequence(engine::delay(1.0f), engine::scaleTo(0.2f, kBalloonScale)));
    modeNameLabels[i] =
        addBalloonLabel(modeBalloons[i], makeLabel(mode.label, mode.labelSize), labelPlaceOf(mode));
    modeNameLabels[i]->setName(memberName("modeNameLabels", i));
    // Inside the body however wide the font draws it (the page's draws wider).
    modeNameLabels[i]->setFitWidth(kNameWidth);
  }

  // The modes without levels show their best on their balloon, in catalog order.
  std::vector<const ModeEntry*> withBest;
  for (const ModeEntry& mode : modes)
    if (!mode.levels) withBest.push_back(&mode);
  for (std::size_t k = 0; k < withBest.size(); ++k) {
    bestTitleLabels.push_back(
        addBalloonLabel(modeBalloons[withBest[k]->whichLevel], makeLabel("Best", 70), {275.91f, 268.4f}));
    bestTitleLabels[k]->setName(memberName("bestTitleLabels", static_cast<int>(k)));
  }
  for (std::size_t k = 0; k < withBest.size(); ++k) {
    std::string best = bestText(*withBest[k], readRecord(recordKeyOf(*withBest[k], 0)));
    bestValueLabels.push_back(
        addBalloonLabel(modeBalloons[withBest[k]->whichLevel], makeLabel(best, 90), {275.91f, 188}));
    bestValueLabels[k]->setName(memberName("bestValueLabels", static_cast<int>(k)));
  }
  for (std::size_t k = 0; k < withBest.size(); ++k) {
    dashLabels.push_back(
        addBalloonLabel(modeBalloons[withBest[k]->whichLevel], makeLabel("--------", 110), {270, 320}));
    dashLabels[k]->setName(memberName("dashLabels", static_cast<int>(k)));
  }

  addBackButton();
  if (pages > 1) {
    // Top right, across from BACK: it goes round the pages.
    nextPageButton = addButton(this, "arrow right.png", {668.4f, 1082.14f}, "nextPageButton");
  }

  for (const ModeEntry& mode : modes) {
    const int i = mode.whichLevel;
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

  // A mode is open exactly when its shade has scale 0.
  for (const ModeEntry& mode : modes) {
    if (!isModeOpen(mode)) continue;
    lockShades[mode.whichLevel]->setScale(0);
    lockIcons[mode.whichLevel]->setScale(0);
  }

  touchLogCount = 0;
  scheduleTouchRegister();
  return true;
}

bool LevelScreen::onTouchBegan(engine::Touch& touch, engine::Event& event) {
  updateTouchPoint(touch);

  if (backButton->touchBox().containsPoint(touchPoint)) {
    playEffect("button_click.mp3");
    navigator::back(ScreenId::modes, BackBy::button);
  }

  // Neighbouring boxes overlap: one tap opens the one mode it is on, with one click.
  const int picked = balloonAt(modeBalloons, touchPoint);
  if (picked > 0 && lockShades[picked]->scale() == 0) {
    playEffect("button_click.mp3");
    navigator::openMode(picked);
  }

  if (nextPageButton && nextPageButton->touchBox().containsPoint(touchPoint)) {
    playEffect("button_click.mp3");
    showPage((page + 1) % pages);
  }

  // Any tap while the hint shows hides it; a tap on a locked balloon shows it anew.
  bool shown = false;
  for (const ModeEntry& mode : modeCatalog())
    if (mode.hint && mode.whichLevel == picked && (shown = showHint(mode.hint))) break;
  if (!shown) {
    hintLabel->stopAllActions();
    hintLabel->setScale(0);
  }
  return true;
}

void LevelScreen::showPage(int shown) {
  page = shown;
  const auto modes = modeCatalog();
  for (std::size_t k = 0; k < modes.size(); ++k) {
    engine::Sprite* balloon = modeBalloons[modes[k].whichLevel];
    balloon->stopAllActions();
    if (pageOf(static_cast<int>(k)) == page)
      balloon->runAction(engine::scaleTo(0.2f, kBalloonScale));
    else
      balloon->setScale(0);
  }
}

bool LevelScreen::showHint(const char* text) {
  if (hintLabel->numberOfRunningActions() > 0) return false;
  // Grows from scale 0 on the first step, then throbs horizontally.
  hintLabel->runAction(engine::repeatForever(
      engine::sequence(engine::scaleTo(0.2f, 1.05f, 1.0f), engine::scaleTo(0.2f, 1.0f, 1.0f))));
  hintLabel->setText(text);
  return true;
}

void LevelScreen::onKeyReleased(int keyCode, engine::Event& event) {
  if (!takeBackKey(keyCode)) return;
  navigator::back(ScreenId::modes, BackBy::key);
}
