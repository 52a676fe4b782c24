#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/application.h"
#include "engine/core/engine.h"
#include "engine/core/events.h"
#include "engine/core/options.h"
#include "engine/platform/platform.h"
#include "engine/record/replay.h"
#include "engine/record/run_json.h"

namespace engine {

/// The virtual frame when the options name none, in design units.
inline constexpr Size kVirtualFrame{768, 1024};

/// The engine on a virtual clock, driven by calls: the driver protocol and the tests both
/// speak through it. Frames are exactly 1/60 s; time moves only in step().
class Headless {
 public:
  /// Makes the engine: store at storePath(options) (or in memory when memoryStore),
  /// recording audio, recording host, a virtual frame of options.frame (768 × 1024).
  /// assetPaths: where assets are looked for; empty: Engine::defaultAssetPaths().
  explicit Headless(const Options& options, bool memoryStore = false,
                    std::vector<std::filesystem::path> assetPaths = {});
  ~Headless();

  /// Runs the app's launch (surface attributes, onLaunchFinished).
  void launch(Application& app);

  /// Runs whole frames for `seconds` (carrying any fraction of a frame over to the next step).
  void step(double seconds);
  /// One touch at a GL point in design units, dispatched at once. There is one touch, as
  /// on a single-touch screen: a began while it is down is not reported (ignored).
  void touch(TouchPhase phase, float x, float y);
  void tap(float x, float y);
  /// Key released (pressed first) with an engine key code.
  void key(int code);
  void background();
  void foreground();

  /// The running scene as the driver's `tree` reply shows it.
  nlohmann::json tree() const;
  /// Every stored key and value.
  nlohmann::json storeJson() const;
  /// Every table of the store: {name: [row, …]}, each row an object of its columns.
  nlohmann::json tablesJson() const;
  /// The values the app reports beside the store (Application::reportedState).
  nlohmann::json stateJson() const;
  /// The events since the last call, each with its time `t`.
  nlohmann::json takeEvents();
  bool screenshot(const std::filesystem::path& file, std::string& error);

  /// Handles one protocol line and returns the one reply line (without newline). A line
  /// nested deeper or longer than the limits of json_lines.h is refused unparsed.
  std::string handleLine(std::string_view line);

  Engine& engine();
  Application* app() const { return app_; }
  double time() const;
  bool ended() const;
  int exitStatus() const;
  /// True once a `quit` command has been handled.
  bool quitRequested() const;
  /// The wall clock at virtual time 0 (seconds since 1970); the run's wall clock is this
  /// plus the virtual time. The start of the run unless set (a replay sets its recording's).
  std::int64_t epoch() const;
  void setEpoch(std::int64_t seconds);

  /// The first node (depth first, drawing order) of the running scene, then of the overlay,
  /// with this name.
  Node* find(std::string_view name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Application* app_ = nullptr;
};

/// Writes text and flushes it; false (errno set) when either fails.
bool writeOut(std::FILE* out, std::string_view text);

/// `--headless`: the driver protocol on stdin/stdout until quit or end of input. The game's
/// exit status; 1 when it ended well but a reply or the recording could not be written
/// (one line on stderr says which and why).
int runHeadless(const Options& options, Application& app);

/// Plays a recording whose header is read (the reader then stands at its first command) on a
/// headless engine of its own, the store in memory filled from the header, handing every
/// reply to `reply` (false: it could not be passed on, the replay stops with status 1). A
/// recording this build cannot replay faithfully (another version or asset set, a game it
/// does not know) or a fault in it: status 2, fault names the field or the line. Else the
/// game's exit status (0 when it did not end). In process, for any caller that keeps its own
/// engine out of the way (only one exists at a time).
int playRecording(const Options& options, Application& app, const Replay& header, ReplayReader& reader,
                  std::string& fault, const std::function<bool(const std::string&)>& reply);

/// `--replay FILE`: plays the file headless (store in memory, filled from the header) and
/// prints the reply of every command, as the driver did when it was recorded. A file that
/// cannot be read or is malformed: one line on stderr naming the line and the fault, status 2.
/// Otherwise the game's exit status (0 when it did not end), or 1 when it ended well but its
/// replies could not be written to stdout.
int runReplay(const Options& options, Application& app);

}  // namespace engine
