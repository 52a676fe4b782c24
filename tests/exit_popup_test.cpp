/*
 * Drives the exit popup inside a headless menu and checks its drop-in animation, its two buttons
 * and its handling of keys. Most tests reach it through the main screen with openPopup, advance
 * simulated time, tap or press a key, then read the recorded sound, host, scene and exit events.
 * The global exitOpen and the popup's node are checked separately, because "No" clears the flag at
 * once while the node stays until a short delay has run out.
 */
#include "menus/exit_popup.h"

#include <gtest/gtest.h>

#include "app/bridge_class.h"
#include "menu_harness.h"
#include "menus/main_screen.h"

namespace {

/// The main screen with its exit popup just opened (ad first, then the popup).
void openPopup(MenuHarness& m) {
  m.show<MainScreen>();
  m.step(0.2);
  m.key();
  m.step(0.6);
  m.key();
  // A fatal assertion here returns only from this helper, so the calling test still runs on.
  ASSERT_NE(m.screen()->childByTag(MainScreen::kExitPopupTag), nullptr);
  // Drops the events of the opening itself, so that the tests' exact counts cover only what
  // follows.
  m.clearEvents();
}

engine::Node* popupOf(MenuHarness& m) {
  return m.screen()->childByTag(MainScreen::kExitPopupTag);
}

TEST(ExitPopup, BoardDropsInStretchingDownFromItsTopEdge) {
  MenuHarness m;
  openPopup(m);
  engine::Node& box = m.node("popupBox");
  EXPECT_EQ(box.position(), engine::Vec2(436.4f, 1400));
  EXPECT_EQ(box.anchorPoint(), engine::Vec2(0.5f, 1.0f));
  EXPECT_EQ(m.node("noButton").parent(), &box);
  EXPECT_EQ(m.node("yesButton").parent(), &box);
  EXPECT_FLOAT_EQ(m.node("noButton").scale(), 0.7f);

  // Both layers squeeze to 80 %: the top edge hangs at 512 + (1400 - 512) * 0.64.
  const double topEdge = 512 + (1400 - 512) * 0.64;
  struct Sample {
    double at;  ///< since the popup opened
    float scaleY;
  };
  const Sample samples[] = {{0.45, 0.0f}, {0.7, 1.1f}, {0.9, 0.9f}, {1.1, 1.1f}, {1.4, 1.0f}, {3.0, 1.0f}};
  double opened = m.time();
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.at);
    // Steps by what is left until the sample's time, for example 0.25 s from 0.45 to 0.7, so frame
    // rounding does not add up.
    m.step(s.at - (m.time() - opened));
    EXPECT_NEAR(box.scaleY(), s.scaleY, 0.06);
    EXPECT_FLOAT_EQ(box.scaleX(), 1.0f);
    if (s.scaleY > 0) {
      // With the anchor at the top, scaling must leave this edge at 512 + 888 * 0.64 = 1080.32.
      EXPECT_NEAR(box.worldBoundingBox().maxY(), topEdge, 0.05);
    }
  }
  EXPECT_EQ(box.numberOfRunningActions(), 0u);
}

TEST(ExitPopup, NoClearsExitOpenAtOnceAndLeavesAfterAFifthOfASecond) {
  MenuHarness m;
  openPopup(m);
  m.step(1.5);
  m.tap(m.centreOf("noButton"));
  EXPECT_FALSE(exitOpen);
  ASSERT_EQ(m.events("sound").size(), 1u);
  EXPECT_EQ(m.events("sound")[0]["file"], "button_click.mp3");
  ASSERT_NE(popupOf(m), nullptr);

  // The main screen's buttons already work while the board is still there.
  m.step(0.1);
  ASSERT_NE(popupOf(m), nullptr);
  // A point of the share button that neither popup button covers, so the tap cannot land on them.
  engine::Vec2 share = pointWhere(m.box("shareButton"), [&](engine::Vec2 p) {
    return !m.box("noButton").containsPoint(p) && !m.box("yesButton").containsPoint(p);
  });
  m.clearEvents();
  m.tap(share);
  auto hosts = m.events("host");
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0]["arg"], StorePageURL);

  // Together with the 0.1 s above this passes 0.2 s since the tap; the extra frame allows for
  // rounding.
  m.step(0.1 + kFrame);
  EXPECT_EQ(popupOf(m), nullptr);
  EXPECT_FALSE(m.events("exit").size());

  // "No" left the cycle at the advertisement step.
  m.clearEvents();
  m.key();
  EXPECT_EQ(m.events("host").size(), 1u);
  EXPECT_EQ(popupOf(m), nullptr);
}

