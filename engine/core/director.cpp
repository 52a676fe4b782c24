/*
 * Maps output pixels to design units and back, and runs the game one frame per tick. A tick swaps
 * in a waiting scene, runs the frame hook, actions and timers, moves a fade along, then swaps
 * again and frees removed nodes. Swaps and freeing wait while updates or an event dispatch are
 * under way, because scene or node code may then be on the call stack. During a fade the old scene
 * is held beside the new one and events stay suspended until finishFade.
 */
#include "engine/core/director.h"

#include <algorithm>
#include <cassert>

#include "engine/core/action.h"
#include "engine/core/engine.h"
#include "engine/core/layer.h"
#include "engine/core/scheduler.h"

namespace engine {

// View ------------------------------------------------------------------------

void View::setDesignResolution(float width, float height, FitPolicy) {
  assert(width > 0 && height > 0);
  design_ = {width, height};
}

void View::setOutput(Size outputSize, Vec2 frameOrigin) {
  output_ = outputSize;
  origin_ = frameOrigin;
}

// GL y grows upward, so the output's bottom-right corner gives the lowest y. A 600x800 frame at
// (200, 0) in a 1000x800 output, with a 300x400 design, yields x -100, y 0, width 500, height 400.
Rect View::visibleRect() const {
  Size out = outputSize();
  Vec2 topLeft = viewToGL({0, 0}), bottomRight = viewToGL({out.width, out.height});
  return {topLeft.x, bottomRight.y, bottomRight.x - topLeft.x, topLeft.y - bottomRight.y};
}

Vec2 View::viewToGL(Vec2 view) const {
  Vec2 at{view.x - frameOrigin().x, view.y - frameOrigin().y};
  return {at.x / scaleX(), (frame_.height - at.y) / scaleY()};
}

Vec2 View::glToView(Vec2 gl) const {
  return {gl.x * scaleX() + frameOrigin().x, frame_.height - gl.y * scaleY() + frameOrigin().y};
}

// Director --------------------------------------------------------------------

namespace {
// Fade lengths are given in float seconds; a sum of frames that is a hair short still ends it.
constexpr double kFadeSlack = 1e-6;
}  // namespace

Director::Director()
    : scheduler_(std::make_unique<Scheduler>()), actions_(std::make_unique<ActionManager>()) {
  events_.setJournal(&journal_, &time_);
}

Director::~Director() {
  shutdown();
}

void Director::shutdown() {
  // The scenes leave the stage as on a replacement, so what they keep on leaving is kept
  // when the engine closes too.
  if (running_ && running_->isRunning()) running_->onExit();
  if (outgoing_ && outgoing_->isRunning()) outgoing_->onExit();
  hasPending_ = false;
  pending_.reset();
  outgoing_.reset();
  running_.reset();
  overlay_.reset();
  while (!graveyard_.empty()) {
    // The batch is moved out before it is destroyed, so a destructor that retires a node adds to
    // the emptied member and the loop goes round again.
    auto dead = std::move(graveyard_);
    graveyard_.clear();
  }
  fading_ = false;
}

void Director::setView(std::unique_ptr<View> view) {
  view_ = std::move(view);
}

Size Director::winSize() const {
  return view_ ? view_->designSize() : Size{};
}

bool Director::busy() const {
  return updating_ || events_.isDispatching();
}

void Director::runWithScene(std::unique_ptr<Scene> scene) {
  if (!scene) return;
  // Only the very first scene, asked for outside a callback, starts at once; otherwise the call is
  // an ordinary replacement.
  if (running_ || hasPending_ || busy()) {
    replaceScene(std::move(scene));
    return;
  }
  swapTo(std::move(scene), 0);
}

void Director::replaceScene(std::unique_ptr<Scene> scene) {
  replaceScene(std::move(scene), 0);
}

void Director::replaceScene(std::unique_ptr<Scene> scene, float fadeSeconds) {
  if (!scene) return;
  // A newer request wins; the scene asked for before it never runs.
  if (pending_) retire(std::move(pending_));
  pending_ = std::move(scene);
  pendingFade_ = fadeSeconds;
  hasPending_ = true;
}

void Director::applyPendingScene() {
  if (!hasPending_ || busy()) return;
  // Cleared before the swap, so a replacement asked for by the new scene's onEnter stays pending
  // instead of being lost.
  hasPending_ = false;
  swapTo(std::move(pending_), pendingFade_);
}

void Director::swapTo(std::unique_ptr<Scene> scene, float fadeSeconds) {
  // A fade still under way ends here: its old scene goes now.
  if (fading_) finishFade();
  std::unique_ptr<Scene> old = std::move(running_);
  if (old && old->isRunning()) old->onExit();
  const bool fade = fadeSeconds > 0;
  if (fade) {
    // The old scene has had its onExit but is still needed for drawing, so its cleanup waits for
    // finishFade.
    outgoing_ = std::move(old);
    fading_ = true;
    fadeLength_ = fadeSeconds;
    fadeElapsed_ = 0;
    events_.setSuspended(true);
  } else if (old) {
    old->cleanup();
    retire(std::move(old));
  }
  // Set before onEnter, so code called from there already sees the new scene as the running one.
  running_ = std::move(scene);
  running_->onEnter();
  if (onSceneStarted) onSceneStarted(*running_, fade);
  if (Engine::exists()) Engine::current().trace().scene(running_->className(), fade);
}

void Director::finishFade() {
  if (outgoing_) {
    outgoing_->cleanup();
    retire(std::move(outgoing_));
  }
  fading_ = false;
  fadeLength_ = fadeElapsed_ = 0;
  events_.setSuspended(false);
}

bool Director::inTransition() const {
  return fading_;
}

Scene* Director::outgoingScene() const {
  // In a one-second fade the old scene is returned at 0.4 s and nullptr from 0.5 s on, when the
  // screen is fully dark.
  return fading_ && fadeElapsed_ + kFadeSlack < fadeLength_ / 2 ? outgoing_.get() : nullptr;
}

float Director::transitionDarkness() const {
  if (!fading_ || fadeLength_ <= 0) return 0;
  // A one-second fade is 0.5 dark at 0.25 s, 1 at 0.5 s and 0.5 again at 0.75 s.
  double p = std::clamp(fadeElapsed_ / fadeLength_, 0.0, 1.0);
  return static_cast<float>(p < 0.5 ? 2 * p : 2 * (1 - p));
}

void Director::setOverlay(std::unique_ptr<Node> node) {
  if (overlay_) {
    if (overlay_->isRunning()) overlay_->onExit();
    overlay_->cleanup();
    // Retired rather than deleted, since the overlay may be replaced from one of its own
    // callbacks.
    retire(std::move(overlay_));
  }
  overlay_ = std::move(node);
  if (overlay_) overlay_->onEnter();
}

void Director::pause() {
  paused_ = true;
}
void Director::resume() {
  paused_ = false;
}

void Director::end(int exitStatus) {
  // The first call decides the exit status; later ones change nothing and are not traced.
  if (ended_) return;
  ended_ = true;
  exitStatus_ = exitStatus;
  if (Engine::exists()) Engine::current().trace().exit(exitStatus);
}

void Director::tick(double dt) {
  journal_.frame(dt, time_);
  ++frames_;
  time_ += dt;
  applyPendingScene();
  // Pausing stops the hook, actions, timers and fade, while the clock, frame count and scene swaps
  // go on.
  if (!paused_) {
    // Makes busy() true, so a replacement asked for by the hook, an action or a timer waits until
    // the updates are over.
    updating_ = true;
    if (onFrame) onFrame();
    actions_->update(dt);
    scheduler_->update(dt);
    updating_ = false;
    if (fading_) {
      fadeElapsed_ += dt;
      if (fadeElapsed_ + kFadeSlack >= fadeLength_) finishFade();
    }
  }
  // A swap asked for during this frame happens before the next one starts.
  applyPendingScene();
  collectGarbage();
}

void Director::retire(std::unique_ptr<Node> node) {
  if (node) graveyard_.push_back(std::move(node));
}

void Director::collectGarbage() {
  if (busy()) return;
  // Destructors may retire more nodes; free until none are left.
  while (!graveyard_.empty()) {
    auto dead = std::move(graveyard_);
    graveyard_.clear();
  }
}

}  // namespace engine
