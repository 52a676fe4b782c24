/*
 * Supplies the pieces a selection screen is put together from, and its delayed interstitial and
 * back key handling. The background sprite is also state: takeBackKey reads and sets its running
 * actions, so addBackdrop has to run before keys are handled.
 */
#include "menus/selection_screen.h"

#include <cstdio>

#include "app/bridge_class.h"
#include "app/helpers.h"
#include "engine/core/action.h"
#include "engine/core/events.h"

void SelectionScreen::addBackdrop() {
  background = createSprite(this, "grey bg.png", {384, 512}, 0, 1.0f, 1.0f);
  background->setName("background");
  createSprite(this, "red and black.png", {10, 512}, 0, 1.0f, 1.0f)->setName("borders[1]");
  createSprite(this, "red and black.png", {758, 512}, 0, 1.0f, 1.0f)->setName("borders[2]");
}

void SelectionScreen::addBackButton() {
  backButton = createSprite(this, "BACK.png", {99.6f, 1082.14f}, 0, 0.6f, 0.6f);
  backButton->setName("backButton");
}

void SelectionScreen::setTouchRegister(float dt) {
  registerTouch();
  scheduleOnce(&SelectionScreen::showAd, 3.0f);
  registerKeys();
}

void SelectionScreen::showAd(float dt) {
  BridgeClass::ShowFullScreenAd();
}

// After a press accepted at 0 s, one at 1.5 s returns false and one after 2.0 s is accepted again.
// Other keys return false without touching the marker.
bool SelectionScreen::takeBackKey(int keyCode) {
  if (keyCode != engine::keys::kBack || background->numberOfRunningActions() > 0) return false;
  // The busy marker outlasts the fade, so a second press cannot start a second change.
  background->runAction(engine::delay(2.0f));
  return true;
}

engine::Label* SelectionScreen::addBalloonLabel(engine::Node* balloon, std::unique_ptr<engine::Label> label,
                                                engine::Vec2 position) {
  label->setPosition(position);
  label->setBold(true);
  label->setTextColor(engine::Color3B::white());
  label->setWrap(true);
  // Measured in the balloon's frame: on a balloon scaled to 0.55 the line wraps at about 192.
  label->setMaxLineWidth(350);
  return balloon->addChild(std::move(label));
}

std::string SelectionScreen::balloonPicture(int picture) {
  char name[32];
  std::snprintf(name, sizeof name, "baloon-%d.png", picture);
  return name;
}

std::string SelectionScreen::memberName(const char* member, int index) {
  return std::string(member) + "[" + std::to_string(index) + "]";
}
