#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/host/host.h"

namespace engine {

/// The host of headless runs: every call goes to the engine's trace and is kept; nothing is
/// opened or spawned.
class RecordingHost : public Host {
 public:
  struct Call {
    std::string classPath, method, signature;
    std::optional<std::string> arg;
  };

  bool callStaticVoid(std::string_view classPath, std::string_view method, std::string_view signature,
                      const std::optional<std::string>& stringArg) override;

  const std::vector<Call>& calls() const { return calls_; }

 private:
  std::vector<Call> calls_;
};

}  // namespace engine
