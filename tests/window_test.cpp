#include "engine/sdl/window.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/layer.h"
#include "engine/core/sprite.h"
#include "engine/sdl/frame_loop.h"
#include "launch_fixture.h"
#include "media_fixture.h"
#include "sdl_events.h"

using namespace engine;

TEST(Window, BackKeysAreCodeSixAndOthersAreNot) {
  struct Case {
    int key, scancode, code;
  } cases[] = {
      {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 6},
      {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 6},
      {SDLK_AC_BACK, SDL_SCANCODE_AC_BACK, 6},
  };
  for (const auto& c : cases) EXPECT_EQ(keyCodeFor(c.key, c.scancode), c.code);
  std::set<int> others;
  // SDL numbers both the letter scancodes and the letter key symbols in a row, so the same offset
  // fits both: two past SDL_SCANCODE_A pairs with SDLK_c.
  for (int sc = SDL_SCANCODE_A; sc <= SDL_SCANCODE_Z; ++sc)
    others.insert(keyCodeFor(SDLK_a + sc - SDL_SCANCODE_A, sc));
  EXPECT_EQ(others.count(6), 0u);
  // 26 different codes for 26 letters, so no two letters share one.
  EXPECT_EQ(others.size(), 26u);
}

TEST(Window, WithoutADisplayItNamesHeadlessAndFails) {
  // A child process, so the test's own SDL state is untouched.
  std::string cmd = std::string("env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 ") + TUNEPOP_BINARY +
                    " 2>&1 >/dev/null";
  // The shell applies the redirections from left to right: errors go to the pipe first, then
  // normal output alone goes to /dev/null. In the other order the pipe would stay empty.
  FILE* out = popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, out)) text += buf;
  // pclose gives a wait status, not the exit code, so it has to be unpacked with the macros below.
  int status = pclose(out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(text.find("--headless"), std::string::npos) << text;
}

// The default path, with no driver forced: SDL would fall back to its invisible offscreen
// driver and the game would run unseen for ever. It must say so in one line and stop at
// once, having written nothing. (The timeout only keeps a broken build from hanging here.)
TEST(Window, WithNoDisplayAndNoDriverForcedItNamesHeadlessAtOnce) {
  // A new, empty directory, so that anything the game writes before giving up is found at the end.
  launch::TempDir dir;
  std::string cmd = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER timeout 10 ") +
                    TUNEPOP_BINARY + " --data-dir " + dir.path().string() + " 2>&1 >/dev/null";
  auto began = std::chrono::steady_clock::now();
  FILE* out = popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  // Holds the output lines that mention the option, so a message given twice fails as well as a
  // missing one.
  std::vector<std::string> naming;
  char buf[512];
  while (std::fgets(buf, sizeof buf, out))
    if (std::string(buf).find("--headless") != std::string::npos) naming.push_back(buf);
  int status = pclose(out);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "124 is the timeout: the game ran unseen";
  ASSERT_EQ(naming.size(), 1u);
  EXPECT_NE(naming[0].find("no display"), std::string::npos) << naming[0];
  EXPECT_LT(seconds, 1.0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing is seeded without a display";
}

namespace {

// Runs the real window loop on SDL's dummy video driver, feeding it SDL events.
struct ScriptedApp : Application {
  std::vector<SDL_Event> script;
  std::vector<std::string> heard;
  // Negative leaves the run to end by a scripted event; zero or more is handed to the director as
  // the exit status.
  int endWith = -1;

  bool onLaunchFinished() override {
    Director& d = director();
    // The director may already hold a view, in which case that one is used.
    if (!d.view()) d.setView(Engine::current().views().createView("window test"));
    // Both axes scale by 2.56 (768 / 300 and 1024 / 400), so the 300 × 400 test frame is not
    // distorted.
    d.view()->setDesignResolution(768, 1024, FitPolicy::ExactFit);
    auto scene = Scene::create();
    auto* layer = scene->addChild(Layer::create());
    TouchListener touch;
    auto say = [this](const char* phase, Touch& t) {
      heard.push_back(std::string(phase) + " " + std::to_string(int(t.location().x)) + "," +
                      std::to_string(int(t.location().y)));
    };
    // The comma logs the touch first and then yields true as the listener's answer.
    touch.onBegan = [say](Touch& t, Event&) { return say("began", t), true; };
    touch.onMoved = [say](Touch& t, Event&) { say("moved", t); };
    touch.onEnded = [say](Touch& t, Event&) { say("ended", t); };
    layer->addTouchListener(touch);
    KeyListener keys;
    keys.onReleased = [this](int code, Event&) { heard.push_back("key " + std::to_string(code)); };
    layer->addKeyListener(keys);
    d.runWithScene(std::move(scene));
    // Pushed once the scene and its listeners are in place, so the loop finds someone to deliver
    // the events to.
    for (SDL_Event& e : script) SDL_PushEvent(&e);
    if (endWith >= 0) d.end(endWith);
    return true;
  }
  void onEnterBackground() override { heard.push_back("background"); }
  void onEnterForeground() override { heard.push_back("foreground"); }
  void onFileDropped(const std::filesystem::path& file) override {
    heard.push_back("dropped " + file.string());
  }
};

SDL_Event windowEvent(Uint8 what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = what;
  return e;
}

using sdl_test::mouse;

SDL_Event key(Uint32 type, SDL_Keycode sym, SDL_Scancode scancode) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = scancode;
  return e;
}

// Must be called before runWindow. The variables stay set for the rest of the process, which is
// why the child process tests override or unset the video driver on their own command lines.
Options dummyWindow(const std::string& dir) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  Options options;
  options.dataDir = dir;
  options.frame = Size(300, 400);
  return options;
}

}  // namespace

