#include "menus/level_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/navigator.h"
#include "app/progress.h"
#include "engine/core/label.h"
#include "engine/store/store.h"
#include "menu_harness.h"
#include "menus/main_screen.h"
#include "rules_modes.h"

namespace {

/// The mode selection with the given unlocks, its balloons popped in.
void showModes(MenuHarness& m, bool colorSeq, bool twins, double wait = 1.3) {
  // The unlocks are stored before the screen is shown, so that it starts out with them.
  m.store().setBool(kColorSeqLevel, colorSeq);
  m.store().setBool(kTwinsLevel, twins);
  m.show<LevelScreen>();
  m.step(wait);
  // Drops what showing the screen recorded, so that later counts cover only the test's own input.
  m.clearEvents();
}

TEST(LevelScreen, BalloonsPopInAfterOneSecondWithTheirNames) {
  MenuHarness m;
  m.show<LevelScreen>();
  m.step(0.95);
  for (int i = 1; i <= kRulesModes; ++i) EXPECT_EQ(m.node(member("modeBalloons", i)).scale(), 0.0f) << i;
  m.step(0.3);
  const char* names[7] = {"", "Classic", "Twister", "Zen", "Arcade", "    Color Sequence", "Twins"};
  const char* pictures[7] = {
      "", "baloon-1.png", "baloon-2.png", "baloon-7.png", "baloon-4.png", "baloon-5.png", "baloon-6.png"};
  // The grid of two columns and three rows, top left to bottom right.
  const engine::Vec2 places[7] = {{},
                                  {213.6f, 822.99f},
                                  {542.4f, 822.99f},
                                  {213.6f, 512},
                                  {542.4f, 512},
                                  {213.6f, 197.63f},
                                  {542.4f, 197.63f}};
  for (int i = 1; i <= kRulesModes; ++i) {
    SCOPED_TRACE(i);
    auto& balloon = m.as<engine::Sprite>(member("modeBalloons", i));
    EXPECT_FLOAT_EQ(balloon.scaleX(), 0.55f);
    EXPECT_FLOAT_EQ(balloon.scaleY(), 0.55f);
    EXPECT_EQ(balloon.imageFile(), pictures[i]);
    EXPECT_EQ(balloon.position(), places[i]);
    auto& name = m.as<engine::Label>(member("modeNameLabels", i));
    EXPECT_EQ(name.text(), names[i]);
    EXPECT_EQ(name.parent(), &balloon);
  }
  EXPECT_EQ(m.node("modeNameLabels[1]").position(), engine::Vec2(270, 290));
  EXPECT_EQ(m.node("modeNameLabels[2]").position(), engine::Vec2(270, 370));
  EXPECT_FLOAT_EQ(m.node("backButton").scale(), 0.6f);
}

TEST(LevelScreen, ShowsTheStoredBestsOfTheModesWithoutLevels) {
  MenuHarness m;
  m.store().setInt(kTwisterHighScore, 12);
  m.store().setInt(kArcadeHighScore, 215);
  // Twins never played: a missing key shows 0.
  m.show<LevelScreen>();
  // Best-score label k belongs to balloon balloons[k]: label 1 hangs on balloon 4 and shows the
  // arcade score of 215.
  const int balloons[3] = {2, 4, 6};
  const char* shown[3] = {"12", "215", "0"};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    auto& best = m.as<engine::Label>(member("bestValueLabels", k));
    EXPECT_EQ(best.text(), shown[k]);
    EXPECT_EQ(best.parent(), &m.node(member("modeBalloons", balloons[k])));
    EXPECT_EQ(m.as<engine::Label>(member("bestTitleLabels", k)).text(), "Best");
    EXPECT_EQ(m.as<engine::Label>(member("dashLabels", k)).text(), "--------");
  }
}

/// The names of a node's children, in drawing order.
std::vector<std::string> childNames(const engine::Node& parent) {
  std::vector<std::string> names;
  for (const engine::Node* child : parent.children()) names.push_back(child->name());
  return names;
}

