/*
 * Drives timed callbacks, per-frame node updates and running actions, with a pause flag kept per
 * node. Two managers share one scheme: a list of heap entries walked by index in update(), beside
 * maps that find entries by node, key or action. Removal marks an entry dead and takes it out of
 * the maps at once, but the entry is freed later by compact(), outside a walk, so callbacks may
 * add and remove entries during a frame. Scheduler::update() fires timers first, then node
 * updates.
 */
#include "engine/core/scheduler.h"

#include <algorithm>
#include <cassert>
#include <unordered_map>

#include "engine/core/action.h"

namespace engine {

namespace {

// Timers declared in float seconds (0.1f, 0.7f) must fire on the frame that reaches them, not
// one frame late because a sum of frame times came out a hair short.
constexpr double kDueSlack = 1e-6;

// Drops dead entries from a list that callbacks may still be appending to.
template <class List>
void compact(List& list, std::size_t& dead) {
  if (dead == 0) return;
  std::erase_if(list, [](const auto& e) { return e->dead; });
  dead = 0;
}

}  // namespace

// Scheduler -------------------------------------------------------------------

struct Scheduler::Impl {
  struct Target;

  // Lives behind a unique_ptr, so its address survives growth of the list. The owner pointer
  // dangles once the node's record is erased, which happens only after dead is set, so test dead
  // before following owner.
  struct Timer {
    Node* target;
    std::string key;
    TimerFn fn;
    double interval;
    double untilDue;  // seconds until the next firing; the interval is added back after each
    double sinceLast = 0;
    bool forever;
    std::uint64_t firesLeft;
    bool dead = false;
    Target* owner;
  };

  struct Update {
    Node* target;
    bool dead = false;
    Target* owner;
  };

  // An unordered_map keeps its elements in place on a rehash, so timers and updates can hold
  // pointers to this record until it is erased.
  struct Target {
    bool paused = false;
    std::unordered_map<std::string, Timer*, detail::StringHash, std::equal_to<>> byKey;
    Update* update = nullptr;
  };

  std::vector<std::unique_ptr<Timer>> timers;
  std::vector<std::unique_ptr<Update>> updates;
  std::unordered_map<const Node*, Target> targets;
  std::size_t deadTimers = 0, deadUpdates = 0;
  // Above zero while update() runs, nested calls included; entries must not be freed then, as a
  // walk or a running callback may still use them.
  int depth = 0;

  Target& targetFor(Node* node) {
    auto [it, fresh] = targets.try_emplace(node);
    // A node that is not running yet starts out paused; resumeTarget() sets its timers going.
    if (fresh) it->second.paused = !node->isRunning();
    return it->second;
  }

  void dropIfEmpty(const Node* node) {
    auto it = targets.find(node);
    if (it != targets.end() && it->second.byKey.empty() && !it->second.update) targets.erase(it);
  }

  void kill(Timer* t) {
    t->dead = true;
    ++deadTimers;
    // The caller still has to run dropIfEmpty(), since this may leave the record with nothing in
    // it.
    t->owner->byKey.erase(t->key);
  }

  void maybeCompact() {
    // Outside a frame nothing walks the lists, so they may be tidied at once.
    if (depth > 0) return;
    // Waits until dead entries clearly outnumber live ones, to spread the cost of the scan: with
    // 100 timers it takes 59 dead ones (118 > 116).
    if (deadTimers * 2 > timers.size() + 16) compact(timers, deadTimers);
    if (deadUpdates * 2 > updates.size() + 16) compact(updates, deadUpdates);
  }

  void fireTimers(double dt) {
    const std::size_t n = timers.size();  // timers scheduled now start next frame
    for (std::size_t i = 0; i < n; ++i) {
      Timer* t = timers[i].get();
      if (t->dead || t->owner->paused) continue;
      t->untilDue -= dt;
      t->sinceLast += dt;
      // A long frame catches up by firing repeatedly. With interval 0.5, 0.5 left and dt 1.2,
      // untilDue falls to -0.7; the first call gets 1.2, the second gets 0, and 0.3 remains. The
      // conditions are read again each round because the callback may unschedule or pause its own
      // target.
      while (!t->dead && !t->owner->paused && t->untilDue <= kDueSlack) {
        double passed = t->sinceLast;
        t->sinceLast = 0;
        if (!t->forever && --t->firesLeft == 0) {
          // Unscheduled before the call, so the callback may schedule the same key afresh.
          Node* target = t->target;
          kill(t);
          dropIfEmpty(target);
        }
        // A timer on its last firing is already dead here, yet its function still exists because
        // compaction waits for the frame to end.
        if (t->fn) t->fn(static_cast<float>(passed));
        if (t->interval <= 0) {
          // An interval of zero fires once a frame, never in a loop.
          t->untilDue = 0;
          break;
        }
        t->untilDue += t->interval;
      }
    }
  }

