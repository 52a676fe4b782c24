#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace engine {

/// A stored value as the store keeps it.
using StoredValue = std::variant<bool, int, float>;

/// Observer of what the engine does on the game's behalf; the headless driver turns these
/// into protocol events. Every method defaults to nothing.
class Trace {
 public:
  virtual ~Trace() = default;
  virtual void scene(std::string_view className, bool fade) {}
  virtual void sound(std::string_view file) {}
  virtual void store(std::string_view key, const StoredValue& value) {}
  virtual void host(std::string_view method, const std::optional<std::string>& arg) {}
  virtual void log(std::string_view text) {}
  virtual void exit(int status) {}
};

}  // namespace engine
