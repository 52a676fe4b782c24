#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/civil_date.h"
#include "engine/core/director.h"
#include "engine/core/resources.h"
#include "engine/core/trace.h"

namespace engine {

// The engine holds these by their interfaces only; a unit that uses one includes its header
// (engine/store/store.h, engine/audio/audio.h, engine/host/host.h).
class Store;
class AudioPlayer;
class Host;
class HttpClient;

/// Makes the rendering view for the backend in use (a window, or a virtual frame).
class ViewSource {
 public:
  virtual ~ViewSource() = default;
  virtual std::unique_ptr<View> createView(const std::string& name) = 0;
};

/// Everything one run of the engine owns. Exactly one exists at a time; the free functions
/// below reach it. Tests make one per test.
class Engine {
 public:
  struct Parts {
    std::unique_ptr<ViewSource> views;
    // Shared pointers keep the deleter of the type they were made from, so the engine needs
    // no more than the names of these interfaces.
    std::shared_ptr<Store> store;
    std::shared_ptr<AudioPlayer> audio;
    std::shared_ptr<Host> host;
    std::vector<std::filesystem::path> assetPaths;  ///< empty: defaultAssetPaths()
    std::uint32_t seed = 0;
    bool seeded = false;  ///< false: seed from the clock
    /// Seconds since 1970 (UTC) now; empty: the system clock. A virtual clock's runs give
    /// their own, so that a replayed run tells the same times.
    std::function<std::int64_t()> wallClock;
    /// The day the run's calendar reads (--date, for tests); empty: the wall clock's UTC date.
    std::optional<CivilDate> date;
    /// The network; null: none.
    std::shared_ptr<HttpClient> http;
    /// The online service's address ("https://host:port"), asked each time it is wanted (the
    /// page learns its own only once its origin has answered); empty or none: none is set.
    std::function<std::string()> serverUrl;
    /// True: the platform finds the service itself (nothing for the player to set).
    bool serverIsFound = false;
  };

  explicit Engine(Parts parts);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  /// The engine of this run; asserts that there is one.
  static Engine& current();
  static bool exists();

  Director& director() { return director_; }
  ViewSource& views() { return *parts_.views; }
  Store& store() { return *parts_.store; }
  AudioPlayer& audio() { return *parts_.audio; }
  Host& host() { return *parts_.host; }
  Resources& resources() { return *resources_; }
  /// The network; nullptr when the run has none.
  HttpClient* http() { return parts_.http.get(); }
  /// The online service's address; empty: none.
  std::string serverUrl() const { return parts_.serverUrl ? parts_.serverUrl() : std::string(); }
  bool serverIsFound() const { return parts_.serverIsFound; }

  /// A uniform 32-bit draw.
  std::uint32_t random32() { return rng_(); }
  /// Seconds since 1970 (UTC), as the run tells them.
  std::int64_t wallClock() const;
  /// Today's UTC date, as the run tells it.
  CivilDate today() const;

  /// A source of its own that a part of the game seeds at its start (so that what ran before
  /// never changes what it draws) draws from this one source instead when this is on: runs
  /// recorded before such sources existed replay as they were played.
  void setOneRandomSource(bool on) { oneRandomSource_ = on; }
  bool oneRandomSource() const { return oneRandomSource_; }

  void setTrace(Trace* trace) { trace_ = trace; }
  /// The observer; a do-nothing one when none is set.
  Trace& trace() { return trace_ ? *trace_ : nullTrace_; }

  /// Where baked assets are looked for, in order: $TUNEPOP_ASSETS, an install's share folder
  /// (found from the program's own place), `assets` beside the program, and the build's asset
  /// folder for programs of the build tree.
  static std::vector<std::filesystem::path> assetFolderCandidates();
  /// The candidates that exist; empty when the game has no asset folder at all.
  static std::vector<std::filesystem::path> defaultAssetPaths();

 private:
  Parts parts_;
  Director director_;
  std::unique_ptr<Resources> resources_;
  std::mt19937 rng_;
  bool oneRandomSource_ = false;
  Trace* trace_ = nullptr;
  Trace nullTrace_;
};

inline Director& director() {
  return Engine::current().director();
}
inline Resources& resources() {
  return Engine::current().resources();
}
inline std::uint32_t random32() {
  return Engine::current().random32();
}
inline std::int64_t wallClock() {
  return Engine::current().wallClock();
}

/// One debug line to the log (stderr, and the driver's events). printf-style.
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// One debug line under a tag, like the platform log's tagged lines.
void logTagged(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace engine
