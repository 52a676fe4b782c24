// The browser as a platform: everything the WebAssembly build needs that the desktop does
// not. The page (index.html) and web_library.js are its other half. The game, the engine
// core, the store and the SDL backend are the desktop's own; this file only wires them to
// the page: its frame callback, its storage, its life-cycle and its links.

#include <SDL.h>
#include <SDL_image.h>
#include <emscripten.h>
#include <emscripten/html5.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/layer.h"
#include "engine/core/node.h"
#include "engine/headless/headless.h"
#include "engine/host/desktop_host.h"
#include "engine/sdl/decode.h"
#include "engine/sdl/frame_loop.h"
#include "engine/sdl/mixer_audio.h"
#include "engine/sdl/window.h"
#include "engine/store/store.h"
#include "engine/web/linux_compat.h"

// The page's side (web_library.js).
extern "C" {
void tunepop_web_store_flushed();
int tunepop_web_storage_kept();
void tunepop_web_open_url(const char* url);
void tunepop_web_frame_shown(int red, int green, int blue);
int tunepop_web_packs_waiting(int all);
void tunepop_web_ended(int status);
}

namespace engine {

namespace {

/// Where the page keeps the store's folder in the browser's storage (mounted before main).
constexpr const char* kStorageFolder = "/progress";
/// Id of the page's canvas, for the CSS size the page fits to the viewport.
constexpr const char* kCanvas = "#canvas";

/// The store of the desktop, with the page told after every flush so that the file goes to
/// the browser's storage then. Progress counts as saved only while the browser keeps it too:
/// a browser that refuses or fails the storage shows the game's "not saved" notice.
class WrittenThroughStore : public Store {
 public:
  explicit WrittenThroughStore(std::unique_ptr<Store> inner) : inner_(std::move(inner)) {
    inner_->onWrite = [this](std::string_view key, const StoredValue& value) {
      if (onWrite) onWrite(key, value);
    };
    inner_->onSavingChanged = [this](bool) { tell(); };
    inner_->onInsert = [this](std::string_view table, const TableRow& row) {
      if (onInsert) onInsert(table, row);
    };
    inner_->onUpdate = [this](std::string_view table, const TableRow& row) {
      if (onUpdate) onUpdate(table, row);
    };
    told_ = saving();
  }

  /// What the page's storage last said: kept, or refused or failed (with why).
  void pageStorage(bool keeps, std::string why) {
    pageKeeps_ = keeps;
    pageProblem_ = std::move(why);
    tell();
  }

  bool getBool(std::string_view key) const override { return inner_->getBool(key); }
  int getInt(std::string_view key) const override { return inner_->getInt(key); }
  float getFloat(std::string_view key) const override { return inner_->getFloat(key); }
  void write(std::string_view key, StoredValue value, WriteRule rule) override {
    inner_->write(key, value, rule);
  }
  void flush() override {
    inner_->flush();
    if (depth_ == 0) tunepop_web_store_flushed();
  }
  void transaction(const std::function<void()>& writes) override {
    ++depth_;
    try {
      inner_->transaction(writes);
    } catch (...) {
      --depth_;
      throw;
    }
    if (--depth_ == 0) tunepop_web_store_flushed();
  }
  std::vector<std::pair<std::string, StoredValue>> entries() const override { return inner_->entries(); }
  bool saving() const override { return inner_->saving() && pageKeeps_; }
  std::string problem() const override {
    if (!inner_->saving()) return inner_->problem();
    return pageKeeps_ ? std::string() : "the browser keeps no progress for this page (" + pageProblem_ + ")";
  }
  std::string setAside() const override { return inner_->setAside(); }
  std::vector<std::string> unsaved() const override { return inner_->unsaved(); }
  std::int64_t insertRow(std::string_view table, TableRow row) override {
    return inner_->insertRow(table, std::move(row));
  }
  bool updateRow(std::string_view table, std::int64_t rowid, const TableRow& cells) override {
    return inner_->updateRow(table, rowid, cells);
  }
  TableRows rows(std::string_view table) const override { return inner_->rows(table); }
  std::vector<std::string> tables() const override { return inner_->tables(); }
  bool upgrade(const Schema& schema) override {
    bool up = inner_->upgrade(schema);
    tunepop_web_store_flushed();
    return up;
  }