TEST(Window, InputAndLifeCycleReachTheGameAndCloseEndsWithZero) {
  char pattern[] = "/tmp/tunepop-window-XXXXXX";
  // mkdtemp writes the final name into the array it is given, so the pattern has to be a writable
  // array and not a literal.
  Options options = dummyWindow(mkdtemp(pattern));
  ScriptedApp app;
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  // Minimising twice must give a single "background", because the game is already in the
  // background the second time.
  app.script = {windowEvent(SDL_WINDOWEVENT_MINIMIZED),
                windowEvent(SDL_WINDOWEVENT_MINIMIZED),
                windowEvent(SDL_WINDOWEVENT_RESTORED),
                mouse(SDL_MOUSEBUTTONDOWN, 150, 100),
                mouse(SDL_MOUSEMOTION, 75, 300),
                mouse(SDL_MOUSEBUTTONUP, 75, 300),
                key(SDL_KEYDOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE),
                key(SDL_KEYUP, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE),
                key(SDL_KEYUP, SDLK_a, SDL_SCANCODE_A),
                key(SDL_KEYUP, SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE),
                quit};
  EXPECT_EQ(runWindow(options, app), 0);
  // View pixels of a 300 × 400 frame map onto the 768 × 1024 design area, y up.
  std::vector<std::string> expected = {"background",
                                       "foreground",
                                       "began 384,768",
                                       "moved 192,256",
                                       "ended 192,256",
                                       "key 6",
                                       "key " + std::to_string(keyCodeFor(SDLK_a, SDL_SCANCODE_A)),
                                       "key 6"};
  // Comparing the whole list also proves what is absent: the press of Escape adds no entry, only
  // its release does.
  EXPECT_EQ(app.heard, expected);
  std::filesystem::remove_all(options.dataDir);
}

TEST(Window, TheDirectorsEndIsTheStatusAfterAFrameIsShown) {
  char pattern[] = "/tmp/tunepop-window-XXXXXX";
  Options options = dummyWindow(mkdtemp(pattern));
  ScriptedApp app;
  app.endWith = 3;
  int frames = 0;
  // The director is told to end during launch, yet the frame callback must still run exactly once
  // before the status 3 comes back.
  EXPECT_EQ(runWindow(options, app, [&] { ++frames; }), 3);
  EXPECT_EQ(frames, 1);
  std::filesystem::remove_all(options.dataDir);
}

TEST(Window, AFileDroppedOntoTheWindowReachesTheGame) {
  char pattern[] = "/tmp/tunepop-window-XXXXXX";
  Options options = dummyWindow(mkdtemp(pattern));
  ScriptedApp app;
  SDL_Event drop{}, text{}, quit{};
  drop.type = SDL_DROPFILE;
  // In SDL2 the receiver of a drop event frees its string with SDL_free, so the text has to come
  // from SDL's own allocator and not be a literal.
  drop.drop.file = SDL_strdup("/home/player/My Song.mid");
  // Dropped text is not a file.
  text.type = SDL_DROPTEXT;
  text.drop.file = SDL_strdup("some words");
  quit.type = SDL_QUIT;
  app.script = {drop, text, quit};
  EXPECT_EQ(runWindow(options, app), 0);
  EXPECT_EQ(app.heard, std::vector<std::string>{"dropped /home/player/My Song.mid"});
  std::filesystem::remove_all(options.dataDir);
}

namespace {

// Names its window and notes the class variable as the game sees it, after the video started.
struct NamedApp : ScriptedApp {
  // Empty means the variable was unset, which is kept apart from a variable set to an empty
  // string.
  std::optional<std::string> classDuringGame;
  WindowIdentity windowIdentity() const override { return {"icon.png", "org.example.Named"}; }
  bool onLaunchFinished() override {
    if (const char* value = std::getenv("SDL_VIDEO_X11_WMCLASS")) classDuringGame = value;
    // Set before the base call, since that is where endWith is read.
    endWith = 0;
    return ScriptedApp::onLaunchFinished();
  }
};

}  // namespace

