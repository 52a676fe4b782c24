#pragma once

// What a Headless holds: the engine's parts on a virtual frame and clock, and the run's
// trace gathered as events. Shared by the headless room's own files only.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/core/engine.h"
#include "engine/core/trace.h"
#include "engine/headless/headless.h"
#include "engine/headless/recording_host.h"
#include "engine/net/http.h"
#include "engine/platform/platform.h"
#include "engine/record/json_lines.h"
#include "engine/record/run_json.h"
#include "engine/store/store.h"

namespace engine {

/// Views of one size, the virtual frame.
class VirtualFrame : public ViewSource {
 public:
  explicit VirtualFrame(Size frame) : frame_(frame) {}
  std::unique_ptr<View> createView(const std::string& name) override {
    return std::make_unique<View>(name, frame_);
  }

 private:
  Size frame_;
};

struct Headless::Impl : Trace, EngineParts {
  using Json = nlohmann::ordered_json;

  static constexpr double kFramesPerSecond = 60;
  static constexpr double kFrame = 1 / kFramesPerSecond;
  /// Fractions of a frame closer than this to a whole frame count as whole, so 0.5 s is 30.
  static constexpr double kFrameTolerance = 1e-9;

  Impl(const Options& options, bool memoryStore, std::vector<std::filesystem::path> assetPaths)
      : frame(options.frame.value_or(kVirtualFrame)),
        memoryStore(memoryStore),
        assetFolders(std::move(assetPaths)) {
    // The wall clock of a virtual run: its start, moved on by virtual time.
    epoch =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    engine = buildEngine(*this, options);
    engine->store().onWrite = [this](std::string_view key, const StoredValue& value) { store(key, value); };
    engine->store().onInsert = [this](std::string_view table, const TableRow& r) { row(table, r); };
    engine->store().onUpdate = [this](std::string_view table, const TableRow& r) { rowChanged(table, r); };
    engine->store().onRemove = [this](std::string_view table, std::int64_t rowid) {
      rowRemoved(table, rowid);
    };
  }

  // The engine's parts: a virtual frame, recording audio and host, a store in memory or at
  // its place, the virtual wall clock; this is the run's trace.
  std::unique_ptr<ViewSource> views() override { return std::make_unique<VirtualFrame>(frame); }
  std::unique_ptr<AudioPlayer> audio() override { return std::make_unique<RecordingAudio>(); }
  std::unique_ptr<Host> host() override { return std::make_unique<RecordingHost>(); }
  std::unique_ptr<Store> openStore(const Options& options) override {
    return memoryStore ? makeMemoryStore() : engine::openStore(storePath(options));
  }
  std::vector<std::filesystem::path> assetPaths() override { return std::move(assetFolders); }
  std::function<std::int64_t()> wallClock() override {
    return [this] { return epoch + static_cast<std::int64_t>(std::floor(now())); };
  }
  // Answers come inside the command that sent them, so a session reads the same each run.
  std::unique_ptr<HttpClient> http() override { return makeHttpClient(HttpWait::inSend); }
  void engineMade(Engine& made) override { made.setTrace(this); }

  ~Impl() override {
    engine->store().onWrite = nullptr;
    engine->store().onInsert = nullptr;
    engine->store().onUpdate = nullptr;
    engine->store().onRemove = nullptr;
    engine->setTrace(nullptr);
    engine.reset();
  }

  /// Virtual time from whole frames, so it reads exactly k/60.
  double now() const { return static_cast<double>(frames) * kFrame; }

  Json& add(const char* type) {
    Json e;
    e["type"] = type;
    events.push_back(std::move(e));
    return events.back();
  }
  void stamp(Json& e) { e["t"] = now(); }

  void scene(std::string_view className, bool fade) override {
    Json& e = add("scene");
    e["name"] = className.empty() ? std::string_view("Scene") : className;
    e["transition"] = fade ? "fade" : "none";
    stamp(e);
  }
  void sound(std::string_view file) override {
    Json& e = add("sound");
    e["file"] = shown(file);
    stamp(e);
  }
  void note(std::string_view file, std::optional<int> pitch, std::string_view instrument) override {
    Json& e = add("sound");
    e["file"] = shown(file);
    if (pitch) e["pitch"] = *pitch;
    e["instrument"] = shown(instrument);
    stamp(e);
  }
  void row(std::string_view table, const TableRow& r) override {
    if (isPrivateTable(table)) return;
    if (!isUtf8(table) || badColumn(r)) {
      engine::log("store: a row of \"%s\" not shown, its text is not valid UTF-8",
                  escapedUtf8(table).c_str());
      return;
    }
    Json& e = add("row");
    e["table"] = table;
    e["row"] = rowJson(r);
    stamp(e);
  }
  void rowRemoved(std::string_view table, std::int64_t rowid) override {
    if (isPrivateTable(table)) return;
    Json& e = add("rowRemoved");
    e["table"] = shown(table);
    e["rowid"] = rowid;
    stamp(e);
  }
  void rowChanged(std::string_view table, const TableRow& r) override {
    if (isPrivateTable(table)) return;
    Json& e = add("rowChanged");
    e["table"] = table;
    e["row"] = rowJson(r);
    stamp(e);
  }
  void store(std::string_view key, const StoredValue& value) override {
    if (!isUtf8(key)) {
      engine::log("store: a write of key \"%s\" not shown, it is not valid UTF-8", escapedUtf8(key).c_str());
      return;
    }
    Json& e = add("store");
    e["key"] = key;
    e["value"] = storedValueJson(value);
    stamp(e);
  }
  void host(std::string_view method, const std::optional<std::string>& arg) override {
    Json& e = add("host");
    e["method"] = method;
    e["arg"] = arg ? Json(shown(*arg)) : Json(nullptr);
    stamp(e);
  }
  void log(std::string_view text) override {
    Json& e = add("log");
    e["text"] = shown(text);
    stamp(e);
  }
  void exit(int status) override {
    if (exitReported) return;
    exitReported = true;
    Json& e = add("exit");
    e["status"] = status;
    stamp(e);
  }

  /// Text as JSON can carry it: bytes that are not UTF-8 written out as \\xNN.
  static std::string shown(std::string_view text) {
    return isUtf8(text) ? std::string(text) : escapedUtf8(text);
  }

  Json takeEvents() {
    Json out = std::move(events);
    events = Json::array();
    return out;
  }

  /// After an input event: what it asked for happens before the next frame.
  void settle() {
    Director& director = engine->director();
    director.applyPendingScene();
    director.collectGarbage();
    if (director.hasEnded()) exit(director.exitStatus());
  }

  Size frame;
  bool memoryStore = false;
  std::vector<std::filesystem::path> assetFolders;
  std::unique_ptr<Engine> engine;
  Json events = Json::array();
  std::uint64_t frames = 0;
  std::int64_t epoch = 0;
  double carryFrames = 0;
  bool exitReported = false;
  bool quit = false;
  bool touchDown = false;  ///< the one touch is down: between its began and its end
};

}  // namespace engine
