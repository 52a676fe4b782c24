// Tap areas a thumb can hit: a button whose picture is small is found by a touch in a box of
// at least kThumbSize each way about its centre, and only there.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/helpers.h"
#include "app/settings.h"
#include "app/song_book.h"
#include "engine/core/node.h"
#include "menu_harness.h"
#include "menus/level_screen.h"
#include "menus/main_screen.h"
#include "menus/song_screen.h"

namespace {

TEST(TouchBox, GrowsASmallBoxAboutItsCentreToTheLeastSizeOnScreen) {
  struct Case {
    const char* what;
    engine::Size content;
    float scale;
    engine::Size least;
    engine::Rect world;  ///< the touch box, with the parent squeezed to 80 % vertically about y = 0
  };
  const Case cases[] = {
      {"no least size: the box itself", {40, 20}, 1, {0, 0}, {80, 8, 40, 16}},
      {"smaller both ways", {40, 20}, 1, {90, 90}, {55, -29, 90, 90}},
      {"wide enough, too low", {200, 20}, 1, {90, 90}, {0, -29, 200, 90}},
      {"larger already", {200, 200}, 1, {90, 90}, {0, -64, 200, 160}},
      {"at scale 0 it takes no touch", {40, 20}, 0, {90, 90}, {100, 16, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto parent = engine::Node::create();
    parent->setScaleY(0.8f);
    engine::Node* node = parent->addChild(engine::Node::create());
    node->setContentSize(c.content);
    node->setAnchorPoint({0.5f, 0.5f});
    node->setPosition(100, 20);
    node->setScale(c.scale);
    node->setTouchSize(c.least);
    engine::Rect world = node->worldTouchBox();
    if (c.scale == 0) {
      EXPECT_TRUE(world.empty());
      EXPECT_FALSE(node->touchBox().containsPoint({100, 20}));
      continue;
    }
    EXPECT_NEAR(world.minX(), c.world.minX(), 1e-3);
    EXPECT_NEAR(world.minY(), c.world.minY(), 1e-3);
    EXPECT_NEAR(world.size.width, c.world.size.width, 1e-3);
    EXPECT_NEAR(world.size.height, c.world.size.height, 1e-3);
    // In the parent's frame, where its touch points are, the squeeze is undone.
    engine::Rect local = node->touchBox();
    EXPECT_NEAR(local.size.height, world.size.height / 0.8f, 1e-3);
    EXPECT_NEAR(local.minY() + local.size.height / 2, 20, 1e-3);
  }
}

/// The song screen's first tune row: its play button is in view without a scroll.
std::string firstTunePlay() {
  std::span<const Song> book = songBook();
  for (std::size_t i = 0; i < book.size(); ++i)
    if (book[i].kind == SongKind::Tune) return member("playButtons", static_cast<int>(i));
  return {};
}

struct ButtonCase {
  const char* what;
  std::function<void(MenuHarness&)> open;  ///< shows the screen until the button takes taps
  std::function<std::string()> button;
  std::function<bool(MenuHarness&)> acted;  ///< after a tap and a little while
};

void openMain(MenuHarness& m) {
  m.show<MainScreen>();
  m.step(0.2);
}

const ButtonCase kButtons[] = {
    {"the mode selection's BACK",
     [](MenuHarness& m) {
       m.show<LevelScreen>();
       m.step(0.2);
     },
     [] { return std::string("backButton"); },
     [](MenuHarness& m) { return m.screenClass() == "MainScreen"; }},
    {"the exit popup's NO",
     [](MenuHarness& m) {
       openMain(m);
       m.key();
       m.step(0.6);
       m.key();
       m.step(1.5);  // dropped in
     },
     [] { return std::string("noButton"); },
     [](MenuHarness& m) { return m.screen()->childByTag(MainScreen::kExitPopupTag) == nullptr; }},
    {"a settings switch",
     [](MenuHarness& m) {
       openMain(m);
       m.tap(m.centreOf("settingsButton"));
       m.step(0.2);
     },
     [] { return std::string("soundSwitch"); }, [](MenuHarness&) { return !soundEffectsOn(); }},
    {"an instrument",
     [](MenuHarness& m) {
       m.show<SongScreen>();
       m.step(0.2);
     },
     [] { return member("instrumentButtons", 4); }, [](MenuHarness&) { return chosenInstrument() == 4; }},
    {"a tune's play button",
     [](MenuHarness& m) {
       m.show<SongScreen>();
       m.step(0.2);
     },
     firstTunePlay,
     [](MenuHarness& m) {
       for (const auto& e : m.events("sound"))
         if (e.contains("pitch")) return true;
       return false;
     }},
};

TEST(TapArea, ASmallButtonTakesATapBeyondItsPictureUpToAThumbsSizeAndNoFurther) {
  for (const ButtonCase& c : kButtons) {
    SCOPED_TRACE(c.what);
    // Just inside the tap area's lower and upper edges, beyond the picture, and just outside them.
    struct Tap {
      bool below;
      float beyond;  ///< past the tap area's edge, in design units; negative is inside
      bool acts;
    };
    for (Tap tap :
         {Tap{true, -0.5f, true}, Tap{false, -0.5f, true}, Tap{true, 0.5f, false}, Tap{false, 0.5f, false}}) {
      SCOPED_TRACE(testing::Message() << (tap.below ? "below" : "above") << " by " << tap.beyond);
      MenuHarness m;
      loadSongBook();
      c.open(m);
      engine::Node& button = m.node(c.button());
      engine::Rect area = button.worldTouchBox(), picture = button.worldBoundingBox();
      EXPECT_GE(area.size.width, kThumbSize);
      EXPECT_GE(area.size.height, kThumbSize);
      ASSERT_LT(picture.size.height, kThumbSize) << "a button whose picture is a thumb's size already";
      float y = tap.below ? area.minY() - tap.beyond : area.maxY() + tap.beyond;
      ASSERT_TRUE(tap.beyond > 0 || y < picture.minY() || y > picture.maxY());
      m.clearEvents();
      m.tap({area.minX() + area.size.width / 2, y});
      m.step(1.0);
      EXPECT_EQ(c.acted(m), tap.acts);
    }
  }
}

}  // namespace
