/*
 * Drives the main menu on the headless engine and checks what a player would notice: the ad
 * request, the back key, the buttons, the moving artwork and the layout. A test shows the screen,
 * advances the virtual clock, sends keys or taps, then reads either the live nodes or the events
 * the harness has gathered. Those events pile up until cleared, so the interaction tests first
 * step past the opening ad and clear its request before they count anything. Building a harness
 * also resets the global exitOpen, which keeps an open popup in one test from leaking into the
 * next.
 */
#include "menus/main_screen.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/bridge_class.h"
#include "engine/core/sprite.h"
#include "menu_harness.h"

namespace {

// Works on the world bounding box, so p is in screen coordinates, like a tap. One point may lie in
// several boxes at once, which the overlap case needs.
bool inBox(MenuHarness& m, const char* name, engine::Vec2 p) {
  return m.box(name).containsPoint(p);
}

TEST(MainScreen, AsksForAnInterstitialOnceJustAfterEachVisitStarts) {
  MenuHarness m;
  m.show<MainScreen>();
  expectOneAdAt(m, 0.1);
}

TEST(MainScreen, BackKeyCyclesAdPopupCloseAndIgnoresPressesWithinHalfASecond) {
  MenuHarness m;
  m.show<MainScreen>();
  // The opening ad comes at 0.1 s; stepping past it and clearing leaves the first press with only
  // its own host event to count.
  m.step(0.2);
  m.clearEvents();
  engine::Node* layer = m.screen();
  ASSERT_NE(layer, nullptr);

  enum Outcome { Ad, Popup, Closed };
  const Outcome cycle[3] = {Ad, Popup, Closed};
  // Ten presses make three full rounds and the start of a fourth, so the return from Closed to Ad
  // is checked as well.
  for (int press = 0; press < 10; ++press) {
    SCOPED_TRACE("handled press " + std::to_string(press + 1));
    Outcome expected = cycle[press % 3];
    m.key(engine::keys::kBack);
    EXPECT_EQ(m.events("host").size(), expected == Ad ? 1u : 0u);
    engine::Node* popup = layer->childByTag(MainScreen::kExitPopupTag);
    ASSERT_EQ(popup != nullptr, expected == Popup);
    if (popup) {
      EXPECT_EQ(popup->className(), "ExitPopup");
      EXPECT_EQ(popup->zOrder(), 1000);
    }
    EXPECT_EQ(exitOpen, expected == Popup);

    // A second press 0.3 s later lands inside the guard and changes nothing.
    m.step(0.3);
    m.clearEvents();
    m.key(engine::keys::kBack);
    EXPECT_TRUE(m.events("host").empty());
    EXPECT_EQ(layer->childByTag(MainScreen::kExitPopupTag) != nullptr, expected == Popup);
    EXPECT_EQ(exitOpen, expected == Popup);

    // Now 0.6 s after the handled press but only 0.3 s after the ignored one. The next press must
    // count, so an ignored press may not restart the guard.
    m.step(0.3);
    m.clearEvents();
  }
  EXPECT_TRUE(m.events("scene").empty());
}

TEST(MainScreen, OtherKeysAreIgnored) {
  MenuHarness m;
  m.show<MainScreen>();
  m.step(0.2);
  m.clearEvents();
  for (int code : {0, 5, 7, 40}) m.key(code);
  // Outlasts the half-second guard. Had one of the other codes been taken for a back press, the
  // cycle would have moved on and the real press would open the popup.
  m.step(0.6);
  m.key(engine::keys::kBack);
  // The first back press is still the first handled one: an advertisement.
  EXPECT_EQ(m.events("host").size(), 1u);
  EXPECT_EQ(m.screen()->childByTag(MainScreen::kExitPopupTag), nullptr);
}

struct ButtonCase {
  const char* what;
  // Takes the harness because the boxes exist only once the case has shown its own screen.
  std::function<bool(MenuHarness&, engine::Vec2)> where;
  const char* url;         ///< nullptr: no link
  const char* nextScreen;  ///< nullptr: stays
};

TEST(MainScreen, ButtonsOpenTheirLinksAndShareWinsWhereItOverlapsMoreApps) {
  const std::vector<ButtonCase> cases = {
      {"share and more-apps overlap",
       [](MenuHarness& m, engine::Vec2 p) {
         return inBox(m, "shareButton", p) && inBox(m, "moreAppsButton", p);
       },
       StorePageURL, nullptr},
      {"share alone",
       [](MenuHarness& m, engine::Vec2 p) {
         return inBox(m, "shareButton", p) && !inBox(m, "moreAppsButton", p);
       },
       StorePageURL, nullptr},
      {"more-apps alone",
       [](MenuHarness& m, engine::Vec2 p) {
         return inBox(m, "moreAppsButton", p) && !inBox(m, "shareButton", p) && !inBox(m, "playButton", p);
       },
       MoreAppsURL, nullptr},
      {"play",
       [](MenuHarness& m, engine::Vec2 p) {
         return inBox(m, "playButton", p) && !inBox(m, "shareButton", p) && !inBox(m, "moreAppsButton", p);
       },
       nullptr, "LevelScreen"},
      {"background",
       [](MenuHarness& m, engine::Vec2 p) {
         return !inBox(m, "playButton", p) && !inBox(m, "shareButton", p) && !inBox(m, "moreAppsButton", p);
       },
       nullptr, nullptr},
  };
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(c.what);
    MenuHarness m;
    m.show<MainScreen>();
    // Between two wiggles, when the share button stands still.
    m.step(1.0);
    m.clearEvents();
    // Scans the design area row by row from its low corner and takes the first grid point that
    // fits, so the cases follow the layout without fixed coordinates.
    engine::Vec2 p = pointWhere({0, 0, 768, 1024}, [&](engine::Vec2 q) { return c.where(m, q); });
    m.tap(p);
    auto hosts = m.events("host");
    if (c.url) {
      ASSERT_EQ(hosts.size(), 1u);
      EXPECT_EQ(hosts[0]["method"], "openURL");
      EXPECT_EQ(hosts[0]["arg"], c.url);
    } else {
      EXPECT_TRUE(hosts.empty());
    }
    bool pressed = c.url || c.nextScreen;
    EXPECT_EQ(m.events("sound").size(), pressed ? 1u : 0u);
    if (pressed) {
      EXPECT_EQ(m.events("sound")[0]["file"], "button_click.mp3");
    }
    // The link and the sound are read straight after the tap; a scene change is given one more
    // frame to take effect.
    m.step(kFrame);
    if (c.nextScreen) {
      expectOneScene(m, c.nextScreen, "none");
    } else {
      EXPECT_TRUE(m.events("scene").empty());
      EXPECT_EQ(m.screenClass(), "MainScreen");
    }
  }
}

