#pragma once

#include <string_view>
#include <vector>

#include "engine/core/label.h"
#include "engine/core/sprite.h"
#include "menus/selection_screen.h"

/// The mode selection: one balloon a mode of the catalog, with the bests of the modes without
/// levels and the locks of the modes that must be opened (Color Sequence and Twins). A tap
/// opens the mode through the navigator.
class LevelScreen : public SelectionScreen {
 public:
  bool init() override;
  std::string_view className() const override { return "LevelScreen"; }

 protected:
  bool onTouchBegan(engine::Touch& touch, engine::Event& event) override;
  void onKeyReleased(int keyCode, engine::Event& event) override;

 private:
  /// Starts the hint's pulse with this text, unless it is already showing.
  bool showHint(const char* text);

  // Indexed by mode number (`whichLevel`); entry 0 is unused.
  std::vector<engine::Sprite*> modeBalloons;
  std::vector<engine::Label*> modeNameLabels;
  std::vector<engine::Sprite*> lockShades;
  std::vector<engine::Sprite*> lockIcons;
  // One each on the balloons of the modes without levels (Twister, Arcade and Twins).
  std::vector<engine::Label*> bestTitleLabels;
  std::vector<engine::Label*> bestValueLabels;
  std::vector<engine::Label*> dashLabels;
  engine::Label* hintLabel = nullptr;
};
