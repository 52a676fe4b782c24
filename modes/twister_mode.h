#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "modes/scrolling_mode.h"

/// Twister: a flashing heart draws the run's colour; rows of three coloured balloons scroll
/// down faster than Arcade's, one of them in the run's colour. 215 opens Twins.
class TwisterMode : public PlayMode<TwisterMode, ScrollingMode> {
 public:
  std::string_view className() const override { return "TwisterMode"; }

 protected:
  bool buildMode() override;
  const ScrollingRules& rules() const override;
  RowPlan planRow() override;
  void introTouch() override;

 private:
  /// The heart flashes through fifteen colours in 4.5 s and stays on the run's colour.
  void flashHeart();

  engine::Sprite* heartBalloon = nullptr;
  /// The heart's colour mark while colour marks are on.
  engine::Sprite* heartMark = nullptr;
  engine::Sprite* handHint = nullptr;
  engine::Label* instructionLabel = nullptr;
  engine::Label* titleLabel = nullptr;
  /// Picture numbers the heart flashes through, indexed 1 to 15.
  std::array<int, 16> flashColors{};
  /// Picture number (1 to 7) of the colour to pop this run.
  int targetColor = 0;
  bool isHeartTapped = false;
};
