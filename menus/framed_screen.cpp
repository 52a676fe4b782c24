/*
 * Lays out what the menu screens share and gates their back key; addBackdrop must run before
 * takeBackKey, which counts the actions running on `background`.
 */
#include "menus/framed_screen.h"

#include "app/helpers.h"
#include "engine/core/action.h"
#include "engine/core/events.h"

void FramedScreen::addBackdrop(unsigned bordersZ) {
  background = createSprite(this, "grey bg.png", {384, 512}, 0, 1.0f, 1.0f);
  background->setName("background");
  createSprite(this, "red and black.png", {10, 512}, bordersZ, 1.0f, 1.0f)->setName("borders[1]");
  createSprite(this, "red and black.png", {758, 512}, bordersZ, 1.0f, 1.0f)->setName("borders[2]");
}

void FramedScreen::addBackButton(unsigned z) {
  backButton = addButton(this, "BACK.png", {99.6f, 1082.14f}, "backButton", 0.6f, z);
}

bool FramedScreen::takeBackKey(int keyCode) {
  // Any action running on `background` blocks the key, not just the delay started below.
  if (keyCode != engine::keys::kBack || background->numberOfRunningActions() > 0) return false;
  // The busy marker outlasts the fade, so a second press cannot start a second change.
  background->runAction(engine::delay(2.0f));
  return true;
}