 private:
  void tell() {
    bool now = saving();
    if (now == told_) return;
    told_ = now;
    if (onSavingChanged) onSavingChanged(now);
  }

  std::unique_ptr<Store> inner_;
  int depth_ = 0;
  bool pageKeeps_ = true;
  std::string pageProblem_;
  bool told_ = true;
};

/// The mixer, counting the effects it starts (the page shows the count to tests). It opens
/// on open() or its first use: the browser's audio takes half a second to start on a slow
/// phone, which the first frame need not wait for. The volumes set until then are kept.
class CountingAudio : public AudioPlayer {
 public:
  void open() {
    if (inner_) return;
    // No folders to warm: the page's frames decode the sounds one a frame (laterAssetsIn).
    inner_ = std::make_unique<MixerAudio>(std::vector<std::filesystem::path>{});
    inner_->setEffectsVolume(effects_);
    inner_->setMusicVolume(music_);
  }
  int playEffect(const std::string& file, bool loop, float pitch, float pan, float gain) override {
    open();
    int id = inner_->playEffect(file, loop, pitch, pan, gain);
    if (id >= 0) ++played_;
    return id;
  }
  void setEffectsVolume(float volume) override {
    effects_ = std::clamp(volume, 0.0f, 1.0f);
    if (inner_) inner_->setEffectsVolume(volume);
  }
  float effectsVolume() const override { return inner_ ? inner_->effectsVolume() : effects_; }
  void preload(const std::string& file) override {
    open();
    inner_->preload(file);
  }
  void setMusicVolume(float volume) override {
    music_ = std::clamp(volume, 0.0f, 1.0f);
    if (inner_) inner_->setMusicVolume(volume);
  }
  float musicVolume() const override { return inner_ ? inner_->musicVolume() : music_; }
  long played() const { return played_; }

 private:
  std::unique_ptr<MixerAudio> inner_;
  float effects_ = 1, music_ = 1;
  long played_ = 0;
};

/// Interstitial requests are one log line; an http(s) address opens in a new tab of its own
/// (no access back to the game's page); anything else is not opened.
class WebHost : public Host {
 public:
  bool callStaticVoid(std::string_view classPath, std::string_view method, std::string_view signature,
                      const std::optional<std::string>& stringArg) override {
    if (method == "ShowFullScreenAd") {
      log("host: interstitial requested");
      return true;
    }
    if (method == "openURL" && stringArg) {
      if (!DesktopHost::isWebAddress(*stringArg)) {
        log("host: not opening '%s': only http and https addresses are opened", stringArg->c_str());
      } else {
        log("host: opening %s", stringArg->c_str());
        tunepop_web_open_url(stringArg->c_str());
      }
      return true;
    }
    log("host: no web method %.*s%.*s, skipped", static_cast<int>(method.size()), method.data(),
        static_cast<int>(signature.size()), signature.data());
    return false;
  }
};

/// One running game in the page; the page's frames drive it until the Director ends.
struct WebSession {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<FrameLoop> loop;
  CountingAudio* audio = nullptr;
  WrittenThroughStore* store = nullptr;
  std::string reply;                  // the last answer handed to the page
  bool assetsComing = true;           // the page's packs the first screen waits for are not all in
  bool assetsReported = false;        // the asset list was checked, once every pack was in
  std::vector<std::string> unwarmed;  // their sounds, decoded one a frame
};

WebSession* session = nullptr;

Size canvasSize() {
  double w = 0, h = 0;
  if (emscripten_get_element_css_size(kCanvas, &w, &h) != EMSCRIPTEN_RESULT_SUCCESS || w < 1 || h < 1)
    return {768, 1024};
  return {float(w), float(h)};
}

/// How long the first scene may run on the data file's assets alone. The page's later packs
/// come while it runs; one still missing then holds the game's clock there, its last frame
/// on the screen, so that nothing loads a picture before it is in. Below any first screen's
/// own length by more than the longest step of the clock (0.25 s).
constexpr double kFirstAssetsSeconds = 1.5;

/// False while the frame must wait for the page's later assets.
bool laterAssetsIn(WebSession& s) {
  if (s.assetsComing) {
    if (tunepop_web_packs_waiting(0) > 0) return s.engine->director().time() < kFirstAssetsSeconds;
    s.assetsComing = false;
    static const char* kinds[] = {".mp3", ".ogg", ".wav", ".m4a"};
    std::error_code ec;
    for (const auto& dir : Engine::defaultAssetPaths())
      for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string ext = entry.path().extension().string();
        if (std::find(std::begin(kinds), std::end(kinds), ext) != std::end(kinds))
          s.unwarmed.push_back(entry.path().filename().string());
      }
  }
  if (!s.assetsReported && tunepop_web_packs_waiting(1) == 0) {
    s.assetsReported = true;
    s.engine->resources().reportUnusableAssets();
  }
  // The mixer decoded at its start only what the data file held: the rest now, one a frame,
  // so no first pop waits for a decoder.
  if (!s.unwarmed.empty()) {
    s.audio->preload(s.unwarmed.back());
    s.unwarmed.pop_back();
  }
  return true;
}

void pageFrame(void*) {
  WebSession& s = *session;
  if (!laterAssetsIn(s)) return;
  // The mixer opens on the frame after the first.
  if (s.engine->director().frames() > 0) s.audio->open();
  if (!s.loop->frame()) {
    emscripten_cancel_main_loop();
    flushBeforeExit(s.engine->store(), "tunepop");
    log("the game has ended (status %d)", s.loop->status());
    tunepop_web_ended(s.loop->status());
    return;
  }
  // The page around the frame takes the frame's clear colour.
  Color3B clear = s.engine->director().clearColor();
  tunepop_web_frame_shown(clear.r, clear.g, clear.b);
}

}  // namespace

