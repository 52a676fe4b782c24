#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/events.h"
#include "engine/core/geometry.h"

namespace engine {

class Action;
class Node;

/// Repeat count that means "until unscheduled".
inline constexpr unsigned kRepeatForever = 0xffffffffu;
/// Tag of a node that has none.
inline constexpr int kNoTag = -1;

namespace detail {
struct Liveness {
  bool alive = true;
};
/// Lets string-keyed maps be searched with a string_view.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
}  // namespace detail

/// A non-owning handle that notices when its node has been removed or destroyed.
template <class T>
class NodeRef {
 public:
  NodeRef() = default;
  NodeRef(T* node, std::shared_ptr<const detail::Liveness> life) : node_(node), life_(std::move(life)) {}
  /// The node, or nullptr once it is gone.
  T* get() const { return life_ && life_->alive ? node_ : nullptr; }
  explicit operator bool() const { return get() != nullptr; }
  T* operator->() const { return get(); }

 private:
  T* node_ = nullptr;
  std::shared_ptr<const detail::Liveness> life_;
};

/// Timer callback; dt is the time since the timer last fired (or was scheduled), in seconds.
using TimerFn = std::function<void(float dt)>;

/// An element of the scene graph. A parent owns its children; children draw in order of
/// z-order, then insertion. Removal detaches at once, stops the node's actions, timers and
/// listeners at once, and frees the node between frames, so a callback running on it is safe.
class Node {
 public:
  Node();
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  /// Two-step construction: make, then init(); nullptr when init() fails.
  template <class T, class... Args>
  static std::unique_ptr<T> make(Args&&... args) {
    auto node = std::make_unique<T>(std::forward<Args>(args)...);
    if (!node->init()) return nullptr;
    return node;
  }
  static std::unique_ptr<Node> create() { return make<Node>(); }

  /// Second construction step; false means the node is unusable.
  virtual bool init() { return true; }

  /// "Node", "Layer", "Scene", "Sprite", "Label" or "Particles".
  virtual const char* typeName() const { return "Node"; }
  /// The game's class name of a screen layer ("MainScreen"); empty for plain nodes.
  virtual std::string_view className() const { return {}; }

  // Tree ------------------------------------------------------------------

  /// Adds a child and returns it; the parent owns it.
  template <class T>
  T* addChild(std::unique_ptr<T> child, int zOrder = 0) {
    T* raw = child.get();
    attachChild(std::unique_ptr<Node>(std::move(child)), zOrder, raw ? raw->tag_ : kNoTag);
    return raw;
  }
  template <class T>
  T* addChild(std::unique_ptr<T> child, int zOrder, int tag) {
    T* raw = child.get();
    attachChild(std::unique_ptr<Node>(std::move(child)), zOrder, tag);
    return raw;
  }

  Node* parent() const { return parent_; }
  /// Children in drawing order (z-order, then insertion).
  const std::vector<Node*>& children() const;
  std::size_t childCount() const { return owned_.size(); }
  /// The first-added child with this tag, in constant time; nullptr when none.
  Node* childByTag(int tag) const;
  /// The first-added child with this name, in constant time; nullptr when none.
  Node* childByName(std::string_view name) const;

  /// Detaches this node from its parent, with clean-up (actions, timers and listeners stop).
  void removeFromParent();
  void removeChild(Node* child);
  void removeChildByTag(int tag);
  void removeAllChildren();

  int tag() const { return tag_; }
  void setTag(int tag);
  const std::string& name() const { return name_; }
  void setName(std::string name);
  int zOrder() const { return zOrder_; }
  void setZOrder(int z);
  /// Increases with every attach; siblings of equal z-order draw in this order.
  std::uint64_t arrivalOrder() const { return arrival_; }

  /// True between onEnter and onExit: the node is part of the running scene.
  bool isRunning() const { return running_; }
  virtual void onEnter();
  virtual void onExit();

