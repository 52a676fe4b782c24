#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/node.h"

namespace engine {

/// Timers of every node, fired in the order they were scheduled. A repeating timer adds its
/// interval back instead of resetting, so overshoot is never lost: first tick after the
/// delay, then one every interval, each on the first frame at or past its due time.
/// Timers of a node that is not running are held until it runs.
class Scheduler {
 public:
  Scheduler();
  ~Scheduler();

  void schedule(Node* target, std::string key, TimerFn fn, float interval, float delay, unsigned repeat);
  void unschedule(Node* target, std::string_view key);
  void unscheduleAll(Node* target);
  bool isScheduled(const Node* target, std::string_view key) const;
  void scheduleUpdate(Node* target);
  void unscheduleUpdate(Node* target);
  /// Holds a target's timers (its node left the running scene); they keep their progress.
  void pauseTarget(Node* target);
  /// Lets a held target's timers run again.
  void resumeTarget(Node* target);

  /// Fires what is due after dt more seconds.
  void update(double dt);
  std::size_t timerCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Running actions of every node, advanced once a frame.
class ActionManager {
 public:
  ActionManager();
  ~ActionManager();

  Action* add(Node* target, std::unique_ptr<Action> action);
  void remove(Action* action);
  void removeAll(Node* target);
  std::size_t count(const Node* target) const;
  /// Holds a target's actions where they are, until resumeTarget.
  void pauseTarget(Node* target);
  void resumeTarget(Node* target);
  void update(double dt);
  std::size_t totalCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
