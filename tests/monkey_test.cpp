// The monkey: a seeded stream of random input through every screen, rules checked after
// every event. CI runs a short stream; scripts/monkey runs 200,000+ events under the
// address and undefined-behaviour sanitizers (TUNEPOP_MONKEY_EVENTS, TUNEPOP_MONKEY_SEED).

#include "monkey.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "app/game_records.h"
#include "app/mode_catalog.h"
#include "engine/store/store.h"
#include "launch_fixture.h"

namespace {

// An unset or empty variable gives the fallback. Other text is read as decimal, so text that does
// not start with a number gives 0, not the fallback.
std::uint64_t fromEnv(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

TEST(Monkey, RandomInputKeepsEveryRule) {
  const std::uint64_t events = fromEnv("TUNEPOP_MONKEY_EVENTS", 60000);
  // The cast keeps the low 32 bits, so 4294967297 runs the same stream as seed 1.
  const auto seed = static_cast<std::uint32_t>(fromEnv("TUNEPOP_MONKEY_SEED", 20261222));
  launch::TempDir dir;
  std::map<std::string, nlohmann::json> mirror;
  std::vector<nlohmann::json> rows;
  {
    // The monkey lives in an inner block so that its engine is gone before the store file is
    // opened below; what the comparison needs is copied out first.
    proof::Monkey monkey(dir.path(), seed);
    {
      proof::QuietStderr quiet;
      monkey.run(events);
      // Shutting down can still write a record or change a row. close() takes those last events
      // into the mirror and the rows, which would otherwise lag behind the file.
      monkey.close();
    }
    const proof::Monkey::Stats& s = monkey.stats();
    std::cout << "monkey: seed " << seed << ", " << s.events << " events, " << s.virtualSeconds
              << " virtual s, " << s.launches << " launches, " << s.pops << " target taps, " << s.records
              << " record writes, " << s.secondFingers << " second fingers\nmonkey: scenes";
    for (const auto& [name, count] : s.scenes) std::cout << " " << name << "=" << count;
    std::cout << "\n";
    for (const std::string& v : s.violations) ADD_FAILURE() << v;
    // A move sends several events and is not cut short, so a run may pass its goal. It falls short
    // only when it stops at 20 violations.
    EXPECT_GE(s.events, events);
    EXPECT_GT(s.secondFingers, 0u) << "no touch ever began while another was down";

    // Every screen is reached; the modes that need an unlock only on a long run.
    for (std::string_view screen : proof::everyScreen()) {
      const ModeEntry* mode = findModeOfClass(screen);
      bool locked = mode && mode->unlockKey;
      // The default 60000 events skip this check for modes with an unlock key; from 150000 on they
      // must be reached too.
      if (locked && events < 150000) continue;
      EXPECT_GT(s.scenes.count(std::string(screen)), 0u) << screen << " never reached";
    }
    mirror = monkey.mirror();
    rows = monkey.gameRows();
    EXPECT_GT(rows.size(), 0u) << "no game was ever recorded";
  }

  // What the game wrote is what the file holds.
  std::unique_ptr<engine::Store> store = engine::openStore(dir.path() / "progress.db");
  std::size_t compared = 0;
  for (const auto& [key, value] : store->entries()) {
    auto seen = mirror.find(key);
    // Fatal, because the lines below dereference the iterator.
    ASSERT_NE(seen, mirror.end()) << key;
    if (const bool* b = std::get_if<bool>(&value))
      EXPECT_EQ(seen->second, *b) << key;
    else if (const int* i = std::get_if<int>(&value))
      EXPECT_EQ(seen->second, *i) << key;
    else
      EXPECT_FLOAT_EQ(seen->second.get<float>(), std::get<float>(value)) << key;
    ++compared;
  }
  // The loop shows that each stored key was seen in the events; the equal count shows the reverse.
  // With 9 keys in the mirror and 8 in the file, all 8 could match and this would still fail.
  EXPECT_EQ(compared, mirror.size());

  // And every game the events told of is a row of the file, in order.
  store->upgrade(progressSchema());
  engine::TableRows saved = store->rows("games");
  // Fatal, because the loop uses one index for both lists.
  ASSERT_EQ(saved.size(), rows.size());
  for (std::size_t i = 0; i < saved.size(); ++i) {
    SCOPED_TRACE(rows[i].dump());
    EXPECT_EQ(std::get<std::string>(saved[i].at("mode")), rows[i]["mode"].get<std::string>());
    EXPECT_EQ(std::get<std::int64_t>(saved[i].at("score")), rows[i]["score"].get<std::int64_t>());
    EXPECT_EQ(std::get<std::string>(saved[i].at("outcome")), rows[i]["outcome"].get<std::string>());
  }
}

TEST(Monkey, ItsChecksCatchABrokenRule) {
  // The table and the record rules the monkey holds the game to.
  auto edge = [](std::string_view from, std::string_view to, bool fade) {
    // The same condition as in sceneChange(): a plain change matches any listed edge, a fade only
    // one that allows it.
    for (const proof::ScreenEdge& e : proof::screenEdges())
      if (e.from == from && e.to == to && (e.fade || !fade)) return true;
    return false;
  };
  EXPECT_TRUE(edge("subLevelScreen", "zen", false));
  EXPECT_TRUE(edge("Twins", "LevelScreen", true));
  EXPECT_TRUE(edge("ArcadeMode", "ArcadeMode", false));
  EXPECT_FALSE(edge("ArcadeMode", "subLevelScreen", false)) << "Arcade goes back to the mode selection";
  EXPECT_FALSE(edge("MainScreen", "LevelScreen", true)) << "only going back fades";
  EXPECT_FALSE(edge("LevelScreen", "classic", false)) << "Classic starts from the level selection";
  EXPECT_FALSE(edge("classic", "zen", false));
  EXPECT_EQ(proof::recordKind("ClassicHighScore3"), proof::RecordKind::LowerWins);
  EXPECT_EQ(proof::recordKind("ColorSequenceHighScore1"), proof::RecordKind::LowerWins);
  EXPECT_EQ(proof::recordKind("TwinsHighScore"), proof::RecordKind::HigherWins);
  EXPECT_EQ(proof::recordKind("colorSeqlevel"), proof::RecordKind::Unlock);
  // Other means storeWrite() accepts any new value for the key.
  EXPECT_EQ(proof::recordKind("classicinter"), proof::RecordKind::Other);
  EXPECT_EQ(proof::allowedOpacities("Twins"), (std::set<int>{250, 251, 252, 254, 255}));
  EXPECT_EQ(proof::allowedOpacities("TwisterMode"), (std::set<int>{250, 254, 255}));
  // An empty set marks a screen as no play scene: balloons() then checks nothing, and a route
  // waits there for its button.
  EXPECT_TRUE(proof::allowedOpacities("LevelScreen").empty());
}

}  // namespace