TEST(ExitPopup, ATapOnItsButtonsDoesNotAlsoPressThePlayButtonUnderneath) {
  for (const char* button : {"noButton", "yesButton"}) {
    SCOPED_TRACE(button);
    MenuHarness m;
    openPopup(m);
    m.step(1.5);
    // The point lies on both buttons; one sound and no scene event show that only the popup's
    // reacted.
    engine::Vec2 p =
        pointWhere(m.box(button), [&](engine::Vec2 q) { return m.box("playButton").containsPoint(q); });
    m.tap(p);
    m.step(kFrame);
    EXPECT_EQ(m.events("sound").size(), 1u);
    EXPECT_TRUE(m.events("scene").empty());
    EXPECT_EQ(m.screenClass(), "MainScreen");
  }
}

TEST(ExitPopup, BackPressRightAfterNoRemovesTheBoardAtOnce) {
  MenuHarness m;
  openPopup(m);
  m.step(1.5);
  m.tap(m.centreOf("noButton"));
  // Still inside the 0.2 s delay, so the key arrives while the board's removal is pending.
  m.step(0.05);
  m.key();
  EXPECT_EQ(popupOf(m), nullptr);
  EXPECT_FALSE(exitOpen);
  // This key is spent on removing the board; only the next one reaches the host.
  EXPECT_TRUE(m.events("host").empty());
  // The board's own removal, stopped with it, never runs into anything.
  m.step(0.5);
  EXPECT_EQ(m.screenClass(), "MainScreen");
  m.step(0.1);
  m.clearEvents();
  m.key();
  EXPECT_EQ(m.events("host").size(), 1u);
}

TEST(ExitPopup, YesEndsTheProcessWithStatusZeroAfterAFifthOfASecond) {
  MenuHarness m;
  openPopup(m);
  m.step(1.5);
  m.tap(m.centreOf("yesButton"));
  ASSERT_EQ(m.events("sound").size(), 1u);
  // Checks at 0.15 s and 0.25 s bracket the 0.2 s delay.
  m.step(0.15);
  EXPECT_FALSE(m.headless().ended());
  EXPECT_TRUE(m.events("exit").empty());
  m.step(0.1);
  EXPECT_TRUE(m.headless().ended());
  EXPECT_EQ(m.headless().exitStatus(), 0);
  auto exits = m.events("exit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0]["status"], 0);
}

TEST(ExitPopup, TapsWhileTheBoardIsFlatOrOffTheButtonsDoNothing) {
  MenuHarness m;
  openPopup(m);
  // Where the buttons will be once the board has dropped in.
  m.step(0.2);
  engine::Node& box = m.node("popupBox");
  // Stretched only to measure the button centres, then flattened again before the taps.
  box.setScaleY(1.0f);
  engine::Vec2 no = m.centreOf("noButton"), yes = m.centreOf("yesButton");
  box.setScaleY(0.0f);
  m.tap(no);
  m.tap(yes);
  // Outlasts the 0.2 s delay, so a wrongly accepted tap would show its effect.
  m.step(0.5);
  EXPECT_TRUE(exitOpen);
  EXPECT_NE(popupOf(m), nullptr);
  EXPECT_FALSE(m.headless().ended());
  EXPECT_TRUE(m.events("sound").empty());
}

TEST(ExitPopup, KeysAloneNeverCloseIt) {
  MenuHarness m;
  // Shown as the screen itself, with no main screen beneath to act on the keys.
  m.show<ExitPopup>();
  m.step(0.2);
  for (int code : {6, 0, 7}) m.key(code);
  m.step(1.5);
  EXPECT_EQ(m.screenClass(), "ExitPopup");
  EXPECT_FLOAT_EQ(m.node("popupBox").scaleY(), 1.0f);
  EXPECT_TRUE(m.events("sound").empty());
  EXPECT_FALSE(m.headless().ended());
}

}  // namespace
