#pragma once

#include <string>

#include "modes/column_mode.h"

/// A column of `targets` rows on the stopwatch, as Classic and Color Sequence play it: the
/// target rows are counted as they are made and the last one made after the first batch
/// carries "End"; a cleared row slides the column down a row and more rows come until the
/// last is made; the first pop starts the clock; the last row's pop wins with the ticks as
/// the time, kept under bestTimeKey() when it is lower; a wrong tap loses. Its rows are
/// Classic's rows of three unless a mode makes its own (Color Sequence's rows of two).
class StopwatchColumn : public ColumnMode {
 protected:
  /// The key of this game's best time (with levels, the level's).
  virtual std::string bestTimeKey() const = 0;

  /// Counts a target row as it is made: the last one stops the generator and, made after
  /// the first batch, carries `endLabel`.
  void countTargetRow(engine::Sprite* target, bool firstBatch);
  /// The column slides down a row; the generator goes on until the last row is made.
  void advanceColumn(float rowHeight);
  /// A wrong tap: the game is lost on the stopwatch, the balloon pulsing between low and high.
  void stopwatchLost(engine::Sprite* balloon, float low = 0.32f, float high = 0.38f);

  // Rows of three, Classic's ------------------------------------------------

  void balloonGenerate(float dt) override;
  void modeTouchBegan() override;
  void targetMade(engine::Sprite* target, bool firstBatch) override;
  /// A pop: the melody's next note, the clock at the first, the slide, the next row armed;
  /// the last target wins.
  void popTarget(engine::Sprite* balloon, int tag) override;
  void tapLost(engine::Sprite* balloon) override;

  int targets = 0;      ///< the rows to clear, set by the mode's build
  int targetRows = 0;   ///< target rows made so far
  int tappedCount = 0;  ///< targets popped
  engine::Label* endLabel = nullptr;
};
