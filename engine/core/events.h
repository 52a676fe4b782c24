#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/geometry.h"

namespace engine {

class Node;
class View;

/// Engine key codes; the game only needs the back key.
namespace keys {
/// Escape, Backspace and the Android back button.
inline constexpr int kBack = 6;
}  // namespace keys

enum class TouchPhase { Began, Moved, Ended, Cancelled };

/// One finger (or the mouse). Locations are kept in view coordinates (pixels of the
/// physical frame, origin top-left, y down); location() converts to GL (design units, y up).
class Touch {
 public:
  Touch(Vec2 viewLocation, const View* view);
  /// GL location in design units, through the design resolution.
  Vec2 location() const;

  void moveTo(Vec2 viewLocation);

 private:
  Vec2 view_;
  const View* glView_;
};

/// Handed to listeners; a listener may stop it from reaching the ones behind.
class Event {
 public:
  void stopPropagation() { stopped_ = true; }
  bool isStopped() const { return stopped_; }

 private:
  bool stopped_ = false;
};

/// Single-touch listener. Began claims the touch by returning true; the claimed touch's
/// moves, end and cancel then reach this listener.
struct TouchListener {
  std::function<bool(Touch&, Event&)> onBegan;
  std::function<void(Touch&, Event&)> onMoved;
  std::function<void(Touch&, Event&)> onEnded;
  std::function<void(Touch&, Event&)> onCancelled;
  /// A claiming listener that swallows hides the touch from listeners behind it.
  bool swallowTouches = false;
};

struct KeyListener {
  std::function<void(int keyCode, Event&)> onPressed;
  std::function<void(int keyCode, Event&)> onReleased;
};

class InputJournal;

/// Routes touches and keys to listeners bound to running nodes, front-most node first.
/// Listeners added or removed during a dispatch take effect after it.
class EventDispatcher {
 public:
  EventDispatcher();
  ~EventDispatcher();

  /// When off, input is dropped.
  void setEnabled(bool on) { enabled_ = on; }
  /// The Director's own gate during a fade: input is dropped while suspended, whatever
  /// setEnabled says, so a screen that switches dispatch on mid-fade cannot open it early.
  void setSuspended(bool on) { suspended_ = on; }

  void addTouchListener(TouchListener listener, Node* owner);
  void addKeyListener(KeyListener listener, Node* owner);
  /// Drops every listener bound to owner (called when the node is cleaned up).
  void removeListenersFor(Node* owner);
  std::size_t listenerCount() const;
  /// True while a touch or key is being delivered (a scene swap waits until it is over).
  bool isDispatching() const;

  /// Delivers one touch event, in view coordinates, to the listeners of the running scene.
  void dispatchTouch(TouchPhase phase, int touchId, Vec2 viewLocation, const View* view);
  void dispatchKey(int keyCode, bool pressed);
  /// Every touch (in GL) and released key that reaches dispatch is told to it, dropped or not.
  void setJournal(InputJournal* journal, const double* clock) {
    journal_ = journal;
    clock_ = clock;
  }

 private:
  InputJournal* journal_ = nullptr;
  const double* clock_ = nullptr;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool enabled_ = true;
  bool suspended_ = false;
};

}  // namespace engine
