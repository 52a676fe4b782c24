/*
 * Drives a small demo game through engine::Headless one text command at a time and checks the JSON
 * replies, events, node tree, virtual clock, store and exit status that come back. DemoApp puts up
 * a DemoScreen, whose button press touches sound, store, host and scene change at once, so one tap
 * can be checked as an ordered list of events. HeadlessTest launches that app in process with an
 * in-memory store, while runDriver forks a child around the stdin and stdout loop, and other tests
 * start the game itself through the proof helpers. Events pile up from construction and are
 * drained by takeEvents() or by a reply that carries them, so tests drain the launch events before
 * checking what a later step or tap produced.
 */
#include "engine/headless/headless.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver_process.h"
#include "engine/core/action.h"
#include "engine/core/director.h"
#include "engine/core/label.h"
#include "engine/core/layer.h"
#include "engine/core/sprite.h"
#include "engine/headless/recording_host.h"
#include "foreign_text_save.h"
#include "launch_fixture.h"

namespace {

namespace fs = std::filesystem;
using engine::Headless;
using nlohmann::json;

/// A screen of the demo: a class name, a button that does one of everything the driver
/// reports, and a back key that ends the run.
class DemoScreen : public engine::Layer {
 public:
  // The flag is set after the screen is made, and className() reads it when asked, so the same
  // class can report itself under two names. That is what lets a test tell the scene after the tap
  // from the first one.
  static std::unique_ptr<engine::Scene> scene(bool second = false) {
    auto scene = engine::Scene::create();
    auto screen = make<DemoScreen>();
    screen->second_ = second;
    scene->addChild(std::move(screen));
    return scene;
  }

  std::string_view className() const override { return second_ ? "OtherScreen" : "DemoScreen"; }

  bool init() override {
    engine::Layer::init();
    auto panel = engine::Node::create();
    panel->setName("panel");
    panel->setPosition(100, 200);
    panel->setScale(0.5f);
    // Z order 2 and tag 7 are picked to be distinctive: the tree test reads both back, and the tag
    // also shows that find("button") returned this node.
    auto* button = panel->addChild(engine::Sprite::create(), 2, 7);
    button->setName("button");
    button->setContentSize({200, 100});
    button->setPosition(400, 200);  // world: centre (300, 300), 100 × 50
    // The endless swing gives the button exactly one running action and an angle that depends only
    // on time: 0 to 90 degrees in the first second, then back. At 0.5 s it stands at 45 degrees.
    button->runAction(
        engine::repeatForever(engine::sequence(engine::rotateTo(1, 90), engine::rotateTo(1, 0))));
    addChild(std::move(panel));

    auto title = engine::Label::create("Hello", "demo.ttf", 24);
    title->setName("title");
    title->setPosition(384, 900);
    title->setOpacity(128);
    addChild(std::move(title));

    engine::TouchListener listener;
    // boundingBox() is in the parent's space, so the touch has to be converted into the panel's
    // space, not the button's own. A tap at world (300, 300) becomes ((300 - 100) / 0.5, (300 -
    // 200) / 0.5) = (400, 200), the button's centre. A tap at (100, 100) becomes (0, -200) and
    // misses. Returning false here leaves the touch unclaimed, so press() does not run.
    listener.onBegan = [button](engine::Touch& touch, engine::Event&) {
      return button->boundingBox().containsPoint(button->parent()->convertToNodeSpace(touch.location()));
    };
    listener.onEnded = [this](engine::Touch&, engine::Event&) { press(); };
    button->addTouchListener(std::move(listener));

    engine::KeyListener keys;
    // Ending with status 3 rather than 0 lets tests tell the game's own exit status from an
    // ordinary clean exit. The tests reach this branch by sending key code 6.
    keys.onReleased = [](int code, engine::Event&) {
      if (code == engine::keys::kBack) engine::director().end(3);
    };
    addKeyListener(std::move(keys));

    scheduleOnce(
        "ping", [](float) { engine::log("ping"); }, 0.25f);
    return true;
  }

 private:
  // The order of these calls is the order of the events that EventsCarryTheirVirtualTime compares,
  // so moving or adding a call here means changing that list too.
  void press() {
    engine::audio().playEffect("pop.wav");
    engine::store().setInt("taps", engine::store().getInt("taps") + 1);
    // 0.1f widened to double is about 0.1000000015, yet the tests expect exactly 0.1 in events and
    // in the store. A float therefore has to be reported by its short decimal form, not by plain
    // widening.
    engine::store().setFloat("best", 0.1f);
    // UsesTheStoreFileOfTheDataDirectory opens the same save in a second session and expects these
    // values to be there.
    engine::store().flush();
    engine::host().callStaticVoid("org/demo/Host", "openURL", "(Ljava/lang/String;)V", "https://example.org");
    // The missing argument must show up in the event as a JSON null, in contrast to the string
    // argument of the call before it.
    engine::host().callStaticVoid("org/demo/Host", "ShowFullScreenAd", "()V", std::nullopt);
    engine::director().replaceScene(scene(true), 0.5f);
  }

