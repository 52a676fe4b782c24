#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "engine/net/http.h"

namespace engine {

/// What every client's poll() and pending() share: the answers that have come and not been
/// handed back, in the order they came, and the count of requests still out. An answer may
/// come on any thread; the rest is the main thread's.
class AnswerQueue {
 public:
  /// A request went out.
  void sent() { ++pending_; }
  /// Its answer came; `done` gets it at the next poll().
  void arrived(HttpResponse response, std::function<void(HttpResponse)> done) {
    std::lock_guard lock(mutex_);
    answers_.push_back({std::move(response), std::move(done)});
  }
  /// Hands back each answer that has come, in order.
  void poll() {
    std::deque<Answer> ready;
    {
      std::lock_guard lock(mutex_);
      ready.swap(answers_);
    }
    for (Answer& a : ready) {
      --pending_;
      a.done(std::move(a.response));
    }
  }
  /// Requests sent whose answer has not been handed back yet.
  int pending() const { return pending_; }

 private:
  struct Answer {
    HttpResponse response;
    std::function<void(HttpResponse)> done;
  };
  int pending_ = 0;
  std::mutex mutex_;
  std::deque<Answer> answers_;
};

}  // namespace engine
