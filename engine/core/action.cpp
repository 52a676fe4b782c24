#include "engine/core/action.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "engine/core/node.h"
#include "engine/core/sprite.h"

namespace engine {

namespace {

// Lengths come as float seconds (0.2f is a hair above 0.2) and sums of frame times land a hair
// short; within this a step counts as reached, so it ends on the frame that reaches it.
constexpr double kEndSlack = 1e-6;

/// A step with a length: progress goes 0 → 1 over duration seconds; length 0 ends at once.
class IntervalAction : public Action {
 public:
  explicit IntervalAction(float seconds) : duration_(std::max(0.0f, seconds)) {}

  void start(Node* target) override {
    Action::start(target);
    elapsed_ = 0;
    begin();
  }

  bool step(double& dt) override {
    elapsed_ += dt;
    if (elapsed_ + kEndSlack >= duration_) {
      dt = std::max(0.0, elapsed_ - duration_);
      elapsed_ = duration_;
      apply(1.0);
      return true;
    }
    dt = 0;
    apply(elapsed_ / duration_);
    return false;
  }

  double duration() const override { return duration_; }

 protected:
  /// Captures the start values.
  virtual void begin() {}
  /// Shows progress t in [0, 1].
  virtual void apply(double t) = 0;

  double duration_;
  double elapsed_ = 0;
};

class MoveTo : public IntervalAction {
 public:
  MoveTo(float seconds, Vec2 to, bool relative) : IntervalAction(seconds), arg_(to), relative_(relative) {}

 private:
  void begin() override {
    from_ = target_->position();
    to_ = relative_ ? from_ + arg_ : arg_;
  }
  void apply(double t) override {
    if (t >= 1) {
      target_->setPosition(to_);
      return;
    }
    float f = static_cast<float>(t);
    target_->setPosition(from_ + (to_ - from_) * f);
  }

  Vec2 arg_, from_, to_;
  bool relative_;
};

class ScaleTo : public IntervalAction {
 public:
  ScaleTo(float seconds, float sx, float sy) : IntervalAction(seconds), toX_(sx), toY_(sy) {}

 private:
  void begin() override {
    fromX_ = target_->scaleX();
    fromY_ = target_->scaleY();
  }
  void apply(double t) override {
    if (t >= 1) {
      target_->setScale(toX_, toY_);
      return;
    }
    float f = static_cast<float>(t);
    target_->setScale(fromX_ + (toX_ - fromX_) * f, fromY_ + (toY_ - fromY_) * f);
  }

  float toX_, toY_, fromX_ = 1, fromY_ = 1;
};

class RotateTo : public IntervalAction {
 public:
  RotateTo(float seconds, float degrees) : IntervalAction(seconds), to_(degrees) {}

 private:
  void begin() override {
    from_ = target_->rotation();
    // The shortest way round: a turn of at most half a circle either side.
    diff_ = std::remainder(to_ - from_, 360.0f);
  }
  void apply(double t) override {
    // The end value is the angle asked for, not an equivalent one a full turn away.
    target_->setRotation(t >= 1 ? to_ : from_ + diff_ * static_cast<float>(t));
  }

  float to_, from_ = 0, diff_ = 0;
};

class FadeTo : public IntervalAction {
 public:
  FadeTo(float seconds, std::uint8_t opacity) : IntervalAction(seconds), to_(opacity) {}

 private:
  void begin() override { from_ = target_->opacity(); }
  void apply(double t) override {
    double v = from_ + (static_cast<double>(to_) - from_) * std::min(t, 1.0);
    target_->setOpacity(static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)));
  }

  std::uint8_t to_, from_ = 255;
};

class Delay : public IntervalAction {
 public:
  using IntervalAction::IntervalAction;

 private:
  void apply(double) override {}
};

class AnimateFrames : public IntervalAction {
 public:
  explicit AnimateFrames(Animation a)
      : IntervalAction(static_cast<float>(a.frames.size() * std::max(1u, a.loops)) * a.delayPerFrame),
        anim_(std::move(a)) {}

 private:
  void begin() override {
    sprite_ = dynamic_cast<Sprite*>(target_);
    assert(sprite_ && "animate runs on sprites");
    if (!sprite_ || anim_.frames.empty()) return;
    original_ = sprite_->imageFile();
    shown_ = 0;
    sprite_->setImage(anim_.frames[0]);
  }

  void apply(double) override {
    if (!sprite_ || anim_.frames.empty()) return;
    const std::size_t n = anim_.frames.size();
    if (elapsed_ + kEndSlack >= duration_) {
      if (anim_.restoreOriginalFrame) {
        sprite_->setImage(original_);
      } else if (shown_ != n - 1) {
        sprite_->setImage(anim_.frames[n - 1]);
      }
      shown_ = n - 1;
      return;
    }
    // Frame k shows from k * delay on; the slack keeps exact frame boundaries on time.
    std::size_t k = anim_.delayPerFrame > 0
                        ? static_cast<std::size_t>((elapsed_ + kEndSlack) / anim_.delayPerFrame) % n
                        : n - 1;
    if (k != shown_) {
      shown_ = k;
      sprite_->setImage(anim_.frames[k]);
    }
  }

