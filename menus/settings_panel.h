#pragma once

#include <string_view>

#include "app/screen.h"
#include "engine/core/label.h"
#include "engine/core/sprite.h"

/// The settings the main screen lays over itself: the sound-effects and colour-mark switches,
/// the ways to the statistics and song screens and a close button. The main screen closes it on the
/// back key and ignores its own buttons while it is open.
class SettingsPanel : public Screen {
 public:
  bool init() override;
  std::string_view className() const override { return "SettingsPanel"; }

 protected:
  bool onTouchBegan(engine::Touch& touch, engine::Event& event) override;
  /// The main screen underneath handles the back key.
  void onKeyReleased(int keyCode, engine::Event& event) override {}

 private:
  engine::Sprite* addSwitch(const char* name, bool on, float y);
  engine::Label* addRowLabel(const char* name, const char* text, float y);
  static void showSwitch(engine::Sprite* toggle, bool on);

  engine::Sprite* board = nullptr;
  engine::Sprite* closeButton = nullptr;
  engine::Sprite* soundSwitch = nullptr;
  engine::Sprite* marksSwitch = nullptr;
  engine::Sprite* vibrationSwitch = nullptr;
  engine::Sprite* statsButton = nullptr;
  engine::Sprite* songsButton = nullptr;
  /// False once the close, STATS or SONGS button was tapped: the panel takes no more taps.
  bool open = true;
};
