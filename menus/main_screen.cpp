#include "menus/main_screen.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/bridge_class.h"
#include "app/globals.h"
#include "app/helpers.h"
#include "app/navigator.h"
#include "app/save_notice.h"
#include "engine/core/action.h"
#include "engine/core/director.h"
#include "engine/core/engine.h"
#include "menus/exit_popup.h"
#include "menus/settings_panel.h"

namespace {

/// Frames "format" for first..last, then the first again, which closes the loop on the
/// picture the sprite was made with.
std::vector<std::string> numberedFrames(const char* format, int first, int last, int closing) {
  std::vector<std::string> frames;
  char name[64];
  for (int i = first; i <= last; ++i) {
    std::snprintf(name, sizeof name, format, i);
    frames.emplace_back(name);
  }
  std::snprintf(name, sizeof name, format, closing);
  frames.emplace_back(name);
  return frames;
}

engine::ActionPtr loopFrames(std::vector<std::string> frames, float perFrame, bool leadingWait) {
  engine::Animation animation;
  animation.frames = std::move(frames);
  animation.delayPerFrame = perFrame;
  if (!leadingWait) return engine::repeatForever(engine::animate(std::move(animation)));
  return engine::repeatForever(engine::sequence(engine::delay(0), engine::animate(std::move(animation))));
}

engine::Sprite* placeSprite(engine::Node* parent, const char* file, engine::Vec2 at, const char* name) {
  engine::Sprite* sprite = createSprite(parent, file, {0, 0}, 0, 1.0f, 1.0f);
  sprite->setPosition(at);
  sprite->setName(name);
  return sprite;
}

}  // namespace

bool MainScreen::init() {
  if (!Screen::init()) return false;
  applyScreenFit(this);
  adShownOnBack = 0;

  background = createSprite(this, "grey bg.png", {384, 512}, 0, 1.0f, 1.0f);
  background->setName("background");

  shareButton = placeSprite(this, "SHARE.png", {324, 101.86f}, "shareButton");
  shareButton->setScale(0.5f);
  shareWait = engine::random32() % 5 + 3;
  shareButton->runAction(engine::repeat(
      engine::sequence(engine::rotateTo(0.2f, -5), engine::rotateTo(0.2f, 5), engine::rotateTo(0.2f, 0),
                       engine::delay(static_cast<float>(shareWait))),
      4294967295u));

  addTitle();
  // The day's challenge, below PLAY: a balloon's picture gives it a box that no text
  // measurement changes.
  dailyButton = placeSprite(this, "baloon-3.png", {384, 240}, "dailyButton");
  dailyButton->setScale(0.22f);
  addText(dailyButton, "DAILY", 130, {280, 330}, engine::Color3B::white(), "dailyLabel");
  // The online boards: a balloon's picture gives the button a box no text measurement moves.
  leaderboardButton = placeSprite(this, "baloon-5.png", {672, 470}, "leaderboardButton");
  leaderboardButton->setScale(0.22f);
  addText(leaderboardButton, "BOARD", 130, {280, 330}, engine::Color3B::white(), "leaderboardLabel");
  // The one corner the title leaves free; added last, so everything else keeps its place.
  settingsButton = placeSprite(this, "settings gear.png", {66, 958}, "settingsButton");
  for (engine::Node* button :
       {shareButton, moreAppsButton, playButton, dailyButton, leaderboardButton, settingsButton})
    fitToThumb(button);
  tellSetAside(this);

  touchLogCount = 0;
  scheduleTouchRegister();
  return true;
}