  Animation anim_;
  Sprite* sprite_ = nullptr;
  std::string original_;
  std::size_t shown_ = 0;
};

/// Zero length: does its work at its first step and hands back all of dt.
class InstantAction : public Action {
 public:
  bool step(double&) override {
    if (!done_) {
      done_ = true;
      run();
    }
    return true;
  }
  void start(Node* target) override {
    Action::start(target);
    done_ = false;
  }
  double duration() const override { return 0; }

 protected:
  virtual void run() = 0;

 private:
  bool done_ = false;
};

class Place : public InstantAction {
 public:
  explicit Place(Vec2 at) : at_(at) {}

 private:
  void run() override { target_->setPosition(at_); }
  Vec2 at_;
};

class RemoveSelf : public InstantAction {
 private:
  void run() override { target_->removeFromParent(); }
};

class CallFunc : public InstantAction {
 public:
  explicit CallFunc(std::function<void()> fn) : fn_(std::move(fn)) {}

 private:
  void run() override {
    if (fn_) fn_();
  }
  std::function<void()> fn_;
};

class Sequence : public Action {
 public:
  explicit Sequence(std::vector<ActionPtr> steps) : steps_(std::move(steps)) {
    steps_.erase(std::remove(steps_.begin(), steps_.end(), nullptr), steps_.end());
    for (auto& s : steps_) duration_ += s->duration();
  }

  void start(Node* target) override {
    Action::start(target);
    index_ = 0;
    if (!steps_.empty()) steps_[0]->start(target);
  }

  bool step(double& dt) override {
    while (index_ < steps_.size()) {
      if (!steps_[index_]->step(dt)) return false;
      // A step may have removed the target or stopped us; then nothing more runs.
      if (stopped_) return true;
      if (++index_ < steps_.size()) steps_[index_]->start(target_);
    }
    return true;
  }

  void stop() override {
    Action::stop();
    for (auto& s : steps_) s->stop();
  }

  double duration() const override { return duration_; }

 private:
  std::vector<ActionPtr> steps_;
  std::size_t index_ = 0;
  double duration_ = 0;
};

/// Runs inner `times` times (forever when times is infinite). An iteration that takes no time
/// ends the frame's step, so a loop of zero length cannot spin within one frame.
class Repeat : public Action {
 public:
  Repeat(ActionPtr inner, std::uint64_t times, bool forever)
      : inner_(std::move(inner)), times_(times), forever_(forever) {}

  void start(Node* target) override {
    Action::start(target);
    done_ = 0;
    if (inner_ && (forever_ || times_ > 0)) inner_->start(target);
  }

  bool step(double& dt) override {
    if (!inner_ || (!forever_ && done_ >= times_)) return true;
    for (;;) {
      double before = dt;
      if (!inner_->step(dt)) return false;
      if (stopped_) return true;
      ++done_;
      if (!forever_ && done_ >= times_) return true;
      inner_->start(target_);
      if (dt <= 0 || dt >= before) {
        // Nothing left, or an iteration that took no time: carry on next frame.
        if (dt >= before) dt = 0;
        return false;
      }
    }
  }

  void stop() override {
    Action::stop();
    if (inner_) inner_->stop();
  }

  double duration() const override {
    if (forever_) return std::numeric_limits<double>::infinity();
    return inner_ ? inner_->duration() * static_cast<double>(times_) : 0;
  }

 private:
  ActionPtr inner_;
  std::uint64_t times_;
  bool forever_;
  std::uint64_t done_ = 0;
};

}  // namespace

ActionPtr moveTo(float seconds, Vec2 to) {
  return std::make_unique<MoveTo>(seconds, to, false);
}
ActionPtr moveBy(float seconds, Vec2 delta) {
  return std::make_unique<MoveTo>(seconds, delta, true);
}
ActionPtr scaleTo(float seconds, float s) {
  return std::make_unique<ScaleTo>(seconds, s, s);
}
ActionPtr scaleTo(float seconds, float sx, float sy) {
  return std::make_unique<ScaleTo>(seconds, sx, sy);
}
ActionPtr rotateTo(float seconds, float degrees) {
  return std::make_unique<RotateTo>(seconds, degrees);
}
ActionPtr fadeTo(float seconds, std::uint8_t opacity) {
  return std::make_unique<FadeTo>(seconds, opacity);
}
ActionPtr delay(float seconds) {
  return std::make_unique<Delay>(seconds);
}
ActionPtr animate(Animation animation) {
  return std::make_unique<AnimateFrames>(std::move(animation));
}
ActionPtr place(Vec2 at) {
  return std::make_unique<Place>(at);
}
ActionPtr removeSelf() {
  return std::make_unique<RemoveSelf>();
}
ActionPtr callFunc(std::function<void()> fn) {
  return std::make_unique<CallFunc>(std::move(fn));
}
ActionPtr sequence(std::vector<ActionPtr> steps) {
  return std::make_unique<Sequence>(std::move(steps));
}
ActionPtr repeat(ActionPtr inner, unsigned times) {
  return std::make_unique<Repeat>(std::move(inner), times, false);
}
ActionPtr repeatForever(ActionPtr inner) {
  return std::make_unique<Repeat>(std::move(inner), 0, true);
}

}  // namespace engine