  bool second_ = false;
};

class DemoApp : public engine::Application {
 public:
  bool onLaunchFinished() override {
    engine::Director& director = engine::director();
    // A view is made only when the director has none, so one that was set up beforehand is kept.
    if (!director.view()) director.setView(engine::Engine::current().views().createView("demo"));
    // Positions in the demo and in the tests are in this 768 × 1024 space, whatever the frame size
    // is.
    director.view()->setDesignResolution(768, 1024, engine::FitPolicy::ExactFit);
    director.runWithScene(DemoScreen::scene());
    return true;
  }
  void onEnterBackground() override { engine::log("background"); }
  void onEnterForeground() override { engine::log("foreground"); }
};

/// Events without the log lines (the demo's font and images are missing, which logs).
json withoutLogs(const json& events) {
  json out = json::array();
  for (const json& e : events)
    if (e["type"] != "log") out.push_back(e);
  return out;
}

class HeadlessTest : public ::testing::Test {
 protected:
  HeadlessTest() : headless(options(), /*memoryStore=*/true) { headless.launch(app); }
  // Static because it is called in the constructor's initializer list, before the members exist.
  static engine::Options options() {
    engine::Options o;
    o.seed = 1;
    o.frame = engine::Size(384, 512);  // half size: touches must go through the design resolution
    return o;
  }
  // A reply is one line of the protocol, so a newline inside it would split it in two for a
  // reader. Text that is not JSON makes the parse throw, which fails the test.
  json reply(const std::string& line) {
    std::string out = headless.handleLine(line);
    EXPECT_EQ(out.find('\n'), std::string::npos);
    return json::parse(out);
  }

  // Declared before headless so that it is already built when launch(app) runs and is destroyed
  // after headless.
  DemoApp app;
  Headless headless;
};

TEST_F(HeadlessTest, LaunchReportsTheFirstScene) {
  json events = withoutLogs(headless.takeEvents());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], json({{"type", "scene"}, {"name", "DemoScreen"}, {"transition", "none"}, {"t", 0.0}}));
}

TEST_F(HeadlessTest, StepRunsWholeFramesAndCarriesTheRest) {
  engine::Director& director = headless.engine().director();
  std::uint64_t start = director.frames();
  // The rows run in order on one session and their totals add up. 0.5 s gives 30 frames; 1/120 s
  // is half a frame and runs none; the next 1/120 s completes it, giving 31. Zero runs nothing,
  // 0.1 s adds 6 and 2 s adds 120, giving 157.
  struct Case {
    double seconds;
    std::uint64_t frames;  ///< total since the start
    double time;
  } cases[] = {{0.5, 30, 0.5},     {1.0 / 120, 30, 0.5}, {1.0 / 120, 31, 31.0 / 60},
               {0, 31, 31.0 / 60}, {0.1, 37, 37.0 / 60}, {2.0, 157, 157.0 / 60}};
  for (const Case& c : cases) {
    headless.step(c.seconds);
    EXPECT_EQ(director.frames() - start, c.frames) << c.seconds;
    // The clock counts finished frames, not the seconds asked for: after the first half frame it
    // still reads 0.5.
    EXPECT_DOUBLE_EQ(headless.time(), c.time);
  }
}

TEST_F(HeadlessTest, EventsCarryTheirVirtualTime) {
  // Drops the launch events, so the replies below hold only what their own commands caused.
  headless.takeEvents();
  json r = reply(R"({"cmd":"step","seconds":1})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["time"], 1.0);
  json ping = r["events"].back();
  EXPECT_EQ(ping, json({{"type", "log"}, {"text", "ping"}, {"t", 0.25}}));

  // A tap between frames happens at the current time; its scene change shows at once.
  r = reply(R"({"cmd":"tap","x":300,"y":300})");
  json expected = json::parse(R"([
    {"type":"sound","file":"pop.wav","t":1.0},
    {"type":"store","key":"taps","value":1,"t":1.0},
    {"type":"store","key":"best","value":0.1,"t":1.0},
    {"type":"host","method":"openURL","arg":"https://example.org","t":1.0},
    {"type":"host","method":"ShowFullScreenAd","arg":null,"t":1.0},
    {"type":"scene","name":"OtherScreen","transition":"fade","t":1.0}])");
  EXPECT_EQ(withoutLogs(r["events"]), expected);
  EXPECT_EQ(headless.storeJson(), json({{"best", 0.1}, {"taps", 1}}));

  // Events are handed out once.
  EXPECT_EQ(reply(R"({"cmd":"background"})")["events"],
            json::parse(R"([{"type":"log","text":"background","t":1.0}])"));
}