  void runUpdates(double dt) {
    // Counted after the timers have fired, so an update registered by a timer callback runs in
    // this same frame, while one registered during this loop waits for the next.
    const std::size_t n = updates.size();
    for (std::size_t i = 0; i < n; ++i) {
      Update* u = updates[i].get();
      if (u->dead || u->owner->paused) continue;
      u->target->update(static_cast<float>(dt));
    }
  }
};

Scheduler::Scheduler() : impl_(std::make_unique<Impl>()) {}
Scheduler::~Scheduler() = default;

void Scheduler::schedule(Node* target, std::string key, TimerFn fn, float interval, float delay,
                         unsigned repeat) {
  assert(target);
  Impl::Target& owner = impl_->targetFor(target);
  if (auto it = owner.byKey.find(key); it != owner.byKey.end()) {
    // A key already in use changes its interval and nothing else: a timer due in 0.2 s and
    // rescheduled at 5 s still fires in 0.2 s, then every 5 s with its old function.
    it->second->interval = std::max(0.0f, interval);
    return;
  }
  auto t = std::make_unique<Impl::Timer>();
  t->target = target;
  t->key = std::move(key);
  t->fn = std::move(fn);
  t->interval = std::max(0.0f, interval);
  t->untilDue = std::max(0.0f, delay);
  t->forever = repeat == kRepeatForever;
  // Repeats come on top of the first firing, so repeat 2 fires three times; widening before the
  // addition keeps the largest value from wrapping to 0.
  t->firesLeft = static_cast<std::uint64_t>(repeat) + 1;
  t->owner = &owner;
  owner.byKey.emplace(t->key, t.get());
  impl_->timers.push_back(std::move(t));
}

void Scheduler::unschedule(Node* target, std::string_view key) {
  auto it = impl_->targets.find(target);
  if (it == impl_->targets.end()) return;
  auto k = it->second.byKey.find(key);
  if (k == it->second.byKey.end()) return;
  impl_->kill(k->second);
  impl_->dropIfEmpty(target);
  impl_->maybeCompact();
}

void Scheduler::unscheduleAll(Node* target) {
  auto it = impl_->targets.find(target);
  if (it == impl_->targets.end()) return;
  // Marks timers directly instead of through kill(), which would erase from the map being
  // iterated.
  for (auto& [key, t] : it->second.byKey) {
    t->dead = true;
    ++impl_->deadTimers;
  }
  if (Impl::Update* u = it->second.update) {
    u->dead = true;
    ++impl_->deadUpdates;
  }
  impl_->targets.erase(it);
  impl_->maybeCompact();
}

bool Scheduler::isScheduled(const Node* target, std::string_view key) const {
  auto it = impl_->targets.find(target);
  return it != impl_->targets.end() && it->second.byKey.contains(key);
}

void Scheduler::scheduleUpdate(Node* target) {
  assert(target);
  Impl::Target& owner = impl_->targetFor(target);
  if (owner.update) return;
  auto u = std::make_unique<Impl::Update>();
  u->target = target;
  u->owner = &owner;
  owner.update = u.get();
  impl_->updates.push_back(std::move(u));
}

void Scheduler::unscheduleUpdate(Node* target) {
  auto it = impl_->targets.find(target);
  if (it == impl_->targets.end() || !it->second.update) return;
  it->second.update->dead = true;
  ++impl_->deadUpdates;
  it->second.update = nullptr;
  impl_->dropIfEmpty(target);
  impl_->maybeCompact();
}

void Scheduler::pauseTarget(Node* target) {
  // Has no effect on a node without a record; its state is then taken from isRunning() when
  // something is first scheduled.
  if (auto it = impl_->targets.find(target); it != impl_->targets.end()) it->second.paused = true;
}

void Scheduler::resumeTarget(Node* target) {
  if (auto it = impl_->targets.find(target); it != impl_->targets.end()) it->second.paused = false;
}

void Scheduler::update(double dt) {
  ++impl_->depth;
  impl_->fireTimers(dt);
  impl_->runUpdates(dt);
  --impl_->depth;
  // Only the outermost update() may free entries, since a nested call returns into a walk still in
  // progress.
  if (impl_->depth == 0) {
    compact(impl_->timers, impl_->deadTimers);
    compact(impl_->updates, impl_->deadUpdates);
  }
}

std::size_t Scheduler::timerCount() const {
  // Dead timers stay in the list until compaction, so they are subtracted; paused ones count.
  return impl_->timers.size() - impl_->deadTimers;
}

// ActionManager ---------------------------------------------------------------

struct ActionManager::Impl {
  struct Target;

