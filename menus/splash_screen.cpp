#include "menus/splash_screen.h"

#include <algorithm>

#include "app/globals.h"
#include "app/helpers.h"
#include "app/navigator.h"
#include "engine/core/engine.h"
#include "engine/host/host.h"

bool SplashScreen::init() {
  if (!Screen::init()) return false;
  // Only the vertical form of the screen-fit rule: the splash never turns landscape.
  if (isIphone5) setScaleY(0.8f);

  engine::Size win = engine::director().winSize();
  engine::Vec2 centre = win.width > win.height ? engine::Vec2{512, 384} : engine::Vec2{384, 512};
  createSprite(this, "grey bg.png", centre, 0, 1.0f, 1.0f);
  createSprite(this, "vexa.png", {384, 300}, 0, 1.0f, 1.0f);
  createSprite(this, "logo namme.png", {384, 475}, 0, 1.0f, 1.0f);

  // Counted from when the layer starts running: the scheduler holds it until then. A page
  // that painted this splash while the program downloaded has shown it that long already.
  double shown = std::clamp(engine::host().shownBeforeStart(), 0.0, 2.0);
  scheduleOnce(&SplashScreen::Replace, static_cast<float>(2.0 - shown));
  return true;
}

void SplashScreen::Replace(float) {
  navigator::go(ScreenId::main);
}
