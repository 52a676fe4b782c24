#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/core/resources.h"
#include "server/verify.h"

namespace server {

/// Limits on one replay, enforced on the child that runs it.
struct ReplayLimits {
  int cpuSeconds = 5;
  std::size_t memoryBytes = std::size_t(1) << 30;
  std::chrono::seconds wall{20};
};

/// Long-lived verifier processes (`tunepop-server --verifier`), each holding the game's
/// assets once and replaying every run in a forked child of its own under the limits, so a
/// crash or a limit ends one replay, never the verifier or the server. A verifier that dies
/// is started again.
class VerifierPool {
 public:
  VerifierPool(std::filesystem::path program, std::vector<std::string> verifierArgs, int size);
  ~VerifierPool();
  /// Replays a run on a free verifier (waiting for one); a verdict either way.
  Verdict verify(const std::string& recording, std::int64_t claimedScore, std::int64_t epoch);
  int size() const { return static_cast<int>(workers_.size()); }

 private:
  struct Worker {
    pid_t pid = -1;
    int fd = -1;
    bool busy = false;
  };
  void start(Worker& w);
  void stop(Worker& w);
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<Worker> workers_;
  std::mutex mutex_;
  std::condition_variable free_;
};

/// The fonts a verifier keeps open for its children, by name, pixel size and style.
using KeptFonts = std::set<std::tuple<std::string, int, bool>>;
inline constexpr std::size_t kMostKeptFonts = 256;
inline constexpr int kLargestKeptFont = 1024;

/// Of what a verifier's child reports it opened (JSON, `[[name, pixel size, bold], ...]`),
/// the fonts the verifier opens itself before its next fork: a child replays what a
/// stranger sent, so only fonts of `listed` at sizes from 1 to kLargestKeptFont, none
/// twice and at most kMostKeptFonts in all. Those returned are added to kept.
std::vector<engine::Resources::FontKey> fontsToKeep(std::string_view report,
                                                    const std::set<std::string>& listed, KeptFonts& kept);

/// The verifier's side: serves replays on fd until it closes. The process exit status.
int runVerifier(int fd, const ReplayRules& rules, const ReplayLimits& limits);

/// Length-prefixed messages on a socket; false on a broken or closed one.
bool sendMessage(int fd, const std::string& data);
bool receiveMessage(int fd, std::string& data, std::size_t limit, int timeoutMs);

}  // namespace server