TEST(LevelScreen, TextsHaveTheirSizesAndStylesAndDrawInOrder) {
  MenuHarness m;
  m.show<LevelScreen>();
  struct Case {
    std::string label;
    float size;
  };
  std::vector<Case> cases;
  for (int i = 1; i <= kRulesModes; ++i)
    cases.push_back({member("modeNameLabels", i), i == 5 ? 80.0f : 90.0f});
  for (int k = 0; k < 3; ++k) {
    cases.push_back({member("bestTitleLabels", k), 70});
    cases.push_back({member("bestValueLabels", k), 90});
    cases.push_back({member("dashLabels", k), 110});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto& label = m.as<engine::Label>(c.label);
    EXPECT_EQ(label.fontFile(), "egg and basket font.ttf");
    EXPECT_EQ(label.fontSize(), c.size);
    EXPECT_TRUE(label.bold());
    EXPECT_EQ(label.color(), engine::Color3B::white());
    EXPECT_TRUE(label.wrap());
    EXPECT_EQ(label.maxLineWidth(), 350);
  }

  // The hint waits hidden at the top, in brown, with a text it never shows.
  auto& hint = m.as<engine::Label>("hintLabel");
  EXPECT_EQ(hint.parent(), m.screen());
  EXPECT_EQ(hint.text(), "get 100 point in classic mode.");
  EXPECT_EQ(hint.fontSize(), 45);
  EXPECT_TRUE(hint.bold());
  EXPECT_EQ(hint.color(), (engine::Color3B{168, 90, 57}));
  EXPECT_TRUE(hint.wrap());
  EXPECT_EQ(hint.maxLineWidth(), 400);
  EXPECT_EQ(hint.position(), engine::Vec2(384, 1050));
  EXPECT_EQ(hint.scaleX(), 0.0f);
  EXPECT_EQ(hint.scaleY(), 0.0f);

  // Inside a balloon: name, "Best", best score, separator, shade, lock icon.
  EXPECT_EQ(childNames(m.node("modeBalloons[4]")),
            (std::vector<std::string>{"modeNameLabels[4]", "bestTitleLabels[1]", "bestValueLabels[1]",
                                      "dashLabels[1]", "lockShades[4]", "lockIcons[4]"}));
  EXPECT_EQ(childNames(m.node("modeBalloons[5]")),
            (std::vector<std::string>{"modeNameLabels[5]", "lockShades[5]", "lockIcons[5]"}));
  EXPECT_EQ(m.node("lockShades[5]").position(), engine::Vec2(290, 250));
  EXPECT_EQ(m.node("lockIcons[5]").position(), engine::Vec2(280, 300));
}

TEST(LevelScreen, EveryModesNameStandsOnItsBalloonsMiddleInsideItsBody) {
  MenuHarness m;
  showModes(m, true, true);
  // The body of a balloon's picture at the names' height: 455 wide about x = 285.
  const float bodyLeft = 57, bodyRight = 512, bodyMiddle = 285;
  for (int i = 1; i <= kRulesModes; ++i) {
    auto& name = m.as<engine::Label>(member("modeNameLabels", i));
    SCOPED_TRACE(name.text());
    // In the balloon's frame, with the name's own scale.
    engine::Rect box = name.boundingBox();
    EXPECT_GE(box.minX(), bodyLeft + 20);
    EXPECT_LE(box.maxX(), bodyRight - 20);
    EXPECT_NEAR(box.minX() + box.size.width / 2, bodyMiddle, 16);
    // Each line is centred on its letters: "    Color Sequence" keeps its text, and its
    // leading spaces move nothing.
    EXPECT_EQ(name.alignment(), engine::TextAlign::Center);
    for (const std::string& line : name.layout().lines) {
      EXPECT_NE(line.front(), ' ') << line;
      EXPECT_NE(line.back(), ' ') << line;
    }
  }
  EXPECT_EQ(m.as<engine::Label>("modeNameLabels[5]").text(), "    Color Sequence");
  EXPECT_EQ(m.as<engine::Label>("modeNameLabels[5]").layout().lines,
            (std::vector<std::string>{"Color", "Sequence"}));
}

TEST(LevelScreen, LockShadesFollowTheStoredUnlocks) {
  struct Case {
    bool colorSeq, twins;
  };
  for (Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(std::to_string(c.colorSeq) + std::to_string(c.twins));
    MenuHarness m;
    showModes(m, c.colorSeq, c.twins);
    for (int i = 1; i <= kRulesModes; ++i) {
      bool locked = (i == 5 && !c.colorSeq) || (i == 6 && !c.twins);
      EXPECT_EQ(m.node(member("lockShades", i)).scale(), locked ? 1.0f : 0.0f) << i;
      EXPECT_EQ(m.node(member("lockIcons", i)).scale(), locked ? 1.0f : 0.0f) << i;
    }
  }
}

