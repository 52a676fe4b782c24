#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "app/game_records.h"
#include "engine/core/label.h"
#include "engine/core/layer.h"
#include "engine/core/sprite.h"
#include "menus/framed_screen.h"

/// How the player is getting on, one mode a page: for each level (or the whole mode) the
/// number of games that count, the best, the average of the last ten and a chart of the last
/// thirty. A game counts where it could set the record (`canSetRecord`), so the best agrees
/// with the level screen's.
/// Opened from the settings panel; its BACK button and the back key lead to the main screen.
class StatisticsScreen : public FramedScreen {
 public:
  /// Bars in a chart: the last thirty results.
  static constexpr int kChartGames = 30;
  /// Results in the average.
  static constexpr int kAverageGames = 10;

  bool init() override;
  std::string_view className() const override { return "StatisticsScreen"; }

  /// The figures of one card, as shown.
  struct Figures {
    int played = 0;          ///< every game that ended, left ones too
    int games = 0;           ///< the games that count: one bar each, up to thirty
    bool hasResult = false;  ///< there is a best: a game that counts, or a stored record
    int best = 0;
    double lastTenAverage = 0;
    std::vector<int> chart;  ///< the last thirty results, oldest first
  };
  /// The figures of a mode's level (0: a mode without levels) from the games and the stored
  /// best. Only the games that could set the record count in the best, average and chart:
  /// won ones in the modes with levels, lost or escaped runs in the endless modes.
  static Figures figuresFor(const std::vector<GameRecord>& games, int mode, int level);

 protected:
  bool onTouchBegan(engine::Touch& touch, engine::Event& event) override;
  void onKeyReleased(int keyCode, engine::Event& event) override;

 private:
  /// Shows the page of a mode, by its `whichLevel` number.
  void showPage(int mode);
  /// The mode of the page `step` pages on from the one shown (−1: the one before).
  int pageAfter(int step) const;
  void addCard(int mode, int level, int index);

  engine::Sprite* previousPageButton = nullptr;
  engine::Sprite* nextPageButton = nullptr;
  engine::Label* modeLabel = nullptr;
  /// Holds the cards of the page shown.
  engine::Layer* cardLayer = nullptr;
  std::vector<GameRecord> games;
  int pageMode = 1;
};
