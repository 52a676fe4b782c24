#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "engine/host/host.h"

namespace engine {

/// The host on a desktop: an interstitial request is one log line, and "openURL" hands an
/// http(s) address to the system opener, spawned with an argument vector (never a shell).
/// Any other address is not opened (one log line).
class DesktopHost : public Host {
 public:
  /// opener: the program that opens an address, looked up in PATH; usually "xdg-open".
  explicit DesktopHost(std::string opener = "xdg-open");
  ~DesktopHost() override;

  bool callStaticVoid(std::string_view classPath, std::string_view method, std::string_view signature,
                      const std::optional<std::string>& stringArg) override;

  /// True for an absolute http:// or https:// address without spaces or control characters.
  static bool isWebAddress(std::string_view url);
  /// Collects openers that have finished; with wait, waits for all of them.
  void reapOpeners(bool wait);

 private:
  void open(const std::string& url);

  std::string opener_;
  std::vector<pid_t> running_;
};

}  // namespace engine