// The event list is compared without filtering out logs, so a miss must not even cause a log line.
TEST_F(HeadlessTest, ATapOutsideTheButtonDoesNothing) {
  headless.takeEvents();
  json r = reply(R"({"cmd":"tap","x":100,"y":100})");
  EXPECT_EQ(r, json({{"ok", true}, {"events", json::array()}}));
}

// The touch is released 10 units from where it began. The listener claimed it at "began", so
// "ended" still reaches press() and the scene changes; "moved" causes no event.
TEST_F(HeadlessTest, TouchPhasesReachTheListener) {
  headless.takeEvents();
  EXPECT_EQ(reply(R"({"cmd":"touch","phase":"began","x":300,"y":300})")["events"], json::array());
  EXPECT_EQ(reply(R"({"cmd":"touch","phase":"moved","x":310,"y":300})")["events"], json::array());
  json events = withoutLogs(reply(R"({"cmd":"touch","phase":"ended","x":310,"y":300})")["events"]);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "scene");
}

TEST_F(HeadlessTest, TreeShowsTheSceneWithWorldBoxes) {
  headless.step(0.5);
  json tree = reply(R"({"cmd":"tree"})")["tree"];
  EXPECT_EQ(tree["type"], "Scene");
  EXPECT_EQ(tree["class"], "DemoScreen");
  json screen = tree["children"][0];
  EXPECT_EQ(screen["type"], "Layer");
  EXPECT_EQ(screen["class"], "DemoScreen");
  // A box is given as its two corners, left, bottom, right, top, in world units, not as a position
  // and a size.
  EXPECT_EQ(screen["box"], json({0, 0, 768, 1024}));
  // A node without a name or tag leaves those fields out instead of giving an empty or default
  // value. The image and text checks on the button below follow the same rule.
  EXPECT_FALSE(screen.contains("name"));
  EXPECT_FALSE(screen.contains("tag"));

  json panel = screen["children"][0];
  EXPECT_EQ(panel["name"], "panel");
  EXPECT_EQ(panel["scaleX"], 0.5);
  json button = panel["children"][0];
  EXPECT_EQ(button["type"], "Sprite");
  EXPECT_EQ(button["name"], "button");
  EXPECT_EQ(button["tag"], 7);
  EXPECT_EQ(button["z"], 2);
  EXPECT_EQ(button["x"], 400.0);
  EXPECT_EQ(button["y"], 200.0);
  EXPECT_EQ(button["actions"], 1);
  EXPECT_EQ(button["visible"], true);
  EXPECT_EQ(button["opacity"], 255);
  EXPECT_EQ(button["rotation"], 45.0);  // half-way through the first turn
  EXPECT_FALSE(button.contains("image"));
  EXPECT_FALSE(button.contains("text"));
  EXPECT_EQ(button["children"], json::array());
  // Rotated 45°: the box of a 100 × 50 rectangle about (300, 300).
  const double half = (100 + 50) / 2 / std::sqrt(2.0);
  std::vector<double> box = button["box"];
  std::vector<double> want = {300 - half, 300 - half, 300 + half, 300 + half};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(box[i], want[i], 1e-3) << i;

  json title = screen["children"][1];
  EXPECT_EQ(title["type"], "Label");
  EXPECT_EQ(title["text"], "Hello");
  EXPECT_EQ(title["opacity"], 128);

  EXPECT_EQ(headless.find("button")->tag(), 7);
  EXPECT_EQ(headless.find("nothing"), nullptr);
  EXPECT_EQ(headless.tree(), json(tree));
}

