// The play-scene framework, through a bare mode of its own and through Classic: the melody
// step, the interstitial, the back key, the panel buttons and the touch log.

#include "modes/play_scene.h"

#include <string>
#include <vector>

#include "app/progress.h"
#include "menus/sub_level_screen.h"
#include "modes/classic.h"
#include "modes/color_sequence.h"
#include "modes/zen.h"
#include "play_fixture.h"

namespace {

// Only the framework: a backdrop, the layer and the panel, and the melody step in reach.
class MelodyProbe : public PlayMode<MelodyProbe> {
 public:
  std::string_view className() const override { return "MelodyProbe"; }
  using PlayScene::colorSound;
  using PlayScene::melodyNo;
  using PlayScene::noteIndex;
  using PlayScene::soundSetNo;
  using PlayScene::textf;

 protected:
  bool buildMode() override {
    addBackdrop();
    addBalloonLayer();
    addStandardPanel("Probe", 0);
    return true;
  }
  // The touch and balloon hooks stay empty, so the only notes in the event log are those a test
  // asks for by calling colorSound itself.
  void modeTouchBegan() override {}
  std::unique_ptr<engine::Scene> returnScene() const override { return Screen::scene<subLevelScreen>(); }
  void balloonGenerate(float) override {}
};

// The six tunes as the game's rules print them.
const std::vector<std::vector<int>> kTunes = {
    {5, 6, 5, 4, 3, 4, 5, 2, 3, 4, 3, 4, 5, 5, 6, 5, 4, 3, 4, 5, 2, 5, 3, 1, 5,
     6, 5, 4, 3, 4, 5, 2, 3, 4, 3, 4, 5, 5, 6, 5, 4, 3, 4, 5, 2, 5, 3, 0, 0},
    {5, 5, 5, 2, 3, 3, 2, 7, 7, 6, 6, 5, 2, 5, 5, 5, 2, 3, 3, 3, 2, 7, 7, 6, 6, 5, 2, 2, 5, 5,
     5, 2, 2, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 2, 3, 3, 2, 7, 7, 6, 6, 5},
    {3, 3, 3, 3, 3, 3, 3, 5, 1, 2, 3, 4, 4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 3, 2, 5,
     3, 3, 3, 3, 3, 3, 3, 5, 1, 2, 3, 4, 4, 4, 4, 4, 3, 3, 3, 5, 5, 4, 2, 1},
    {1, 1, 5, 5, 6, 6, 5, 4, 4, 3, 3, 2, 2, 1, 5, 5, 4, 4, 3, 3, 2,
     5, 5, 4, 4, 3, 3, 2, 1, 1, 5, 5, 6, 6, 5, 4, 4, 3, 3, 2, 2, 1},
    {1, 1, 2, 1, 4, 3, 1, 1, 2, 1, 5, 4, 1, 1, 8, 6, 4, 3, 2, 6, 6, 6, 4, 5, 4,
     1, 1, 2, 1, 4, 3, 1, 1, 2, 1, 5, 4, 1, 1, 8, 6, 4, 3, 2, 6, 6, 6, 4, 5, 4},
    {1, 1, 5, 5, 6, 6, 6, 6, 5, 4, 4, 3, 3, 2, 2, 1, 4, 4, 4, 3, 3, 2, 2, 1, 4, 4,
     4, 3, 3, 3, 3, 2, 2, 2, 1, 1, 1, 5, 5, 6, 6, 6, 6, 5, 4, 4, 3, 3, 2, 2, 1},
};

// SetUp launches the game anew with the same seed and an in-memory store for each test, so the
// values drawn at a build repeat from run to run.
class PlaySceneTest : public PlayFixture {
 protected:
  // The cast is unchecked: call this only while a scene begun with start<MelodyProbe> is running,
  // and drop the reference once another scene replaces it.
  MelodyProbe& probe() {
    return *static_cast<MelodyProbe*>(engine::director().runningScene()->children().front());
  }
  // The file a note is played from: note(2, 5) gives "sound2_5.mp3".
  std::string note(int set, int n) {
    return "sound" + std::to_string(set) + "_" + std::to_string(n) + ".mp3";
  }
  /// Loses at once on an armed balloon of the first row, then watches the wrong balloon
  /// pulse and the clock go (or stay).
  template <class Mode>
  void checkLoss(float low, float high, bool clockHides) {
    start<Mode>(1);
    leaveIntro();
    json wrong;
    // Opacity 254 marks a balloon that loses the game when tapped, where currentTarget looks for
    // 250. The first one in tag order will do.
    for (const json& b : balloons())
      if (b["opacity"] == 254) {
        wrong = b;
        break;
      }
    ASSERT_FALSE(wrong.is_null());
    // The json is a snapshot that doesn't follow the balloon, so the tag is kept to look it up
    // afresh after every frame.
    int tag = wrong["tag"];
    tapNode(wrong);
    // Both start outside the expected bands, least above and most below, so the first scale read
    // replaces them.
    float least = 1, most = 0;
    // Sixty single frames make one second, sampled finely enough to catch both ends of the pulse
    // within 0.005.
    for (int f = 0; f < 60; ++f) {
      frames(1);
      float scale = balloonTagged(tag)["scaleX"];
      least = std::min(least, scale);
      most = std::max(most, scale);
    }
    EXPECT_NEAR(least, low, 0.005);
    EXPECT_NEAR(most, high, 0.005);
    // With the second above this is 3.05 s after the tap, and the clock must still show. The next
    // 0.1 s brings it to 3.15 s, so the hiding has to fall between the two.
    seconds(2.05);
    EXPECT_FLOAT_EQ(scaleOf("timerLabel"), 1.0f);
    seconds(0.1);
    EXPECT_FLOAT_EQ(scaleOf("timerLabel"), clockHides ? 0 : 1.0f);
    seconds(2.0);
    EXPECT_EQ(balloonTagged(tag)["actions"], 1);  // the pulse never ends
  }
};

// A plain TEST, as textf is called on the class and needs no launched game.
TEST(PlaySceneText, FormatsTextsOfAnyLengthWhole) {
  const std::string longLine(200, 'a');
  struct Case {
    std::string format;
    int value;
    std::string shown;
  };
  // The last case is the tight one: 63 letters and "12" make 65 characters, one past 64, while the
  // long line comes to 211.
  const std::vector<Case> cases = {
      {"High Score:: %d", 215, "High Score:: 215"},
      {"%d''", -7, "-7''"},
      {"", 3, ""},
      // Past 64 characters, the length of the buffer it used to be cut at.
      {longLine + " %d", 2147483647, longLine + " 2147483647"},
      {std::string(63, 'b') + "%d", 12, std::string(63, 'b') + "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.size());
    EXPECT_EQ(MelodyProbe::textf(c.format.c_str(), c.value), c.shown);
  }
}

TEST_F(PlaySceneTest, EveryTunePlaysAsPrintedThenStartsAgain) {
  start<MelodyProbe>(1);
  for (int melody = 1; melody <= 6; ++melody) {
    SCOPED_TRACE("melody " + std::to_string(melody));
    MelodyProbe& p = probe();
    p.melodyNo = melody;
    // The index carries over between tunes: a pass of one pop past the end leaves it at 1, so
    // without this the next tune would start on its second note.
    p.noteIndex = 0;
    // Melodies count from 1 and kTunes from 0. colorcode is indexed by the melody number itself
    // and holds the tune's length.
    const std::vector<int>& tune = kTunes[melody - 1];
    EXPECT_EQ(colorcode[melody], static_cast<int>(tune.size()));
    h->takeEvents();
    for (std::size_t i = 0; i < tune.size() + 1; ++i) p.colorSound();
    std::vector<std::string> heard = sounds(h->takeEvents());
    // Fatal, because the loop below indexes heard by the tune's length.
    ASSERT_EQ(heard.size(), tune.size() + 1);
    for (std::size_t i = 0; i < tune.size(); ++i)
      EXPECT_EQ(heard[i], note(p.soundSetNo, tune[i])) << "pop " << i + 1;
    // One pop past the end: the tune's first note again.
    EXPECT_EQ(heard.back(), note(p.soundSetNo, tune[0]));
  }
}

TEST_F(PlaySceneTest, WrapAroundAndTheTwoRestsOfTableOne) {
  start<MelodyProbe>(1);
  MelodyProbe& p = probe();
  ASSERT_GE(p.soundSetNo, 1);
  ASSERT_LE(p.soundSetNo, 4);
  int set = p.soundSetNo;

  // noteIndex isn't set here: the count of pops relies on a newly built scene starting at the
  // first note.
  p.melodyNo = 4;
  h->takeEvents();
  for (int pop = 1; pop <= 43; ++pop) p.colorSound();
  std::vector<std::string> heard = sounds(h->takeEvents());
  EXPECT_EQ(heard[0], note(set, 1));
  EXPECT_EQ(heard[41], note(set, 1));  // the 42nd pop: the tune's last note
  EXPECT_EQ(heard[42], note(set, 1));  // the 43rd: its first again
  // Tune 4 begins and ends on note 1, so the file names can't tell pop 42 from pop 43. The index
  // can: 42 notes played, back to the start, one more played.
  EXPECT_EQ(p.noteIndex, 1);

  p.melodyNo = 1;
  p.noteIndex = 0;
  for (int pop = 1; pop <= 50; ++pop) p.colorSound();
  heard = sounds(h->takeEvents());
  // The 48th and 49th entries of tune 1 are 0. They still play a file, the set's "_0" one, and use
  // up a pop each; pop 50 is the first note, 5.
  EXPECT_EQ(heard[47], note(set, 0));
  EXPECT_EQ(heard[48], note(set, 0));
  EXPECT_EQ(heard[49], note(set, 5));
}

TEST_F(PlaySceneTest, BuildDrawsItsTuneAndSetAndFitsTheScreen) {
  start<MelodyProbe>(1);
  // Entries 1 to 6 are the tunes' lengths; entry 0 and those after 6 are zero.
  EXPECT_EQ(std::vector<int>(colorcode, colorcode + 10),
            (std::vector<int>{0, 49, 60, 49, 42, 50, 51, 0, 0, 0}));
  MelodyProbe& p = probe();
  EXPECT_GE(p.melodyNo, 1);
  EXPECT_LE(p.melodyNo, 6);
  EXPECT_FLOAT_EQ(p.scaleY(), 0.8f);
  EXPECT_FLOAT_EQ(p.scaleX(), 1.0f);
  EXPECT_FLOAT_EQ(scaleOf("resultPanel"), 0);
  EXPECT_FALSE(node("bestParticle").is_null());
}

TEST_F(PlaySceneTest, ExactlyOneInterstitialTenthOfASecondAfterTheBuildAlsoOnReplay) {
  auto interstitials = [](const json& events) {
    std::vector<double> at;
    for (const json& e : ofType(events, "host"))
      if (e["method"] == "ShowFullScreenAd") at.push_back(e["t"].get<double>());
    return at;
  };
  // No wait for input, since that would step past the 0.1 s at which the ad is due. The clock is
  // read one frame (about 0.017 s) after the scene is replaced, which the tolerance of 0.02
  // covers.
  start<classic>(1, false);
  double built = h->time();
  seconds(0.05);
  EXPECT_TRUE(interstitials(h->takeEvents()).empty());
  // Far longer than the ad needs, so that a second one would be caught too.
  seconds(3.0);
  std::vector<double> at = interstitials(h->takeEvents());
  ASSERT_EQ(at.size(), 1u);
  EXPECT_NEAR(at[0] - built, 0.1, 0.02);

  // Lose at once on a white dot, then replay from the panel.
  leaveIntro();
  for (const json& b : balloons())
    if (b["opacity"] == 254) {
      tapNode(b);
      break;
    }
  // Time for the result panel to open, as its replay button is tapped next.
  seconds(3.2);
  h->takeEvents();
  tapNamed("replayButton");
  json events = h->takeEvents();
  std::vector<json> scenes = ofType(events, "scene");
  ASSERT_EQ(scenes.size(), 1u);
  EXPECT_EQ(scenes[0]["name"], "classic");
  EXPECT_EQ(scenes[0]["transition"], "none");
  double replayed = h->time();
  seconds(3.0);
  at = interstitials(h->takeEvents());
  ASSERT_EQ(at.size(), 1u);
  EXPECT_NEAR(at[0] - replayed, 0.1, 0.03);
}

// Each case has its own block so that its trace ends with it and a failure names just the one
// mode.
TEST_F(PlaySceneTest, ALostGamePulsesTheWrongBalloonAndTheStopwatchGoesAfterThreeTenthsPastThree) {
  {
    SCOPED_TRACE("classic");
    checkLoss<classic>(0.32f, 0.38f, true);
  }
  {
    SCOPED_TRACE("zen keeps the time left");
    checkLoss<zen>(0.32f, 0.38f, false);
  }
  {
    SCOPED_TRACE("color sequence pulses about its own scale");
    checkLoss<ColorSequence>(0.45f, 0.5f, true);
  }
}

TEST_F(PlaySceneTest, NoInputInTheFirstTenthOfASecond) {
  // Only one frame has passed when the button is tapped, well inside the 0.1 s without input. The
  // 0.12 s stepped later brings it to about 0.137 s.
  start<classic>(1, false);
  tapNamed("nextButton");
  EXPECT_TRUE(sounds(h->takeEvents()).empty());
  // 255 is the untouched button; a tap that is taken turns it to 250.
  EXPECT_EQ(node("nextButton")["opacity"], 255);
  seconds(0.12);
  tapNamed("nextButton");
  EXPECT_EQ(sounds(h->takeEvents()), std::vector<std::string>{"button_click.mp3"});
  EXPECT_EQ(node("nextButton")["opacity"], 250);
}

TEST_F(PlaySceneTest, BackKeyFadesToTheLevelSelectionOnceInEveryState) {
  enum class State { Intro, Playing, PanelShowing };
  for (State state : {State::Intro, State::Playing, State::PanelShowing}) {
    SCOPED_TRACE(static_cast<int>(state));
    // Each round builds a new scene, which also replaces the level selection the round before
    // ended on.
    start<classic>(1);
    if (state != State::Intro) {
      leaveIntro();
      tapNode(currentTarget());
      seconds(0.3);
    }
    if (state == State::PanelShowing) {
      for (const json& b : balloons())
        if (b["opacity"] == 254) {
          tapNode(b);
          break;
        }
      seconds(3.2);
      // Makes sure the panel state was really reached; otherwise the round would only repeat the
      // playing one.
      ASSERT_FLOAT_EQ(scaleOf("resultPanel"), 1.0f);
    }
    h->takeEvents();
    h->key(3);  // any other key is ignored
    EXPECT_TRUE(ofType(h->takeEvents(), "scene").empty());
    h->key(engine::keys::kBack);
    // Pressed again before any time passes, while the first fade is still to run; just one scene
    // change may come of the two.
    h->key(engine::keys::kBack);
    seconds(1.0);
    std::vector<json> scenes = ofType(h->takeEvents(), "scene");
    ASSERT_EQ(scenes.size(), 1u);
    EXPECT_EQ(scenes[0]["name"], "subLevelScreen");
    EXPECT_EQ(scenes[0]["transition"], "fade");
  }
}

TEST_F(PlaySceneTest, WhileThePanelShowsOnlyItsButtonsReact) {
  start<classic>(1);
  leaveIntro();
  for (const json& b : balloons())
    if (b["opacity"] == 254) {
      tapNode(b);  // lost
      break;
    }
  seconds(3.2);
  ASSERT_FLOAT_EQ(scaleOf("resultPanel"), 1.0f);
  h->takeEvents();

  h->tap(384, 900);  // the title: nothing at all
  json events = h->takeEvents();
  EXPECT_TRUE(sounds(events).empty());
  EXPECT_TRUE(storedKeys(events).empty());
  EXPECT_TRUE(ofType(events, "scene").empty());

  tapNamed("backButton");
  events = h->takeEvents();
  EXPECT_EQ(sounds(events), std::vector<std::string>{"button_click.mp3"});
  std::vector<json> scenes = ofType(events, "scene");
  ASSERT_EQ(scenes.size(), 1u);
  EXPECT_EQ(scenes[0]["name"], "subLevelScreen");
  // The panel's button changes scene at once, unlike the back key, which fades.
  EXPECT_EQ(scenes[0]["transition"], "none");
}

TEST_F(PlaySceneTest, TouchEndsAreLoggedInOrderCancelledLikeEnded) {
  start<classic>(1);
  // The logged y is 512 + (400 - 512) / 0.8 = 372. The second touch lies on y = 512, the line the
  // squeeze leaves in place, so it's logged unchanged, and x isn't scaled at all.
  h->touch(engine::TouchPhase::Began, 100, 400);
  h->touch(engine::TouchPhase::Ended, 100, 400);
  h->touch(engine::TouchPhase::Began, 200, 512);
  h->touch(engine::TouchPhase::Cancelled, 200, 512);
  std::vector<std::string> lines;
  // rfind with position 0 tests for the prefix alone, which leaves out other log lines. Two
  // touches give two lines, so the Began phases add none.
  for (const json& e : ofType(h->takeEvents(), "log"))
    if (e["text"].get<std::string>().rfind("pos[", 0) == 0) lines.push_back(e["text"]);
  // The layer is squeezed to 80 % about y = 512: GL y 400 is y 372 in its frame.
  EXPECT_EQ(lines, (std::vector<std::string>{"pos[0]=Vec2(100.00,372.00);", "pos[1]=Vec2(200.00,512.00);"}));
}

}  // namespace
