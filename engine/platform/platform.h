#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/application.h"
#include "engine/core/engine.h"
#include "engine/core/geometry.h"
#include "engine/core/options.h"

namespace engine {

class AudioPlayer;
class Host;
class HttpClient;
class SessionRecorder;
class Store;

// What a target (the desktop window, the headless driver, the page) provides, and the one
// start-up they share. Each platform's room fills these in; nothing else knows the target.

/// What an engine is built from: a view, audio, the store at its place, the host, the wall
/// clock.
class EngineParts {
 public:
  virtual ~EngineParts() = default;
  /// Views the size of what the platform shows: a window, a canvas, a virtual frame.
  virtual std::unique_ptr<ViewSource> views() = 0;
  virtual std::unique_ptr<AudioPlayer> audio() = 0;
  virtual std::unique_ptr<Host> host() = 0;
  /// The store at its place: storePath(options) unless the platform keeps it elsewhere.
  virtual std::unique_ptr<Store> openStore(const Options& options);
  /// Where assets are looked for; empty: Engine::defaultAssetPaths().
  virtual std::vector<std::filesystem::path> assetPaths() { return {}; }
  /// Seconds since 1970 (UTC) now; empty: the system clock.
  virtual std::function<std::int64_t()> wallClock() { return {}; }
  /// The network: by default this build's client on a worker thread.
  virtual std::unique_ptr<HttpClient> http();
  /// The online service's address: options.server unless the platform knows its own.
  virtual std::function<std::string()> serverUrl(const Options& options) {
    return [server = options.server] { return server; };
  }
  /// True where the platform finds its own service and the player has none to set (the page).
  virtual bool serverIsFound() const { return false; }
  /// The engine exists and its store is about to open (a trace to set).
  virtual void engineMade(Engine& engine) {}
};

/// A target: how it starts, makes its engine, runs the frames and the life cycle, and ends.
class Platform {
 public:
  virtual ~Platform() = default;

  /// How a run ended, for the status the program exits with.
  struct RunEnd {
    int status = 0;        ///< the game's own
    bool recorded = true;  ///< false: the session's recording was cut short
    bool flushed = true;   ///< false: progress did not reach the store's file
  };

  /// The platform's own start, before the engine exists: a display, a window, the standard
  /// streams. May fix what the platform decides in the options (the page's storage folder).
  /// A status to exit with when the platform cannot start (its one line printed); nullopt
  /// to go on.
  virtual std::optional<int> open(Application& app, Options& options) { return std::nullopt; }
  /// The engine of this run, kept by the platform (usually buildEngine from its parts).
  virtual Engine& start(const Options& options) = 0;
  /// The physical frame in pixels, as a recording's header keeps it.
  virtual Size frameSize() const = 0;
  /// Launches the application on the engine; launchApplication by default.
  virtual void launch(Engine& engine, Application& app) { launchApplication(engine, app, "tunepop"); }
  /// Frames, input and the life-cycle events (background, foreground) until the game is
  /// done; the game's status. A platform whose frames come from outside (the page) hands its
  /// loop over and does not come back.
  virtual int run(Engine& engine, Application& app, SessionRecorder* recorder) = 0;
  /// Ends the engine and what runs with it.
  virtual void stop() = 0;
  /// The status the program exits with: by default the game's, or 1 for a run that ended
  /// well but whose recording is not whole.
  virtual int exitStatus(const RunEnd& end) { return !end.recorded && end.status == 0 ? 1 : end.status; }

  /// The application's launch, the same on every platform: the asset list, the report of
  /// unusable assets, onLaunchFinished, and a view named viewName if the game made none.
  static void launchApplication(Engine& engine, Application& app, const std::string& viewName);
};

/// Makes an engine of the parts: a seed from options.seed (or the clock), and the store
/// opened once the engine exists, so that what opening it logs reaches the run's trace.
std::unique_ptr<Engine> buildEngine(EngineParts& parts, const Options& options);

/// The start-up every platform shares: opens the platform, makes its engine, records the
/// session when asked (with a fresh seed if none was given), launches the application, runs
/// the platform's loop, flushes the store and gives the exit status.
int runGame(Platform& platform, Application& app, const Options& options);

/// Draws the running scene into a PNG without a display.
using ScreenshotFn =
    std::function<bool(Engine& engine, const std::filesystem::path& file, std::string& error)>;
/// The screenshot renderer of this run; empty: no screenshots.
const ScreenshotFn& screenshotRenderer();
void setScreenshotRenderer(ScreenshotFn fn);
/// Makes the off-screen drawing of the SDL backend the screenshot renderer (the headless
/// driver's `screenshot` command).
void installScreenshotRenderer();

}  // namespace engine