TEST(Window, TheClassNameReachesOnlyTheVideoStartAndAPlayersOwnIsKept) {
  struct Case {
    const char* before;  // nullptr: unset
  };
  // One round starts with the variable unset and one with a value of the player's; each must find
  // it unchanged during the game and after it.
  for (auto [before] : {Case{nullptr}, Case{"players-own"}}) {
    char pattern[] = "/tmp/tunepop-window-XXXXXX";
    Options options = dummyWindow(mkdtemp(pattern));
    if (before)
      setenv("SDL_VIDEO_X11_WMCLASS", before, 1);
    else
      unsetenv("SDL_VIDEO_X11_WMCLASS");
    NamedApp app;
    EXPECT_EQ(runWindow(options, app), 0);
    // the game and what it spawns see the environment as it was
    EXPECT_EQ(app.classDuringGame, before ? std::optional<std::string>(before) : std::nullopt);
    const char* after = std::getenv("SDL_VIDEO_X11_WMCLASS");
    // Compared as optional strings, because two char pointers would compare addresses and a string
    // cannot be built from a null pointer.
    EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt,
              before ? std::optional<std::string>(before) : std::nullopt);
    EXPECT_EQ(std::getenv("SDL_VIDEO_WAYLAND_WMCLASS"), nullptr);
    // Keeps the player's value from leaking into the tests that run later in this process.
    unsetenv("SDL_VIDEO_X11_WMCLASS");
    std::filesystem::remove_all(options.dataDir);
  }
}

namespace {

// Shows one picture, repaints its pixels blue after a few frames (as if the file had been read
// again) and, with `reset` set, pushes that render event; once the window has drawn a frame
// after the event was taken, notes what the middle of the window shows.
struct RepaintedPictureApp : Application {
  std::string file;
  Uint32 reset = 0;
  int frames = 0;
  int drawnSince = -1;  // frames the loop has drawn since the repaint, once counting
  SDL_Color seen{};

  bool onLaunchFinished() override {
    Director& d = director();
    if (!d.view()) d.setView(Engine::current().views().createView("window test"));
    d.view()->setDesignResolution(768, 1024, FitPolicy::ExactFit);
    auto scene = Scene::create();
    auto* layer = scene->addChild(Layer::create());
    auto* sprite = layer->addChild(Sprite::create(file));
    // The centre of the design area, which is window pixel 150,200 at a scale of 2.56: the pixel
    // read back in step.
    sprite->setPosition({384, 512});
    layer->schedule(
        "frames", [this, sprite](float) { step(*sprite); }, 0);
    d.runWithScene(std::move(scene));
    return true;
  }
  void onEnterBackground() override {}
  void onEnterForeground() override {}

  // A mark on SDL's queue that the loop's next poll takes: gone, the loop has drawn the frame
  // of the ticks before that poll (a busy machine runs several ticks between two polls).
  static void pushMark() {
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
  }
  static bool markTaken() {
    return SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, SDL_USEREVENT, SDL_USEREVENT) == 0;
  }

  void step(Sprite& sprite) {
    ++frames;
    if (frames == 4) {
      SDL_Surface* pixels = sprite.image()->surface;
      SDL_FillRect(pixels, nullptr, SDL_MapRGBA(pixels->format, 0, 0, 255, 255));
      if (reset) {
        SDL_Event e{};
        e.type = reset;
        SDL_PushEvent(&e);
      }
      drawnSince = 0;
      pushMark();
      return;
    }
    if (drawnSince < 0 || !markTaken()) return;
    // Taken with the event: the frame after that poll is drawn once the next mark is taken.
    if (++drawnSince < 2) {
      pushMark();
      return;
    }
    SDL_Window* window = nullptr;
    for (Uint32 id = 1; id < 100 && !window; ++id) window = SDL_GetWindowFromID(id);
    SDL_Rect middle{150, 200, 1, 1};
    Uint8 rgba[4] = {};
    if (window) SDL_RenderReadPixels(SDL_GetRenderer(window), &middle, SDL_PIXELFORMAT_RGBA32, rgba, 4);
    seen = {rgba[0], rgba[1], rgba[2], rgba[3]};
    drawnSince = -1;
    director().end(0);
  }
};

}  // namespace