  template <class T>
  NodeRef<T> ref(T* self) const {
    return NodeRef<T>(self, life_);
  }
  NodeRef<Node> ref() { return NodeRef<Node>(this, life_); }

  // Transform -------------------------------------------------------------

  Vec2 position() const { return position_; }
  void setPosition(Vec2 p) { position_ = p; }
  void setPosition(float x, float y) { position_ = {x, y}; }
  float positionX() const { return position_.x; }
  float positionY() const { return position_.y; }

  /// Normalised anchor: (0.5, 0.5) is the centre. Scale and rotation pivot about it.
  Vec2 anchorPoint() const { return anchor_; }
  void setAnchorPoint(Vec2 a) { anchor_ = a; }
  /// When true (layers, scenes), position() is the lower-left corner, not the anchor.
  bool positionIsCorner() const { return positionIsCorner_; }
  void setPositionIsCorner(bool on) { positionIsCorner_ = on; }

  Size contentSize() const { return contentSize_; }
  void setContentSize(Size s) { contentSize_ = s; }

  float scaleX() const { return scaleX_; }
  float scaleY() const { return scaleY_; }
  /// The x scale (callers that set a uniform scale read it back here).
  float scale() const { return scaleX_; }
  void setScale(float s) { scaleX_ = scaleY_ = s; }
  void setScale(float sx, float sy) {
    scaleX_ = sx;
    scaleY_ = sy;
  }
  void setScaleX(float s) { scaleX_ = s; }
  void setScaleY(float s) { scaleY_ = s; }

  /// Degrees, positive clockwise.
  float rotation() const { return rotation_; }
  void setRotation(float degrees) { rotation_ = degrees; }

  /// 0 to 255; not cascaded to children.
  std::uint8_t opacity() const { return opacity_; }
  void setOpacity(std::uint8_t o) { opacity_ = o; }
  Color3B color() const { return color_; }
  void setColor(Color3B c) { color_ = c; }
  bool visible() const { return visible_; }
  void setVisible(bool v) { visible_ = v; }
  /// A rectangle of this node's own frame outside which nothing of it or its children is
  /// drawn (a list's rows cut at its edges); the box it makes on screen when turned. Touches
  /// are not clipped.
  const std::optional<Rect>& clipRect() const { return clip_; }
  void setClipRect(std::optional<Rect> clip) { clip_ = clip; }
  /// Drawn beyond the view's frame too, over the backdrop, where the frame stands inside a
  /// larger output (a sign's ropes that run up to the screen's top edge), and beyond any clip
  /// of its parents; everything else of a scene is cut at the frame.
  bool drawsBeyondFrame() const { return beyondFrame_; }
  void setDrawsBeyondFrame(bool on) { beyondFrame_ = on; }

  /// Maps this node's frame into its parent's.
  Affine nodeToParentTransform() const;
  Affine nodeToWorldTransform() const;
  Affine worldToNodeTransform() const { return nodeToWorldTransform().inverse(); }
  Vec2 convertToNodeSpace(Vec2 world) const { return worldToNodeTransform().apply(world); }
  Vec2 convertToWorldSpace(Vec2 local) const { return nodeToWorldTransform().apply(local); }
  /// The axis-aligned box of the transformed content rectangle, in the parent's frame.
  Rect boundingBox() const;
  /// The same box in world coordinates.
  Rect worldBoundingBox() const;
  /// The least width and height, in world units, of the box a touch finds this node by (a
  /// small button's area under a thumb); none by default.
  Size touchSize() const { return touchSize_; }
  void setTouchSize(Size least) { touchSize_ = least; }
  /// The box a touch finds this node by, in world coordinates: the world box grown about its
  /// centre to the touch size where it is smaller. An empty box stays empty, so a node at
  /// scale 0 takes no touch.
  Rect worldTouchBox() const;
  /// The touch box in the parent's frame, where the parent's touch points are.
  Rect touchBox() const;

