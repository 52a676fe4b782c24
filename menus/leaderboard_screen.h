#pragma once

#include <string>
#include <string_view>

#include "engine/core/label.h"
#include "engine/core/layer.h"
#include "engine/core/sprite.h"
#include "menus/framed_screen.h"

/// The online boards: page one holds today's top 20 and the player's place, page two the best
/// of each mode and level with the player's place on it. The player's name is chosen here on
/// first use (typed on the keyboard, Enter keeps it) and changed by a tap on it. Without a
/// server it says so and shows nothing else.
/// Opened from the main screen and the daily's result panel; its BACK button and the back key
/// lead to the main screen.
class LeaderboardScreen : public FramedScreen {
 public:
  /// The longest name the server takes.
  static constexpr int kLongestName = 20;

  bool init() override;
  void onExit() override;
  std::string_view className() const override { return "LeaderboardScreen"; }

  /// The character a key types into the name (engine key codes of the keyboard's keys), or
  /// 0 for a key that types none.
  static char typedCharacter(int keyCode);

 protected:
  bool onTouchBegan(engine::Touch& touch, engine::Event& event) override;
  void onKeyReleased(int keyCode, engine::Event& event) override;

 private:
  void showPage(int page);
  void showName();
  void showStatus();
  void addRow(const std::string& left, const std::string& right, float y, const std::string& name, bool mine);

  engine::Sprite* previousPageButton = nullptr;
  engine::Sprite* nextPageButton = nullptr;
  engine::Sprite* nameButton = nullptr;
  engine::Label* pageLabel = nullptr;
  engine::Label* nameLabel = nullptr;
  engine::Label* statusLabel = nullptr;
  engine::Layer* rowLayer = nullptr;
  int page = 0;
  bool editing = false;
  std::string typed;
};
