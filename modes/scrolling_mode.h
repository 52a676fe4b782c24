#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "modes/play_scene.h"

/// The wrong or missed balloon pulses this long before the panel grows and the result is
/// taken; a pop meanwhile still counts (a verifier replays that long past the loss).
inline constexpr float kLossPause = 3.0f;

/// One speed tier of a scrolling field.
struct ScrollTier {
  /// The highest pop count of the tier; the last tier takes everything above.
  int upTo;
  /// Length of each 200-unit move; restarted every 0.2 s, it sets the speed (200 / D a second).
  float moveSeconds;
  /// Interval of the row generator while the field runs in this tier.
  float generatorInterval;
};

/// How one scrolling mode's field looks and runs; each mode gives one.
struct ScrollingRules {
  int columns;                   ///< balloons per row, 3 or 4
  std::array<float, 4> columnX;  ///< x of each column in balloonLayer's frame
  float rowHeight;               ///< row k stands at y = k * rowHeight + rowLift
  float rowLift;
  float balloonScale;  ///< usually 0.38; the pulse comes back to it
  float pulseLow;      ///< the pulse's smaller scale, usually 0.32
  /// Opacity states a row's balloons start in: the very first row, the other rows of the
  /// first batch, and every row made later.
  std::uint8_t firstRowTarget, firstRowDot;
  std::uint8_t batchTarget, batchDot;
  std::uint8_t laterTarget, laterDot;
  std::vector<ScrollTier> tiers;  ///< by rising pop count; at most five
  const char* highScoreKey;
  /// Stored true when a touch ends at exactly kUnlockScore; nullptr for none.
  const char* unlockKey;
  bool hideScoreOnLoss;  ///< the score label vanishes when the run is lost
};

/// Rows of three at scale 0.38, one target and two other balloons each, armed from the start
/// in the first batch and by the pops afterwards (Arcade and Twister).
ScrollingRules rowsOfThree(std::vector<ScrollTier> tiers, const char* highScoreKey, const char* unlockKey);

/// The endless field of Arcade, Twister and Twins: rows from the generator, the scroll
/// every 0.2 s with its speed tiers, removal of far balloons, the escaped target, the judging
/// of taps, the loss, the result panel with the best, and the unlock at a touch end. A mode
/// gives its rules, draws each row's pictures and lays out and runs its own intro.
class ScrollingMode : public PlayScene {
 public:
  /// A touch that ends while the score is exactly this writes the mode's unlock.
  static constexpr int kUnlockScore = 215;

  /// First call: the six rows of the first batch; later calls: one row above the others.
  void balloonGenerate(float dt) override;
  /// Scrolls, keeps the generator at the tier's pace, removes far balloons and looks for
  /// an escaped target.
  void layerMove(float dt);
  /// Takes the result (the balloons become inert), fills in the result panel and celebrates
  /// the new best the loss stored; 3.0 s after the loss.
  void complete(float dt);

  /// Targets popped so far; the speed tiers go by it (Twins counts twins, not pairs).
  int popCount() const { return score; }
  /// The score as shown and stored.
  virtual int shownScore() const { return score; }
  /// The tier of a pop count, from 0.
  int tierFor(int pops) const;
  int gameResult() const override { return shownScore(); }

 protected:
  /// One row's pictures, left to right, and which of them are targets.
  struct RowPlan {
    std::array<int, 4> pictures{};
    std::array<bool, 4> isTarget{};
  };
  virtual const ScrollingRules& rules() const = 0;
  /// Draws the next row's pictures.
  virtual RowPlan planRow() = 0;
  /// After a pop, moves the current row on. By default a row has one target: the next row
  /// becomes current at once and its other balloons are armed.
  virtual void advanceRow();
  /// Arms the current row's other balloons (254); a row's pop moves it on and calls this.
  void armCurrentRow() override;
  /// The intro's part of a touch began (the NEXT button by default).
  virtual void introTouch();

  void modeTouchBegan() override;
  void modeTouchEnded() override;
  /// Leaving during the wait for the panel makes the score stored at the loss final.
  void onExit() override;
  /// Going to the background during that wait does the same; the clap still comes with
  /// the panel.
  void onEnterBackground() override;
  /// In the wait between the loss and the panel: the result stands as stored (the balloons
  /// become inert), and no tap adds to it.
  void keepResult();

  /// `scoreLabel`: "0", size 70, bold, black, hidden until the first rows appear, z 10.
  void addScoreLabel();

  engine::Label* scoreLabel = nullptr;
  /// Targets popped this run (Twins: twins popped).
  int score = 0;
  int removedCount = 0;
  std::array<bool, 5> isTierScheduled{};

 private:
  void makeRow(std::uint8_t targetState, std::uint8_t dotState);
  /// The top of the screen in the frame the field scrolls in.
  float fieldTop() const;
  /// Makes the rows that would scroll into view before the next step of a move lasting
  /// moveSeconds, above the screen; nothing while the generator is ahead of the field.
  void makeRowsAhead(float moveSeconds);
  void judgeTap();
  void pop(engine::Sprite* balloon);
  void wrongTap(engine::Sprite* balloon);
  void escaped(engine::Sprite* balloon);
  /// What both ways of losing share: the pulse, the scroll stops, the panel and `complete`
  /// after 3.0 s; the game and a new best are stored at once.
  void loseRun(engine::Sprite* balloon);

  /// Every tag below this has been removed. The field only moves down, so balloons go
  /// bottom up; scans start here and stay short however long the run.
  int firstLiveTag = 1;
  /// How the run was lost: a wrong tap or an escaped target.
  GameOutcome lossOutcome = GameOutcome::Lost;
  bool isResultTaken = false;  ///< the result is taken (complete, or leaving): the score is final
  bool isKeptBest = false;     ///< the loss (or a pop since) stored a new best: the panel celebrates it
};
