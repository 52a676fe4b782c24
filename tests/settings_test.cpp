// The settings panel on the main screen (gear, switches, close, back key) and what the two
// switches do: sound effects off plays no effect; colour marks put a mark of its colour on
// every coloured balloon of every mode and on the colour samples of Color Sequence.

#include "app/settings.h"

#include <functional>
#include <string>
#include <vector>

#include "app/progress.h"
#include "engine/core/sprite.h"
#include "menu_harness.h"
#include "menus/main_screen.h"
#include "menus/settings_panel.h"
#include "modes/arcade_mode.h"
#include "modes/classic.h"
#include "modes/color_sequence.h"
#include "modes/twins.h"
#include "modes/twister_mode.h"
#include "modes/zen.h"
#include "play_fixture.h"

namespace {

/// The main screen with its input registered.
void showMain(MenuHarness& m) {
  m.show<MainScreen>();
  m.step(0.2);
  m.clearEvents();
}

engine::Node* panelOf(MenuHarness& m) {
  return m.screen()->childByTag(MainScreen::kSettingsPanelTag);
}

void openPanel(MenuHarness& m) {
  m.tap(m.centreOf("settingsButton"));
  m.step(0.2);  // the panel takes input 0.1 s after it is built
}

TEST(SettingsPanel, TheGearOpensItOverTheMainScreenAndItsCloseButtonClosesIt) {
  MenuHarness m;
  showMain(m);
  openPanel(m);
  engine::Node* panel = panelOf(m);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->className(), "SettingsPanel");
  EXPECT_EQ(panel->zOrder(), MainScreen::kExitPopupZ);
  ASSERT_EQ(m.events("sound").size(), 1u);
  EXPECT_EQ(m.events("sound")[0]["file"], "button_click.mp3");
  for (const char* name : {"soundLabel", "marksLabel"}) EXPECT_GT(m.box(name).size.width, 0) << name;
  EXPECT_EQ(m.as<engine::Label>("soundLabel").text(), "Sound effects");
  EXPECT_EQ(m.as<engine::Label>("marksLabel").text(), "Color marks");

  m.clearEvents();
  m.tap(m.centreOf("closeButton"));
  m.step(kFrame);
  EXPECT_EQ(panelOf(m), nullptr);
  EXPECT_EQ(m.events("sound").size(), 1u);
  EXPECT_TRUE(m.events("scene").empty());
  // The screen's own buttons work again.
  m.tap(m.centreOf("playButton"));
  m.step(kFrame);
  expectOneScene(m, "LevelScreen", "none");
}

TEST(SettingsPanel, WhileItIsOpenTheButtonsUnderneathDoNothing) {
  MenuHarness m;
  showMain(m);
  openPanel(m);
  // Where a main screen button still shows around the board.
  for (const char* name : {"shareButton", "moreAppsButton", "settingsButton"}) {
    SCOPED_TRACE(name);
    m.clearEvents();
    engine::Rect board = m.box("board");
    engine::Vec2 at = pointWhere(m.box(name), [&](engine::Vec2 p) { return !board.containsPoint(p); });
    m.tap(at);
    m.step(0.1);
    EXPECT_TRUE(m.events("host").empty());
    EXPECT_TRUE(m.events("scene").empty());
    EXPECT_TRUE(m.events("sound").empty());
    EXPECT_EQ(panelOf(m)->className(), "SettingsPanel");
  }
  // The play button lies under the board: a tap there opens nothing either.
  m.clearEvents();
  m.tap(m.centreOf("playButton"));
  m.step(0.1);
  EXPECT_TRUE(m.events("scene").empty());
}

TEST(SettingsPanel, TheBackKeyClosesItAndTheScreensCycleGoesOnWhereItWas) {
  MenuHarness m;
  showMain(m);
  m.key();  // the first handled press: an advertisement
  EXPECT_EQ(m.events("host").size(), 1u);
  m.step(0.6);
  openPanel(m);
  m.clearEvents();
  m.key();  // closes the panel, and is no step of the cycle
  EXPECT_EQ(panelOf(m), nullptr);
  EXPECT_TRUE(m.events("host").empty());
  EXPECT_EQ(m.screen()->childByTag(MainScreen::kExitPopupTag), nullptr);
  m.step(0.3);
  m.key();  // inside the half-second guard: nothing
  EXPECT_EQ(m.screen()->childByTag(MainScreen::kExitPopupTag), nullptr);
  m.step(0.3);
  m.key();  // the cycle's second press: the exit popup
  EXPECT_TRUE(m.events("host").empty());
  EXPECT_NE(m.screen()->childByTag(MainScreen::kExitPopupTag), nullptr);
  EXPECT_TRUE(exitOpen);
  // With the popup open the gear is one of the buttons that do nothing.
  m.clearEvents();
  m.tap(m.centreOf("settingsButton"));
  EXPECT_EQ(panelOf(m), nullptr);
  EXPECT_TRUE(m.events("sound").empty());
}

