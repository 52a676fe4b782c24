#include "app/progress.h"

#include "engine/core/engine.h"
#include "engine/store/store.h"

namespace {

std::string levelKey(std::string_view family, int level) {
  return std::string(family) + std::to_string(level);
}

}  // namespace

std::string classicHighScoreKey(int level) {
  return levelKey(kClassicHighScore, level);
}
std::string zenHighScoreKey(int level) {
  return levelKey(kZenHighScore, level);
}
std::string colorSequenceHighScoreKey(int level) {
  return levelKey(kColorSequenceHighScore, level);
}

const std::array<SeedEntry, 24> kFirstLaunchSeeds = {{
    {kIsAppInstallFirstTime, true},
    {kClassicInter, 1},
    {kZenInter, 1},
    {kColorSeqInter, 1},
    {kTwisterLevel, false},
    {kZenLevel, false},
    {kColorSeqLevel, false},
    {kArcadeLevel, false},
    {kTwinsLevel, false},
    {kTwisterHighScore, 0},
    {"ClassicHighScore1", 1000},
    {"ClassicHighScore2", 1000},
    {"ClassicHighScore3", 1000},
    {"ClassicHighScore4", 1000},
    {"ZenHighScore1", 0},
    {"ZenHighScore2", 0},
    {"ZenHighScore3", 0},
    {"ZenHighScore4", 0},
    {kArcadeHighScore, 0},
    {"ColorSequenceHighScore1", 1000},
    {"ColorSequenceHighScore2", 1000},
    {"ColorSequenceHighScore3", 1000},
    {"ColorSequenceHighScore4", 1000},
    {kTwinsHighScore, 0},
}};

void saveBool(std::string_view key, bool value) {
  engine::store().setBool(key, value);
  engine::store().flush();
}

void saveInt(std::string_view key, int value) {
  engine::store().setInt(key, value);
  engine::store().flush();
}

void saveFloat(std::string_view key, float value) {
  engine::store().setFloat(key, value);
  engine::store().flush();
}

bool seedFirstLaunch() {
  if (engine::store().getBool(kIsAppInstallFirstTime)) return false;
  // One transaction: a launch killed half-way would otherwise leave the flag set and the
  // time records missing, reading 0, which no finishing time can beat.
  // Only missing keys are added: a save whose flag row is gone (made by hand, or by a later
  // version) keeps every record it holds.
  engine::store().transaction([] {
    for (const SeedEntry& seed : kFirstLaunchSeeds) {
      bool flag = std::string_view(seed.key) == kIsAppInstallFirstTime;
      engine::store().write(seed.key, seed.value,
                            flag ? engine::WriteRule::IfHigher : engine::WriteRule::IfMissing);
      engine::store().flush();
    }
  });
  return true;
}

RecordOrder recordOrder(std::string_view key) {
  const ModeEntry* mode = findModeOfKey(key);
  return mode ? mode->order : RecordOrder::HigherWins;
}

int readRecord(std::string_view key) {
  int stored = engine::store().getInt(key);
  return recordOrder(key) == RecordOrder::LowerWins && stored <= 0 ? kNoTime : stored;
}

bool beatsRecord(std::string_view key, int result) {
  int stored = engine::store().getInt(key);
  if (recordOrder(key) == RecordOrder::HigherWins) return result > stored;
  // No game finishes in no time: a time of 0 is one the save does not hold (a row that could
  // not be read reads so), and the first finish sets it.
  return stored <= 0 || result < stored;
}

void storeRecord(std::string_view key, int result) {
  engine::store().write(
      key, result,
      recordOrder(key) == RecordOrder::LowerWins ? engine::WriteRule::IfLower : engine::WriteRule::IfHigher);
  engine::store().flush();
}

void saveUnlock(std::string_view key) {
  engine::store().write(key, true, engine::WriteRule::IfHigher);
  engine::store().flush();
}