  struct Entry {
    Node* target;
    ActionPtr action;
    bool dead = false;
    Target* owner;
  };

  struct Target {
    bool paused = false;
    std::vector<Entry*> live;
  };

  std::vector<std::unique_ptr<Entry>> entries;
  std::unordered_map<const Node*, Target> targets;
  // Lets remove() look up an action by address alone, without reading through a pointer that may
  // be stale.
  std::unordered_map<const Action*, Entry*> byAction;
  std::size_t dead = 0;
  int depth = 0;

  // The action object stays alive until compaction: it may be the one whose step is running.
  void markDead(Entry* e) {
    e->dead = true;
    ++dead;
    e->action->stop();
    byAction.erase(e->action.get());
  }

  void kill(Entry* e) {
    markDead(e);
    Target* owner = e->owner;
    // Must come after markDead() and before the entry is freed, as live holds raw pointers.
    std::erase(owner->live, e);
    if (owner->live.empty()) targets.erase(e->target);
  }

  void maybeCompact() {
    if (depth == 0 && dead * 2 > entries.size() + 16) compact(entries, dead);
  }
};

ActionManager::ActionManager() : impl_(std::make_unique<Impl>()) {}
ActionManager::~ActionManager() = default;

Action* ActionManager::add(Node* target, std::unique_ptr<Action> action) {
  assert(target && action);
  auto [it, fresh] = impl_->targets.try_emplace(target);
  if (fresh) it->second.paused = !target->isRunning();
  Action* raw = action.get();
  auto e = std::make_unique<Impl::Entry>();
  e->target = target;
  e->action = std::move(action);
  e->owner = &it->second;
  it->second.live.push_back(e.get());
  impl_->byAction.emplace(raw, e.get());
  impl_->entries.push_back(std::move(e));
  // Started last, once the entry is in every map, so calls made from start() can already find it.
  raw->start(target);
  return raw;
}

void ActionManager::remove(Action* action) {
  auto it = impl_->byAction.find(action);
  if (it == impl_->byAction.end()) return;
  impl_->kill(it->second);
  impl_->maybeCompact();
}

void ActionManager::removeAll(Node* target) {
  auto it = impl_->targets.find(target);
  if (it == impl_->targets.end()) return;
  // The list is moved out and the record erased first, so a stop() that adds an action to this
  // node gets a fresh record and leaves this loop alone. markDead() is used because owner no
  // longer points at anything.
  std::vector<Impl::Entry*> live = std::move(it->second.live);
  impl_->targets.erase(it);
  for (Impl::Entry* e : live) impl_->markDead(e);
  impl_->maybeCompact();
}

std::size_t ActionManager::count(const Node* target) const {
  auto it = impl_->targets.find(target);
  return it == impl_->targets.end() ? 0 : it->second.live.size();
}

void ActionManager::pauseTarget(Node* target) {
  if (auto it = impl_->targets.find(target); it != impl_->targets.end()) it->second.paused = true;
}

void ActionManager::resumeTarget(Node* target) {
  if (auto it = impl_->targets.find(target); it != impl_->targets.end()) it->second.paused = false;
}

void ActionManager::update(double dt) {
  ++impl_->depth;
  const std::size_t n = impl_->entries.size();  // actions started now begin next frame
  for (std::size_t i = 0; i < n; ++i) {
    Impl::Entry* e = impl_->entries[i].get();
    // The dead test has to come first: a dead entry's owner may already be erased.
    if (e->dead || e->owner->paused) continue;
    // A fresh copy for each entry, so one action's step cannot alter the time given to the next.
    double left = dt;
    bool done = e->action->step(left);
    // The step may have removed its own action; a second kill() would then count it twice and
    // follow an owner that may be gone.
    if (done && !e->dead) impl_->kill(e);
  }
  --impl_->depth;
  if (impl_->depth == 0) compact(impl_->entries, impl_->dead);
}

std::size_t ActionManager::totalCount() const {
  return impl_->entries.size() - impl_->dead;
}

}  // namespace engine