TEST(MainScreen, ButtonsUnderTheOpenPopupDoNothingAndWorkAgainOnceItCloses) {
  MenuHarness m;
  m.show<MainScreen>();
  m.step(0.2);
  // The first press asks for the ad and the second, 0.6 s later and so past the guard, opens the
  // popup.
  m.key();
  m.step(0.6);
  m.key();
  ASSERT_TRUE(exitOpen);
  m.step(1.5);  // the board has dropped in
  m.clearEvents();

  // Finds a point on the button but clear of the popup's own two buttons, so a tap there can't
  // answer the popup. For more-apps it also avoids share, which would win the overlap.
  auto offPopup = [&](const char* button) {
    return pointWhere(m.box(button), [&](engine::Vec2 p) {
      return !inBox(m, "noButton", p) && !inBox(m, "yesButton", p) &&
             (std::string(button) != "moreAppsButton" || !inBox(m, "shareButton", p));
    });
  };
  // Picked while the popup is open, since the search looks up its buttons, then tapped again after
  // closing to show the same point dead and then live.
  engine::Vec2 share = offPopup("shareButton");
  for (const char* button : {"shareButton", "moreAppsButton", "playButton"}) m.tap(offPopup(button));
  m.step(kFrame);
  EXPECT_TRUE(m.events("host").empty());
  EXPECT_TRUE(m.events("sound").empty());
  EXPECT_TRUE(m.events("scene").empty());
  EXPECT_EQ(m.screenClass(), "MainScreen");

  m.key();  // closes the popup
  ASSERT_FALSE(exitOpen);
  m.tap(share);
  auto hosts = m.events("host");
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0]["arg"], StorePageURL);
}

