#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "modes/stopwatch_column.h"

/// Classic: a fixed column of `classicNo` rows of one target and two white dots, popped
/// from the bottom up against a stopwatch of 0.7 s ticks; the best (lowest) time per level
/// is kept.
class classic : public PlayMode<classic, StopwatchColumn> {
 public:
  std::string_view className() const override { return "classic"; }

 protected:
  bool buildMode() override;
  void countedTap() override;
  std::string bestTimeKey() const override;
};