// The save read again (another tab left it with a mode unlocked): the selection shown is
// made anew and shows the unlock; a screen that shows nothing of the save stays as it is.
TEST(LevelScreen, MadeAnewItShowsTheUnlocksTheSaveHoldsNow) {
  {
    MenuHarness m;
    showModes(m, false, false);
    EXPECT_EQ(m.node(member("lockShades", 5)).scale(), 1.0f);
    m.store().setBool(kColorSeqLevel, true);

    navigator::showAnew();
    m.step(1.3);
    EXPECT_EQ(m.screenClass(), "LevelScreen");
    EXPECT_EQ(m.node(member("lockShades", 5)).scale(), 0.0f);
    EXPECT_EQ(m.node(member("lockShades", 6)).scale(), 1.0f);
  }
  MenuHarness main;
  main.show<MainScreen>();
  main.step(0.1);
  engine::Node* before = main.screen();
  navigator::showAnew();
  main.step(0.1);
  EXPECT_EQ(main.screen(), before);
}

TEST(LevelScreen, EachOpenModeSetsWhichLevelAndStartsItsScreenAtOnce) {
  const char* next[7] = {"",           "subLevelScreen", "TwisterMode", "subLevelScreen",
                         "ArcadeMode", "subLevelScreen", "Twins"};
  for (int i = 1; i <= kRulesModes; ++i) {
    SCOPED_TRACE(i);
    whichLevel = 0;
    MenuHarness m;
    showModes(m, true, true);
    m.tap(m.anchorOf(member("modeBalloons", i)));
    EXPECT_EQ(whichLevel, i);
    ASSERT_EQ(m.events("sound").size(), 1u);
    EXPECT_EQ(m.events("sound")[0]["file"], "button_click.mp3");
    m.step(kFrame);
    expectOneScene(m, next[i], "none");
  }
}

TEST(LevelScreen, ATapWhereBoxesOverlapOpensTheNearerModeOnce) {
  struct Case {
    engine::Vec2 at;
    int opens;          ///< 0: nothing opens
    bool hint = false;  ///< a locked mode's hint shows
  };
  // Boxes of one column overlap where rows meet; the nearer balloon's centre wins.
  const Case cases[] = {
      {{213, 636}, 3},        // between Classic and Zen, nearer Zen
      {{213, 645}, 1},        // nearer Classic
      {{542, 630}, 4},        // between Twister and Arcade
      {{542, 645}, 2},        //
      {{213, 392}, 3},        // between Zen and Color Sequence, nearer Zen
      {{213, 380}, 0, true},  // nearer Color Sequence, locked: only its hint
      {{542, 392}, 4},        // Arcade over Twins
      {{542, 380}, 0, true},  // Twins, locked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at.x) + "," + std::to_string(c.at.y));
    whichLevel = 0;
    MenuHarness m;
    showModes(m, false, false);
    int boxes = 0;
    for (int i = 1; i <= 6; ++i) boxes += m.box(member("modeBalloons", i)).containsPoint(c.at);
    EXPECT_GE(boxes, 2);
    engine::Node& hint = m.node("hintLabel");
    m.tap(c.at);
    // A mode that opens replaces the screen at once, and the hint with it.
    if (!c.opens) {
      EXPECT_EQ(hint.numberOfRunningActions() > 0, c.hint);
    }
    m.step(kFrame);
    EXPECT_EQ(whichLevel, c.opens);
    EXPECT_EQ(m.events("sound").size(), c.opens ? 1u : 0u);
    EXPECT_EQ(m.events("scene").size(), c.opens ? 1u : 0u);
  }
}

TEST(LevelScreen, NoTapOpensTwoModes) {
  std::vector<engine::Vec2> overlaps;
  {
    // One engine at a time: the probe goes before the taps are tried.
    MenuHarness probe;
    showModes(probe, true, true);
    for (float y = 2; y < 1024; y += 6)
      for (float x = 2; x < 768; x += 30) {
        int boxes = 0;
        for (int i = 1; i <= 6; ++i) boxes += probe.box(member("modeBalloons", i)).containsPoint({x, y});
        if (boxes >= 2) overlaps.push_back({x, y});
      }
  }
  ASSERT_FALSE(overlaps.empty());
  for (engine::Vec2 at : overlaps) {
    SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y));
    MenuHarness m;
    showModes(m, true, true);
    m.tap(at);
    m.step(kFrame);
    ASSERT_EQ(m.events("sound").size(), 1u);
    ASSERT_EQ(m.events("scene").size(), 1u);
  }
}

