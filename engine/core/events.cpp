/*
 * Delivers touches and keys to the listeners of running nodes, front-most first. A Began offers
 * the touch along the sorted listeners and records under its id which ones claimed it; later
 * phases go to those claimers alone, and Ended or Cancelled drops the claim. Removing a listener
 * only marks it dead, since a dispatch may still hold it; the marked ones are erased from the list
 * and the claims once no dispatch is running.
 */
#include "engine/core/events.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "engine/core/director.h"
#include "engine/core/input_journal.h"
#include "engine/core/node.h"

namespace engine {

// Touch -----------------------------------------------------------------------

Touch::Touch(Vec2 viewLocation, const View* view) : view_(viewLocation), glView_(view) {}

Vec2 Touch::location() const {
  // Converted at each call from the stored view point; without a view that point comes back
  // unchanged.
  return glView_ ? glView_->viewToGL(view_) : view_;
}

void Touch::moveTo(Vec2 viewLocation) {
  view_ = viewLocation;
}

// EventDispatcher ---------------------------------------------------------------

namespace {

struct Listener {
  Node* owner;
  bool isTouch;
  TouchListener touch;
  KeyListener key;
  // Set on removal. A dispatch under way walks its own copy of the list and checks this before
  // each call.
  bool dead = false;
};

using ListenerPtr = std::shared_ptr<Listener>;

std::vector<const Node*> pathFromRoot(const Node* n) {
  std::vector<const Node*> path;
  for (; n; n = n->parent()) path.push_back(n);
  std::reverse(path.begin(), path.end());
  return path;
}

// True when a is drawn after b (so it is in front and hears touches first).
bool drawnAfter(const std::vector<const Node*>& a, const std::vector<const Node*>& b) {
  // Ends where the paths part: for scene/a/b and scene/c it is 1, so the siblings a and c decide.
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == 0) return false;                          // different trees: no order between them
  if (i == a.size() && i == b.size()) return false;  // the same node
  // A descendant draws after its ancestor unless its branch sits below the ancestor (z < 0).
  if (i == a.size()) return b[i]->zOrder() < 0;
  // Here b is an ancestor of a: a branch at z 0 or more draws over b, one at z -1 beneath it.
  if (i == b.size()) return a[i]->zOrder() >= 0;
  const Node* x = a[i];
  const Node* y = b[i];
  if (x->zOrder() != y->zOrder()) return x->zOrder() > y->zOrder();
  // At equal z the sibling with the higher arrival order is in front.
  return x->arrivalOrder() > y->arrivalOrder();
}

}  // namespace

struct EventDispatcher::Impl {
  std::vector<ListenerPtr> listeners;
  std::unordered_map<const Node*, std::vector<ListenerPtr>> byOwner;
  std::map<int, Touch> touches;
  std::map<int, std::vector<ListenerPtr>> claims;
  // Listeners marked dead but still in the list; listenerCount() subtracts them.
  std::size_t dead = 0;
  // A count, not a flag, because a handler may start a dispatch inside another.
  int depth = 0;

  void add(ListenerPtr l) {
    byOwner[l->owner].push_back(l);
    listeners.push_back(std::move(l));
  }

  void compact() {
    // Inside a nested dispatch this does nothing; the outermost one cleans up as it ends.
    if (depth > 0 || dead == 0) return;
    std::erase_if(listeners, [](const ListenerPtr& l) { return l->dead; });
    for (auto it = claims.begin(); it != claims.end();) {
      std::erase_if(it->second, [](const ListenerPtr& l) { return l->dead; });
      it = it->second.empty() ? claims.erase(it) : std::next(it);
    }
    dead = 0;
  }

  /// Live listeners of one kind on running nodes, front-most first.
  std::vector<ListenerPtr> frontToBack(bool touch) const {
    std::vector<std::pair<std::vector<const Node*>, ListenerPtr>> found;
    for (const ListenerPtr& l : listeners) {
      if (l->dead || l->isTouch != touch || !l->owner->isRunning()) continue;
      found.emplace_back(pathFromRoot(l->owner), l);
    }
    // Stable, so listeners on the same node keep the order they were added in.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& x, const auto& y) { return drawnAfter(x.first, y.first); });
    std::vector<ListenerPtr> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
  }

  static bool hears(const ListenerPtr& l) { return !l->dead && l->owner->isRunning(); }
};