TEST_F(HeadlessTest, RepliesToEveryCommandAndToBadInput) {
  using namespace std::string_view_literals;
  // The rows share one session, so each one also shows that the bad lines before it did no harm.
  // The "sv" suffix on the NUL rows keeps the full length; a plain literal would be cut at its
  // first NUL and become a valid command. Nesting counts the command's own braces: 8 brackets
  // inside the object make 9 levels and are refused, while 7 make 8 and pass. The bare run of 9
  // brackets is also unfinished JSON, but the depth error is the one reported.
  struct Case {
    std::string_view line;
    /// Expected error; nullptr for ok.
    const char* error;
  } cases[] = {
      {R"({"cmd":"step","seconds":0.25})", nullptr},
      {R"({"cmd":"touch","phase":"cancelled","x":1,"y":2})", nullptr},
      {R"({"cmd":"tap","x":1.5,"y":2})", nullptr},
      {R"({"cmd":"key","code":40})", nullptr},
      {R"({"cmd":"background"})", nullptr},
      {R"({"cmd":"foreground"})", nullptr},
      {R"({"cmd":"tree"})", nullptr},
      {R"({"cmd":"store"})", nullptr},
      {R"({"cmd":"step","seconds":1,"extra":true})", nullptr},
      {"", "bad JSON"},
      {"{\"cmd\":", "bad JSON"},
      {"not json", "bad JSON"},
      {"[1,2]", "a command is a JSON object"},
      {"{}", "missing field 'cmd'"},
      {R"({"cmd":5})", "field 'cmd' must be a string"},
      {R"({"cmd":"fly"})", "unknown command 'fly'"},
      {R"({"cmd":"step"})", "missing field 'seconds'"},
      {R"({"cmd":"step","seconds":"1"})", "field 'seconds' must be a number"},
      {R"({"cmd":"step","seconds":-1})", "field 'seconds' must be from 0 to 3600"},
      {R"({"cmd":"step","seconds":1e9})", "field 'seconds' must be from 0 to 3600"},
      {R"({"cmd":"touch","x":1,"y":2})", "missing field 'phase'"},
      {R"({"cmd":"touch","phase":"pressed","x":1,"y":2})",
       "field 'phase' must be began, moved, ended or cancelled"},
      {R"({"cmd":"touch","phase":"began","y":2})", "missing field 'x'"},
      {R"({"cmd":"tap","x":1})", "missing field 'y'"},
      {R"({"cmd":"tap","x":null,"y":1})", "field 'x' must be a number"},
      {R"({"cmd":"key"})", "missing field 'code'"},
      {R"({"cmd":"key","code":6.5})", "field 'code' must be a whole number"},
      {R"({"cmd":"key","code":99999999999})", "field 'code' is out of range"},
      {R"({"cmd":"key","code":18446744073709551615})", "field 'code' is out of range"},
      {R"({"cmd":"key","code":-99999999999})", "field 'code' is out of range"},
      {R"({"cmd":"key","code":-3})", nullptr},
      {R"({"cmd":"screenshot"})", "missing field 'path'"},
      {R"({"cmd":"screenshot","path":""})", "field 'path' must not be empty"},
      {"[[[[[[[[[", "nested deeper than 8 levels"},
      {R"({"cmd":"step","seconds":0,"extra":[[[[[[[[]]]]]]]]})", "nested deeper than 8 levels"},
      {R"({"cmd":"step","seconds":0,"extra":[[[[[[[]]]]]]]})", nullptr},
      // Brackets inside strings are text, escaped quotes and all.
      {R"({"cmd":"step","seconds":0,"note":"\"[[[[[[[[[[[[{{{{"})", nullptr},
      // A NUL ends no line: what follows it is part of the line, so the whole is refused.
      {"{\"cmd\":\"step\",\"seconds\":1}\0{\"cmd\":\"quit\"}"sv, "a command holds a NUL byte"},
      {"{\"cmd\":\"step\",\"seconds\":1}\0"sv, "a command holds a NUL byte"},
      {"\0"sv, "a command holds a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    json r = reply(std::string(c.line));
    if (c.error) {
      // Comparing the whole object means an error reply carries nothing besides these two fields.
      EXPECT_EQ(r, json({{"ok", false}, {"error", c.error}}));
    } else {
      EXPECT_EQ(r["ok"], true);
    }
  }
  // The session went on throughout.
  EXPECT_DOUBLE_EQ(headless.time(), 1.25);
  EXPECT_EQ(reply(R"({"cmd":"quit"})"), json({{"ok", true}}));
  EXPECT_TRUE(headless.quitRequested());
}

TEST_F(HeadlessTest, RepliesPutOkFirst) {
  // Checked on the raw text because a parsed json object sorts its keys, which would hide the
  // order they were written in.
  EXPECT_TRUE(headless.handleLine(R"({"cmd":"step","seconds":0})")
                  .starts_with(R"({"ok":true,"time":0.0,"events":[)"));
  EXPECT_TRUE(headless.handleLine("?").starts_with(R"({"ok":false,"error":)"));
}

