#pragma once

#include <string_view>

#include "app/screen.h"
#include "engine/core/sprite.h"

/// The quit confirmation the main screen lays over itself: the board drops in and stretches
/// down from its top edge; "No" closes it, "Yes" ends the app.
class ExitPopup : public Screen {
 public:
  bool init() override;
  std::string_view className() const override { return "ExitPopup"; }

 protected:
  bool onTouchBegan(engine::Touch& touch, engine::Event& event) override;
  /// Keys do nothing here: the main screen underneath closes the popup on the back key.
  void onKeyReleased(int keyCode, engine::Event& event) override {}

 private:
  engine::Sprite* popupBox = nullptr;
  engine::Sprite* noButton = nullptr;
  engine::Sprite* yesButton = nullptr;
};
