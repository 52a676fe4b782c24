#pragma once

#include <memory>
#include <string_view>

#include "modes/column_mode.h"

/// Zen: an endless column of rows of one target and two white dots against a countdown of
/// 30, 50, 80 or 120 ticks of 0.7 s from the first pop; the targets popped are the score and
/// the best per level is kept.
class zen : public PlayMode<zen, ColumnMode> {
 public:
  std::string_view className() const override { return "zen"; }

 protected:
  bool buildMode() override;
  void modeTouchBegan() override;
  void balloonGenerate(float dt) override;
  void countedTap() override;
  void popTarget(engine::Sprite* balloon, int tag) override;
  void tapLost(engine::Sprite* balloon) override;

 private:
  void layerMove();
  void timerInc(float dt) override;

  int tappedCount = 0;  ///< targets popped: the score
  int gameResult() const override { return tappedCount; }
  int timeLeft = 0;  ///< countdown ticks left
};
