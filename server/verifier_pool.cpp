#include "server/verifier_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/game_application.h"
#include "engine/core/resources.h"

extern char** environ;

namespace server {

namespace {

using Json = nlohmann::json;
constexpr std::size_t kLargestRecording = 64u << 20;
/// A child's verdict and its list of fonts: far less than this.
constexpr std::size_t kLargestAnswer = 1u << 20;

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // Sockets and pipes alike; SIGPIPE is ignored by the server and the verifier.
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool readAll(int fd, char* data, std::size_t size, int timeoutMs) {
  while (size > 0) {
    if (timeoutMs >= 0) {
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
    }
    ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

Verdict failed(std::string why) {
  Verdict v;
  v.reason = std::move(why);
  return v;
}

/// What a verifier makes ready once, before it forks, for every replay after: the size of
/// each picture of the game's asset list, and the fonts the game opens, each measured once
/// so its glyphs and advances are read here and not again in every child.
class Preloaded {
 public:
  explicit Preloaded(const ReplayRules& rules) : resources_(rules.assetPaths) {
    engine::Resources::keepForProcess();
    GameApplication app;
    std::string_view list = app.assetList();
    resources_.setAssetList(list);
    while (!list.empty()) {
      std::size_t nl = list.find('\n');
      std::string_view line = list.substr(0, nl);
      list.remove_prefix(nl == std::string_view::npos ? list.size() : nl + 1);
      bool png = line.rfind("png", 0) == 0, ttf = line.rfind("ttf", 0) == 0;
      if (!png && !ttf) continue;
      std::size_t size = line.find_first_not_of(" \t", 3);
      std::size_t name = size == std::string_view::npos ? size : line.find_first_of(" \t", size);
      name = name == std::string_view::npos ? name : line.find_first_not_of(" \t", name);
      if (name == std::string_view::npos) continue;
      std::string_view file = line.substr(name);
      while (!file.empty() && (file.back() == ' ' || file.back() == '\r')) file.remove_suffix(1);
      if (png) (void)resources_.image(std::string(file));
      if (ttf) fontNames_.insert(std::string(file));
    }
    // Every launch checks the listed files; the fonts among them are opened for it once, here.
    resources_.reportUnusableAssets();
  }

  /// Opens and measures the fonts a child reported that this process has not yet opened.
  void keepFonts(std::string_view report) {
    for (const auto& f : fontsToKeep(report, fontNames_, kept_))
      (void)resources_.layoutText(kSample, f.name, static_cast<float>(f.pixelSize), f.bold, false, 0);
  }

  /// The fonts this process keeps, as a child reports them.
  static Json keptFonts() {
    Json out = Json::array();
    for (const auto& f : engine::Resources::keptFonts()) out.push_back({f.name, f.pixelSize, f.bold});
    return out;
  }

 private:
  static constexpr const char* kSample =
      "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,:;!?'\"-+*/%()&#@";
  engine::Resources resources_;
  std::set<std::string> fontNames_;
  KeptFonts kept_;
};

/// One replay in a child of its own, under the limits; the verdict or why it failed.
Verdict replayInChild(const std::string& recording, std::int64_t score, const ReplayRules& rules,
                      const ReplayLimits& limits, Preloaded& preloaded) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return failed("the verifier cannot start a replay");
  pid_t child = ::fork();
  if (child < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return failed("the verifier cannot start a replay");
  }
  if (child == 0) {
    ::close(pipeFds[0]);
    // The game's log is not the server's: a replay speaks through its verdict alone.
    int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
    rlimit cpu{static_cast<rlim_t>(limits.cpuSeconds), static_cast<rlim_t>(limits.cpuSeconds + 1)};
    ::setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space: its builds go without this limit.
    rlimit memory{limits.memoryBytes, limits.memoryBytes};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    std::string verdict;
    try {
      verdict = verdictJson(replayRun(recording, score, rules));
    } catch (const std::exception& e) {
      verdict = verdictJson(failed(std::string("the replay failed: ") + e.what()));
    }
    // The verdict's line, then the fonts the game opened, for the parent to keep.
    verdict += '\n' + Preloaded::keptFonts().dump();
    bool ok = writeAll(pipeFds[1], verdict.data(), verdict.size());
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  auto deadline = std::chrono::steady_clock::now() + limits.wall;
  bool timedOut = false;
  while (true) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kLargestAnswer) break;
  }
  ::close(pipeFds[0]);
  bool tooLong = text.size() > kLargestAnswer;
  if (timedOut || tooLong) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) return failed("the replay took longer than its time limit");
  if (tooLong) return failed("the replay answered more than a verdict");
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    if (sig == SIGXCPU || sig == SIGKILL) return failed("the replay took more than its CPU-time limit");
    return failed(std::string("the replay crashed (") + strsignal(sig) + ")");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty())
    return failed("the replay ended without a verdict (out of memory?)");
  std::size_t nl = text.find('\n');
  if (nl != std::string::npos) preloaded.keepFonts(std::string_view(text).substr(nl + 1));
  return verdictFromJson(std::string_view(text).substr(0, nl));
}

}  // namespace

