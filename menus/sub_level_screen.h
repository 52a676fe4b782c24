#pragma once

#include <array>
#include <string_view>

#include "engine/core/label.h"
#include "engine/core/sprite.h"
#include "menus/selection_screen.h"

/// The level selection of a mode with levels: four balloons fanned out as an
/// X, each with its goal and stored best, of the mode in `whichLevel`. A tap opens the level
/// through the navigator.
class subLevelScreen : public SelectionScreen {
 public:
  bool init() override;
  std::string_view className() const override { return "subLevelScreen"; }

 protected:
  bool onTouchBegan(engine::Touch& touch, engine::Event& event) override;
  void onKeyReleased(int keyCode, engine::Event& event) override;

 private:
  // Indexed by level number, 1 to 4; entry 0 is unused.
  std::array<int, 5> levelBests{};
  std::array<engine::Sprite*, 5> levelBalloons{};
  std::array<engine::Label*, 5> levelNameLabels{};
  std::array<engine::Label*, 5> bestTitleLabels{};
  std::array<engine::Label*, 5> bestValueLabels{};
  std::array<engine::Label*, 5> dashLabels{};
};