TEST_F(HeadlessTest, ScreenshotUsesTheInstalledRenderer) {
  // The renderer reports failure by returning false and filling in error, and that text becomes
  // the reply's error. No picture is drawn here: success just needs a running scene.
  engine::setScreenshotRenderer([](engine::Engine& e, const std::filesystem::path& file, std::string& error) {
    if (file == "bad.png") {
      error = "cannot write bad.png";
      return false;
    }
    return e.director().runningScene() != nullptr;
  });
  EXPECT_EQ(reply(R"({"cmd":"screenshot","path":"shot.png"})"), json({{"ok", true}, {"path", "shot.png"}}));
  EXPECT_EQ(reply(R"({"cmd":"screenshot","path":"bad.png"})"),
            json({{"ok", false}, {"error", "cannot write bad.png"}}));
  // The renderer is set through a free function and not on this session, so it is taken out again
  // before later tests run.
  engine::setScreenshotRenderer(nullptr);
}

TEST_F(HeadlessTest, TheEndStopsTheStepAndIsReportedOnce) {
  headless.step(1);
  headless.takeEvents();
  json r = reply(R"({"cmd":"key","code":6})");
  EXPECT_EQ(withoutLogs(r["events"]), json::parse(R"([{"type":"exit","status":3,"t":1.0}])"));
  EXPECT_TRUE(headless.ended());
  EXPECT_EQ(headless.exitStatus(), 3);
  // Remembered so that the next step can be shown to run no frame. After the end a step is still
  // answered, but the clock stays at 1.0 and the exit is not reported again.
  std::uint64_t frames = headless.engine().director().frames();
  r = reply(R"({"cmd":"step","seconds":1})");
  EXPECT_EQ(r["time"], 1.0);
  EXPECT_EQ(r["events"], json::array());
  EXPECT_EQ(headless.engine().director().frames(), frames);
}

TEST(HeadlessEnd, AnEndInsideAFrameStopsThatStep) {
  struct EndingApp : DemoApp {
    bool onLaunchFinished() override {
      // The base launch has to come first: it starts the scene that runningScene() returns and
      // that the timer is attached to.
      DemoApp::onLaunchFinished();
      engine::director().runningScene()->scheduleOnce(
          "end", [](float) { engine::director().end(0); }, 0.5f);
      return true;
    }
  } app;
  Headless headless(engine::Options{}, true);
  headless.launch(app);
  headless.takeEvents();
  // Asks for 2 s, but the game ends at 0.5 s, so the remaining 1.5 s must not run and the clock
  // must stay at the frame that ended it.
  headless.step(2);
  EXPECT_DOUBLE_EQ(headless.time(), 0.5);
  json events = withoutLogs(headless.takeEvents());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], json({{"type", "exit"}, {"status", 0}, {"t", 0.5}}));
}

TEST(HeadlessStore, UsesTheStoreFileOfTheDataDirectory) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tunepop-headless-XXXXXX").string();
  // mkdtemp replaces the six X's in place, which is why the template is a writable string and
  // passed through data().
  std::filesystem::path dir = mkdtemp(tmpl.data());
  engine::Options options;
  // A subdirectory that does not exist yet, so the session has to create it before it can save.
  options.dataDir = dir / "data";
  {
    DemoApp app;
    Headless headless(options);
    headless.launch(app);
    headless.step(1);
    headless.tap(300, 300);
  }
  {
    // No app is launched in this second session, so the values can only have come from the file
    // the first one left.
    Headless headless(options);
    EXPECT_EQ(headless.engine().store().getInt("taps"), 1);
    EXPECT_EQ(headless.storeJson(), json({{"best", 0.1}, {"taps", 1}}));
  }
  std::filesystem::remove_all(dir);
}

TEST(HeadlessStore, AnUnreadableSaveFileIsReportedAsALogEvent) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tunepop-headless-XXXXXX").string();
  std::filesystem::path dir = mkdtemp(tmpl.data());
  engine::Options options;
  options.dataDir = dir;
  {
    FILE* f = std::fopen((dir / "progress.db").c_str(), "w");
    std::fputs("this is not a save file, and it is long enough to be read as one", f);
    std::fclose(f);
  }
  {
    Headless headless(options);
    // There is no launch here: the message comes from opening the store in the constructor and
    // waits there, stamped 0.0, until it is taken.
    json events = headless.takeEvents();
    ASSERT_EQ(events.size(), 1u) << events;
    EXPECT_EQ(events[0]["type"], "log");
    EXPECT_EQ(events[0]["t"], 0.0);
    EXPECT_NE(events[0]["text"].get<std::string>().find("moved it to"), std::string::npos);
    EXPECT_EQ(headless.storeJson(), json::object());
  }
  std::filesystem::remove_all(dir);
}

