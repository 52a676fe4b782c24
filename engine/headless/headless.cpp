/*
 * Runs a game without a window, on a clock that moves only when step is called. Time becomes a
 * whole number of director ticks, with the unused fraction carried to the next step, and touches
 * and keys go straight to the director's event dispatcher. Input and lifecycle calls settle the
 * engine afterwards, so their effects need no further step to be taken in. launch has to come
 * first for the calls that involve the application to reach it.
 */
#include "engine/headless/headless.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/layer.h"
#include "engine/core/node.h"
#include "engine/headless/headless_impl.h"

// The headless engine itself: its clock, its input and what it shows. The driver's
// commands are in commands.cpp, its line loop on stdin/stdout in driver_loop.cpp.

namespace engine {
namespace {

// Searches depth first, a node before its children and children in order, so among nodes of the
// same name the first one met wins.
Node* findNode(Node* node, std::string_view name) {
  if (!node) return nullptr;
  if (node->name() == name) return node;
  for (Node* child : node->children()) {
    if (Node* found = findNode(child, name)) return found;
  }
  return nullptr;
}

}  // namespace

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

// The application is kept as a plain pointer for later calls, so it must outlive their use of it.
void Headless::launch(Application& app) {
  app_ = &app;
  Engine& e = engine();
  (void)app.surfaceAttributes();
  Platform::launchApplication(e, app, "headless");
  impl_->settle();
}

void Headless::step(double seconds) {
  Director& director = engine().director();
  // Written as a negation so that NaN is turned away along with zero and negative values.
  if (director.hasEnded() || !(seconds > 0)) return;
  impl_->carryFrames += seconds * Impl::kFramesPerSecond;
  // The tolerance lets a sum that rounding left just short of a whole frame count as that frame. A
  // step worth 2.5 frames runs 2 and carries 0.5; another worth 0.5 then runs 1 and carries 0.
  auto whole = static_cast<std::uint64_t>(std::floor(impl_->carryFrames + Impl::kFrameTolerance));
  // A frame granted by the tolerance would leave a tiny negative rest, which is raised to 0.
  impl_->carryFrames = std::max(0.0, impl_->carryFrames - static_cast<double>(whole));
  for (std::uint64_t i = 0; i < whole; ++i) {
    ++impl_->frames;
    director.tick(Impl::kFrame);
    // The game can end in any tick. The frames left in this step are then dropped with the carry,
    // and the exit status is passed on once.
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
  // With no view there is nothing to convert the point with, so the touch is not dispatched,
  // though the finger's state above has still changed.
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
  // The press may have ended the game, in which case no release is sent.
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
  Impl::Json out = Impl::Json::object();
  // Before launch the result is an empty object, not null.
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

// The running scene is searched before the overlay, so a name found in both gives the scene's
// node. Either root may be null.
Node* Headless::find(std::string_view name) const {
  const Director& director = impl_->engine->director();
  Node* found = findNode(director.runningScene(), name);
  return found ? found : findNode(director.overlay(), name);
}

}  // namespace engine