EventDispatcher::EventDispatcher() : impl_(std::make_unique<Impl>()) {}
EventDispatcher::~EventDispatcher() = default;

void EventDispatcher::addTouchListener(TouchListener listener, Node* owner) {
  auto l = std::make_shared<Listener>();
  l->owner = owner;
  l->isTouch = true;
  l->touch = std::move(listener);
  impl_->add(std::move(l));
}

void EventDispatcher::addKeyListener(KeyListener listener, Node* owner) {
  auto l = std::make_shared<Listener>();
  l->owner = owner;
  l->isTouch = false;
  l->key = std::move(listener);
  impl_->add(std::move(l));
}

void EventDispatcher::removeListenersFor(Node* owner) {
  auto it = impl_->byOwner.find(owner);
  if (it == impl_->byOwner.end()) return;
  for (const ListenerPtr& l : it->second) {
    // The owner's entry is erased right after this loop, so no listener is marked or counted
    // twice.
    l->dead = true;
    ++impl_->dead;
  }
  impl_->byOwner.erase(it);
  impl_->compact();
}

std::size_t EventDispatcher::listenerCount() const {
  return impl_->listeners.size() - impl_->dead;
}

bool EventDispatcher::isDispatching() const {
  return impl_->depth > 0;
}

void EventDispatcher::dispatchTouch(TouchPhase phase, int touchId, Vec2 viewLocation, const View* view) {
  // Recorded ahead of the gate below, so dropped touches are kept too. A touch without a view is
  // not recorded, having no GL point.
  if (journal_ && view) journal_->touch(phase, view->viewToGL(viewLocation), *clock_);
  if (!enabled_ || suspended_) return;
  ++impl_->depth;
  auto found = impl_->touches.find(touchId);
  // A Moved or Ended whose Began was dropped also gets a touch here, but with no claim under its
  // id it reaches no listener.
  if (phase == TouchPhase::Began || found == impl_->touches.end()) {
    found = impl_->touches.insert_or_assign(touchId, Touch(viewLocation, view)).first;
  } else {
    found->second.moveTo(viewLocation);
  }
  // A copy: a handler may start another dispatch that replaces the stored touch.
  Touch touch = found->second;
  Event event;

  if (phase == TouchPhase::Began) {
    impl_->claims[touchId].clear();
    for (const ListenerPtr& l : impl_->frontToBack(true)) {
      // A handler earlier in this loop may have removed this listener or stopped its node.
      if (!Impl::hears(l)) continue;
      bool claims = l->touch.onBegan && l->touch.onBegan(touch, event);
      if (claims) {
        // Looked up afresh, since the handler may have run a dispatch that erased this id's entry.
        impl_->claims[touchId].push_back(l);
        if (l->touch.swallowTouches) break;
      }
      if (event.isStopped()) break;
    }
  } else {
    std::vector<ListenerPtr> claimed;
    if (auto c = impl_->claims.find(touchId); c != impl_->claims.end()) {
      // Copied because a handler may dispatch the same id again, which would clear or erase the
      // stored list during the loop.
      claimed = c->second;
      if (phase != TouchPhase::Moved) impl_->claims.erase(c);
    }
    for (const ListenerPtr& l : claimed) {
      if (!Impl::hears(l)) continue;
      auto& fn = phase == TouchPhase::Moved   ? l->touch.onMoved
                 : phase == TouchPhase::Ended ? l->touch.onEnded
                                              : l->touch.onCancelled;
      if (fn) fn(touch, event);
      if (event.isStopped()) break;
    }
    if (phase != TouchPhase::Moved) impl_->touches.erase(touchId);
  }
  --impl_->depth;
  impl_->compact();
}

void EventDispatcher::dispatchKey(int keyCode, bool pressed) {
  // Only releases are recorded, also when the gate below drops them.
  if (journal_ && !pressed) journal_->key(keyCode, *clock_);
  if (!enabled_ || suspended_) return;
  ++impl_->depth;
  Event event;
  // Keys have no claims: each press or release is sorted anew and runs until a listener stops it.
  for (const ListenerPtr& l : impl_->frontToBack(false)) {
    if (!Impl::hears(l)) continue;
    auto& fn = pressed ? l->key.onPressed : l->key.onReleased;
    if (fn) fn(keyCode, event);
    if (event.isStopped()) break;
  }
  --impl_->depth;
  impl_->compact();
}

}  // namespace engine