TEST(HeadlessStore, ASymlinkedSaveFileIsRefusedSayingWhy) {
  launch::TempDir dir;
  {
    engine::Options real;
    real.dataDir = dir.path() / "real";
    Headless headless(real);
    headless.engine().store().setInt("taps", 4);
    headless.engine().store().flush();
  }
  std::filesystem::create_directory(dir.path() / "linked");
  std::filesystem::create_symlink(dir.path() / "real" / "progress.db", dir.path() / "linked" / "progress.db");
  engine::Options linked;
  linked.dataDir = dir.path() / "linked";
  Headless headless(linked);
  json events = headless.takeEvents();
  ASSERT_EQ(events.size(), 1u) << events;
  EXPECT_NE(events[0]["text"].get<std::string>().find("symbolic link"), std::string::npos) << events;
  // The link must survive: a refused save is left in place, unlike the unreadable one above, which
  // is moved.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "linked" / "progress.db"));
}

/// Runs the driver loop in a child with pipes for stdin and stdout; returns the exit status.
int runDriver(const std::string& input, std::string& output, std::string& errors) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tunepop-driver-XXXXXX").string();
  std::filesystem::path dataDir = mkdtemp(tmpl.data());
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return -1;
  // What this process has buffered for stdout must not come out of the child too.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must drop its own copy of in[1] as well, otherwise its stdin would never reach end
    // of input after the parent closes its copy.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    struct ChattyApp : DemoApp {
      bool onLaunchFinished() override {
        // Printed during launch, before any reply. OneReplyPerLineAndNothingElseOnStdout expects
        // it on stderr, so that stdout holds replies alone.
        std::printf("stray output\n");
        return DemoApp::onLaunchFinished();
      }
    } app;
    engine::Options options;
    options.dataDir = dataDir;
    // Leaves without running exit handlers or static destructors, which belong to the test program
    // this child was forked from.
    std::_Exit(engine::runHeadless(options, app));
  }
  // The parent gives up the child's ends. If it kept out[1] or err[1] open, the read loop below
  // would wait forever for an end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  (void)!write(in[1], input.data(), input.size());
  // This is the end of input for the child, which ends a session that was sent no quit.
  close(in[1]);
  char buf[4096];
  for (int fd : {out[0], err[0]}) {
    std::string& into = fd == out[0] ? output : errors;
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) into.append(buf, n);
    close(fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove_all(dataDir);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Parses one JSON value per newline. After the loop start is just past the last newline, so it
// equals the text's size only if the last line was finished: "{}\n{}" gives one value and leaves
// start at 3 of 5, which is reported.
std::vector<json> lines(const std::string& text) {
  std::vector<json> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(json::parse(text.substr(start, nl - start)));
  EXPECT_EQ(start, text.size()) << "unterminated last line";
  return out;
}

/// The games rows of a store reply or a recording's header, by score.
std::vector<long> scoresOf(const json& tables) {
  std::vector<long> scores;
  for (const json& row : tables.at("games")) scores.push_back(row.at("score").get<long>());
  return scores;
}

TEST(HeadlessStore, KeysAndRowsThatAreNotUtf8AreLeftOutOfTheReplyAndTheRecording) {
  launch::TempDir dir;
  // The save is prepared before the game starts, so the game meets the foreign text when it opens
  // the file.
  foreign_text::write(dir.path());
  fs::path record = dir.path() / "session.jsonl";
  fs::path err = dir.path() / "game.err";
  proof::DriverProcess game({"--headless", "--data-dir", dir.path().string(), "--record", record.string()},
                            err.string());
  auto store = game.ask(R"({"cmd":"store"})");
  ASSERT_TRUE(store);
  json reply = json::parse(*store);
  ASSERT_EQ(reply["ok"], true) << *store;
  EXPECT_EQ(reply["store"][foreign_text::kGoodKey], foreign_text::kGoodScore);
  EXPECT_TRUE(reply["store"].contains("IsAppInstallFirstTime"));
  EXPECT_EQ(scoresOf(reply["tables"]), std::vector<long>{foreign_text::kGoodScore});

  auto step = game.ask(R"({"cmd":"step","seconds":3})");
  ASSERT_TRUE(step);
  reply = json::parse(*step);
  ASSERT_EQ(reply["ok"], true) << *step;
  // One line for the keys and one for the rows each time they are shown, naming the first
  // with its bytes written out.
  std::vector<std::string> said;
  for (const json& e : launch::ofType(reply["events"], "log"))
    if (e["text"].get<std::string>().find("not valid UTF-8") != std::string::npos) said.push_back(e["text"]);
  ASSERT_GE(said.size(), 2u) << reply["events"];
  bool namesKey = false, namesRow = false;
  for (const std::string& line : said) {
    // In a raw string the backslashes are ordinary characters, so this looks for the bytes spelled
    // out as \xff\xfe and not for the bytes themselves.
    namesKey = namesKey || line.find(R"(key "Classic\xff\xfeHighScore")") != std::string::npos;
    namesRow = namesRow || line.find("2 row(s)") != std::string::npos;
  }
  EXPECT_TRUE(namesKey) << said[0];
  EXPECT_TRUE(namesRow) << said[1];
  game.ask(R"({"cmd":"quit"})");
  // Waiting for the exit comes before reading the error file and the recording, so both are
  // complete.
  EXPECT_EQ(game.wait(), 0);
  EXPECT_EQ(proof::linesStarting(std::string(std::istreambuf_iterator<char>(std::ifstream(err).rdbuf()), {}),
                                 "tunepop: "),
            std::vector<std::string>());

  std::ifstream in(record);
  std::string first;
  ASSERT_TRUE(std::getline(in, first));
  json header = json::parse(first);
  EXPECT_EQ(header["store"][foreign_text::kGoodKey], foreign_text::kGoodScore);
  EXPECT_EQ(scoresOf(header["tables"]), std::vector<long>{foreign_text::kGoodScore});
  // Three commands were sent, but asking for the store is not recorded, so two lines follow the
  // header.
  int commands = 0;
  for (std::string line; std::getline(in, line);) ++commands;
  EXPECT_EQ(commands, 2) << "the step and the quit";
}

TEST(HeadlessLoop, OneReplyPerLineAndNothingElseOnStdout) {
  std::string output, errors;
  // Five lines go in and four replies come out: "bad" gets an error reply without ending the
  // session, and the step after quit is never answered.
  int status = runDriver(
      "{\"cmd\":\"step\",\"seconds\":0.5}\nbad\n{\"cmd\":\"store\"}\n{\"cmd\":\"quit\"}\n"
      "{\"cmd\":\"step\",\"seconds\":1}\n",
      output, errors);
  EXPECT_EQ(status, 0);
  std::vector<json> replies = lines(output);
  ASSERT_EQ(replies.size(), 4u) << output;
  EXPECT_EQ(replies[0]["time"], 0.5);
  EXPECT_EQ(replies[1]["ok"], false);
  EXPECT_EQ(replies[2]["store"], json::object());
  EXPECT_EQ(replies[3], json({{"ok", true}}));
  EXPECT_NE(errors.find("stray output"), std::string::npos);
}

TEST(HeadlessLoop, TheGameEndingRepliesThenExitsWithItsStatus) {
  std::string output, errors;
  // The key ends the game, so the tree command after it gets no reply, and the game's status 3
  // becomes the process's.
  int status = runDriver("{\"cmd\":\"key\",\"code\":6}\n{\"cmd\":\"tree\"}\n", output, errors);
  EXPECT_EQ(status, 3);
  std::vector<json> replies = lines(output);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["events"].back()["type"], "exit");
}

