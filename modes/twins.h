#pragma once

#include <memory>
#include <string_view>

#include "modes/scrolling_mode.h"

/// Extra opacity states of Twins' rows not yet reached.
inline constexpr std::uint8_t kWaitingTwinOpacity = 251;
inline constexpr std::uint8_t kWaitingDotOpacity = 252;

/// Twins: rows of four on a scrolling field, two balloons of one colour and two white dots;
/// both twins of each row are popped, in either order. The score counts pairs.
class Twins : public PlayMode<Twins, ScrollingMode> {
 public:
  std::string_view className() const override { return "Twins"; }

  /// Pairs completed: twinsPopped / 2.
  int shownScore() const override { return twinsPopped() / 2; }
  /// Arms the current row and makes the completed rows inert; after every pop.
  void TagChange();

 protected:
  bool buildMode() override;
  const ScrollingRules& rules() const override;
  RowPlan planRow() override;
  /// A row is done when both its twins are popped.
  void advanceRow() override;
  /// Its twins become targets (250) and its dots armed (254): TagChange.
  void armCurrentRow() override;

 private:
  /// Twins count one by one: the shared pop count.
  int twinsPopped() const { return score; }
};
