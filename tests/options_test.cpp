/*
 * Checks how the command line becomes engine options, what a refused line reports, and which save
 * path follows from the options and the environment. The parsing tests go through one helper that
 * supplies the program name, so their tables list only what a player would type after it. Good
 * lines are judged by the fields they set, bad ones by an empty result and an error that names the
 * culprit. The path test calls no parser: it fills an options value by hand and changes the
 * process environment between checks.
 */
#include "engine/core/options.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Puts the program name in front, as in a real argument list, and copies the error text out only
// when the caller passes a pointer for it.
std::optional<engine::Options> parse(std::vector<std::string> args, std::string* error = nullptr) {
  args.insert(args.begin(), "tunepop");
  std::string e;
  auto options = engine::parseOptions(args, e);
  if (error) *error = e;
  return options;
}

TEST(Options, GoodCommandLines) {
  auto none = parse({});
  // An assertion rather than an expectation, because the lines below dereference the result and an
  // empty optional has no fields to read.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->headless || none->fullscreen || none->help || none->version);
  EXPECT_FALSE(none->seed || none->frame);

  // Mixes both spellings on one line: a value as the next argument, and a value after an equals
  // sign.
  auto all = parse({"--headless", "--seed", "42", "--data-dir", "/tmp/x", "--frame", "600x800",
                    "--fullscreen", "--record", "a.log", "--replay=b.log"});
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->headless && all->fullscreen);
  EXPECT_EQ(all->seed, 42u);
  EXPECT_EQ(all->dataDir, "/tmp/x");
  EXPECT_EQ(all->frame, engine::Size(600, 800));
  EXPECT_EQ(all->recordFile, "a.log");
  EXPECT_EQ(all->replayFile, "b.log");

  // 4294967295 is the largest 32-bit unsigned value; one more is refused in the bad lines below.
  EXPECT_EQ(parse({"--seed=4294967295"})->seed, 4294967295u);
  EXPECT_EQ(parse({"--seed", "0"})->seed, 0u);
  EXPECT_TRUE(parse({"--help"})->help);
  EXPECT_TRUE(parse({"-h"})->help);
  EXPECT_TRUE(parse({"--version"})->version);
  EXPECT_EQ(parse({"--frame=1X1"})->frame, engine::Size(1, 1));
  // A repeated option is no error: the last value wins, here 2.
  EXPECT_EQ(parse({"--seed", "1", "--seed", "2"})->seed, 2u);
  auto import = parse({"--import", "my song.abc", "--data-dir=/tmp/x"});
  ASSERT_TRUE(import);
  EXPECT_EQ(import->importFile, "my song.abc");
  EXPECT_EQ(import->dataDir, "/tmp/x");
  // Unset differs from set to empty: without the option there is no value, while "none" gives an
  // empty string.
  EXPECT_FALSE(none->setServer);
  EXPECT_EQ(parse({"--set-server", "https://boards.example/"})->setServer, "https://boards.example");
  EXPECT_EQ(parse({"--set-server=none"})->setServer, "");
}

TEST(Options, BadCommandLinesGiveOneLineErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"stray"}, "stray"},
      {{"-x"}, "-x"},
      {{"--seed"}, "--seed"},
      {{"--seed", "-1"}, "--seed"},
      {{"--seed", "4294967296"}, "--seed"},
      {{"--seed", "12abc"}, "--seed"},
      {{"--seed", ""}, "--seed"},
      {{"--seed="}, "--seed"},
      {{"--data-dir"}, "--data-dir"},
      {{"--frame", "768"}, "--frame"},
      {{"--frame", "0x100"}, "--frame"},
      {{"--frame", "100x-5"}, "--frame"},
      {{"--frame", "axb"}, "--frame"},
      {{"--frame", "99999x100"}, "--frame"},
      {{"--frame"}, "--frame"},
      {{"--record"}, "--record"},
      {{"--replay"}, "--replay"},
      {{"--headless=yes"}, "--headless"},
      {{"--import"}, "--import"},
      {{"--import="}, "--import"},
      {{"--import", "a.mid", "--headless"}, "--import"},
      {{"--replay", "r.log", "--import", "a.mid"}, "--import"},
      {{"--set-server"}, "--set-server"},
      {{"--set-server", "boards.example"}, "--set-server"},
      {{"--set-server", "http://a b"}, "--set-server"},
      {{"--set-server", "none", "--headless"}, "--set-server"},
      {{"--set-server", "http://a", "--server", "http://b"}, "--set-server"},
  };
  for (const Case& c : cases) {
    std::string error;
    SCOPED_TRACE(c.args.front());
    EXPECT_FALSE(parse(c.args, &error));
    // The text sought need not be the first argument: with "--replay r.log --import a.mid" the
    // error has to name --import.
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(Options, UsageStartsWithTheOneLineUsage) {
  std::string usage = engine::usageText("tunepop");
  std::string first = usage.substr(0, usage.find('\n'));
  for (const char* option :
       {"--headless", "--seed", "--data-dir", "--frame", "--fullscreen", "--import", "--help", "--version"})
    EXPECT_NE(first.find(option), std::string::npos) << option;
  EXPECT_TRUE(first.starts_with("usage: tunepop"));
}

TEST(Options, StorePathFollowsDataDirThenXdgThenHome) {
  engine::Options options;
  setenv("XDG_DATA_HOME", "/data/xdg", 1);
  setenv("HOME", "/home/player", 1);
  EXPECT_EQ(engine::storePath(options), "/data/xdg/tunepop/progress.db");
  options.dataDir = "saves";
  EXPECT_EQ(engine::storePath(options), "saves/progress.db");
  options.dataDir.clear();
  // An empty or relative XDG_DATA_HOME counts as unset, so the path falls back to .local/share
  // under HOME.
  setenv("XDG_DATA_HOME", "", 1);
  EXPECT_EQ(engine::storePath(options), "/home/player/.local/share/tunepop/progress.db");
  setenv("XDG_DATA_HOME", "relative/dir", 1);
  EXPECT_EQ(engine::storePath(options), "/home/player/.local/share/tunepop/progress.db");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(engine::storePath(options), "/home/player/.local/share/tunepop/progress.db");
}

}  // namespace
