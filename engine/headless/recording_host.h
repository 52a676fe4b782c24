#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "engine/host/host.h"

namespace engine {

/// The host of headless runs: every call goes to the engine's trace and the latest are kept;
/// nothing is opened or spawned. A long run calls on every screen it shows, so keeping them
/// all would grow without end.
class RecordingHost : public Host {
 public:
  /// How many of the latest calls are kept.
  static constexpr std::size_t kKept = 64;

  struct Call {
    std::string classPath, method, signature;
    std::optional<std::string> arg;
  };

  bool callStaticVoid(std::string_view classPath, std::string_view method, std::string_view signature,
                      const std::optional<std::string>& stringArg) override;
  /// Kept and traced as the call "vibrate" with the milliseconds as its argument.
  void vibrate(int ms) override;

  double shownBeforeStart() const override { return shownBeforeStart_; }
  /// As a page would have shown the first screen for this long before the program's start.
  void setShownBeforeStart(double seconds) { shownBeforeStart_ = seconds; }

  /// The latest calls, oldest first.
  const std::deque<Call>& calls() const { return calls_; }

 private:
  std::deque<Call> calls_;
  double shownBeforeStart_ = 0;
};

}  // namespace engine