// A reset render device takes its textures with it: every picture is made again from its
// pixels on the next frame. Without the event the cached texture stands (the measure can tell).
TEST(Window, ARenderResetMakesEveryPictureAgainFromItsPixels) {
  struct Case {
    Uint32 reset;
    Uint8 red, blue;
  } cases[] = {{0, 255, 0}, {SDL_RENDER_TARGETS_RESET, 0, 255}, {SDL_RENDER_DEVICE_RESET, 0, 255}};
  for (const Case& c : cases) {
    char pattern[] = "/tmp/tunepop-window-XXXXXX";
    Options options = dummyWindow(mkdtemp(pattern));
    RepaintedPictureApp app;
    app.file = (std::filesystem::path(options.dataDir) /
                media_test::writePng(options.dataDir, "picture.png", 200, 200, {255, 0, 0, 255}))
                   .string();
    app.reset = c.reset;
    EXPECT_EQ(runWindow(options, app), 0);
    EXPECT_GE(app.frames, 6);
    EXPECT_EQ(int(app.seen.r), int(c.red)) << "event " << c.reset;
    EXPECT_EQ(int(app.seen.b), int(c.blue)) << "event " << c.reset;
    std::filesystem::remove_all(options.dataDir);
  }
}

namespace {

/// The least of an application for a FrameLoop on an engine of the test's own.
struct QuietApp : Application {
  bool onLaunchFinished() override { return true; }
  void onEnterBackground() override {}
  void onEnterForeground() override {}
};

}  // namespace

// The loop runs whole frames of 1/60 s, as many as its clock has gone through, whatever the
// display's pace; every input is dispatched once, between two of those frames, and the journal
// stamps it there, so a replay of whole frames delivers it at the same one.
TEST(Window, TheLoopRunsWholeFramesOfItsClockAndEachInputOnceBetweenTwo) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("loop", 0, 0, 300, 400, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  ASSERT_NE(renderer, nullptr) << SDL_GetError();
  {
    media_test::TestEngine test({300, 400});
    Director& d = test.engine->director();
    Layer* layer = test.runScene();
    std::string heard;  // a dot a frame, b and e a touch's start and end
    d.onFrame = [&] { heard += '.'; };
    TouchListener touch;
    touch.onBegan = [&](Touch&, Event&) { return heard += 'b', true; };
    touch.onEnded = [&](Touch&, Event&) { heard += 'e'; };
    layer->addTouchListener(touch);
    QuietApp app;
    FrameLoop loop(*test.engine, app, window, renderer, nullptr, nullptr);
    double now = 100;
    loop.setClock([&] { return now; });
    d.journal().mark(d.time());
    std::uint64_t start = d.frames();

    struct Frame {
      double elapsed;
      bool tap;  // a touch's start and end come before this display frame
      const char* heard;
    } frames[] = {
        {1.0 / 60, false, "."},
        {0.0162, false, "."},  // a 60 Hz display that calls a hair early or late: one each time
        {0.0171, true, "be."},
        {0.0165, false, "."},
        {0.0335, false, ".."},  // one display frame missed
        {0.004, true, "be"},    // a 240 Hz display: no whole frame yet, the tap is not held back
        {0.004, false, ""},
        {0.004, false, ""},
        {0.006, false, "."},
        {0.05, true, "be..."},   // a slow one: three frames after the tap
        {1.0 / 120, false, ""},  // a 120 Hz one: a whole frame every other display frame
        {1.0 / 120, false, "."},
        {1.0 / 120, true, "be"},
        {30, false, "..............."},  // a page hidden for half a minute: a quarter second
        {1.0 / 60, true, "be."},
    };
    std::string expected;
    for (const Frame& f : frames) {
      if (f.tap) {
        SDL_Event down = sdl_test::mouse(SDL_MOUSEBUTTONDOWN, 150, 200);
        SDL_Event up = sdl_test::mouse(SDL_MOUSEBUTTONUP, 150, 200);
        SDL_PushEvent(&down);
        SDL_PushEvent(&up);
      }
      now += f.elapsed;
      heard.clear();
      ASSERT_TRUE(loop.frame());
      EXPECT_EQ(heard, f.heard) << "after " << f.elapsed << " s";
      expected += f.heard;
    }
    // Sixty display frames of 1/60 s are sixty whole frames, never one short.
    std::uint64_t before = d.frames();
    for (int i = 0; i < 60; ++i) {
      now += 1.0 / 60;
      ASSERT_TRUE(loop.frame());
    }
    EXPECT_EQ(d.frames() - before, 60u);

    // The journal has each touch once, at the whole frame it came after, and every frame.
    std::string journal;
    double t = 0;
    for (const InputJournal::Entry& e : d.journal().entries()) {
      EXPECT_NEAR(e.t, t, 1e-9);
      if (e.kind == InputJournal::Kind::Step) {
        journal += std::string(std::size_t(std::lround(e.seconds * 60)), '.');
        t += e.seconds;
      } else if (e.kind == InputJournal::Kind::Touch) {
        journal += e.phase == TouchPhase::Began ? 'b' : 'e';
      }
    }
    EXPECT_EQ(journal, expected + std::string(60, '.'));
    EXPECT_EQ(d.frames() - start, std::uint64_t(std::count(journal.begin(), journal.end(), '.')));
  }
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
}
