#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/mode_catalog.h"
#include "engine/core/trace.h"

// Every key the game keeps between runs. This file is their one definition; screens and
// modes name these constants and write through the helpers below, which flush every write.

inline constexpr const char* kIsAppInstallFirstTime = "IsAppInstallFirstTime";
inline constexpr const char* kAdScaleRatio = "AdScaleRatio";
/// Level markers: the last level played plus one.
inline constexpr const char* kClassicInter = "classicinter";
inline constexpr const char* kZenInter = "zeninter";
inline constexpr const char* kColorSeqInter = "colorSeqinter";
/// Flags written false at seeding and never read.
inline constexpr const char* kTwisterLevel = "twisterlevel";
inline constexpr const char* kZenLevel = "zenlevel";
inline constexpr const char* kArcadeLevel = "arcadelevel";
/// Unlocks: Color Sequence (by an Arcade score of 215) and Twins (by a Twister score of 215).
inline constexpr const char* kColorSeqLevel = "colorSeqlevel";
inline constexpr const char* kTwinsLevel = "twinslevel";
/// Best scores, higher is better.
inline constexpr const char* kTwisterHighScore = "TwisterHighScore";
inline constexpr const char* kArcadeHighScore = "ArcadeHighScore";
inline constexpr const char* kTwinsHighScore = "TwinsHighScore";

/// The families of the per-level bests: the level number follows.
inline constexpr const char* kClassicHighScore = "ClassicHighScore";
inline constexpr const char* kZenHighScore = "ZenHighScore";
inline constexpr const char* kColorSequenceHighScore = "ColorSequenceHighScore";

/// "ClassicHighScore%d": best (lowest) finishing time of a Classic level, 1000 = none yet.
std::string classicHighScoreKey(int level);
/// "ZenHighScore%d": best Zen score of a level.
std::string zenHighScoreKey(int level);
/// "ColorSequenceHighScore%d": best (lowest) finishing time of a Color Sequence level.
std::string colorSequenceHighScoreKey(int level);

/// One key the first launch writes, and its value.
struct SeedEntry {
  const char* key;
  engine::StoredValue value;
};

/// The first-launch seeding, in the order it is written; the flag comes first.
extern const std::array<SeedEntry, 24> kFirstLaunchSeeds;

/// Writes a value and flushes it at once.
void saveBool(std::string_view key, bool value);
void saveInt(std::string_view key, int value);
void saveFloat(std::string_view key, float value);

/// On the very first launch ("IsAppInstallFirstTime" reads false) writes every seed, all
/// or none: a launch killed half-way seeds again next time. A seed only adds a key that is
/// missing, so a save without the flag keeps its records. True when it seeded.
bool seedFirstLaunch();

/// The order of the mode that owns the key (lower wins for the Classic and Color Sequence
/// times); higher for every other key.
RecordOrder recordOrder(std::string_view key);
/// The best stored under a record key; a time the save does not hold (absent, or 0, which no
/// game finishes in) reads kNoTime, no result, as a seeded level holds it.
int readRecord(std::string_view key);
/// True when result beats the value stored under key by the key's order; a tie does not.
bool beatsRecord(std::string_view key, int result);
/// Writes result under key by the key's order and flushes: it lands only where it beats
/// what the file holds then, so a better record another writer stored meanwhile is kept.
void storeRecord(std::string_view key, int result);
/// Sets an unlock flag and flushes; a flag never goes back to false.
void saveUnlock(std::string_view key);

/// Player settings, written only when the player changes them; a missing key is the default
/// (sound effects on, colour marks off).
inline constexpr const char* kSoundEffectsOff = "SoundEffectsOff";
inline constexpr const char* kColorMarks = "ColorMarks";
inline constexpr const char* kVibrationOff = "VibrationOff";