TEST(LevelScreen, TapInTheFirstSecondSelectsNothing) {
  whichLevel = 0;
  MenuHarness m;
  showModes(m, true, true, 0.5);
  for (int i = 1; i <= kRulesModes; ++i) {
    // Where the balloon stands; its box is still empty.
    m.tap(m.anchorOf(member("modeBalloons", i)));
  }
  m.step(kFrame);
  EXPECT_EQ(whichLevel, 0);
  EXPECT_TRUE(m.events("scene").empty());
  EXPECT_TRUE(m.events("sound").empty());
}

TEST(LevelScreen, LockedModesPulseTheirHintAndTheNextTapHidesIt) {
  whichLevel = 0;
  MenuHarness m;
  showModes(m, false, false);
  auto& hint = m.as<engine::Label>("hintLabel");
  EXPECT_EQ(hint.scale(), 0.0f);
  engine::Vec2 blank = pointWhere({0, 0, 768, 1024}, [&](engine::Vec2 p) {
    for (int i = 1; i <= kRulesModes; ++i)
      if (m.box(member("modeBalloons", i)).containsPoint(p)) return false;
    return !m.box("backButton").containsPoint(p);
  });

  struct Tap {
    engine::Vec2 at;
    const char* shows;  ///< nullptr: hidden afterwards
  };
  engine::Vec2 colorSeq = m.anchorOf("modeBalloons[5]"), twins = m.anchorOf("modeBalloons[6]");
  const Tap taps[] = {
      {colorSeq, "Get 215 point in arcade mode."},
      {blank, nullptr},
      {twins, "Get 215 point in Twister mode."},
      {twins, nullptr},  // any tap while it shows hides it, the same balloon too
      {twins, "Get 215 point in Twister mode."},
      {colorSeq, nullptr},
      {colorSeq, "Get 215 point in arcade mode."},
  };
  for (const Tap& t : taps) {
    SCOPED_TRACE(t.shows ? t.shows : "hidden");
    m.tap(t.at);
    if (t.shows) {
      EXPECT_EQ(hint.text(), t.shows);
      EXPECT_GT(hint.numberOfRunningActions(), 0u);
      // Grows into view in 0.2 s, then throbs horizontally.
      m.step(0.2 + kFrame);
      EXPECT_NEAR(hint.scaleX(), 1.05f, 0.02);
      EXPECT_NEAR(hint.scaleY(), 1.0f, 0.001);
      m.step(0.2);
      EXPECT_NEAR(hint.scaleX(), 1.0f, 0.02);
    } else {
      EXPECT_EQ(hint.numberOfRunningActions(), 0u);
      EXPECT_EQ(hint.scaleX(), 0.0f);
      EXPECT_EQ(hint.scaleY(), 0.0f);
    }
  }
  m.step(kFrame);
  EXPECT_EQ(whichLevel, 0);
  EXPECT_TRUE(m.events("scene").empty());
  EXPECT_TRUE(m.events("sound").empty());
}

TEST(LevelScreen, BackButtonLeavesAtOnceAndTheBackKeyFadesOnlyOnce) {
  {
    MenuHarness m;
    showModes(m, false, false);
    m.tap(m.centreOf("backButton"));
    m.step(kFrame);
    expectOneScene(m, "MainScreen", "none");
    EXPECT_EQ(m.events("sound").size(), 1u);
  }
  {
    MenuHarness m;
    showModes(m, false, false);
    m.key();
    // The screen fading out carries the busy marker on its background.
    engine::Scene* outgoing = m.headless().engine().director().outgoingScene();
    ASSERT_NE(outgoing, nullptr);
    // The scene's first child is the screen itself, and its background holds the marker as one
    // running action.
    EXPECT_EQ(outgoing->children().front()->childByName("background")->numberOfRunningActions(), 1u);
    // At 0.3 s the fade is still under way, so the second press must be swallowed; the extra
    // second then leaves time for a wrongly started second change to be recorded.
    m.step(0.3);
    m.key();
    m.step(1.0);
    expectOneScene(m, "MainScreen", "fade");
  }
}

TEST(LevelScreen, AsksForAnInterstitialThreeSecondsAfterInputIsRegistered) {
  MenuHarness m;
  // Shown directly, because showModes() would already have used up 1.3 s of the wait.
  m.show<LevelScreen>();
  expectOneAdAt(m, 3.1);
}

}  // namespace
