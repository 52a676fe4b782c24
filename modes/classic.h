#pragma once

#include <memory>
#include <string_view>

#include "modes/column_mode.h"

/// Classic: a fixed column of `classicNo` rows of one target and two white dots, popped
/// from the bottom up against a stopwatch of 0.7 s ticks; the best (lowest) time per level
/// is kept.
class classic : public PlayMode<classic, ColumnMode> {
 public:
  std::string_view className() const override { return "classic"; }

 protected:
  bool buildMode() override;
  void modeTouchBegan() override;
  void balloonGenerate(float dt) override;
  void countedTap() override;
  void popTarget(engine::Sprite* balloon, int tag) override;
  void tapLost(engine::Sprite* balloon) override;
  void targetMade(engine::Sprite* target, bool firstBatch) override;

 private:
  void layerMove();

  engine::Label* endLabel = nullptr;
  int targetCount = 0;  ///< rows (and so targets) made so far
  int tappedCount = 0;  ///< targets popped
};
