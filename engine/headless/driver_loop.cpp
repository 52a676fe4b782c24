#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/headless/headless.h"
#include "engine/host/stop_signals.h"
#include "engine/platform/platform.h"
#include "engine/record/json_lines.h"
#include "engine/record/replay.h"

// The headless platform: the driver's lines on stdin, the replies on stdout, each line
// handed to Headless::handleLine.

namespace engine {

/// The driver's lines from a file descriptor, read only when it has input; the input ends
/// as well when the wake descriptor becomes readable (a stop signal while the driver is quiet).
class WakingInput : public std::streambuf {
 public:
  WakingInput(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}
  /// True when the input ended because of the wake descriptor.
  bool woken() const { return woken_; }

 protected:
  int_type underflow() override {
    // As reading std::cin did: what the game printed (to stderr, see runHeadless) comes out
    // before the driver is waited for.
    std::cout.flush();
    std::fflush(stdout);
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      int ready = poll(fds, wakeFd_ >= 0 ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return traits_type::eof();
      if (fds[1].revents & POLLIN) {
        woken_ = true;
        return traits_type::eof();
      }
      ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return traits_type::eof();
      setg(buffer_, buffer_, buffer_ + n);
      return traits_type::to_int_type(buffer_[0]);
    }
  }

 private:
  int fd_;
  int wakeFd_;
  bool woken_ = false;
  char buffer_[65536];
};

bool writeOut(std::FILE* out, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
}

namespace {

/// The driver protocol on stdin/stdout, on the virtual clock.
class HeadlessDriver : public Platform {
 public:
  std::optional<int> open(Application& app, Options& options) override {
    // Replies own stdout; anything else the process prints there goes to stderr instead.
    std::fflush(stdout);
    int replyFd = dup(STDOUT_FILENO);
    replies_ = replyFd >= 0 ? fdopen(replyFd, "w") : nullptr;
    if (!replies_) {
      std::fprintf(stderr, "tunepop: cannot write replies to stdout (%s)\n", std::strerror(errno));
      return 1;
    }
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // A driver that goes away shows as a failed write, not a signal.
    signal(SIGPIPE, SIG_IGN);
    // SIGTERM and SIGINT end the session as the end of its input does, even while the driver
    // is quiet: the scene leaves the stage and everything is flushed.
    catchStopSignals();
    input_ = std::make_unique<WakingInput>(STDIN_FILENO, stopSignalFd());
    frame_ = options.frame.value_or(kVirtualFrame);
    return std::nullopt;
  }

  Engine& start(const Options& options) override {
    headless_ = std::make_unique<Headless>(options);
    return headless_->engine();
  }
  Size frameSize() const override { return frame_; }
  void launch(Engine&, Application& app) override { headless_->launch(app); }

  int run(Engine&, Application& app, SessionRecorder* recorder) override {
    Headless& headless = *headless_;
    std::istream commands(input_.get());
    std::string line;
    while (readJsonLine(commands, line)) {
      // A line cut short by the stop is not a command the driver finished sending.
      if (input_->woken() && commands.eof()) break;
      if (!line.empty() && line.back() == '\r' && line.size() <= kLongestJsonLine) line.pop_back();
      double at = headless.time();
      std::string reply = headless.handleLine(line);
      if (recorder) recorder->driverLine(line, reply, at);
      reply += '\n';
      if (!writeOut(replies_, reply)) {
        std::fprintf(stderr, "tunepop: cannot write a reply to stdout (%s)\n", std::strerror(errno));
        lost_ = true;
        break;
      }
      if (headless.quitRequested() || headless.ended()) break;
    }
    return headless.ended() ? headless.exitStatus() : 0;
  }

  void stop() override { headless_.reset(); }

  // A reply or a recorded line that could not be written fails the run, even when the game
  // itself ended well: the caller did not get what it asked for.
  int exitStatus(const RunEnd& end) override {
    int status = end.status;
    bool lost = lost_ || !end.recorded;
    // A driver can act on progress that did not reach the file: it hears it in the status.
    if (!end.flushed && status == 0) status = 1;
    if (std::fclose(std::exchange(replies_, nullptr)) != 0 && !lost) {
      std::fprintf(stderr, "tunepop: cannot write replies to stdout (%s)\n", std::strerror(errno));
      lost = true;
    }
    return lost && status == 0 ? 1 : status;
  }

 private:
  std::FILE* replies_ = nullptr;
  std::unique_ptr<WakingInput> input_;
  std::unique_ptr<Headless> headless_;
  Size frame_;
  bool lost_ = false;
};

}  // namespace

int runHeadless(const Options& options, Application& app) {
  HeadlessDriver driver;
  return runGame(driver, app, options);
}

}  // namespace engine
