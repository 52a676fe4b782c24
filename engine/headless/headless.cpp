#include "engine/headless/headless.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "engine/audio/audio.h"
#include "engine/core/label.h"
#include "engine/core/layer.h"
#include "engine/core/node.h"
#include "engine/core/sprite.h"
#include "engine/headless/recording_host.h"
#include "engine/host/stop_signals.h"
#include "engine/platform/platform.h"
#include "engine/record/json_lines.h"
#include "engine/record/replay.h"
#include "engine/store/store.h"

namespace engine {
namespace {

using Json = nlohmann::ordered_json;

constexpr double kFramesPerSecond = 60;
constexpr double kFrame = 1 / kFramesPerSecond;
/// Fractions of a frame closer than this to a whole frame count as whole, so 0.5 s is 30.
constexpr double kFrameTolerance = 1e-9;
/// The longest single step the driver accepts, in seconds.
constexpr double kLongestStep = 3600;
constexpr Size kDefaultFrame{768, 1024};

class VirtualFrame : public ViewSource {
 public:
  explicit VirtualFrame(Size frame) : frame_(frame) {}
  std::unique_ptr<View> createView(const std::string& name) override {
    return std::make_unique<View>(name, frame_);
  }

 private:
  Size frame_;
};

Node* findNode(Node* node, std::string_view name) {
  if (!node) return nullptr;
  if (node->name() == name) return node;
  for (Node* child : node->children()) {
    if (Node* found = findNode(child, name)) return found;
  }
  return nullptr;
}

/// A reply as one line. Text that is not UTF-8 is left out or written as \\xNN where it is
/// gathered; should any still slip through, it shows as U+FFFD rather than end the session.
std::string lineOf(const Json& reply) {
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

/// Why a field is unusable, or empty when it is fine.
std::string numberField(const Json& j, const char* name, double& out) {
  auto it = j.find(name);
  if (it == j.end()) return std::string("missing field '") + name + "'";
  if (!it->is_number()) return std::string("field '") + name + "' must be a number";
  out = it->get<double>();
  if (!std::isfinite(out)) return std::string("field '") + name + "' must be finite";
  return {};
}

std::string stringField(const Json& j, const char* name, std::string& out) {
  auto it = j.find(name);
  if (it == j.end()) return std::string("missing field '") + name + "'";
  if (!it->is_string()) return std::string("field '") + name + "' must be a string";
  out = it->get<std::string>();
  return {};
}

}  // namespace

struct Headless::Impl : Trace, EngineParts {
  Impl(const Options& options, bool memoryStore, std::vector<std::filesystem::path> assetPaths)
      : frame(options.frame.value_or(kDefaultFrame)),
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
    Json& e = add("rowRemoved");
    e["table"] = shown(table);
    e["rowid"] = rowid;
    stamp(e);
  }
  void rowChanged(std::string_view table, const TableRow& r) override {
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

Headless::Headless(const Options& options, bool memoryStore, std::vector<std::filesystem::path> assetPaths)
    : impl_(std::make_unique<Impl>(options, memoryStore, std::move(assetPaths))) {
  installScreenshotRenderer();
}

Headless::~Headless() = default;

Engine& Headless::engine() {
  return *impl_->engine;
}
double Headless::time() const {
  return impl_->now();
}
bool Headless::ended() const {
  return impl_->engine->director().hasEnded();
}
int Headless::exitStatus() const {
  return impl_->engine->director().exitStatus();
}
bool Headless::quitRequested() const {
  return impl_->quit;
}
std::int64_t Headless::epoch() const {
  return impl_->epoch;
}
void Headless::setEpoch(std::int64_t seconds) {
  impl_->epoch = seconds;
}

void Headless::launch(Application& app) {
  app_ = &app;
  Engine& e = engine();
  (void)app.surfaceAttributes();
  Platform::launchApplication(e, app, "headless");
  impl_->settle();
}

void Headless::step(double seconds) {
  Director& director = engine().director();
  if (director.hasEnded() || !(seconds > 0)) return;
  impl_->carryFrames += seconds * kFramesPerSecond;
  auto whole = static_cast<std::uint64_t>(std::floor(impl_->carryFrames + kFrameTolerance));
  impl_->carryFrames = std::max(0.0, impl_->carryFrames - static_cast<double>(whole));
  for (std::uint64_t i = 0; i < whole; ++i) {
    ++impl_->frames;
    director.tick(kFrame);
    if (director.hasEnded()) {
      impl_->carryFrames = 0;
      impl_->exit(director.exitStatus());
      return;
    }
  }
}

void Headless::touch(TouchPhase phase, float x, float y) {
  Director& director = engine().director();
  if (director.hasEnded()) return;
  // A single-touch screen: while a finger is down a second one is not reported at all; the
  // touch that is down goes on, and its own end ends it.
  if (phase == TouchPhase::Began) {
    if (impl_->touchDown) return;
    impl_->touchDown = true;
  } else if (phase != TouchPhase::Moved) {
    impl_->touchDown = false;
  }
  if (const View* view = director.view()) {
    director.events().dispatchTouch(phase, 0, view->glToView({x, y}), view);
  }
  impl_->settle();
}

void Headless::tap(float x, float y) {
  // A tap while the touch is down is a second finger: neither its start nor its end is seen.
  if (impl_->touchDown) return;
  touch(TouchPhase::Began, x, y);
  touch(TouchPhase::Ended, x, y);
}

void Headless::key(int code) {
  Director& director = engine().director();
  if (director.hasEnded()) return;
  director.events().dispatchKey(code, true);
  impl_->settle();
  if (director.hasEnded()) return;
  director.events().dispatchKey(code, false);
  impl_->settle();
}

void Headless::background() {
  if (app_ && !ended()) app_->onEnterBackground();
  impl_->settle();
}

void Headless::foreground() {
  if (app_ && !ended()) app_->onEnterForeground();
  impl_->settle();
}

nlohmann::json Headless::tree() const {
  return sceneTreeJson(impl_->engine->director());
}

nlohmann::json Headless::storeJson() const {
  return nlohmann::json(storeKeysJson(impl_->engine->store()));
}

nlohmann::json Headless::tablesJson() const {
  return nlohmann::json(engine::tablesJson(impl_->engine->store()));
}

nlohmann::json Headless::stateJson() const {
  Json out = Json::object();
  if (app_)
    for (const auto& [name, value] : app_->reportedState()) out[name] = storedValueJson(value);
  return out;
}

nlohmann::json Headless::takeEvents() {
  return nlohmann::json(impl_->takeEvents());
}

bool Headless::screenshot(const std::filesystem::path& file, std::string& error) {
  const ScreenshotFn& render = screenshotRenderer();
  if (!render) {
    error = "no renderer";
    return false;
  }
  return render(engine(), file, error);
}

Node* Headless::find(std::string_view name) const {
  const Director& director = impl_->engine->director();
  Node* found = findNode(director.runningScene(), name);
  return found ? found : findNode(director.overlay(), name);
}

std::string Headless::handleLine(std::string_view line) {
  auto failure = [](const std::string& error) {
    Json reply;
    reply["ok"] = false;
    reply["error"] = error;
    return lineOf(reply);
  };
  if (std::string why = jsonLineFault(line); !why.empty()) return failure(why);
  Json request = Json::parse(line.begin(), line.end(), nullptr, false);
  if (request.is_discarded()) return failure("bad JSON");
  if (!request.is_object()) return failure("a command is a JSON object");
  std::string cmd;
  if (std::string why = stringField(request, "cmd", cmd); !why.empty()) return failure(why);

  Json reply;
  reply["ok"] = true;
  auto withEvents = [&] {
    reply["events"] = impl_->takeEvents();
    return lineOf(reply);
  };

  if (cmd == "step") {
    double seconds = 0;
    if (std::string why = numberField(request, "seconds", seconds); !why.empty()) return failure(why);
    if (seconds < 0 || seconds > kLongestStep) return failure("field 'seconds' must be from 0 to 3600");
    step(seconds);
    reply["time"] = time();
    return withEvents();
  }
  if (cmd == "touch" || cmd == "tap") {
    double x = 0, y = 0;
    if (std::string why = numberField(request, "x", x); !why.empty()) return failure(why);
    if (std::string why = numberField(request, "y", y); !why.empty()) return failure(why);
    if (cmd == "tap") {
      tap(static_cast<float>(x), static_cast<float>(y));
      return withEvents();
    }
    std::string phase;
    if (std::string why = stringField(request, "phase", phase); !why.empty()) return failure(why);
    static const std::pair<const char*, TouchPhase> kPhases[] = {{"began", TouchPhase::Began},
                                                                 {"moved", TouchPhase::Moved},
                                                                 {"ended", TouchPhase::Ended},
                                                                 {"cancelled", TouchPhase::Cancelled}};
    for (const auto& [name, value] : kPhases) {
      if (phase == name) {
        touch(value, static_cast<float>(x), static_cast<float>(y));
        return withEvents();
      }
    }
    return failure("field 'phase' must be began, moved, ended or cancelled");
  }
  if (cmd == "key") {
    auto it = request.find("code");
    if (it == request.end()) return failure("missing field 'code'");
    if (!it->is_number_integer()) return failure("field 'code' must be a whole number");
    bool inRange = it->is_number_unsigned() ? it->get<std::uint64_t>() <= std::numeric_limits<int>::max()
                                            : it->get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                                                  it->get<std::int64_t>() <= std::numeric_limits<int>::max();
    if (!inRange) return failure("field 'code' is out of range");
    key(it->get<int>());
    return withEvents();
  }
  if (cmd == "background") {
    background();
    return withEvents();
  }
  if (cmd == "foreground") {
    foreground();
    return withEvents();
  }
  if (cmd == "tree") {
    reply["tree"] = sceneJson(impl_->engine->director());
    return lineOf(reply);
  }
  if (cmd == "store") {
    reply["store"] = storeKeysJson(impl_->engine->store());
    reply["tables"] = engine::tablesJson(impl_->engine->store());
    reply["state"] = stateJson();
    return lineOf(reply);
  }
  if (cmd == "screenshot") {
    std::string path;
    if (std::string why = stringField(request, "path", path); !why.empty()) return failure(why);
    if (path.empty()) return failure("field 'path' must not be empty");
    std::string error;
    if (!screenshot(path, error)) return failure(error.empty() ? "cannot take the screenshot" : error);
    reply["path"] = path;
    return lineOf(reply);
  }
  if (cmd == "quit") {
    impl_->quit = true;
    return lineOf(reply);
  }
  if (app_)
    if (std::optional<std::string> fields = app_->answer(cmd, line)) {
      Json extra = Json::parse(*fields, nullptr, false);
      if (!extra.is_object()) return failure("the answer to '" + cmd + "' is not a JSON object");
      for (auto& [name, value] : extra.items())
        if (name != "ok") reply[name] = std::move(value);
      return reply.dump();
    }
  return failure("unknown command '" + cmd + "'");
}

/// The driver's lines from a file descriptor, read only when it has input; the input ends
/// as well when the wake descriptor becomes readable (a stop signal while the driver is quiet).
class WakingInput : public std::streambuf {
 public:
  WakingInput(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}
  /// True when the input ended because of the wake descriptor.
  bool woken() const { return woken_; }

 protected:
  int_type underflow() override {
    // As reading std::cin did: what the game printed (to stderr, see runHeadless) comes out
    // before the driver is waited for.
    std::cout.flush();
    std::fflush(stdout);
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      int ready = poll(fds, wakeFd_ >= 0 ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return traits_type::eof();
      if (fds[1].revents & POLLIN) {
        woken_ = true;
        return traits_type::eof();
      }
      ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return traits_type::eof();
      setg(buffer_, buffer_, buffer_ + n);
      return traits_type::to_int_type(buffer_[0]);
    }
  }

 private:
  int fd_;
  int wakeFd_;
  bool woken_ = false;
  char buffer_[65536];
};

bool writeOut(std::FILE* out, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
}

namespace {

/// The driver protocol on stdin/stdout, on the virtual clock.
class HeadlessDriver : public Platform {
 public:
  std::optional<int> open(Application& app, Options& options) override {
    // Replies own stdout; anything else the process prints there goes to stderr instead.
    std::fflush(stdout);
    int replyFd = dup(STDOUT_FILENO);
    replies_ = replyFd >= 0 ? fdopen(replyFd, "w") : nullptr;
    if (!replies_) {
      std::fprintf(stderr, "tunepop: cannot write replies to stdout (%s)\n", std::strerror(errno));
      return 1;
    }
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // A driver that goes away shows as a failed write, not a signal.
    signal(SIGPIPE, SIG_IGN);
    // SIGTERM and SIGINT end the session as the end of its input does, even while the driver
    // is quiet: the scene leaves the stage and everything is flushed.
    catchStopSignals();
    input_ = std::make_unique<WakingInput>(STDIN_FILENO, stopSignalFd());
    frame_ = options.frame.value_or(kDefaultFrame);
    return std::nullopt;
  }

  Engine& start(const Options& options) override {
    headless_ = std::make_unique<Headless>(options);
    return headless_->engine();
  }
  Size frameSize() const override { return frame_; }
  void launch(Engine&, Application& app) override { headless_->launch(app); }

  int run(Engine&, Application& app, SessionRecorder* recorder) override {
    Headless& headless = *headless_;
    std::istream commands(input_.get());
    std::string line;
    while (readJsonLine(commands, line)) {
      // A line cut short by the stop is not a command the driver finished sending.
      if (input_->woken() && commands.eof()) break;
      if (!line.empty() && line.back() == '\r' && line.size() <= kLongestJsonLine) line.pop_back();
      double at = headless.time();
      std::string reply = headless.handleLine(line);
      if (recorder) recorder->driverLine(line, reply, at);
      reply += '\n';
      if (!writeOut(replies_, reply)) {
        std::fprintf(stderr, "tunepop: cannot write a reply to stdout (%s)\n", std::strerror(errno));
        lost_ = true;
        break;
      }
      if (headless.quitRequested() || headless.ended()) break;
    }
    return headless.ended() ? headless.exitStatus() : 0;
  }

  void stop() override { headless_.reset(); }

  // A reply or a recorded line that could not be written fails the run, even when the game
  // itself ended well: the caller did not get what it asked for.
  int exitStatus(const RunEnd& end) override {
    int status = end.status;
    bool lost = lost_ || !end.recorded;
    // A driver can act on progress that did not reach the file: it hears it in the status.
    if (!end.flushed && status == 0) status = 1;
    if (std::fclose(std::exchange(replies_, nullptr)) != 0 && !lost) {
      std::fprintf(stderr, "tunepop: cannot write replies to stdout (%s)\n", std::strerror(errno));
      lost = true;
    }
    return lost && status == 0 ? 1 : status;
  }

 private:
  std::FILE* replies_ = nullptr;
  std::unique_ptr<WakingInput> input_;
  std::unique_ptr<Headless> headless_;
  Size frame_;
  bool lost_ = false;
};

}  // namespace

int runHeadless(const Options& options, Application& app) {
  HeadlessDriver driver;
  return runGame(driver, app, options);
}

}  // namespace engine