TEST(SettingsPanel, EachSwitchFlipsItsSettingAndStoresItUnderItsOwnKey) {
  struct Case {
    const char* name;
    const char* key;
    std::function<bool()> setting;
    bool before;
  };
  const Case cases[] = {{"soundSwitch", kSoundEffectsOff, soundEffectsOn, true},
                        {"vibrationSwitch", kVibrationOff, vibrationOn, true},
                        {"marksSwitch", kColorMarks, colorMarksOn, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuHarness m;
    showMain(m);
    openPanel(m);
    EXPECT_EQ(m.as<engine::Sprite>(c.name).imageFile(), c.before ? "switch on.png" : "switch off.png");
    for (bool expected : {!c.before, c.before}) {
      m.clearEvents();
      m.tap(m.centreOf(c.name));
      EXPECT_EQ(c.setting(), expected);
      EXPECT_EQ(m.as<engine::Sprite>(c.name).imageFile(), expected ? "switch on.png" : "switch off.png");
      auto writes = m.events("store");
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_EQ(writes[0]["key"], c.key);
      // The sound and vibration keys are stored as "off"; the marks key as "on".
      bool storedOff = std::string(c.key) == kSoundEffectsOff || std::string(c.key) == kVibrationOff;
      bool stored = storedOff ? !expected : expected;
      EXPECT_EQ(writes[0]["value"], stored);
      EXPECT_EQ(m.store().getBool(c.key), stored);
      // The click comes after the switch: turning effects off is already silent.
      bool heard = std::string(c.key) != kSoundEffectsOff || expected;
      EXPECT_EQ(m.events("sound").size(), heard ? 1u : 0u);
    }
  }
}

TEST(SettingsPanel, TheStatsButtonOpensTheStatisticsScreen) {
  MenuHarness m;
  showMain(m);
  openPanel(m);
  m.clearEvents();
  m.tap(m.centreOf("statsButton"));
  m.step(kFrame);
  expectOneScene(m, "StatisticsScreen", "none");
}

class SettingsInPlay : public PlayFixture {};

TEST_F(SettingsInPlay, SettingsAreReadAtStartUpAndReported) {
  for (bool off : {false, true}) {
    SCOPED_TRACE(off);
    h.reset();
    engine::Options options;
    options.headless = true;
    options.seed = 3;
    h = std::make_unique<engine::Headless>(options, /*memoryStore=*/true);
    engine::store().setBool(kSoundEffectsOff, off);
    engine::store().setBool(kColorMarks, off);
    h->launch(app);
    EXPECT_EQ(soundEffectsOn(), !off);
    EXPECT_EQ(colorMarksOn(), off);
    EXPECT_EQ(h->stateJson(), (json{{"soundEffects", !off}, {"colorMarks", off}}));
  }
}

TEST_F(SettingsInPlay, VibrationIsReadAtStartUpAndNotWrittenUntilChanged) {
  for (bool off : {false, true}) {
    SCOPED_TRACE(off);
    h.reset();
    engine::Options options;
    options.headless = true;
    options.seed = 3;
    h = std::make_unique<engine::Headless>(options, /*memoryStore=*/true);
    if (off) engine::store().setBool(kVibrationOff, true);
    h->takeEvents();
    h->launch(app);
    EXPECT_EQ(vibrationOn(), !off);
    h->step(3);
    for (const std::string& key : storedKeys(h->takeEvents()))
      EXPECT_NE(key, kVibrationOff) << "stored unasked";
  }
}

// A wrong tap that ends a game buzzes once, shortly, unless the switch is off; a right tap never.
TEST_F(SettingsInPlay, AWrongTapThatEndsAGameVibratesUnlessSwitchedOff) {
  auto buzzes = [](const json& events) {
    std::vector<json> out;
    for (const json& e : ofType(events, "host"))
      if (e["method"] == "vibrate") out.push_back(e);
    return out;
  };
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    setVibrationOn(on);
    start<classic>(1);
    leaveIntro();
    tapNode(currentTarget());
    seconds(0.2);
    EXPECT_TRUE(buzzes(h->takeEvents()).empty()) << "a right tap buzzed";
    json wrong;
    for (const json& b : balloons())
      if (b["opacity"] == 254) {
        wrong = b;
        break;
      }
    ASSERT_FALSE(wrong.is_null());
    tapNode(wrong);
    seconds(0.2);
    std::vector<json> got = buzzes(h->takeEvents());
    ASSERT_EQ(got.size(), on ? 1u : 0u);
    if (on) {
      int ms = std::stoi(got[0]["arg"].get<std::string>());
      EXPECT_GE(ms, 20);
      EXPECT_LE(ms, 200);
    }
  }
  setVibrationOn(true);
}

