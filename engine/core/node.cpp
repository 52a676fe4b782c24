/*
 * Keeps the scene tree, its transforms and each node's ties to the Director's actions, timers and
 * listeners. A parent lists its children twice: owned_ holds them in attach order, ordered_ in
 * drawing order, sorted only when children() finds orderDirty_ set. The tag and name maps must
 * change along with each attach, detach and rename. Removing a child ends its running state,
 * cleans up its subtree and unlinks it, then hands it to the Director to free later. World
 * transforms are worked out afresh from the parent chain on each call.
 */
#include "engine/core/node.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

#include "engine/core/action.h"
#include "engine/core/engine.h"
#include "engine/core/scheduler.h"

namespace engine {

namespace {

// One counter for the whole program: a later attach always has a larger stamp, which is
// all the drawing order of siblings needs.
std::uint64_t nextArrival = 1;

Director* currentDirector() {
  return Engine::exists() ? &Engine::current().director() : nullptr;
}

// For calls that start something. The calls that stop or query use currentDirector() instead and,
// without an Engine, do nothing or answer 0 or false.
Director& requireDirector() {
  assert(Engine::exists() && "actions, timers and listeners need an Engine");
  return Engine::current().director();
}

// Exact values at multiples of 90 degrees, so that a quarter turn maps grid points onto grid points.
void sinCosDegrees(float degrees, float& s, float& c) {
  // fmod keeps the sign, so negative angles are shifted up: -90 becomes 270 and gives exactly s =
  // -1, c = 0, where sin and cos of a rounded pi would leave a small remainder.
  double d = std::fmod(static_cast<double>(degrees), 360.0);
  if (d < 0) d += 360.0;
  if (d == 0) {
    s = 0, c = 1;
  } else if (d == 90) {
    s = 1, c = 0;
  } else if (d == 180) {
    s = 0, c = -1;
  } else if (d == 270) {
    s = -1, c = 0;
  } else {
    double r = d * std::numbers::pi / 180.0;
    s = static_cast<float>(std::sin(r));
    c = static_cast<float>(std::cos(r));
  }
}

}  // namespace

Node::Node() : life_(std::make_shared<detail::Liveness>()) {}

Node::~Node() {
  // Cleared first, so that a NodeRef already reads as null while the rest is torn down.
  life_->alive = false;
  // A node destroyed without removal (a scene, or one never added) still leaves nothing behind.
  unregisterAll();
  // The children are freed with owned_ after this body; until then they must not point at a
  // half-destroyed parent.
  for (auto& child : owned_) child->parent_ = nullptr;
}

// Tree ----------------------------------------------------------------------

const std::vector<Node*>& Node::children() const {
  if (orderDirty_) sortChildren();
  return ordered_;
}

void Node::sortChildren() const {
  // Arrival stamps are unique, so no two children compare equal and an unstable sort will do.
  // Stamps 5 and 7 at z 0 and stamp 9 at z -1 come out as 9, 5, 7.
  std::sort(ordered_.begin(), ordered_.end(), [](const Node* a, const Node* b) {
    if (a->zOrder_ != b->zOrder_) return a->zOrder_ < b->zOrder_;
    return a->arrival_ < b->arrival_;
  });
  orderDirty_ = false;
}

Node* Node::childByTag(int tag) const {
  auto it = byTag_.find(tag);
  return it == byTag_.end() ? nullptr : it->second.first;
}

Node* Node::childByName(std::string_view name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second.first;
}

void Node::attachChild(std::unique_ptr<Node> child, int zOrder, int tag) {
  assert(child && "adding a null child");
  assert(!child->parent_ && "a node has one parent");
  assert(child.get() != this);
  Node* raw = child.get();
  raw->parent_ = this;
  raw->zOrder_ = zOrder;
  raw->tag_ = tag;
  raw->arrival_ = nextArrival++;
  // The new child has the largest stamp, so appending breaks the order only if the last child has
  // a higher z: after z 0, 0, 5, adding 5 needs no sort, adding 3 does.
  if (!ordered_.empty() && !orderDirty_ && ordered_.back()->zOrder_ > zOrder) orderDirty_ = true;
  ordered_.push_back(raw);
  owned_.push_back(std::move(child));
  indexTag(raw);
  indexName(raw);
  // Comes last, because onEnter may look up siblings or change the tree and needs the child fully
  // linked and indexed.
  if (running_) raw->onEnter();
}

namespace {

// The look-up maps keep, for each key, the earliest-attached child that has it and how many do.
template <class Map, class Key>
void addToIndex(Map& map, const Key& key, Node* child) {
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(key, typename Map::mapped_type{}).first;
  auto& entry = it->second;
  // Compares stamps, not the time of indexing: if child 8 has a tag and child 3 is given the same
  // tag later, child 3 takes over as first.
  if (!entry.first || child->arrivalOrder() < entry.first->arrivalOrder()) entry.first = child;
  ++entry.count;
}

template <class Map, class Key, class KeyOf>
void dropFromIndex(Map& map, const Key& key, Node* child, const std::vector<std::unique_ptr<Node>>& owned,
                   KeyOf keyOf) {
  auto it = map.find(key);
  if (it == map.end()) return;
  // Relies on one earlier addToIndex for this child and key. The scan below runs only if others
  // share the key and the child was the first of them.
  if (--it->second.count == 0) {
    map.erase(it);
    return;
  }
  if (it->second.first != child) return;
  // owned is in attach order, so the first match is the earliest remaining one.
  it->second.first = nullptr;
  for (const auto& other : owned) {
    // On a detach the child is still in owned and still has the key, so it is skipped by pointer.
    if (other.get() != child && keyOf(*other) == key) {
      it->second.first = other.get();
      break;
    }
  }
}

}  // namespace

void Node::indexTag(Node* child) {
  if (child->tag_ != kNoTag) addToIndex(byTag_, child->tag_, child);
}

void Node::unindexTag(Node* child, int tag) {
  if (tag != kNoTag) dropFromIndex(byTag_, tag, child, owned_, [](const Node& n) { return n.tag(); });
}

void Node::indexName(Node* child) {
  if (!child->name_.empty()) addToIndex(byName_, child->name_, child);
}

void Node::unindexName(Node* child, const std::string& name) {
  if (!name.empty()) {
    dropFromIndex(byName_, name, child, owned_, [](const Node& n) -> const std::string& { return n.name(); });
  }
}

void Node::setTag(int tag) {
  if (tag == tag_) return;
  int old = tag_;
  // Stored before reindexing, since indexTag() reads tag_ while the old value is passed on
  // separately.
  tag_ = tag;
  if (parent_) {
    parent_->unindexTag(this, old);
    parent_->indexTag(this);
  }
}

void Node::setName(std::string name) {
  if (name == name_) return;
  std::string old = std::move(name_);
  name_ = std::move(name);
  if (parent_) {
    parent_->unindexName(this, old);
    parent_->indexName(this);
  }
}

void Node::setZOrder(int z) {
  zOrder_ = z;
  // Only marks the order, so many z changes in a row cost one sort at the next children() call.
  if (parent_) parent_->orderDirty_ = true;
}

void Node::removeFromParent() {
  if (parent_) parent_->removeChild(this);
}

void Node::detachChild(Node* child) {
  auto it = std::find_if(owned_.begin(), owned_.end(), [child](const auto& p) { return p.get() == child; });
  assert(it != owned_.end() && "not a child of this node");
  if (it == owned_.end()) return;
  if (child->running_) child->onExit();
  child->cleanup();
  // Must come before the move out of owned_: the search for the next holder of the key
  // dereferences the entries and would meet a null one.
  unindexTag(child, child->tag_);
  unindexName(child, child->name_);
  // Without an Engine to retire it to, the child is freed when this function returns.
  std::unique_ptr<Node> held = std::move(*it);
  owned_.erase(it);
  ordered_.erase(std::find(ordered_.begin(), ordered_.end(), child));
  child->parent_ = nullptr;
  // Freed between frames: the caller may be one of its own callbacks.
  if (Director* d = currentDirector()) d->retire(std::move(held));
}

void Node::removeChild(Node* child) {
  if (!child || child->parent_ != this) return;
  detachChild(child);
}

void Node::removeChildByTag(int tag) {
  if (Node* child = childByTag(tag)) detachChild(child);
}

void Node::removeAllChildren() {
  // The containers are emptied before any callback runs, so a child added from an onExit goes into
  // fresh ones and is not part of this loop.
  std::vector<std::unique_ptr<Node>> taken = std::move(owned_);
  owned_.clear();
  ordered_.clear();
  orderDirty_ = false;
  byTag_.clear();
  byName_.clear();
  Director* d = currentDirector();
  for (auto& child : taken) {
    if (child->running_) child->onExit();
    child->cleanup();
    child->parent_ = nullptr;
    if (d) d->retire(std::move(child));
  }
}

void Node::unregisterAll() {
  Director* d = currentDirector();
  if (!d) return;
  d->actions().removeAll(this);
  d->scheduler().unscheduleAll(this);
  d->events().removeListenersFor(this);
}

// Covers the whole subtree: a NodeRef to a grandchild turns null as well, though the grandchild
// stays attached to its own parent and may exist until the Director frees it.
void Node::cleanup() {
  life_->alive = false;
  unregisterAll();
  for (auto& child : owned_) child->cleanup();
}

void Node::onEnter() {
  // Set before the walk, so a child added by a callback enters through attachChild(); the copied
  // list does not hold it.
  running_ = true;
  if (Director* d = currentDirector()) {
    d->actions().resumeTarget(this);
    d->scheduler().resumeTarget(this);
  }
  // A child's onEnter may add or remove siblings; walk a copy.
  std::vector<Node*> kids(children());
  auto life = life_;
  for (Node* child : kids) {
    // The shared flag outlives the node, so it can be read even if a child's callback removed or
    // destroyed this one; it is tested before any member is touched.
    if (!life->alive) break;
    if (child->parent_ == this && !child->running_) child->onEnter();
  }
}

// Children exit before this node does. Actions and timers are only paused, so a later onEnter()
// resumes them; dropping them is the work of cleanup().
void Node::onExit() {
  std::vector<Node*> kids(children());
  for (Node* child : kids) {
    if (child->parent_ == this && child->running_) child->onExit();
  }
  running_ = false;
  if (Director* d = currentDirector()) {
    d->actions().pauseTarget(this);
    d->scheduler().pauseTarget(this);
  }
}

// Transform -----------------------------------------------------------------

Affine Node::nodeToParentTransform() const {
  float s, c;
  sinCosDegrees(rotation_, s, c);
  // Clockwise in a y-up frame: x' = x cos + y sin, y' = -x sin + y cos, after scaling.
  Affine m;
  m.a = c * scaleX_;
  m.b = -s * scaleX_;
  m.c = s * scaleY_;
  m.d = c * scaleY_;
  Vec2 pivot{anchor_.x * contentSize_.width, anchor_.y * contentSize_.height};
  // The pivot lands on the position, or, for corner-positioned nodes, on position + pivot.
  Vec2 at = positionIsCorner_ ? position_ + pivot : position_;
  // Solves for the offset that puts the pivot at `at`. A 100x50 node with anchor (0.5, 0.5),
  // rotation 90, scale 1 and position (200, 100) has pivot (50, 25), so tx = 200 - 25 = 175 and ty
  // = 100 + 50 = 150: its lower-left corner lands at the upper left.
  m.tx = at.x - (m.a * pivot.x + m.c * pivot.y);
  m.ty = at.y - (m.b * pivot.x + m.d * pivot.y);
  return m;
}

Affine Node::nodeToWorldTransform() const {
  Affine m = nodeToParentTransform();
  for (const Node* p = parent_; p; p = p->parent_) m = p->nodeToParentTransform() * m;
  return m;
}

Rect Node::boundingBox() const {
  return nodeToParentTransform().applyToRect({0, 0, contentSize_.width, contentSize_.height});
}

Rect Node::worldBoundingBox() const {
  return nodeToWorldTransform().applyToRect({0, 0, contentSize_.width, contentSize_.height});
}

Rect Node::worldTouchBox() const {
  Rect box = worldBoundingBox();
  if (box.empty()) return box;
  // Each side grows on its own and never shrinks: a 30x60 box at (10, 20) with touch size 44x44
  // becomes 44x60 at (3, 20).
  float w = std::max(box.size.width, touchSize_.width);
  float h = std::max(box.size.height, touchSize_.height);
  return {box.minX() - (w - box.size.width) / 2, box.minY() - (h - box.size.height) / 2, w, h};
}

Rect Node::touchBox() const {
  // The least size is in world units, so the box has to be grown there and mapped back; with no
  // touch size that round trip is spared.
  if (touchSize_.width <= 0 && touchSize_.height <= 0) return boundingBox();
  Rect world = worldTouchBox();
  // A box that takes no touch stays so, even under a flattened parent that has no inverse.
  if (world.empty()) return boundingBox();
  return parent_ ? parent_->worldToNodeTransform().applyToRect(world) : world;
}

// Actions -------------------------------------------------------------------

Action* Node::runAction(std::unique_ptr<Action> action) {
  if (!action) return nullptr;
  return requireDirector().actions().add(this, std::move(action));
}

void Node::stopAction(Action* action) {
  if (Director* d = currentDirector()) d->actions().remove(action);
}

void Node::stopAllActions() {
  if (Director* d = currentDirector()) d->actions().removeAll(this);
}

std::size_t Node::numberOfRunningActions() const {
  Director* d = currentDirector();
  return d ? d->actions().count(this) : 0;
}

// Timers --------------------------------------------------------------------

void Node::schedule(std::string key, TimerFn fn, float interval, float delay, unsigned repeat) {
  requireDirector().scheduler().schedule(this, std::move(key), std::move(fn), interval, delay, repeat);
}

void Node::scheduleOnce(std::string key, TimerFn fn, float delay) {
  // A timer fires repeat + 1 times, so repeat 0 makes a single call and the interval does not
  // matter.
  requireDirector().scheduler().schedule(this, std::move(key), std::move(fn), 0, delay, 0);
}

void Node::unschedule(std::string_view key) {
  if (Director* d = currentDirector()) d->scheduler().unschedule(this, key);
}

void Node::unscheduleAll() {
  if (Director* d = currentDirector()) d->scheduler().unscheduleAll(this);
}

bool Node::isScheduled(std::string_view key) const {
  Director* d = currentDirector();
  return d && d->scheduler().isScheduled(this, key);
}

void Node::scheduleUpdate() {
  requireDirector().scheduler().scheduleUpdate(this);
}

void Node::unscheduleUpdate() {
  if (Director* d = currentDirector()) d->scheduler().unscheduleUpdate(this);
}

// Input ---------------------------------------------------------------------

void Node::addTouchListener(TouchListener listener) {
  // Passing this as the owner is what lets unregisterAll() find the listener again.
  requireDirector().events().addTouchListener(std::move(listener), this);
}

void Node::addKeyListener(KeyListener listener) {
  requireDirector().events().addKeyListener(std::move(listener), this);
}

}  // namespace engine
