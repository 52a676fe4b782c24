#pragma once

#include <string_view>
#include <vector>

#include "engine/core/label.h"
#include "engine/core/sprite.h"
#include "menus/selection_screen.h"

/// The mode selection: one balloon a mode of the catalog, with the bests of the modes without
/// levels and the locks of the modes that must be opened. A tap opens the mode through the
/// navigator. The modes stand six a page; with more than six, `nextPageButton` turns the page.
class LevelScreen : public SelectionScreen {
 public:
  bool init() override;
  std::string_view className() const override { return "LevelScreen"; }

 protected:
  bool onTouchBegan(engine::Touch& touch, engine::Event& event) override;
  void onKeyReleased(int keyCode, engine::Event& event) override;

 private:
  /// Starts the hint's pulse with this text, unless it is already showing.
  bool showHint(const char* text);
  /// Shows the balloons of one page (popping in over 0.2 s) and hides the others.
  void showPage(int shown);

  // Indexed by mode number (`whichLevel`); entry 0 is unused.
  std::vector<engine::Sprite*> modeBalloons;
  std::vector<engine::Label*> modeNameLabels;
  std::vector<engine::Sprite*> lockShades;
  std::vector<engine::Sprite*> lockIcons;
  // One each on the balloons of the modes without levels, in catalog order.
  std::vector<engine::Label*> bestTitleLabels;
  std::vector<engine::Label*> bestValueLabels;
  std::vector<engine::Label*> dashLabels;
  engine::Label* hintLabel = nullptr;
  engine::Sprite* nextPageButton = nullptr;  ///< only with more modes than one page holds
  int page = 0;
  int pages = 1;
};
