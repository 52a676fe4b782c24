// The browser as a platform: everything the WebAssembly build needs that the desktop does
// not. The page (index.html) and web_library.js are its other half. The game, the engine
// core, the store and the SDL backend are the desktop's own; this file only wires them to
// the page: its frame callback, its storage, its life-cycle and its links.

#include "engine/web/web_platform.h"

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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/layer.h"
#include "engine/core/node.h"
#include "engine/host/desktop_host.h"
#include "engine/platform/platform.h"
#include "engine/record/run_json.h"
#include "engine/sdl/frame_loop.h"
#include "engine/store/forwarding_store.h"
#include "engine/store/store.h"
#include "engine/web/linux_compat.h"
#include "engine/web/web_audio.h"

// The page's side (web_library.js).
extern "C" {
void tunepop_web_fetch_asset(const char* name);
void tunepop_web_store_flushed();
int tunepop_web_storage_kept();
int tunepop_web_save_owner();
void tunepop_web_shut_save(const char* file);
void tunepop_web_open_url(const char* url);
void tunepop_web_frame_shown(int red, int green, int blue);
int tunepop_web_packs_waiting();
int tunepop_web_coming(const char* name);
void tunepop_web_want(const char* name);
int tunepop_web_left_out(const char* name);
void tunepop_web_ended(int status);
void tunepop_web_pick_file(const char* accept);
void tunepop_web_share();
void tunepop_web_vibrate(int ms);
double tunepop_web_shown_before_start();
void tunepop_web_scene(const char* className);
int tunepop_web_server(char* out, int size);
int tunepop_web_play_area(float* out);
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
///
/// In a tab that waits for the save (another tab of the game holds it) the page keeps the
/// file read-only, so the store shows what it holds and keeps this tab's writes waiting, as
/// a desktop game does on a save another game holds; the page says so itself, so this is not
/// shown as a failure. When the save comes to this tab the page puts in the file the other
/// tab left, and the writes waiting land on it under their rules (takeSave).
class WrittenThroughStore : public ForwardingStore {
 public:
  WrittenThroughStore(std::unique_ptr<Store> inner, bool elsewhere)
      : ForwardingStore(std::move(inner)), elsewhere_(elsewhere) {
    told_ = saving();
  }

  /// The save came to this tab, its file as the other tab left it.
  void takeSave() {
    if (!elsewhere_) return;
    elsewhere_ = false;
    inner().tryAgain();
    tunepop_web_store_flushed();
    tell();
  }

  /// What the page's storage last said: kept, or refused or failed (with why).
  void pageStorage(bool keeps, std::string why) {
    pageKeeps_ = keeps;
    pageProblem_ = std::move(why);
    tell();
  }

  void flush() override {
    // Waiting for the save, a flush could only find the file read-only again.
    if (elsewhere_) return;
    inner().flush();
    if (depth_ == 0) tunepop_web_store_flushed();
  }
  void transaction(const std::function<void()>& writes) override {
    ++depth_;
    try {
      inner().transaction(writes);
    } catch (...) {
      --depth_;
      throw;
    }
    if (--depth_ == 0) tunepop_web_store_flushed();
  }
  RowOnce addRowOnce(std::string_view table, TableRow row, const std::vector<std::string>& same,
                     std::int64_t highest) override {
    // Such a row is looked for in the save itself, which another tab holds.
    if (elsewhere_) return {0, false, "the game is open in another tab"};
    RowOnce once = inner().addRowOnce(table, std::move(row), same, highest);
    if (depth_ == 0) tunepop_web_store_flushed();
    return once;
  }
  bool saving() const override { return (elsewhere_ || inner().saving()) && pageKeeps_; }
  std::string problem() const override {
    if (!elsewhere_ && !inner().saving()) return inner().problem();
    return pageKeeps_ ? std::string() : "the browser keeps no progress for this page (" + pageProblem_ + ")";
  }
  bool upgrade(const Schema& schema) override {
    bool up = inner().upgrade(schema);
    tunepop_web_store_flushed();
    return up;
  }

 protected:
  void innerSavingChanged(bool) override { tell(); }

 private:
  void tell() {
    bool now = saving();
    if (now == told_) return;
    told_ = now;
    if (onSavingChanged) onSavingChanged(now);
  }

  int depth_ = 0;
  bool elsewhere_;
  bool pageKeeps_ = true;
  std::string pageProblem_;
  bool told_ = true;
};

/// An app store's address: its scheme, or a store's host over http(s).
bool isAppStoreAddress(std::string_view url) {
  for (std::string_view scheme : {"market:", "itms-apps:", "itms-appss:"})
    if (url.substr(0, scheme.size()) == scheme) return true;
  std::size_t start = url.find("://");
  if (start == std::string_view::npos) return false;
  std::string_view host = url.substr(start + 3);
  host = host.substr(0, host.find_first_of("/?#:"));
  for (std::string_view store :
       {"play.google.com", "apps.apple.com", "itunes.apple.com", "apps.microsoft.com"})
    if (host == store) return true;
  return false;
}

/// Interstitial requests are one log line; an app store's address shares the game's page
/// instead (a phone may have no such store); any other http(s) address opens in a new tab of
/// its own (no access back to the game's page); anything else is not opened.
class WebHost : public Host {
 public:
  void vibrate(int ms) override { tunepop_web_vibrate(ms); }
  double shownBeforeStart() const override { return tunepop_web_shown_before_start(); }

  bool callStaticVoid(std::string_view classPath, std::string_view method, std::string_view signature,
                      const std::optional<std::string>& stringArg) override {
    if (method == "ShowFullScreenAd") {
      log("host: interstitial requested");
      return true;
    }
    if (method == "openURL" && stringArg) {
      if (isAppStoreAddress(*stringArg)) {
        log("host: sharing the page in place of %s", stringArg->c_str());
        tunepop_web_share();
      } else if (!DesktopHost::isWebAddress(*stringArg)) {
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
  // The page's hidden file input; what is picked comes back as a dropped file.
  bool canPickFile() const override { return true; }
  void pickFile(std::string_view accept) override { tunepop_web_pick_file(std::string(accept).c_str()); }
};

/// One running game in the page; the page's frames drive it until the Director ends.
struct WebSession {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<FrameLoop> loop;
  WebAudio* audio = nullptr;
  WrittenThroughStore* store = nullptr;
  Application* app = nullptr;
  std::string reply;                  // the last answer handed to the page
  bool assetsReported = false;        // the asset list was checked, once every pack was in
  std::vector<std::string> unwarmed;  // the packs' sounds, decoded one a frame
  std::string scene;                  // the class of the running screen, as the page was last told
  bool drawingLost = false;           // the canvas's WebGL context is gone until the browser restores it
};

WebSession* session = nullptr;

/// The play area the page stands inside the canvas, in the canvas's drawing pixels; the
/// whole canvas until the page says.
Rect playArea(Size output) {
  float at[4];
  if (!tunepop_web_play_area(at)) return {0, 0, output.width, output.height};
  // Whole pixels, so the frame's edge is a sharp line between the game and its backdrop.
  float x = std::round(at[0] * output.width), y = std::round(at[1] * output.height);
  float w = std::round(at[2] * output.width), h = std::round(at[3] * output.height);
  if (w < 1 || h < 1) return {0, 0, output.width, output.height};
  return {x, y, w, h};
}

/// Views of the play area, through whichever renderer draws the canvas now (a lost WebGL
/// context comes back with a new one).
class PageViews : public ViewSource {
 public:
  std::unique_ptr<View> createView(const std::string& name) override {
    Size out = outputSize(session->renderer);
    Rect area = playArea(out);
    auto view = std::make_unique<View>(name, area.size);
    view->setOutput(out, area.origin);
    return view;
  }
};

Size canvasSize() {
  double w = 0, h = 0;
  if (emscripten_get_element_css_size(kCanvas, &w, &h) != EMSCRIPTEN_RESULT_SUCCESS || w < 1 || h < 1)
    return {768, 1024};
  return {float(w), float(h)};
}

/// Tells the page when another screen runs (the class of the scene's first child), so that
/// what the page does per screen (the wake lock) follows.
void tellScene(WebSession& s) {
  std::string name;
  if (const Scene* scene = s.engine->director().runningScene()) {
    const std::vector<Node*>& kids = scene->children();
    if (!kids.empty()) name = std::string(kids.front()->className());
  }
  if (name == s.scene) return;
  s.scene = name;
  tunepop_web_scene(name.c_str());
}

/// False while the game waits for an asset still on its way: a picture the screen shows
/// (the frame that asked for it was not drawn) or a sound it plays. Its last frame stays on
/// the screen and its clock stands, and the page fetches that asset's pack next.
bool assetsIn(WebSession& s) {
  std::vector<std::string> waiting = s.engine->resources().pendingPictures();
  for (const std::string& sound : s.audio->waitingFiles()) waiting.push_back(sound);
  for (const std::string& name : waiting) tunepop_web_want(name.c_str());
  if (!waiting.empty()) return false;
  if (!s.assetsReported && tunepop_web_packs_waiting() == 0) {
    s.assetsReported = true;
    // What the page is never sent (the desktop's window icon, an m4a beside its WAV copy) is
    // not missing here.
    std::string line;
    int count = 0;
    for (const std::string& unusable : s.engine->resources().unusableAssets()) {
      std::string name = unusable.substr(1, unusable.find("\" (") - 1);
      if (tunepop_web_left_out(name.c_str())) continue;
      line += (count++ ? ", " : " ") + unusable;
    }
    if (count) log("assets: %d missing or unreadable:%s", count, line.c_str());
  }
  // The packs' effects and notes are decoded as they come, one a frame, so no first pop
  // waits for a decoder.
  if (!s.unwarmed.empty()) {
    s.audio->preload(s.unwarmed.back());
    s.unwarmed.pop_back();
  }
  return true;
}

void pageFrame(void*) {
  WebSession& s = *session;
  if (!assetsIn(s)) return;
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
  tellScene(s);
}

}  // namespace

namespace {

/// The page: SDL drawing into the canvas, the store written through to the browser's
/// storage, the loop paced by the browser's display refresh.
class WebPlatform : public Platform, public EngineParts {
 public:
  /// As every platform launches, but the asset list is checked once the page's later packs
  /// are in (assetsIn), not before they came.
  void launch(Engine& engine, Application& app) override {
    engine.resources().setAssetList(app.assetList());
    // What the packs bring is on its way, not missing: a screen waits for its pictures.
    auto coming = [](const std::string& name) { return tunepop_web_coming(name.c_str()) != 0; };
    engine.resources().setComing(coming);
    // The page's pictures have the pixels a phone shows, often fewer than the desktop's.
    engine.resources().useListedSizes(true);
    s_.audio->setComing(coming);
    // The large fallback fonts are no part of the packs: each comes when a text needs it.
    engine.resources().setAssetWanted([](const std::string& name) { tunepop_web_fetch_asset(name.c_str()); });
    app.onLaunchFinished();
    if (!engine.director().view()) engine.director().setView(engine.views().createView("tunepop"));
  }
  std::optional<int> open(Application& app, Options& options) override {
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

    session = &s_;
    // The page sizes the canvas in CSS pixels; SDL draws it at the device's pixel ratio.
    Size frame = canvasSize();
    s_.window =
        SDL_CreateWindow("tunepop", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, int(frame.width),
                         int(frame.height), SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (s_.window) s_.renderer = SDL_CreateRenderer(s_.window, -1, SDL_RENDERER_ACCELERATED);
    if (!s_.renderer) {
      std::fprintf(stderr, "tunepop: no WebGL drawing for the page (%s)\n", SDL_GetError());
      return 1;
    }
    return std::nullopt;
  }

  std::unique_ptr<ViewSource> views() override { return std::make_unique<PageViews>(); }
  std::unique_ptr<AudioPlayer> audio() override {
    auto audio = std::make_unique<WebAudio>(Engine::defaultAssetPaths());
    s_.audio = audio.get();
    return audio;
  }
  std::unique_ptr<Host> host() override { return std::make_unique<WebHost>(); }
  std::unique_ptr<Store> openStore(const Options& options) override {
    std::filesystem::path file = storePath(options);
    bool elsewhere = !tunepop_web_save_owner();
    if (elsewhere) tunepop_web_shut_save(file.c_str());
    auto store = std::make_unique<WrittenThroughStore>(engine::openStore(file), elsewhere);
    s_.store = store.get();
    if (!tunepop_web_storage_kept()) store->pageStorage(false, "storage refused or missing");
    return store;
  }

  // The page's own origin once tunepop-server has answered there (a page served by a plain
  // file server has no boards, and nothing is kept for one).
  std::function<std::string()> serverUrl(const Options&) override {
    return [] {
      char origin[512];
      return tunepop_web_server(origin, sizeof origin) ? std::string(origin) : std::string();
    };
  }
  bool serverIsFound() const override { return true; }

  Engine& start(const Options& options) override {
    s_.engine = buildEngine(*this, options);
    return *s_.engine;
  }
  Size frameSize() const override { return playArea(outputSize(s_.renderer)).size; }

  int run(Engine& engine, Application& app, SessionRecorder* recorder) override {
    s_.app = &app;
    s_.loop = std::make_unique<FrameLoop>(engine, app, s_.window, s_.renderer, nullptr, nullptr);
    s_.loop->setFramePlacement(playArea);
    // The browser's display refresh paces the loop; the game runs in it the whole frames of
    // 1/60 s the page's clock has gone through, as the window and the driver do, so a game
    // kept here replays as it was played. main never returns.
    emscripten_set_main_loop_arg(pageFrame, nullptr, 0, 1);
    return 0;
  }
  void stop() override {}

 private:
  WebSession s_;
};

}  // namespace

int runPage(const Options& options, Application& app) {
  auto* platform = new WebPlatform;  // lives as long as the page
  return runGame(*platform, app, options);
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

/// The page was hidden (1) or shown again (0). Without its drawing the game stays paused.
EMSCRIPTEN_KEEPALIVE void tunepop_web_visibility(int hidden) {
  if (!engine::session || !engine::session->loop) return;
  if (!hidden && engine::session->drawingLost) return;
  engine::session->loop->lifeCycle(hidden != 0);
}

/// The canvas's WebGL context is gone (a phone short of memory takes it): the game pauses as
/// in the background, and the renderer goes with every texture (deleting them now costs the
/// browser nothing) until the browser gives the context back.
EMSCRIPTEN_KEEPALIVE void tunepop_web_drawing_lost() {
  engine::WebSession* s = engine::session;
  if (!s || !s->loop || s->drawingLost) return;
  s->drawingLost = true;
  s->loop->lifeCycle(true);
  s->loop->replaceRenderer([s](SDL_Renderer* old) {
    SDL_DestroyRenderer(old);
    s->renderer = nullptr;
    return nullptr;
  });
}

/// The WebGL context is back, empty: a new renderer on the same window, every picture and
/// text made again on the next draw, and the game goes on unless the page is hidden. 0 when no
/// renderer could be made (the game stays paused).
EMSCRIPTEN_KEEPALIVE int tunepop_web_drawing_restored(int hidden) {
  engine::WebSession* s = engine::session;
  if (!s || !s->loop || !s->drawingLost) return s && s->renderer ? 1 : 0;
  bool made = s->loop->replaceRenderer([s](SDL_Renderer*) {
    s->renderer = SDL_CreateRenderer(s->window, -1, SDL_RENDERER_ACCELERATED);
    if (!s->renderer)
      std::fprintf(stderr, "tunepop: no WebGL drawing after the context came back (%s)\n", SDL_GetError());
    return s->renderer;
  });
  if (!made) return 0;
  s->drawingLost = false;
  if (!hidden) s->loop->lifeCycle(false);
  return 1;
}

/// The page is going away for good (its tab closed, or navigated from): the game closes as a
/// desktop window does, so its screens keep what they know (a game left mid-way gets its row)
/// before the page writes the folder to IndexedDB.
EMSCRIPTEN_KEEPALIVE void tunepop_web_closing() {
  if (!engine::session || !engine::session->engine || engine::session->engine->director().hasEnded()) return;
  emscripten_cancel_main_loop();
  engine::Director& director = engine::session->engine->director();
  director.end(0);
  director.shutdown();
  engine::flushBeforeExit(engine::session->engine->store(), "tunepop");
}

/// The system's back gesture: the back key, pressed and released, in the game's next frame.
EMSCRIPTEN_KEEPALIVE void tunepop_web_back() {
  for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = SDLK_AC_BACK;
    e.key.keysym.scancode = SDL_SCANCODE_AC_BACK;
    SDL_PushEvent(&e);
  }
}

/// 1 while the game waits for an asset still on its way (its frames held).
EMSCRIPTEN_KEEPALIVE int tunepop_web_waiting() {
  if (!engine::session || !engine::session->engine) return 0;
  engine::WebSession& s = *engine::session;
  return s.engine->resources().waitingForPictures() || !s.audio->waitingFiles().empty() ? 1 : 0;
}

/// A file of one of the page's packs is in /assets now.
EMSCRIPTEN_KEEPALIVE void tunepop_web_pack_file(const char* name) {
  if (!engine::session || !engine::session->engine || !name) return;
  engine::WebSession& s = *engine::session;
  std::string file = name;
  s.engine->resources().assetArrived(file);
  s.audio->arrived(file);
  std::filesystem::path path(file);
  static const char* kinds[] = {".mp3", ".ogg", ".wav", ".m4a"};
  // Only the sounds at the top of the folder are warmed, as at the start; notes/ when asked.
  std::string ext = path.extension().string();
  if (!path.has_parent_path() && std::find(std::begin(kinds), std::end(kinds), ext) != std::end(kinds))
    s.unwarmed.push_back(file);
}

/// The page's storage kept the last write (1) or failed it (0, with why).
EMSCRIPTEN_KEEPALIVE void tunepop_web_asset_arrived(const char* name, int ok) {
  if (!engine::session || !engine::session->engine || !name) return;
  if (ok)
    engine::session->engine->resources().assetArrived(name);
  else
    engine::log("assets: \"%s\" could not be fetched; the letters it draws show as boxes", name);
}

/// The save came to this tab (the tab that held it closed), its file as that tab left it.
EMSCRIPTEN_KEEPALIVE void tunepop_web_save_taken() {
  if (!engine::session || !engine::session->store) return;
  engine::session->store->takeSave();
  if (engine::session->app) engine::session->app->onSaveReread();
}

EMSCRIPTEN_KEEPALIVE void tunepop_web_storage_result(int kept, const char* why) {
  if (engine::session && engine::session->store)
    engine::session->store->pageStorage(kept != 0, why ? why : "");
}

/// Effects and notes started.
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

/// A file the page wrote into the module's file system from a drop or its file input: the
/// application's for the length of the call.
EMSCRIPTEN_KEEPALIVE void tunepop_web_file_dropped(const char* path) {
  if (engine::session && engine::session->app && path) engine::session->app->onFileDropped(path);
}

/// The application's answer to a driver command it knows (the JSON object of its fields), or
/// null.
EMSCRIPTEN_KEEPALIVE const char* tunepop_web_answer(const char* command) {
  if (!engine::session || !engine::session->app || !command) return "null";
  std::optional<std::string> answer = engine::session->app->answer(command, "");
  engine::session->reply = answer ? *answer : "null";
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
