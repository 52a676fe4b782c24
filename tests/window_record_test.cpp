// The window records what it dispatches in the replay format: design coordinates, whole
// frames of 1/60 s between inputs, key releases, life-cycle events and the close.

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/game_application.h"
#include "driver_process.h"
#include "engine/sdl/window.h"
#include "foreign_text_save.h"
#include "launch_fixture.h"
#include "sdl_events.h"

namespace {

using Json = nlohmann::json;

/// The game, with a script of SDL events queued once it has launched.
struct ScriptedGame : engine::Application {
  // Held as a member rather than a base, so the calls below have to be passed on to it by hand.
  GameApplication game;
  std::vector<SDL_Event> script;
  engine::SurfaceAttributes surfaceAttributes() const override { return game.surfaceAttributes(); }
  bool launched = false;
  bool onLaunchFinished() override {
    launched = true;
    bool ok = game.onLaunchFinished();
    // Queued only after the game's own launch, and all at once, so the window finds the whole
    // script waiting with no frames in between. That is why each recorded time below is 0.
    for (SDL_Event& e : script) SDL_PushEvent(&e);
    return ok;
  }
  void onEnterBackground() override { game.onEnterBackground(); }
  void onEnterForeground() override { game.onEnterForeground(); }
};

SDL_Event event(Uint32 type) {
  SDL_Event e{};
  e.type = type;
  return e;
}

using sdl_test::mouse;

TEST(WindowRecord, TheWindowRecordsItsInputForAHeadlessReplay) {
  // SDL reads the driver names when it starts, so they must be set before runWindow.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  launch::TempDir dir;
  engine::Options options;
  options.dataDir = dir.path();
  options.frame = engine::Size(300, 400);
  options.recordFile = dir.path() / "window.jsonl";
  ScriptedGame app;
  SDL_Event minimised = event(SDL_WINDOWEVENT), restored = event(SDL_WINDOWEVENT);
  minimised.window.event = SDL_WINDOWEVENT_MINIMIZED;
  restored.window.event = SDL_WINDOWEVENT_RESTORED;
  SDL_Event keyUp = event(SDL_KEYUP);
  keyUp.key.keysym.sym = SDLK_ESCAPE;
  keyUp.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  // Seven events, each of which must leave one command in the recording.
  app.script = {mouse(SDL_MOUSEBUTTONDOWN, 150, 100),
                mouse(SDL_MOUSEMOTION, 75, 300),
                mouse(SDL_MOUSEBUTTONUP, 75, 300),
                minimised,
                restored,
                keyUp,
                event(SDL_QUIT)};
  ASSERT_EQ(engine::runWindow(options, app), 0);

  std::ifstream in(options.recordFile);
  std::vector<Json> lines;
  for (std::string text; std::getline(in, text);) lines.push_back(Json::parse(text));
  // One header line and the seven commands.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0]["frame"], Json::array({300, 400}));
  EXPECT_TRUE(lines[0]["seed"].is_number_unsigned());
  // View pixels of the 300 × 400 frame in the 768 × 1024 design area, y up.
  const std::vector<Json> expected = {
      {{"t", 0.0}, {"cmd", "touch"}, {"phase", "began"}, {"x", 384}, {"y", 768}},
      {{"t", 0.0}, {"cmd", "touch"}, {"phase", "moved"}, {"x", 192}, {"y", 256}},
      {{"t", 0.0}, {"cmd", "touch"}, {"phase", "ended"}, {"x", 192}, {"y", 256}},
      {{"t", 0.0}, {"cmd", "background"}},
      {{"t", 0.0}, {"cmd", "foreground"}},
      {{"t", 0.0}, {"cmd", "key"}, {"code", 6}},
      {{"t", 0.0}, {"cmd", "quit"}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i + 1], expected[i]) << i;

  // And it plays back headless: one good reply a command.
  proof::DriverProcess replay({"--replay", options.recordFile.string()});
  // The commands come from the recording, so the child needs nothing on its input.
  replay.closeInput();
  int replies = 0;
  while (auto line = replay.reply(10000)) {
    EXPECT_EQ(Json::parse(*line)["ok"], true) << *line;
    ++replies;
  }
  EXPECT_EQ(replay.wait(), 0);
  // The header sets up the replay and gets no reply of its own.
  EXPECT_EQ(replies, 7);
}

TEST(WindowRecord, ASaveWithTextThatIsNotUtf8IsRecordedWithoutThatText) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  launch::TempDir dir;
  // The save has to be in place before the run, since the header takes its store and tables from
  // it.
  foreign_text::write(dir.path());
  engine::Options options;
  options.dataDir = dir.path();
  options.frame = engine::Size(300, 400);
  options.recordFile = dir.path() / "window.jsonl";
  ScriptedGame app;
  app.script = {event(SDL_QUIT)};
  ASSERT_EQ(engine::runWindow(options, app), 0);

  std::ifstream in(options.recordFile);
  std::string first;
  ASSERT_TRUE(std::getline(in, first));
  // The parser throws on ill-formed UTF-8, so getting past this line already shows that the
  // foreign text stayed out of the header.
  Json header = Json::parse(first);
  EXPECT_EQ(header["store"][foreign_text::kGoodKey], foreign_text::kGoodScore);
  // A single row is left in the table, and it is the one with the good score.
  ASSERT_EQ(header["tables"]["games"].size(), 1u) << header["tables"];
  EXPECT_EQ(header["tables"]["games"][0]["score"], foreign_text::kGoodScore);
}

TEST(WindowRecord, ARecordingThatCannotBeWrittenFailsTheRunNotTheGame) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  launch::TempDir dir;
  engine::Options options;
  options.dataDir = dir.path();
  options.frame = engine::Size(300, 400);
  // On Linux this device can be opened, but writes to it fail as if the disk were full. The
  // failure therefore comes from writing, not from a bad path.
  options.recordFile = "/dev/full";
  ScriptedGame app;
  app.script = {mouse(SDL_MOUSEBUTTONDOWN, 150, 100), mouse(SDL_MOUSEBUTTONUP, 150, 100), event(SDL_QUIT)};
  // The script ends with a normal close, which would give 0, so the 1 comes from the failed
  // recording.
  EXPECT_EQ(engine::runWindow(options, app), 1);
  EXPECT_TRUE(app.launched) << "the game goes on without its recording";
}

}  // namespace