TEST(MainScreen, ShareWiggleWaitIsDrawnOncePerVisitFromThreeToSevenSeconds) {
  MenuHarness m(11);
  std::set<int> waits;
  for (int visit = 0; visit < 8; ++visit) {
    SCOPED_TRACE("visit " + std::to_string(visit + 1));
    // All visits share one engine so that its random sequence runs on; a new harness would be
    // given seed 11 again.
    m.headless().engine().director().replaceScene(Screen::scene<MainScreen>());
    m.step(kFrame);
    auto& share = m.node("shareButton");
    // A wiggle starts where the button leaves 0 degrees after standing still for a while
    // (inside a wiggle it may pass through 0 on its way from -5 to +5).
    std::vector<double> starts;
    // Far enough in the past that the first turned frame of the visit counts as a start.
    double lastTurned = -10;
    // The cap is 24 s: four starts span at most three periods of 7 + 0.6 s, which is 22.8 s.
    for (int frame = 0; frame < 60 * 24 && starts.size() < 4; ++frame) {
      if (share.rotation() != 0) {
        if (m.time() - lastTurned > 1.0) starts.push_back(m.time());
        lastTurned = m.time();
      }
      m.step(kFrame);
    }
    ASSERT_EQ(starts.size(), 4u);
    double first = starts[1] - starts[0];
    for (std::size_t i = 2; i < starts.size(); ++i) EXPECT_NEAR(starts[i] - starts[i - 1], first, 2 * kFrame);
    // Start to start is the wait plus 0.6 s of wiggle: 4.6 s apart gives a wait of 4. Rounding
    // absorbs the frame error.
    int wait = static_cast<int>(std::lround(first - 0.6));
    EXPECT_GE(wait, 3);
    EXPECT_LE(wait, 7);
    waits.insert(wait);
  }
  EXPECT_GT(waits.size(), 1u) << "every visit draws its own wait";
}

TEST(MainScreen, TitleArtworkRunsItsFrameAnimations) {
  struct Frame {
    const char* sprite;
    double at;
    const char* image;
  };
  // Sampled mid-frame: heart and emoji 0.4 s a frame, more-apps and running title 0.2 s.
  const Frame frames[] = {
      {"heart", 0.2, "main_heart2.png"},          {"heart", 0.6, "main_heart3.png"},
      {"heart", 3.4, "main_heart1.png"},          {"heart", 3.8, "main_heart2.png"},
      {"emoji[1]", 1.0, "main_emoj4.png"},        {"emoji[2]", 1.0, "main_emoj4.png"},
      {"moreAppsButton", 0.1, "more-appss2.png"}, {"moreAppsButton", 0.3, "more-appss1.png"},
      {"moreAppsButton", 0.5, "more-appss2.png"}, {"runningTitle", 0.1, "main_zib2.png"},
      {"runningTitle", 0.3, "main_zib3.png"},     {"runningTitle", 0.5, "main_zib1.png"},
      {"runningTitle", 0.7, "main_zib2.png"},
  };
  // A fresh screen per sample makes `at` count from the moment of showing. The first slot already
  // shows picture 2: the running title has it at 0.1 s and again at 0.7 s, in the fourth slot,
  // after a loop of three.
  for (const Frame& f : frames) {
    SCOPED_TRACE(std::string(f.sprite) + " at " + std::to_string(f.at));
    MenuHarness m;
    m.show<MainScreen>();
    m.step(f.at);
    EXPECT_EQ(m.as<engine::Sprite>(f.sprite).imageFile(), f.image);
  }
}

