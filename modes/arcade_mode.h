#pragma once

#include <memory>
#include <string_view>

#include "modes/scrolling_mode.h"

/// Arcade: rows of one coloured balloon and two white dots on a field that scrolls ever
/// faster; the best score is kept, and 215 opens Color Sequence.
class ArcadeMode : public PlayMode<ArcadeMode, ScrollingMode> {
 public:
  std::string_view className() const override { return "ArcadeMode"; }

 protected:
  bool buildMode() override;
  const ScrollingRules& rules() const override;
  RowPlan planRow() override;
};
