// `tunepop --import` under SIGKILL: children import long songs into one save and are killed at
// random moments, some while the save is first made; each time the file is read with SQLite
// itself. Every song in it is whole, its title with all its notes, and every import that
// said it added a song is in the file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "launch_fixture.h"
#include "song_files.h"

namespace {

namespace fs = std::filesystem;

struct Tune {
  std::string title;
  std::vector<int> notes;
  std::string stored;  // the notes as the songs table keeps them
};

/// A child importing one file; its stdout is kept.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child startImport(const fs::path& file, const fs::path& dir) {
  Child child;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {TUNEPOP_BINARY, "--import", file.string(), "--data-dir", dir.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&child.pid, TUNEPOP_BINARY, &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  child.out = fds[0];
  return child;
}

std::string readRest(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  return text;
}

}  // namespace

TEST(ImportCrashSafety, AKilledImportLeavesEachSongWholeOrNotAtAll) {
  std::mt19937 rng(20240611);
  launch::TempDir files, kept, fresh;
  // Long songs, so that a row spans several pages of the file and a torn write would show.
  std::vector<Tune> tunes;
  for (int k = 0; k < 6; ++k) {
    Tune tune{"Kill Tune " + std::to_string(k), {}, {}};
    for (int i = 0; i < 3000; ++i) {
      tune.notes.push_back(std::uniform_int_distribution<int>(55, 84)(rng));
      tune.stored += (i ? " " : "") + std::to_string(tune.notes.back());
    }
    song_files::write(files.path() / ("tune" + std::to_string(k) + ".mid"),
                      song_files::midi(tune.title, tune.notes));
    tunes.push_back(std::move(tune));
  }

  // How long one import takes here, from a run left alone: the kills spread over that.
  auto began = std::chrono::steady_clock::now();
  Child timed = startImport(files.path() / "tune0.mid", fresh.path());
  ASSERT_GT(timed.pid, 0);
  int status = 0;
  waitpid(timed.pid, &status, 0);
  close(timed.out);
  auto whole =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  int midway = 0, finished = 0;
  for (int round = 0; round < 120; ++round) {
    // Every other round on a save emptied first, so kills land while it is made.
    bool anew = round % 2 == 1;
    const fs::path dir = anew ? fresh.path() : kept.path();
    if (anew)
      for (const fs::directory_entry& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    const std::string where = "round " + std::to_string(round) + ": ";
    int pick = std::uniform_int_distribution<int>(0, static_cast<int>(tunes.size()) - 1)(rng);
    Child child = startImport(files.path() / ("tune" + std::to_string(pick) + ".mid"), dir);
    ASSERT_GT(child.pid, 0);
    // The kill comes at a moment within about one import's time; a child that prints its line
    // before then is killed as it ends.
    auto delay =
        std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, whole.count() * 5 / 4)(rng));
    pollfd p{child.out, POLLIN, 0};
    poll(&p, 1, static_cast<int>(delay.count() / 1000));
    kill(child.pid, SIGKILL);
    waitpid(child.pid, &status, 0);
    std::string said = readRest(child.out);
    close(child.out);
    bool ended = WIFEXITED(status);
    ASSERT_TRUE(!ended || WEXITSTATUS(status) == 0) << where << "status " << WEXITSTATUS(status);
    // A child that said what it did had ended its import, however its exit then went.
    (ended || !said.empty() ? finished : midway)++;

    const fs::path file = dir / "progress.db";
    if (!fs::exists(file)) {
      ASSERT_TRUE(said.empty()) << where << "said " << said << " but there is no save";
      continue;
    }
    std::string why;
    ASSERT_TRUE(song_files::saveRows(file, why)) << where << why;
    auto rows = song_files::songRows(file, why);
    ASSERT_TRUE(rows) << where << why;
    for (const auto& [id, row] : *rows) {
      auto tune =
          std::find_if(tunes.begin(), tunes.end(), [&](const Tune& t) { return t.title == row.title; });
      ASSERT_NE(tune, tunes.end()) << where << "own:" << id << " has the title \"" << row.title << "\"";
      ASSERT_EQ(row.notes, tune->stored) << where << "own:" << id << " is not whole";
      EXPECT_EQ(row.kind, "mid");
    }
    // A song said to be added, or said to be there already, is in the file.
    if (said.starts_with("added ")) {
      std::int64_t id = std::stoll(said.substr(said.rfind("own:") + 4));
      ASSERT_TRUE(rows->count(id)) << where << said;
      EXPECT_EQ((*rows)[id].title, tunes[pick].title);
    } else if (!said.empty()) {
      EXPECT_NE(said.find("already in your songs"), std::string::npos) << where << said;
    }
  }
  // Both kinds of moment came: kills inside an import and imports that ended first.
  EXPECT_GT(midway, 10);
  EXPECT_GT(finished, 0);
}
