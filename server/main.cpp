// tunepop-server: the leaderboards, where every score was replayed before it counts.

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/asset_list.h"
#include "engine/core/engine.h"
#include "engine/record/replay.h"
#include "server/api.h"
#include "server/database.h"
#include "server/http_server.h"
#include "server/ranks.h"
#include "server/verifier_pool.h"

namespace {

// Leaves out --verifier, which main() also takes: it makes the process a replaying one on the
// descriptor given.
const char* kUsage =
    "usage: tunepop-server [--listen HOST:PORT] --database URL --redis URL [options]\n"
    "Serves the game's page and its leaderboard API on one origin; every run is replayed\n"
    "before it is ranked.\n"
    "  --listen HOST:PORT   address to serve on (127.0.0.1:8080; $TUNEPOP_LISTEN)\n"
    "  --database URL       PostgreSQL, a libpq URL ($TUNEPOP_DATABASE)\n"
    "  --redis URL          Redis: unix:///path/to.sock or redis://host:port ($TUNEPOP_REDIS)\n"
    "  --assets DIR         the game's baked assets (found as the game finds them; $TUNEPOP_ASSETS)\n"
    "  --web DIR            the built page to serve (build-web/; $TUNEPOP_WEB); none: the API alone\n"
    "  --tls-cert FILE      serve HTTPS with this certificate chain (PEM) ...\n"
    "  --tls-key FILE       ... and this key (PEM)\n"
    "  --trust-proxy ADDR   believe X-Forwarded-Proto from this peer (repeatable)\n"
    "  --verifiers N        replaying processes (one a core)\n"
    "  --threads N          network threads (2)\n"
    "  --help, --version\n"
    "Without TLS a player's token is taken only from a loopback peer or a trusted proxy that\n"
    "says the request came over HTTPS. SIGTERM or SIGINT: answers the requests in flight, exits 0.\n"
    "Exit status: 0 stopped, 1 could not start, 2 bad command line.\n";

// Filled in main() from the defaults here, then the environment for some fields, then the command
// line, so a later source wins.
struct Config {
  std::string listen = "127.0.0.1:8080";
  std::string database, redis;
  std::filesystem::path assets, web, tlsCert, tlsKey;
  std::vector<std::string> trustedProxies;
  // 0 means no number was given, and main() then goes by the hardware threads; the option itself
  // refuses 0.
  int verifiers = 0;
  int threads = 2;
  // Negative for an ordinary server; 0 or more makes main() run as a verifier.
  int verifierFd = -1;
};

// Hands back the exit status for a bad command line, so main() can report and leave in one return.
int usageError(const std::string& why) {
  std::fprintf(stderr, "tunepop-server: %s; see tunepop-server --help\n", why.c_str());
  return 2;
}

// An unset variable comes back empty, like one set to nothing, because a std::string cannot be
// built from getenv's null.
std::string fromEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// from_chars stops at the first character that does not fit, so "80x" leaves end short and is
// refused, as are an empty text and a number too big for int. On false, out may already hold a
// number outside lo to hi, so callers must not go on with it.
bool wholeNumber(const std::string& text, int lo, int hi, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= lo && out <= hi;
}

// A folder given by option replaces the default search; the two are not joined.
std::vector<std::filesystem::path> assetPaths(const Config& c) {
  if (!c.assets.empty()) return {c.assets};
  return engine::Engine::defaultAssetPaths();
}

}  // namespace

