#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "modes/stopwatch_column.h"

/// Color Sequence: two colours drawn for the game, one balloon of each in every row of two,
/// to be popped in the same order in every row against a stopwatch of 0.7 s ticks; the best
/// (lowest) time per level is kept.
class ColorSequence : public PlayMode<ColorSequence, StopwatchColumn> {
 public:
  std::string_view className() const override { return "ColorSequence"; }

  /// States of this mode beyond the shared three: balloons of a row not yet reached.
  static constexpr std::uint8_t kFirstWaitingOpacity = 251;
  static constexpr std::uint8_t kSecondWaitingOpacity = 252;

 protected:
  bool buildMode() override;
  void modeTouchBegan() override;
  void balloonGenerate(float dt) override;
  std::string bestTimeKey() const override;

 private:
  /// One row of two; `batchRow` is its number in the first batch (1 to 6), 0 for later rows.
  void makeRow(int batchRow);
  void layerMove();
  void TagChange();
  /// The current row: its first colour to tap now (250), its second armed (254).
  void armCurrentRow() override;
  void pop(engine::Sprite* balloon, int tag);
  void lost(engine::Sprite* balloon);

  engine::Sprite* sequenceIndicator = nullptr;
  engine::Sprite* firstColorSample = nullptr;
  engine::Sprite* secondColorSample = nullptr;
  int firstColor = 0;   ///< picture number of the colour to pop first, 1 to 7
  int secondColor = 0;  ///< the colour to pop second, never firstColor
};