std::vector<engine::Resources::FontKey> fontsToKeep(std::string_view report,
                                                    const std::set<std::string>& listed, KeptFonts& kept) {
  std::vector<engine::Resources::FontKey> out;
  Json fonts = Json::parse(report, nullptr, false);
  if (!fonts.is_array()) return out;
  for (const Json& f : fonts) {
    if (kept.size() >= kMostKeptFonts) break;
    if (!f.is_array() || f.size() != 3 || !f[0].is_string() || !f[1].is_number_integer() ||
        !f[2].is_boolean())
      continue;
    engine::Resources::FontKey key{f[0].get<std::string>(), 0, f[2].get<bool>()};
    std::int64_t size = f[1].get<std::int64_t>();
    if (!listed.count(key.name) || size < 1 || size > kLargestKeptFont) continue;
    key.pixelSize = static_cast<int>(size);
    if (kept.insert({key.name, key.pixelSize, key.bold}).second) out.push_back(std::move(key));
  }
  return out;
}

bool sendMessage(int fd, const std::string& data) {
  std::uint32_t size = static_cast<std::uint32_t>(data.size());
  return writeAll(fd, reinterpret_cast<const char*>(&size), sizeof size) &&
         writeAll(fd, data.data(), data.size());
}

bool receiveMessage(int fd, std::string& data, std::size_t limit, int timeoutMs) {
  std::uint32_t size = 0;
  if (!readAll(fd, reinterpret_cast<char*>(&size), sizeof size, timeoutMs) || size > limit) return false;
  data.resize(size);
  return readAll(fd, data.data(), size, timeoutMs);
}

int runVerifier(int fd, const ReplayRules& given, const ReplayLimits& limits) {
  ReplayRules rules = given;
  ::signal(SIGPIPE, SIG_IGN);
  Preloaded preloaded(rules);
  std::string job, recording;
  while (receiveMessage(fd, job, 4096, -1) && receiveMessage(fd, recording, kLargestRecording, 10000)) {
    Json j = Json::parse(job, nullptr, false);
    rules.epoch = j.value("epoch", std::int64_t(0));
    Verdict v = replayInChild(recording, j.value("score", std::int64_t(0)), rules, limits, preloaded);
    if (!sendMessage(fd, verdictJson(v))) return 1;
  }
  return 0;
}

VerifierPool::VerifierPool(std::filesystem::path program, std::vector<std::string> args, int size)
    : program_(std::move(program)), args_(std::move(args)), workers_(static_cast<std::size_t>(size)) {
  for (Worker& w : workers_) start(w);
}

VerifierPool::~VerifierPool() {
  for (Worker& w : workers_) stop(w);
}

void VerifierPool::start(Worker& w) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The verifier's end becomes its fd 3 (dup2 clears close-on-exec).
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  std::vector<std::string> all = {program_.string(), "--verifier", "3"};
  all.insert(all.end(), args_.begin(), args_.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return;
  }
  w.pid = pid;
  w.fd = fds[0];
}

void VerifierPool::stop(Worker& w) {
  if (w.fd >= 0) ::close(w.fd);
  if (w.pid > 0) {
    int status = 0;
    // Closing its socket ends a verifier between replays; one stuck in a replay is killed.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(w.pid, &status, WNOHANG) == w.pid) {
        w.pid = -1;
        break;
      }
      ::usleep(10000);
    }
    if (w.pid > 0) {
      ::kill(w.pid, SIGKILL);
      ::waitpid(w.pid, &status, 0);
    }
  }
  w.fd = -1;
  w.pid = -1;
}

Verdict VerifierPool::verify(const std::string& recording, std::int64_t claimedScore, std::int64_t epoch) {
  Worker* w = nullptr;
  {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [&] {
      for (Worker& c : workers_)
        if (!c.busy) return true;
      return false;
    });
    for (Worker& c : workers_)
      if (!c.busy) {
        w = &c;
        break;
      }
    w->busy = true;
  }
  if (w->fd < 0) start(*w);
  Verdict v;
  std::string reply;
  bool ok = w->fd >= 0 && sendMessage(w->fd, Json{{"score", claimedScore}, {"epoch", epoch}}.dump()) &&
            sendMessage(w->fd, recording) && receiveMessage(w->fd, reply, 1 << 20, 60000);
  if (ok) {
    v = verdictFromJson(reply);
  } else {
    // A verifier that stopped answering is replaced; the run was not judged.
    stop(*w);
    start(*w);
    v.reason = "";
  }
  {
    std::lock_guard lock(mutex_);
    w->busy = false;
  }
  free_.notify_one();
  if (!ok) throw std::runtime_error("no verifier answered");
  return v;
}

}  // namespace server
