/*
 * Carries out host calls on a desktop: an ad request is logged, and a web address goes to an
 * opener program run as a child process. open() adds each child to running_, and reapOpeners()
 * removes those that have ended, at the next call or at destruction.
 */
#include "engine/host/desktop_host.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/core/engine.h"

extern char** environ;

namespace engine {

DesktopHost::DesktopHost(std::string opener) : opener_(std::move(opener)) {}

DesktopHost::~DesktopHost() {
  // Doesn't wait, so an opener still running can't hold up the exit.
  reapOpeners(false);
}

bool DesktopHost::callStaticVoid(std::string_view classPath, std::string_view method,
                                 std::string_view signature, const std::optional<std::string>& stringArg) {
  reapOpeners(false);
  if (method == "ShowFullScreenAd") {
    log("host: interstitial requested");
    return true;
  }
  if (method == "openURL" && stringArg) {
    open(*stringArg);
    return true;
  }
  log("host: no desktop method %.*s%.*s, skipped", static_cast<int>(method.size()), method.data(),
      static_cast<int>(signature.size()), signature.data());
  return false;
}

void DesktopHost::open(const std::string& url) {
  if (!isWebAddress(url)) {
    log("host: not opening '%s': only http and https addresses are opened", url.c_str());
    return;
  }
  // Copies, because argv needs writable strings.
  std::string program = opener_;
  std::string address = url;
  char* argv[] = {program.data(), address.data(), nullptr};
  // The opener (and the browser it may become) gets none of the game's open files.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  // Returns the error number itself rather than setting errno.
  int failed = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) {
    log("host: could not start %s to open %s: %s", program.c_str(), url.c_str(), std::strerror(failed));
    return;
  }
  log("host: opening %s", url.c_str());
  running_.push_back(pid);
}

void DesktopHost::reapOpeners(bool wait) {
  std::erase_if(running_, [wait](pid_t pid) {
    int status = 0;
    pid_t done;
    do {
      // With WNOHANG, 0 means the child is still running and stays in the list. A signal that
      // interrupts the wait leads to another try.
      done = waitpid(pid, &status, wait ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    return done != 0;  // finished, or not ours any more
  });
}

}  // namespace engine