  // Actions ---------------------------------------------------------------

  /// Starts an action on this node; it advances from the next frame on (while running).
  Action* runAction(std::unique_ptr<Action> action);
  void stopAction(Action* action);
  void stopAllActions();
  /// Actions started and not yet finished or stopped.
  std::size_t numberOfRunningActions() const;

  // Timers ----------------------------------------------------------------

  /// Repeats fn every interval seconds after an initial delay, repeat+1 times in all
  /// (kRepeatForever: until unscheduled). Scheduling a key that is already scheduled only
  /// changes its interval.
  void schedule(std::string key, TimerFn fn, float interval, float delay = 0,
                unsigned repeat = kRepeatForever);
  /// Runs fn once after delay seconds.
  void scheduleOnce(std::string key, TimerFn fn, float delay);
  void unschedule(std::string_view key);
  void unscheduleAll();
  bool isScheduled(std::string_view key) const;

  /// Member-function timers: the method itself is the key.
  template <class T>
  void schedule(void (T::*method)(float), float interval, float delay = 0, unsigned repeat = kRepeatForever) {
    T* self = static_cast<T*>(this);
    schedule(
        methodKey(method), [self, method](float dt) { (self->*method)(dt); }, interval, delay, repeat);
  }
  template <class T>
  void scheduleOnce(void (T::*method)(float), float delay) {
    T* self = static_cast<T*>(this);
    scheduleOnce(
        methodKey(method), [self, method](float dt) { (self->*method)(dt); }, delay);
  }
  template <class T>
  void unschedule(void (T::*method)(float)) {
    unschedule(methodKey(method));
  }
  template <class T>
  bool isScheduled(void (T::*method)(float)) const {
    return isScheduled(methodKey(method));
  }

  /// Calls update(dt) every frame while the node runs (particle systems use it).
  void scheduleUpdate();
  void unscheduleUpdate();
  virtual void update(float /*dt*/) {}

  // Input -----------------------------------------------------------------

  /// Registers a listener bound to this node: it hears events only while the node runs and
  /// dies with it. Front-most nodes hear touches first.
  void addTouchListener(TouchListener listener);
  void addKeyListener(KeyListener listener);

 protected:
  template <class M>
  static std::string methodKey(M method) {
    std::string key(sizeof(M), '\0');
    std::memcpy(key.data(), &method, sizeof(M));
    return key;
  }

 private:
  struct FirstOf {
    Node* first = nullptr;
    std::size_t count = 0;
  };

  void attachChild(std::unique_ptr<Node> child, int zOrder, int tag);
  void detachChild(Node* child);
  void cleanup();
  void unregisterAll();
  void sortChildren() const;
  void indexTag(Node* child);
  void unindexTag(Node* child, int tag);
  void indexName(Node* child);
  void unindexName(Node* child, const std::string& name);

  Node* parent_ = nullptr;
  std::vector<std::unique_ptr<Node>> owned_;
  mutable std::vector<Node*> ordered_;
  mutable bool orderDirty_ = false;
  std::unordered_map<int, FirstOf> byTag_;
  std::unordered_map<std::string, FirstOf, detail::StringHash, std::equal_to<>> byName_;
  std::uint64_t arrival_ = 0;

  int tag_ = kNoTag;
  std::string name_;
  int zOrder_ = 0;
  bool running_ = false;

  Vec2 position_;
  Vec2 anchor_{0, 0};
  bool positionIsCorner_ = false;
  Size contentSize_;
  float scaleX_ = 1, scaleY_ = 1;
  float rotation_ = 0;
  std::uint8_t opacity_ = 255;
  Color3B color_;
  bool visible_ = true;
  std::optional<Rect> clip_;
  Size touchSize_;
  bool beyondFrame_ = false;

  std::shared_ptr<detail::Liveness> life_;

  friend class Director;
};

}  // namespace engine
