// SIGTERM and SIGINT end the real binary as closing it does (the scene leaves the stage, a
// game in play is written as left, everything is flushed, status 0), headless and in a window;
// and a run lost with a new best keeps its row and best whatever ends the process in the 3 s
// before the panel, SIGKILL included.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver_process.h"
#include "launch_fixture.h"
#include "tree_walk.h"

namespace {

namespace fs = std::filesystem;
using proof::Json;

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// What a tool finds in the save: one value of the first row of a query, or "" for none.
std::string query(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string first;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW &&
        sqlite3_column_text(s, 0))
      first = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return first;
}

/// An Arcade game in the real binary, played through the driver.
class ArcadeGame {
 public:
  ArcadeGame(const fs::path& dataDir, const fs::path& errFile)
      : driver({"--headless", "--data-dir", dataDir.string(), "--seed", "5"}, errFile.string()) {}

  Json ask(const Json& command) {
    std::optional<std::string> line = driver.ask(command.dump());
    EXPECT_TRUE(line) << "no reply to " << command;
    return line ? Json::parse(*line) : Json::object();
  }
  Json tree() { return ask({{"cmd", "tree"}})["tree"]; }
  bool tapNamed(std::string_view name) {
    Json t = tree();
    const Json* node = proof::findNamed(t, name);
    if (node) ask(proof::tapAt(proof::centre(*node)));
    return node != nullptr;
  }
  /// From the launch to the first rows of a running Arcade game.
  void open() {
    ask(proof::stepFor(2.5));
    ASSERT_TRUE(tapNamed("playButton"));
    ask(proof::stepFor(2));
    ASSERT_TRUE(tapNamed("modeBalloons[4]"));
    ask(proof::stepFor(1));
    ASSERT_TRUE(tapNamed("nextButton"));
    ask(proof::stepFor(1.5));
  }
  /// Pops n targets, the current row's each time.
  void pop(int n) {
    for (int i = 0; i < n; ++i) {
      Json t = tree();
      const Json* target = proof::nextTarget(t);
      ASSERT_TRUE(target) << "no target to pop";
      ask(proof::tapAt(proof::centre(*target)));
      ask(proof::stepFor(0.2));
    }
  }
  /// Loses with a tap on a white dot of the current row; the panel is 3 s away.
  void lose() {
    Json t = tree();
    const Json* target = proof::nextTarget(t);
    ASSERT_TRUE(target);
    int row = ((*target)["tag"].get<int>() - 1) / 3;
    for (const Json& b : (*proof::findNamed(t, "balloonLayer"))["children"])
      if (b.contains("tag") && (b["tag"].get<int>() - 1) / 3 == row && b["opacity"] != 250) {
        ask(proof::tapAt(proof::centre(b)));
        return;
      }
    FAIL() << "no white dot in the current row";
  }

  proof::DriverProcess driver;
};

struct StopCase {
  const char* name;
  int signal;
  bool lost;   ///< lost before the signal (else still in play)
  int status;  ///< the exit status, or 128 + the signal
  const char* outcome;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class HeadlessStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(HeadlessStop, TheSaveHoldsTheGameAndItsBest) {
  const StopCase& c = GetParam();
  launch::TempDir dir;
  const fs::path err = dir.path() / "err.txt";
  ArcadeGame game(dir.path(), err);
  game.open();
  game.pop(3);
  if (c.lost) {
    game.lose();
    game.ask(proof::stepFor(1.0));  // inside the 3 s before the panel
  }
  // The driver is quiet now, as a player in the wait would be: the signal alone ends it.
  game.driver.kill(c.signal);
  EXPECT_EQ(game.driver.waitWithInputOpen(), c.status) << readFile(err);
  const fs::path save = dir.path() / "progress.db";
  EXPECT_EQ(query(save, "SELECT value FROM kv WHERE key = 'ArcadeHighScore'"), c.lost ? "3" : "0");
  EXPECT_EQ(query(save, "SELECT count(*) FROM games"), "1");
  EXPECT_EQ(query(save, "SELECT mode || ',' || score || ',' || outcome FROM games"),
            std::string("arcade,3,") + c.outcome);
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessStop,
                         ::testing::Values(StopCase{"TermInTheWait", SIGTERM, true, 0, "lost"},
                                           StopCase{"KillInTheWait", SIGKILL, true, 128 + SIGKILL, "lost"},
                                           StopCase{"TermInPlay", SIGTERM, false, 0, "left"},
                                           StopCase{"IntInPlay", SIGINT, false, 0, "left"}),
                         [](const auto& info) { return std::string(info.param.name); });

/// A virtual X display for the windowed game; its number comes back from the server itself.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb", "-displayfd",  "3",         "-screen",
                                     "0",    "800x1000x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  /// ":N", or empty when no server started.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

class WindowStop : public ::testing::TestWithParam<int> {};

TEST_P(WindowStop, ClosesTheGameWithZeroAndTheSaveFlushed) {
  VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "Xvfb did not start";
  launch::TempDir dir;
  int errPipe[2];
  ASSERT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<std::string> args = {TUNEPOP_BINARY, "--data-dir", dir.path().string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"DISPLAY=" + display.name(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                                  "HOME=" + dir.path().string()};
  // The sanitizers' settings (a suppression file) reach the game as they reach this test.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, TUNEPOP_BINARY, &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(errPipe[1]);

  // The main screen's first request for an advertisement comes from a frame of the loop.
  std::string err;
  char chunk[4096];
  while (err.find("interstitial requested") == std::string::npos) {
    pollfd p{errPipe[0], POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    ssize_t n = ::read(errPipe[0], chunk, sizeof chunk);
    if (n <= 0) break;
    err.append(chunk, static_cast<std::size_t>(n));
  }
  ASSERT_NE(err.find("interstitial requested"), std::string::npos) << "the game did not start: " << err;
  ::kill(pid, GetParam());
  for (ssize_t n; (n = ::read(errPipe[0], chunk, sizeof chunk)) > 0;)
    err.append(chunk, static_cast<std::size_t>(n));
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << err;
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  EXPECT_EQ(err.find("not saved"), std::string::npos) << err;
  // Flushed and closed: the file alone, its log folded in, holds the first launch's keys.
  const fs::path save = dir.path() / "progress.db";
  EXPECT_FALSE(fs::exists(dir.path() / "progress.db-wal") &&
               fs::file_size(dir.path() / "progress.db-wal") > 0);
  EXPECT_EQ(query(save, "SELECT count(*) > 0 FROM kv"), "1");
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowStop, ::testing::Values(SIGTERM, SIGINT), [](const auto& info) {
  return std::string(info.param == SIGTERM ? "Term" : "Int");
});

}  // namespace