int main(int argc, char** argv) {
  Config c;
  // A variable set to nothing counts as unset here, so the built-in address stays.
  c.listen = fromEnv("TUNEPOP_LISTEN").empty() ? c.listen : fromEnv("TUNEPOP_LISTEN");
  c.database = fromEnv("TUNEPOP_DATABASE");
  c.redis = fromEnv("TUNEPOP_REDIS");
  c.web = fromEnv("TUNEPOP_WEB");
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i onto the value so the loop does not read it as an option next; a still refers to the
    // option itself. False when the option is the last argument.
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("tunepop-server %s\n", TUNEPOP_VERSION);
      return 0;
    } else if (a == "--listen" || a == "--database" || a == "--redis" || a == "--assets" || a == "--web" ||
               a == "--tls-cert" || a == "--tls-key" || a == "--trust-proxy" || a == "--verifiers" ||
               a == "--threads" || a == "--verifier") {
      if (!value(v)) return usageError(a + " needs a value");
      // An option given twice keeps its last value; only --trust-proxy collects them.
      if (a == "--listen") c.listen = v;
      if (a == "--database") c.database = v;
      if (a == "--redis") c.redis = v;
      if (a == "--assets") c.assets = v;
      if (a == "--web") c.web = v;
      if (a == "--tls-cert") c.tlsCert = v;
      if (a == "--tls-key") c.tlsKey = v;
      if (a == "--trust-proxy") c.trustedProxies.push_back(v);
      if (a == "--verifiers" && !wholeNumber(v, 1, 256, c.verifiers))
        return usageError("--verifiers takes a whole number from 1 to 256");
      if (a == "--threads" && !wholeNumber(v, 1, 256, c.threads))
        return usageError("--threads takes a whole number from 1 to 256");
      if (a == "--verifier" && !wholeNumber(v, 0, 1 << 20, c.verifierFd))
        return usageError("--verifier takes a descriptor");
    } else {
      return usageError("unknown argument '" + a + "'");
    }
  }

  server::ReplayRules rules;
  rules.version = TUNEPOP_VERSION;
  rules.assets = engine::assetDigest(builtAssetList());
  rules.assetPaths = assetPaths(c);
  // A verifier leaves here, before the checks below, so it needs neither a database nor a Redis
  // URL.
  if (c.verifierFd >= 0) return server::runVerifier(c.verifierFd, rules, server::ReplayLimits{});

  if (c.database.empty()) return usageError("--database is needed");
  if (c.redis.empty()) return usageError("--redis is needed");
  if (rules.assetPaths.empty()) {
    std::fprintf(stderr, "tunepop-server: no asset folder found (give --assets DIR)\n");
    return 1;
  }
  server::ServerOptions options;
  // The last colon is the one that splits, since an IPv6 host has colons of its own: "[::1]:8080"
  // gives port 8080 and host "[::1]", whose brackets come off below.
  std::size_t colon = c.listen.rfind(':');
  int port = 0;
  if (colon == std::string::npos || !wholeNumber(c.listen.substr(colon + 1), 0, 65535, port))
    return usageError("--listen takes HOST:PORT");
  options.host = c.listen.substr(0, colon);
  if (options.host.size() > 2 && options.host.front() == '[')
    options.host = options.host.substr(1, options.host.size() - 2);
  options.port = static_cast<unsigned short>(port);
  options.web = c.web;
  options.tlsCert = c.tlsCert;
  options.tlsKey = c.tlsKey;
  options.trustedProxies = c.trustedProxies;
  options.threads = c.threads;
  options.redis = c.redis;
  if (!options.web.empty() && !std::filesystem::is_directory(options.web)) {
    std::fprintf(stderr, "tunepop-server: the page folder '%s' is not there\n", options.web.c_str());
    return 1;
  }

  // Signals are taken by a thread of their own; every other thread has them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Threads inherit the mask of the one that starts them, so this must come before anything below
  // that may start a thread; sigwait also needs the signals blocked.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Without this, writing to a connection the peer has closed could end the whole process instead
  // of failing that one write.
  signal(SIGPIPE, SIG_IGN);

  server::Database db(c.database, 48);
  try {
    db.prepare();
  } catch (const std::exception& e) {
    std::string what = e.what();
    // Only the first line of the message is shown; with no line break, find gives npos and substr
    // keeps it all.
    std::fprintf(stderr, "tunepop-server: cannot use the database (%s)\n",
                 what.substr(0, what.find('\n')).c_str());
    return 1;
  }
  server::Ranks ranks(c.redis);
  // Tests whether Redis answers, not whether the board has members: an empty board gives a count
  // of 0, which is still a value. The server starts either way.
  if (!ranks.count("mode/arcade"))
    std::fprintf(stderr, "tunepop-server: Redis does not answer at %s; ranking from PostgreSQL meanwhile\n",
                 c.redis.c_str());

  int verifiers = c.verifiers ? c.verifiers : std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::string> verifierArgs;
  for (const auto& p : rules.assetPaths) verifierArgs.insert(verifierArgs.end(), {"--assets", p.string()});
  // Linux's link to the running binary, so the pool is given this same build.
  server::VerifierPool pool(std::filesystem::read_symlink("/proc/self/exe"), verifierArgs, verifiers);
  server::Api api(db, ranks, &pool, TUNEPOP_VERSION);
  // At least 32, and four for each verifier beyond eight: 8 verifiers give 32 workers, 16 give 64.
  options.workers = std::max(32, verifiers * 4);
  server::HttpServer http(options, api);
  std::string error;
  if (!http.open(error)) {
    std::fprintf(stderr, "tunepop-server: %s\n", error.c_str());
    return 1;
  }
  // Asks http for the port because with port 0 the number is known only after open().
  std::printf("tunepop-server: serving on %s:%u\n", options.host.c_str(), http.port());
  std::fflush(stdout);

  std::mutex stopMutex;
  std::condition_variable stopped;
  bool stopping = false;
  // Starts with a round at once, then does one about every second. The two calls are caught apart,
  // so a failure in the first does not skip the second.
  std::thread mender([&] {
    std::unique_lock lock(stopMutex);
    while (!stopping) {
      // Let go during the work, so that setting stopping does not wait for a slow round.
      lock.unlock();
      try {
        api.mendRanks();
      } catch (const std::exception&) {
        // The database or Redis is away: mended on a later round.
      }
      try {
        api.refreshNames();
      } catch (const std::exception&) {
        // Likewise: reads ask for the names themselves meanwhile.
      }
      lock.lock();
      stopped.wait_for(lock, std::chrono::seconds(1), [&] { return stopping; });
    }
  });
  std::thread signals([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    http.drain();
  });
  // Blocks until the signal thread has called drain() and the requests in flight are answered.
  http.run();
  {
    std::lock_guard lock(stopMutex);
    stopping = true;
  }
  stopped.notify_all();
  // Both threads use objects of this scope and must be joined before those are destroyed.
  mender.join();
  // The signal thread is waiting when run() ended otherwise; a signal of our own frees it.
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  return 0;
}