/// The m4a sounds have a web-readable copy beside them (the bake decodes each to WAV with
/// the desktop's decoder), converted here to the mixer's rate and channels.
bool decodeAudioFile(const std::filesystem::path& file, int rate, int channels,
                     std::vector<std::int16_t>& pcm, std::string& error, double maxSeconds) {
  pcm.clear();
  std::filesystem::path copy = file.string() + ".wav";
  SDL_AudioSpec wav;
  Uint8* buffer = nullptr;
  Uint32 length = 0;
  if (!SDL_LoadWAV(copy.c_str(), &wav, &buffer, &length)) {
    error = std::string("no web-readable copy ") + copy.filename().string() + " (" + SDL_GetError() + ")";
    return false;
  }
  SDL_AudioCVT cvt;
  if (SDL_BuildAudioCVT(&cvt, wav.format, wav.channels, wav.freq, AUDIO_S16SYS, Uint8(channels), rate) < 0) {
    error = SDL_GetError();
    SDL_FreeWAV(buffer);
    return false;
  }
  double seconds = double(length) / (SDL_AUDIO_BITSIZE(wav.format) / 8) / wav.channels / wav.freq;
  if (seconds > maxSeconds) length = Uint32(length * (maxSeconds / seconds)) / 4 * 4;
  std::vector<Uint8> work(std::size_t(length) * std::max(cvt.len_mult, 1));
  std::copy(buffer, buffer + length, work.begin());
  SDL_FreeWAV(buffer);
  cvt.buf = work.data();
  cvt.len = int(length);
  if (cvt.needed && SDL_ConvertAudio(&cvt) != 0) {
    error = SDL_GetError();
    return false;
  }
  int bytes = cvt.needed ? cvt.len_cvt : int(length);
  pcm.resize(std::size_t(bytes) / sizeof(std::int16_t));
  std::memcpy(pcm.data(), work.data(), pcm.size() * sizeof(std::int16_t));
  return !pcm.empty() || (error = "the copy holds no samples", false);
}

int runWindow(const Options& options, Application& app) {
  return runWindow(options, app, {});
}

