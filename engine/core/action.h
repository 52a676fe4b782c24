#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/geometry.h"

namespace engine {

class Node;

/// Something that changes a node over time. Each frame the owner calls step(dt); an action
/// that finishes part-way through returns true and leaves the unused time in dt, so the next
/// step of a sequence starts exactly on time.
class Action {
 public:
  virtual ~Action() = default;

  /// Called when the action begins (or begins again, inside a repeat) on target.
  virtual void start(Node* target) { target_ = target; }
  /// Advances by dt seconds; returns true when done, with the leftover time left in dt.
  virtual bool step(double& dt) = 0;
  /// Total length in seconds; instant actions are 0, endless ones infinity.
  virtual double duration() const = 0;

  /// Marks the action stopped (its manager dropped it); composites stop their parts too, so
  /// a sequence stopped from inside one of its steps goes no further.
  virtual void stop() { stopped_ = true; }
  bool isStopped() const { return stopped_; }

  Node* target() const { return target_; }
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }

 protected:
  Node* target_ = nullptr;
  bool stopped_ = false;

 private:
  int tag_ = -1;
};

using ActionPtr = std::unique_ptr<Action>;

/// Frames for a frame animation: image files shown delayPerFrame seconds each.
struct Animation {
  std::vector<std::string> frames;
  float delayPerFrame = 0.1f;
  unsigned loops = 1;
  /// Put back the sprite's image when the animation ends (false keeps the last frame).
  bool restoreOriginalFrame = false;
};

/// Interval actions of zero duration take their final value at their first step.
ActionPtr moveTo(float seconds, Vec2 to);
ActionPtr moveBy(float seconds, Vec2 delta);
ActionPtr scaleTo(float seconds, float s);
ActionPtr scaleTo(float seconds, float sx, float sy);
/// Turns the shortest way to the angle, in degrees clockwise.
ActionPtr rotateTo(float seconds, float degrees);
ActionPtr fadeTo(float seconds, std::uint8_t opacity);
/// Waits.
ActionPtr delay(float seconds);
/// Shows an animation's frames on a sprite target.
ActionPtr animate(Animation animation);
/// Instant: sets the position.
ActionPtr place(Vec2 at);
/// Instant: removes the target from its parent, with clean-up.
ActionPtr removeSelf();
/// Instant: calls fn.
ActionPtr callFunc(std::function<void()> fn);

ActionPtr sequence(std::vector<ActionPtr> steps);
template <class... A>
ActionPtr sequence(ActionPtr first, A&&... rest) {
  std::vector<ActionPtr> steps;
  steps.push_back(std::move(first));
  (steps.push_back(std::forward<A>(rest)), ...);
  return sequence(std::move(steps));
}
/// Runs inner `times` times in a row.
ActionPtr repeat(ActionPtr inner, unsigned times);
ActionPtr repeatForever(ActionPtr inner);

}  // namespace engine
