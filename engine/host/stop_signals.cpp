#include "engine/host/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace engine {
namespace {

std::atomic<bool> stopped{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler may only touch a lock-free flag");
int wakeRead = -1;
int wakeWrite = -1;

// Async-signal-safe: an atomic store and a write(2), errno kept for whatever it interrupted.
void onStopSignal(int) {
  int saved = errno;
  stopped.store(true);
  if (wakeWrite >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite, &byte, 1);
  }
  errno = saved;
}

}  // namespace

void catchStopSignals() {
  if (wakeRead < 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wakeRead = fds[0];
      wakeWrite = fds[1];
    }
  }
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // Restarted calls keep the store's and the audio's reads and writes whole; a waiting loop
  // wakes on the pipe, not on EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

bool stopSignalled() {
  return stopped.load();
}

int stopSignalFd() {
  return wakeRead;
}

}  // namespace engine