TEST(HeadlessLoop, EndOfInputEndsCleanly) {
  std::string output, errors;
  // The last line has no newline, yet it is answered before the end of input closes the session
  // with status 0.
  EXPECT_EQ(runDriver("{\"cmd\":\"tree\"}", output, errors), 0);
  EXPECT_EQ(lines(output).size(), 1u);
}

TEST(HeadlessOutput, RepliesThatCannotBeWrittenFailTheRunWithOneLine) {
  launch::TempDir dir;
  std::filesystem::path replayFile = dir.path() / "short.jsonl";
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before a run opens it.
  std::ofstream(replayFile) << R"({"replay":1,"seed":5,"frame":[768,1024],"store":{}})"
                            << "\n"
                            << R"({"t":0,"cmd":"step","seconds":0.5})"
                            << "\n";
  const std::vector<std::string> driver = {"--headless", "--data-dir", dir.path().string()};
  const std::vector<std::string> replay = {"--replay", replayFile.string()};
  // /dev/full accepts being opened but fails each write with ENOSPC, while a closed descriptor
  // fails with EBADF. Both are tried for the driver and for a replay.
  struct Case {
    std::vector<std::string> args;
    std::string stdoutPath;  ///< empty: stdout closed
    int error;
  } cases[] = {
      {driver, "/dev/full", ENOSPC},
      {driver, "", EBADF},
      {replay, "/dev/full", ENOSPC},
      {replay, "", EBADF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " to " + (c.stdoutPath.empty() ? "a closed stdout" : c.stdoutPath));
    proof::Finished run = proof::runToEnd(c.args, "{\"cmd\":\"step\",\"seconds\":0.5}\n{\"cmd\":\"quit\"}\n",
                                          c.stdoutPath, (dir.path() / "err").string());
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> said = proof::linesStarting(run.err, "tunepop: ");
    // The driver is sent two commands, but the failure must be told once and not once per reply.
    ASSERT_EQ(said.size(), 1u) << run.err;
    EXPECT_NE(said[0].find("stdout"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find(std::strerror(c.error)), std::string::npos) << said[0];
  }
}

TEST(HeadlessLimits, ATenMegabyteLineOfBracketsIsRefusedAtConstantMemory) {
  launch::TempDir dir;
  // 10,485,760 bytes, which is also over the line limit of 1,048,576. The expected error is still
  // the nesting one, since the ninth bracket comes long before the limit.
  const std::string brackets(10 << 20, '[');
  // 2 MiB of padding in a flat object, so the length rule alone can refuse it.
  const std::string longLine = R"({"cmd":"step","seconds":0,"pad":")" + std::string(2 << 20, 'x') + "\"}";
  const std::string header = R"({"replay":1,"seed":5,"frame":[768,1024],"store":{}})";
  struct Case {
    std::vector<std::string> args;
    std::string input;  ///< stdin, or the replay file's text
    int status;
    std::string expected;  ///< in the first reply (driver) or on stderr (replay)
  } cases[] = {
      {{"--headless", "--data-dir", dir.path().string()},
       brackets + "\n{\"cmd\":\"quit\"}\n",
       0,
       R"({"ok":false,"error":"nested deeper than 8 levels"})"},
      {{"--headless", "--data-dir", dir.path().string()},
       longLine + "\n{\"cmd\":\"quit\"}\n",
       0,
       R"({"ok":false,"error":"longer than 1048576 bytes"})"},
      {{"--replay", (dir.path() / "deep.jsonl").string()},
       header + "\n" + brackets + "\n",
       2,
       "line 2: nested deeper than 8 levels"},
  };
  // A cap far below what parsing such a line used to take (over 800 MB); sanitizers reserve
  // more address space than that on their own.
#if defined(__SANITIZE_ADDRESS__)
  const rlim_t cap = 0;
  // With the cap at 0 the address space is left unlimited here, and the peak measured afterwards
  // is the check that remains.
  const long peakKilobytes = 600 * 1024;
#else
  const rlim_t cap = 256 << 20;
  const long peakKilobytes = 100 * 1024;
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string input = c.input;
    if (c.args[0] == "--replay") {
      std::ofstream(c.args[1]) << c.input;
      input.clear();
    }
    std::filesystem::path out = dir.path() / "out";
    proof::Finished run = proof::runToEnd(c.args, input, out.string(), (dir.path() / "err").string(), cap);
    EXPECT_EQ(run.status, c.status) << run.err;
    std::ifstream replies(out);
    std::string first;
    std::getline(replies, first);
    if (c.args[0] == "--replay") {
      EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(first, c.expected);
      std::string second;
      std::getline(replies, second);
      // A refused line costs the driver nothing but an error reply, so the quit behind it is still
      // answered; the replay stops at its bad line with status 2.
      EXPECT_EQ(second, R"({"ok":true})") << "the session goes on";
    }
    // A test binary run whole may itself hold more than the cap; its child's peak then only
    // says the child used no more than that, which is no fault.
    if (run.peakKilobytes > run.inheritedKilobytes + 4096 || run.inheritedKilobytes < peakKilobytes) {
      EXPECT_LT(run.peakKilobytes, peakKilobytes) << "the line is skipped, not kept";
    }
  }
}

// A headless run shows a screen, and so calls the host, again and again: only the latest
// calls are kept.
TEST(RecordingHost, KeepsOnlyTheLatestCalls) {
  engine::RecordingHost host;
  // Ten calls more than are kept, numbered from 1, so the first ten must be gone and the oldest
  // one left is "11".
  const int total = static_cast<int>(engine::RecordingHost::kKept) + 10;
  for (int i = 1; i <= total; ++i)
    EXPECT_TRUE(
        host.callStaticVoid("org/game/Bridge", "openURL", "(Ljava/lang/String;)V", std::to_string(i)));
  ASSERT_EQ(host.calls().size(), engine::RecordingHost::kKept);
  EXPECT_EQ(host.calls().front().arg, "11");
  EXPECT_EQ(host.calls().back().arg, std::to_string(total));
  EXPECT_EQ(host.calls().back().method, "openURL");
}

}  // namespace
