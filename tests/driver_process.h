#pragma once

// The real `tunepop` binary as a child process, spoken to line by line over pipes.

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace proof {

class DriverProcess {
 public:
  /// Starts TUNEPOP_BINARY with args; stderr goes to errFile (or /dev/null).
  explicit DriverProcess(std::vector<std::string> args, const std::string& errFile = "/dev/null") {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), TUNEPOP_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, TUNEPOP_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~DriverProcess() {
    if (toChild_ >= 0) close(toChild_);
    if (fromChild_ >= 0) close(fromChild_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  bool running() const { return pid_ > 0 && !reaped_; }
  pid_t pid() const { return pid_; }

  /// Sends one command line; false when the child no longer reads.
  bool send(const std::string& line) {
    std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(toChild_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  /// The next reply line; nullopt when stdout closes or nothing comes within timeoutMs.
  std::optional<std::string> reply(int timeoutMs = 30000) {
    for (;;) {
      if (std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      pollfd p{fromChild_, POLLIN, 0};
      int ready = poll(&p, 1, timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  /// send() then reply().
  std::optional<std::string> ask(const std::string& line) {
    if (!send(line)) return std::nullopt;
    return reply();
  }

  void kill(int signal) {
    if (running()) ::kill(pid_, signal);
  }
  /// End of input for the child.
  void closeInput() {
    if (toChild_ >= 0) {
      close(toChild_);
      toChild_ = -1;
    }
  }
  /// Closes the child's input and waits for the end; the exit status, or 128 + the signal.
  int wait() {
    closeInput();
    return waitWithInputOpen();
  }
  /// Waits for the end while the child's input stays open (it ends by itself or by a signal).
  int waitWithInputOpen() {
    if (!running()) return status_;
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::string buffer_;
};

/// How a run of the binary to its end went.
struct Finished {
  int status = -1;         ///< exit status, or 128 + the signal
  std::string err;         ///< all of stderr
  long peakKilobytes = 0;  ///< the child's peak resident memory
  /// This process's resident memory when the child started: the kernel counts it into the
  /// child's peak, so a peak at or below it says only that the child used no more.
  long inheritedKilobytes = 0;
};

/// Runs TUNEPOP_BINARY with args to its end: input on stdin, stdout to the file stdoutPath
/// (closed when empty), stderr kept. addressLimit > 0 caps the child's address space.
inline Finished runToEnd(std::vector<std::string> args, const std::string& input,
                         const std::string& stdoutPath, const std::string& errFile, rlim_t addressLimit = 0) {
  Finished out;
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (stdoutPath.empty()) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  args.insert(args.begin(), TUNEPOP_BINARY);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child starts out in this process's memory, and the kernel counts that memory's high
  // water into the child's peak: give back what the tests before have freed and bring our
  // mark down to what is resident now, or a test binary that has run many tests would lend
  // the child its own peak.
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) out.inheritedKilobytes = std::atol(line.c_str() + 6);
  }
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, TUNEPOP_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  if (spawned != 0) {
    close(in[1]);
    return out;
  }
  // The child waits for its first line, so the cap holds before anything big arrives.
  if (addressLimit > 0) {
    rlimit cap{addressLimit, addressLimit};
    prlimit(pid, RLIMIT_AS, &cap, nullptr);
  }
  signal(SIGPIPE, SIG_IGN);
  for (std::size_t done = 0; done < input.size();) {
    ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(in[1]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  out.peakKilobytes = usage.ru_maxrss;
  std::ifstream errs(errFile);
  std::stringstream text;
  text << errs.rdbuf();
  out.err = text.str();
  return out;
}

/// The lines of text that start with prefix.
inline std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) out.push_back(line);
  return out;
}

}  // namespace proof
