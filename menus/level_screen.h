#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "engine/core/label.h"
#include "engine/core/sprite.h"
#include "menus/selection_screen.h"

namespace engine {
class Scene;
}

/// The mode selection: six balloons, one a play mode, with the bests of the three modes
/// without levels and the locks of Color Sequence and Twins. A tap stores the mode in
/// `whichLevel` and goes on to the level selection or straight into play.
class LevelScreen : public SelectionScreen {
 public:
  bool init() override;
  std::string_view className() const override { return "LevelScreen"; }

  /// The scene a tap on open mode i (1 to 6) starts.
  static std::unique_ptr<engine::Scene> sceneForMode(int mode);

 protected:
  bool onTouchBegan(engine::Touch& touch, engine::Event& event) override;
  void onKeyReleased(int keyCode, engine::Event& event) override;

 private:
  /// Starts the hint's pulse with this text, unless it is already showing.
  bool showHint(int mode, const char* text);

  // Indexed by mode number, 1 to 6; entry 0 is unused.
  std::array<engine::Sprite*, 7> modeBalloons{};
  std::array<engine::Label*, 7> modeNameLabels{};
  std::array<engine::Sprite*, 7> lockShades{};
  std::array<engine::Sprite*, 7> lockIcons{};
  // One each on the Twister, Arcade and Twins balloons.
  std::array<engine::Label*, 3> bestTitleLabels{};
  std::array<engine::Label*, 3> bestValueLabels{};
  std::array<engine::Label*, 3> dashLabels{};
  engine::Label* hintLabel = nullptr;
};
