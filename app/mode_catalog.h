#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/geometry.h"

namespace engine {
class Scene;
}

// What the game knows about each play mode, said once: every screen, the records and the
// statistics read this table. A new mode is its own files and one entry in the table
// (`scenes/mode_table.cpp`, above the modes it makes).

/// How a record key compares results.
enum class RecordOrder { LowerWins, HigherWins };
/// The games that can set a mode's best, and so count in its statistics.
enum class RecordGames {
  Won,          ///< a won game (Zen's is one whose time ran out)
  RunToTheEnd,  ///< a run played to its loss, lost or escaped; not one left in its middle
};

/// One play mode, written by name in its entry; a field with a value here may be left out.
struct ModeEntry {
  int whichLevel;         ///< its number, as `whichLevel` holds it: its place in the table, from 1
  const char* name;       ///< "Color Sequence": the statistics page's title
  const char* word;       ///< "colorSequence": the `games` row's mode
  const char* className;  ///< the play scene's className()
  int levels = 0;         ///< 4: chosen on the level selection (`sublevelNo`); 0: none
  std::array<const char*, 4> levelNames = {};  ///< the level balloons' goals
  /// The best's key; with levels, the family the level number follows ("ClassicHighScore2").
  /// A key no launch seeds reads absent until the first result, which is no result.
  const char* recordKey;
  /// LowerWins for a finishing time, HigherWins for a score.
  RecordOrder order;
  RecordGames recordGames;
  const char* unlockKey = nullptr;  ///< the flag that opens it; nullptr: always open
  const char* hint = nullptr;       ///< shown on a tap on its balloon while locked; nullptr: none
  int picture;                      ///< its balloon on the mode selection, "baloon-%d.png"
  const char* label;                ///< the text on that balloon
  float labelSize = 90;
  /// The label's place in the balloon's frame; none: high above a best, lower without one.
  std::optional<engine::Vec2> labelPlace = std::nullopt;
  /// A new scene of the mode, as the level or mode selection starts it.
  std::unique_ptr<engine::Scene> (*makeScene)();
};

/// A finishing time not yet set: what a seeded level of a timed mode holds until its first
/// win (a key no launch seeds is absent instead, and reads 0).
inline constexpr int kNoTime = 1000;

/// The modes in play, by rising `whichLevel`: the game's own unless a test swapped them.
std::span<const ModeEntry> modeCatalog();
/// The game's own modes, as the table holds them.
std::span<const ModeEntry> gameModes();
/// Plays with these modes instead (they must outlive their use); an empty span restores the
/// game's own.
void useModeCatalog(std::span<const ModeEntry> modes);

/// The mode of a `whichLevel` number, a play scene's class or a stored word; nullptr for none.
const ModeEntry* findMode(int whichLevel);
const ModeEntry* findModeOfClass(std::string_view className);
const ModeEntry* findModeByWord(std::string_view word);
/// The mode with levels numbered whichLevel; for any other number the first mode with levels
/// (Classic), as a level selection opened for no such mode shows.
const ModeEntry& levelModeOf(int whichLevel);
/// The mode that owns a record key; nullptr for none.
const ModeEntry* findModeOfKey(std::string_view key);

/// True when the mode's result is a finishing time (lower wins).
bool isTimed(const ModeEntry& mode);
/// True when a stored best is a result: a time above 0 and below kNoTime, a score above 0.
bool isResult(const ModeEntry& mode, int best);
/// The label's place on the mode's balloon (its own, or the rule for one with or without a best).
engine::Vec2 labelPlaceOf(const ModeEntry& mode);
/// The key of the mode's best, at a level (ignored by a mode without levels).
std::string recordKeyOf(const ModeEntry& mode, int level);
/// True when the mode may be played: no unlock, or its flag is stored true.
bool isModeOpen(const ModeEntry& mode);
