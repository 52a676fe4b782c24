/*
 * Records frames, input and app changes between mark() and stop(). Each recorder fills an entry
 * and hands it to add(), which stamps its time since the mark, or drops it when nothing is being
 * kept.
 */
#include "engine/core/input_journal.h"

namespace engine {

void InputJournal::mark(double now) {
  entries_.clear();
  start_ = now;
  keeping_ = true;
}

void InputJournal::stop() {
  entries_.clear();
  keeping_ = false;
}

void InputJournal::add(Entry entry, double now) {
  if (!keeping_) return;
  entry.t = since(now);
  entries_.push_back(entry);
}

void InputJournal::frame(double dt, double now) {
  if (!keeping_) return;
  // Frames in a row are one step, as the driver sends them.
  if (!entries_.empty() && entries_.back().kind == Kind::Step) {
    // Frames of 0.25 and 0.5 become one step of 0.75 at the first one's time; a touch between them
    // would split it.
    entries_.back().seconds += dt;
    return;
  }
  Entry step;
  step.seconds = dt;
  add(step, now);
}

void InputJournal::touch(TouchPhase phase, Vec2 at, double now) {
  Entry e;
  e.kind = Kind::Touch;
  e.phase = phase;
  e.at = at;
  add(e, now);
}

void InputJournal::key(int code, double now) {
  Entry e;
  e.kind = Kind::Key;
  e.code = code;
  add(e, now);
}

void InputJournal::background(double now) {
  Entry e;
  e.kind = Kind::Background;
  add(e, now);
}

void InputJournal::foreground(double now) {
  Entry e;
  e.kind = Kind::Foreground;
  add(e, now);
}

}  // namespace engine