void MainScreen::addTitle() {
  placeSprite(this, "main_heart1.png", {219.6f, 943.55f}, "heart")
      ->runAction(loopFrames(numberedFrames("main_heart%d.png", 2, 9, 1), 0.4f, false));
  placeSprite(this, "main_emoj1.png", {160, 145.92f}, "emoji[1]")
      ->runAction(loopFrames(numberedFrames("main_emoj%d.png", 2, 9, 1), 0.4f, false));
  placeSprite(this, "main_emoj1.png", {608, 145.92f}, "emoji[2]")
      ->runAction(loopFrames(numberedFrames("main_emoj%d.png", 2, 9, 1), 0.4f, false));

  playButton = placeSprite(this, "main_play button.png", {384, 398.2f}, "playButton");
  placeSprite(this, "main_niche line.png", {384, -16.31f}, "bottomLine");
  placeSprite(this, "red and black.png", {10, 512}, "borders[1]");
  placeSprite(this, "red and black.png", {758, 512}, "borders[2]");

  moreAppsButton = placeSprite(this, "more-appss1.png", {434.4f, 102.99f}, "moreAppsButton");
  moreAppsButton->runAction(loopFrames({"more-appss2.png", "more-appss1.png"}, 0.2f, true));
  placeSprite(this, "main_zib1.png", {544.8f, 917.63f}, "runningTitle")
      ->runAction(loopFrames({"main_zib2.png", "main_zib3.png", "main_zib1.png"}, 0.2f, true));
  placeSprite(this, "main_quenvo.png", {424.8f, 659.61f}, "titleWord");
}

void MainScreen::setTouchRegister(float dt) {
  registerTouch();
  BridgeClass::ShowFullScreenAd();
  registerKeys();
}

bool MainScreen::onTouchBegan(engine::Touch& touch, engine::Event& event) {
  updateTouchPoint(touch);
  // The buttons are still drawn under the exit popup and the settings panel; they must not
  // react through them.
  if (exitOpen || isSettingsOpen()) return true;

  // Share overlaps more-apps at the bottom; it is tested first and wins.
  if (shareButton->touchBox().containsPoint(touchPoint)) {
    TapButton();
    BridgeClass::openURL(StorePageURL);
  } else if (moreAppsButton->touchBox().containsPoint(touchPoint)) {
    TapButton();
    BridgeClass::openURL(MoreAppsURL);
  } else if (playButton->touchBox().containsPoint(touchPoint)) {
    TapButton();
    navigator::go(ScreenId::modes);
  } else if (dailyButton->touchBox().containsPoint(touchPoint)) {
    TapButton();
    navigator::openDaily();
  } else if (leaderboardButton->touchBox().containsPoint(touchPoint)) {
    TapButton();
    navigator::go(ScreenId::leaderboard);
  } else if (settingsButton->touchBox().containsPoint(touchPoint)) {
    TapButton();
    if (auto panel = engine::Node::make<SettingsPanel>()) {
      panel->setName("settingsPanel");
      addChild(std::move(panel), kExitPopupZ, kSettingsPanelTag);
    }
  }
  return true;
}

bool MainScreen::isSettingsOpen() const {
  // A panel closed by its own button stays a child until the next frame; the tap that closed
  // it must not press anything underneath either.
  return childByTag(kSettingsPanelTag) != nullptr;
}

void MainScreen::onKeyReleased(int keyCode, engine::Event& event) {
  if (keyCode != engine::keys::kBack) return;
  // A running action on the background marks a press handled less than 0.5 s ago.
  if (background->numberOfRunningActions() > 0) return;
  background->runAction(engine::delay(0.5f));

  if (engine::Node* panel = childByTag(kSettingsPanelTag)) {
    // Closing the panel is not a step of the advertisement and exit cycle.
    removeChild(panel);
  } else if (engine::Node* popup = childByTag(kExitPopupTag)) {
    exitOpen = false;
    removeChild(popup);
  } else if (adShownOnBack == 0) {
    adShownOnBack = 1;
    BridgeClass::ShowFullScreenAd();
  } else {
    adShownOnBack = 0;
    if (auto popup = engine::Node::make<ExitPopup>()) {
      exitOpen = true;
      addChild(std::move(popup), kExitPopupZ, kExitPopupTag);
    }
  }
}
