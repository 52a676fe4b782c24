#pragma once

#include <string>

#include "modes/play_scene.h"

/// What the column modes share: a column that slides down a row a pop, the clock of 0.7 s
/// ticks with its `timerLabel` shown after NEXT, the win and loss of the stopwatch, and the
/// rows of three (Classic's and Zen's) with their tap scan. StopwatchColumn adds a column of
/// so many rows on the stopwatch.
class ColumnMode : public PlayScene {
 protected:
  // Rows of three (Classic and Zen) -----------------------------------------

  /// One row of three at x = 139, 384, 629 and y = (balloonCount / 3) × 200: target column
  /// c = random % 3 + 1, pictures from rowPicture(); in the first batch every balloon starts
  /// armed (254); the target gets 250, targetMade(), and in the first batch the first target
  /// carries "Start". Returns the target.
  engine::Sprite* makeRowOfThree(bool firstBatch);
  /// The generator of the rows of three: the first call makes six rows (all armed) and
  /// stops, later calls make one row each.
  void generateRowsOfThree();
  /// The picture of a balloon of a row of three: a drawn colour for the target, the white
  /// dot for the others.
  virtual int rowPicture(bool isTarget);
  /// Told of each target makeRowOfThree() makes, right after it got opacity 250.
  virtual void targetMade(engine::Sprite* target, bool firstBatch) {}
  /// The tap scan of the rows of three: every balloon of the current row or below under the
  /// touch that is not inert is judged: countedTap(); an armed dot loses (tapLost); a
  /// first-row target pops (popTarget); a higher target pops only when every balloon below
  /// is settled (touchCheckCount = t − 1), otherwise it loses (tapLost).
  void judgeRowsOfThree();
  /// A counted tap, before it is judged (the level markers are written here).
  virtual void countedTap() {}
  /// A correct target t.
  virtual void popTarget(engine::Sprite* balloon, int tag) {}
  /// A wrong tap on balloon t: the game is lost.
  virtual void tapLost(engine::Sprite* balloon) {}
  /// Arms a row: balloons fromTag to toTag that exist and are not a target get 254.
  void armRow(int fromTag, int toTag);
  /// A row of three: its white dots get 254.
  void armCurrentRow() override;

  // The column and its clock -------------------------------------------------

  /// The column slides down by `distance` over `slideTime` from wherever it is: a slide still
  /// running is cut short, not made up.
  void slideColumn(float distance);
  /// `timerLabel`: "0", size 100, bold, wrapped at 550, hidden (scale 0), z 10.
  void addTimerLabel(float y, engine::Color3B color);
  /// NEXT shows `timerLabel` after 1.0 s.
  void introLeft() override;
  /// The level size of Classic and Color Sequence: `classicNo` = 25, 50, 75 or 100 for
  /// `sublevelNo` 1 to 4; any other level leaves it unchanged.
  static void setLevelSize();
  /// The clock: `timerInc` every 0.7 s without end, first after 0.01 s.
  void startClock();
  void stopClock();
  /// One clock tick; by default the stopwatch: elapsedTicks += 1, shown as "%d''".
  virtual void timerInc(float dt);
  /// The stopwatch ticks by default.
  int gameResult() const override { return elapsedTicks; }

  // The end of a game ---------------------------------------------------------

  /// A won game on the stopwatch: every balloon inert, the column stops (the last slide is
  /// cancelled), the clock stops, the panel grows after 0.2 s, `timerLabel` goes after
  /// 0.3 s and "Your Score:: %d" shows the ticks.
  void gameWon();
  /// A better time under key (lower wins; a tie keeps the stored one), celebrated once.
  void checkBestTime(const std::string& key);
  /// A lost game: every balloon inert, the balloon pulses between `low` and `high`, the
  /// column and the clock stop, the panel grows after 3.0 s with "Failed!" in place of the
  /// best, and "error.m4a".
  void gameLost(engine::Sprite* balloon, float low = 0.32f, float high = 0.38f);
  /// After a loss on the stopwatch: `timerLabel` goes after 3.1 s, the ticks are not shown.
  void hideStopwatchResult();

  engine::Label* timerLabel = nullptr;
  float slideTime = 0.15f;  ///< seconds a slide of the column takes; a mode may change it as it goes
  int elapsedTicks = 0;     ///< stopwatch ticks since the first pop: the timed modes' result
};
