#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/core/events.h"
#include "engine/core/geometry.h"
#include "engine/core/input_journal.h"

namespace engine {

class ActionManager;
class Node;
class Scene;
class Scheduler;

enum class FitPolicy { ExactFit };

/// The rendering view: a physical frame (window pixels) showing the design area.
/// With exact fit each axis is stretched independently to cover the frame.
class View {
 public:
  View(std::string name, Size frameSize) : name_(std::move(name)), frame_(frameSize) {}
  virtual ~View() = default;

  const std::string& name() const { return name_; }
  /// Physical size in pixels.
  Size frameSize() const { return frame_; }
  void setFrameSize(Size s) { frame_ = s; }

  void setDesignResolution(float width, float height, FitPolicy policy);
  Size designSize() const { return design_.width > 0 ? design_ : frame_; }
  float scaleX() const { return frame_.width / designSize().width; }
  float scaleY() const { return frame_.height / designSize().height; }

  /// The frame may stand inside a larger output (a page that fills a phone's screen around
  /// its 3:4 play area): the output's size and the frame's top-left corner in it, in pixels.
  /// Until set, the frame is the whole output.
  void setOutput(Size outputSize, Vec2 frameOrigin);
  Size outputSize() const { return output_.width > 0 && output_.height > 0 ? output_ : frame_; }
  Vec2 frameOrigin() const { return output_.width > 0 && output_.height > 0 ? origin_ : Vec2{}; }
  /// The whole output in design units: the design area and what lies around it.
  Rect visibleRect() const;

  /// Output pixels (origin top-left, y down) to GL design units (origin bottom-left, y up).
  Vec2 viewToGL(Vec2 view) const;
  Vec2 glToView(Vec2 gl) const;

 private:
  std::string name_;
  Size frame_;
  Size design_;
  Size output_;
  Vec2 origin_;
};

/// Runs scenes: one running scene, replaced whole. All time is virtual: the backend calls
/// tick(dt) once a frame. Replacing from inside a handler is safe: the swap happens
/// between frames.
class Director {
 public:
  Director();
  ~Director();

  View* view() const { return view_.get(); }
  void setView(std::unique_ptr<View> view);
  /// The design area (the frame size until a design resolution is set).
  Size winSize() const;

  void setDisplayStats(bool on) { displayStats_ = on; }
  bool displayStats() const { return displayStats_; }
  /// The colour the frame is cleared to, seen wherever no node draws (black by default).
  void setClearColor(Color3B c) { clearColor_ = c; }
  Color3B clearColor() const { return clearColor_; }
  /// Plain 2D projection; the only one this engine draws.
  void setProjection2D() {}
  /// Seconds per frame, usually 1/60.
  void setFrameInterval(float seconds) { frameInterval_ = seconds; }
  float frameInterval() const { return frameInterval_; }

  void runWithScene(std::unique_ptr<Scene> scene);
  /// Replaces the running scene at once (between frames).
  void replaceScene(std::unique_ptr<Scene> scene);
  /// Replaces it through a fade to black and back over `seconds`; input is off meanwhile.
  void replaceScene(std::unique_ptr<Scene> scene, float fadeSeconds);
  Scene* runningScene() const { return running_.get(); }
  /// True while a fade between scenes is drawing.
  bool inTransition() const;
  /// 0 → 1 → 0 darkness of the fade overlay now; 0 outside a fade.
  float transitionDarkness() const;
  /// The scene that is fading out (drawn during the first half of a fade), or nullptr.
  Scene* outgoingScene() const;

  /// A node drawn above every scene and fade, kept across scene changes (a notice the whole
  /// app shows); nullptr takes it away. It takes no input.
  void setOverlay(std::unique_ptr<Node> node);
  Node* overlay() const { return overlay_.get(); }

  /// Freezes actions, timers and drawing; input still arrives.
  void pause();
  void resume();
  bool isPaused() const { return paused_; }
  /// Ends the frame loop after the current frame; the process then exits with the status.
  void end(int exitStatus = 0);
  bool hasEnded() const { return ended_; }
  int exitStatus() const { return exitStatus_; }

  /// Virtual seconds since the engine started.
  double time() const { return time_; }
  std::uint64_t frames() const { return frames_; }

  /// One frame: pending scene swap, actions, timers, then node clean-up.
  void tick(double dt);
  /// Applies a pending scene replacement now (the backend calls it after each input event).
  void applyPendingScene();
  /// Frees removed nodes; does nothing when called from inside a callback.
  void collectGarbage();
  /// Takes the running scene off the stage (onExit, as a replacement does), then destroys every
  /// scene and removed node; the engine calls it when it closes.
  void shutdown();

  Scheduler& scheduler() { return *scheduler_; }
  ActionManager& actions() { return *actions_; }
  EventDispatcher& events() { return events_; }
  /// What moved the run since a part of the game marked it (InputJournal).
  InputJournal& journal() { return journal_; }

  /// Called whenever a new scene starts running: its class name and whether it fades in.
  /// The engine's trace hears the same (Trace::scene), and end() tells it Trace::exit.
  std::function<void(const Scene&, bool fade)> onSceneStarted;
  /// Called at the start of every frame that runs (not while paused), before the actions:
  /// work done beside the frames (answers from the network) comes in here.
  std::function<void()> onFrame;

 private:
  friend class Node;
  void retire(std::unique_ptr<Node> node);
  void swapTo(std::unique_ptr<Scene> scene, float fadeSeconds);
  void finishFade();
  /// Inside a frame's updates or an input dispatch: no swap or freeing may happen now.
  bool busy() const;

  std::unique_ptr<View> view_;
  std::unique_ptr<Scheduler> scheduler_;
  std::unique_ptr<ActionManager> actions_;
  EventDispatcher events_;
  InputJournal journal_;
  std::unique_ptr<Scene> running_;
  std::unique_ptr<Scene> outgoing_;
  std::unique_ptr<Scene> pending_;
  std::unique_ptr<Node> overlay_;
  float pendingFade_ = 0;
  bool hasPending_ = false;
  double fadeLength_ = 0, fadeElapsed_ = 0;
  bool fading_ = false;
  bool updating_ = false;
  std::vector<std::unique_ptr<Node>> graveyard_;
  bool displayStats_ = true;
  Color3B clearColor_ = Color3B::black();
  float frameInterval_ = 1.0f / 60;
  bool paused_ = false;
  bool ended_ = false;
  int exitStatus_ = 0;
  double time_ = 0;
  std::uint64_t frames_ = 0;
};

}  // namespace engine