int runWindow(const Options& given, Application& app, const std::function<void()>& firstFramePresented) {
  Options options = given;
  options.dataDir = kStorageFolder;
  // Touches come as fingers; no made-up mouse events on top.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "tunepop: the page cannot show the game (%s)\n", SDL_GetError());
    return 1;
  }
  IMG_Init(IMG_INIT_PNG);

  auto* s = new WebSession;  // lives as long as the page
  session = s;
  // The page sizes the canvas in CSS pixels; SDL draws it at the device's pixel ratio.
  Size frame = canvasSize();
  s->window = SDL_CreateWindow("tunepop", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, int(frame.width),
                               int(frame.height), SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (s->window) s->renderer = SDL_CreateRenderer(s->window, -1, SDL_RENDERER_ACCELERATED);
  if (!s->renderer) {
    std::fprintf(stderr, "tunepop: no WebGL drawing for the page (%s)\n", SDL_GetError());
    return 1;
  }

  Engine::Parts parts;
  parts.platform = std::make_unique<WindowPlatform>(s->renderer);
  auto store = std::make_unique<WrittenThroughStore>(openStore(storePath(options)));
  s->store = store.get();
  if (!tunepop_web_storage_kept()) store->pageStorage(false, "storage refused or missing");
  parts.store = std::move(store);
  auto audio = std::make_unique<CountingAudio>();
  s->audio = audio.get();
  parts.audio = std::move(audio);
  parts.host = std::make_unique<WebHost>();
  if (options.seed) {
    parts.seed = *options.seed;
    parts.seeded = true;
  }
  s->engine = std::make_unique<Engine>(std::move(parts));
  // Checked once every pack of the page is in (laterAssetsIn).
  s->engine->resources().setAssetList(app.assetList());
  app.onLaunchFinished();
  Director& director = s->engine->director();
  if (!director.view()) director.setView(s->engine->platform().createView("tunepop"));
  s->loop =
      std::make_unique<FrameLoop>(*s->engine, app, s->window, s->renderer, nullptr, firstFramePresented);
  // The browser's display refresh paces the frames; main never returns.
  emscripten_set_main_loop_arg(pageFrame, nullptr, 0, 1);
  return 0;
}

}  // namespace engine

// Entry points for the page, and the Linux calls the desktop's sources use.
extern "C" {

// The page runs on one thread, so nothing can appear between the look and the rename.
int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  if (flags & RENAME_NOREPLACE) {
    struct stat st;
    if (fstatat(newdirfd, newpath, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
      return -1;
    }
  }
  return renameat(olddirfd, oldpath, newdirfd, newpath);
}

/// The page was hidden (1) or shown again (0).
EMSCRIPTEN_KEEPALIVE void tunepop_web_visibility(int hidden) {
  if (engine::session && engine::session->loop) engine::session->loop->lifeCycle(hidden != 0);
}

/// The page's storage kept the last write (1) or failed it (0, with why).
EMSCRIPTEN_KEEPALIVE void tunepop_web_storage_result(int kept, const char* why) {
  if (engine::session && engine::session->store)
    engine::session->store->pageStorage(kept != 0, why ? why : "");
}

/// Effects the mixer has started.
EMSCRIPTEN_KEEPALIVE long tunepop_web_effects_played() {
  return engine::session && engine::session->audio ? engine::session->audio->played() : 0;
}

/// The running scene's node tree, as the headless driver shows it (JSON).
EMSCRIPTEN_KEEPALIVE const char* tunepop_web_tree() {
  if (!engine::session || !engine::session->engine) return "null";
  engine::session->reply = engine::sceneTreeJson(engine::session->engine->director()).dump();
  return engine::session->reply.c_str();
}

/// The first node of the running scene (depth first, drawing order) with this name and its
/// children (JSON; null when there is none): a small answer for a page's test player.
EMSCRIPTEN_KEEPALIVE const char* tunepop_web_node(const char* name) {
  if (!engine::session || !engine::session->engine) return "null";
  const engine::Node* found = nullptr;
  std::function<void(const engine::Node&)> walk = [&](const engine::Node& node) {
    if (found) return;
    if (node.name() == name) {
      found = &node;
      return;
    }
    for (const engine::Node* child : node.children()) walk(*child);
  };
  if (const engine::Scene* scene = engine::session->engine->director().runningScene()) walk(*scene);
  engine::session->reply = found ? engine::nodeTreeJson(*found).dump() : "null";
  return engine::session->reply.c_str();
}

/// Every table of the store with its rows, each an object of its columns (JSON).
EMSCRIPTEN_KEEPALIVE const char* tunepop_web_tables() {
  if (!engine::session || !engine::session->engine) return "null";
  engine::session->reply = engine::tablesJson(engine::session->engine->store()).dump();
  return engine::session->reply.c_str();
}

/// Every stored key and value (JSON).
EMSCRIPTEN_KEEPALIVE const char* tunepop_web_store() {
  if (!engine::session || !engine::session->engine) return "null";
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [key, value] : engine::session->engine->store().entries())
    std::visit([&, k = key](auto v) { j[k] = v; }, value);
  engine::session->reply = j.dump();
  return engine::session->reply.c_str();
}
}
