#pragma once

#include <string_view>

#include "app/screen.h"
#include "engine/core/sprite.h"

/// The title screen: animated artwork, the play button to the mode selection, the two store
/// links, an interstitial on every visit, and the back-key cycle of advertisement, exit
/// popup and close.
class MainScreen : public Screen {
 public:
  /// Tag of the exit popup while it is open on this screen.
  static constexpr int kExitPopupTag = 333;
  /// Z-order of the exit popup, above everything else.
  static constexpr int kExitPopupZ = 1000;
  /// Tag of the settings panel while it is open; it shares the popup's z-order.
  static constexpr int kSettingsPanelTag = 334;

  bool init() override;
  /// Around the play area its keyboard runs on along the bottom.
  Backdrop backdropKind() const override { return Backdrop::keyboard; }
  std::string_view className() const override { return "MainScreen"; }

 protected:
  /// Touches, then the interstitial of this visit, then keys.
  void setTouchRegister(float dt) override;
  bool onTouchBegan(engine::Touch& touch, engine::Event& event) override;
  void onKeyReleased(int keyCode, engine::Event& event) override;

 private:
  void addTitle();
  /// True while the settings panel lies over the screen.
  bool isSettingsOpen() const;

  engine::Sprite* background = nullptr;
  engine::Sprite* shareButton = nullptr;
  engine::Sprite* moreAppsButton = nullptr;
  engine::Sprite* playButton = nullptr;
  engine::Sprite* dailyButton = nullptr;  ///< today's challenge
  /// Opens the online boards.
  engine::Sprite* leaderboardButton = nullptr;
  /// The gear in the top left corner; opens the settings panel.
  engine::Sprite* settingsButton = nullptr;
  /// 0: the next handled back press shows an advertisement; 1: it opens the exit popup.
  int adShownOnBack = 0;
  /// Seconds between two wiggles of the share button, drawn once per visit (3 to 7).
  unsigned shareWait = 0;
};