TEST(MainScreen, LayoutIsSqueezedAndNamed) {
  MenuHarness m;
  m.show<MainScreen>();
  EXPECT_FLOAT_EQ(m.screen()->scaleY(), 0.8f);
  EXPECT_FLOAT_EQ(m.screen()->scaleX(), 1.0f);
  EXPECT_FLOAT_EQ(m.node("shareButton").scale(), 0.5f);
  // Positions are in the layer's own coordinates, so the squeeze doesn't alter them.
  EXPECT_EQ(m.node("playButton").position(), engine::Vec2(384, 398.2f));
  EXPECT_EQ(m.node("moreAppsButton").position(), engine::Vec2(434.4f, 102.99f));
  EXPECT_EQ(m.as<engine::Sprite>("background").imageFile(), "grey bg.png");
  // Drawn at 80 % about the middle line.
  EXPECT_NEAR(m.anchorOf("heart").y, 512 + (943.55 - 512) * 0.8, 0.01);

  // Every sprite at z-order 0, drawn in the order it was added.
  struct Placed {
    const char* name;
    const char* image;
    engine::Vec2 at;
  };
  const Placed placed[] = {
      {"background", "grey bg.png", {384, 512}},
      {"shareButton", "SHARE.png", {324, 101.86f}},
      {"heart", "main_heart1.png", {219.6f, 943.55f}},
      {"emoji[1]", "main_emoj1.png", {160, 145.92f}},
      {"emoji[2]", "main_emoj1.png", {608, 145.92f}},
      {"playButton", "main_play button.png", {384, 398.2f}},
      {"bottomLine", "main_niche line.png", {384, -16.31f}},
      {"borders[1]", "red and black.png", {10, 512}},
      {"borders[2]", "red and black.png", {758, 512}},
      {"moreAppsButton", "more-appss1.png", {434.4f, 102.99f}},
      {"runningTitle", "main_zib1.png", {544.8f, 917.63f}},
      {"titleWord", "main_quenvo.png", {424.8f, 659.61f}},
      {"dailyButton", "baloon-3.png", {384, 240}},
      // The way to the online boards, beside PLAY.
      {"leaderboardButton", "baloon-5.png", {672, 470}},
      // Not one of the title's: the settings gear, added after them in the free top left corner.
      {"settingsButton", "settings gear.png", {66, 958}},
  };
  const auto& children = m.screen()->children();
  // Must stop the test on a mismatch, because the loop indexes both lists with the same i.
  ASSERT_EQ(children.size(), std::size(placed));
  for (std::size_t i = 0; i < std::size(placed); ++i) {
    SCOPED_TRACE(placed[i].name);
    EXPECT_EQ(children[i]->name(), placed[i].name);
    EXPECT_EQ(children[i]->position(), placed[i].at);
    EXPECT_EQ(children[i]->zOrder(), 0);
  }
  // The animated ones have moved on by now; the static ones still wear their picture.
  for (const char* still :
       {"background", "playButton", "bottomLine", "borders[2]", "titleWord", "dailyButton", "settingsButton"})
    for (const Placed& p : placed)
      if (std::string(p.name) == still) {
        EXPECT_EQ(m.as<engine::Sprite>(still).imageFile(), p.image) << still;
      }
}

TEST(MainScreen, ShareButtonWigglesLeftThenRightThenStraight) {
  MenuHarness m;
  m.show<MainScreen>();
  auto& share = m.node("shareButton");
  // Degrees, positive clockwise: to -5, to +5, back to 0, 0.2 s each, then the wait.
  const std::pair<double, float> samples[] = {{0.1, -2.5f}, {0.2, -5}, {0.3, 0}, {0.4, 5},
                                              {0.5, 2.5f},  {0.7, 0},  {2.5, 0}};
  double now = 0;
  for (auto [at, degrees] : samples) {
    // Sample times are absolute while step takes a duration, hence the difference.
    m.step(at - now);
    now = at;
    // The middle leg turns 10 degrees in 0.2 s, about 0.83 a frame, so half a degree doesn't allow
    // even one frame of lag there. The sample at 2.5 s falls in the wait, which lasts at least
    // until 3.6 s.
    EXPECT_NEAR(share.rotation(), degrees, 0.5) << "at " << at;
  }
}

}  // namespace
