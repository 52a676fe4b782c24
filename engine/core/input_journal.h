#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/events.h"
#include "engine/core/geometry.h"

namespace engine {

/// What moved the run since a mark, as the driver would have said it: frames (a run of them
/// one step), touches in design coordinates, released keys, the app going to the background
/// and coming back, each at its time since the mark. A part of the game marks it at its start
/// and keeps what led to its result as a recording; nothing is kept until it is marked.
class InputJournal {
 public:
  enum class Kind { Step, Touch, Key, Background, Foreground };
  struct Entry {
    Kind kind = Kind::Step;
    double t = 0;        ///< seconds since the mark when it came
    double seconds = 0;  ///< a step's length
    TouchPhase phase = TouchPhase::Began;
    Vec2 at;       ///< a touch's point, design units (GL)
    int code = 0;  ///< a key's code
  };

  /// Keeps from now (time `now` of the run becomes 0), dropping what was kept.
  void mark(double now);
  /// Keeps nothing more and drops what was kept.
  void stop();
  bool keeping() const { return keeping_; }

  /// A frame of dt seconds begins at `now`.
  void frame(double dt, double now);
  void touch(TouchPhase phase, Vec2 at, double now);
  void key(int code, double now);
  void background(double now);
  void foreground(double now);

  /// What was kept, oldest first.
  const std::vector<Entry>& entries() const { return entries_; }
  /// Seconds since the mark at time `now` of the run.
  double since(double now) const { return now - start_; }

 private:
  void add(Entry entry, double now);
  std::vector<Entry> entries_;
  double start_ = 0;
  bool keeping_ = false;
};

}  // namespace engine