TEST_F(SettingsInPlay, WithSoundEffectsOffNoEffectIsPlayedAndTheLifeCycleMuteStillApplies) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    setSoundEffectsOn(on);
    start<classic>(1);
    tapNamed("nextButton");  // a click
    seconds(1.05);
    for (int i = 0; i < 3; ++i) {  // three notes
      tapNode(currentTarget());
      seconds(0.2);
    }
    json events = h->takeEvents();
    EXPECT_EQ(sounds(events).size(), on ? 4u : 0u);
  }
  // The switch never unmutes: in the background the effects volume stays 0 either way.
  setSoundEffectsOn(true);
  h->background();
  setSoundEffectsOn(false);
  setSoundEffectsOn(true);
  EXPECT_EQ(engine::audio().effectsVolume(), 0.0f);
  h->foreground();
  EXPECT_EQ(engine::audio().effectsVolume(), 1.0f);
}

/// The colour marks of every balloon in a tree: picture number → mark picture ("" for none).
void collectMarks(engine::Node* node, std::vector<std::pair<std::string, std::string>>& out) {
  for (engine::Node* child : node->children()) {
    auto* sprite = dynamic_cast<engine::Sprite*>(child);
    if (sprite && sprite->imageFile().starts_with("baloon-")) {
      std::string mark;
      std::string shadeAfterMark = "no shade";
      int place = 0, markAt = -1, shadeAt = -1;
      for (engine::Node* part : sprite->children()) {
        if (part->name() == "colorMark") {
          mark = static_cast<engine::Sprite*>(part)->imageFile();
          markAt = place;
        }
        if (part->tag() == 1) shadeAt = place;
        ++place;
      }
      // A popped balloon's shade lies over its mark.
      if (markAt >= 0 && shadeAt >= 0) {
        EXPECT_LT(markAt, shadeAt) << sprite->imageFile();
      }
      out.emplace_back(sprite->imageFile(), mark);
    }
    collectMarks(child, out);
  }
}

TEST_F(SettingsInPlay, ColourMarksGoOnEveryColouredBalloonOfEveryModeAndOnTheSamples) {
  struct Case {
    const char* mode;
    std::function<void()> begin;
  };
  const Case cases[] = {
      {"classic", [&] { start<classic>(1), leaveIntro(); }},
      {"zen", [&] { start<zen>(2), leaveIntro(); }},
      {"ColorSequence", [&] { start<ColorSequence>(1), leaveIntro(); }},
      {"ArcadeMode", [&] { start<ArcadeMode>(0), leaveIntro(); }},
      {"Twins", [&] { start<Twins>(0), leaveIntro(); }},
      {"TwisterMode",
       [&] {
         start<TwisterMode>(0);
         tapNamed("heartBalloon");
         seconds(5.4);
         leaveIntro();
       }},
  };
  for (bool on : {true, false}) {
    setColorMarksOn(on);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.mode) + (on ? " marks on" : " marks off"));
      c.begin();
      std::vector<std::pair<std::string, std::string>> marks;
      collectMarks(engine::director().runningScene(), marks);
      int coloured = 0;
      for (const auto& [balloon, mark] : marks) {
        int picture = std::stoi(balloon.substr(7));
        if (!on || picture == 8) {
          EXPECT_EQ(mark, "") << balloon;
        } else {
          ++coloured;
          EXPECT_EQ(mark, "mark-" + std::to_string(picture) + ".png") << balloon;
        }
      }
      if (on) {
        EXPECT_GT(coloured, 0);
      }
    }
  }
  // The samples of the sequence wear their colour's mark too, and the twister heart the mark
  // of the colour it shows.
  setColorMarksOn(true);
  start<ColorSequence>(1);
  leaveIntro();
  for (const char* sample : {"firstColorSample", "secondColorSample"}) {
    json s = node(sample);
    ASSERT_FALSE(s.is_null());
    ASSERT_EQ(s["children"].size(), 1u) << sample;
    std::string picture = s["image"].get<std::string>().substr(7);
    EXPECT_EQ(s["children"][0]["image"], "mark-" + picture) << sample;
  }
  start<TwisterMode>(0);
  tapNamed("heartBalloon");
  for (int frame = 0; frame < 16; ++frame) {
    json heart = node("heartBalloon");
    std::string picture = heart["image"].get<std::string>().substr(7);
    EXPECT_EQ(heart["children"][0]["image"], "mark-" + picture) << "at " << frame * 0.3 << " s";
    seconds(0.3);
  }
}

}  // namespace
