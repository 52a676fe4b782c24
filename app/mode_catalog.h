#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/geometry.h"

namespace engine {
class Scene;
}

// What the game knows about each play mode, said once: every screen, the records and the
// statistics read this table. A new mode is its own files and one entry here.

/// How a record key compares results.
enum class RecordOrder { LowerWins, HigherWins };
/// The games that can set a mode's best, and so count in its statistics.
enum class RecordGames {
  Won,          ///< a won game (Zen's is one whose time ran out)
  RunToTheEnd,  ///< a run played to its loss, lost or escaped; not one left in its middle
};

/// One play mode.
struct ModeEntry {
  int whichLevel;                         ///< its number, as `whichLevel` holds it (1 Classic … 6 Twins)
  const char* name;                       ///< "Color Sequence": the statistics page's title
  const char* word;                       ///< "colorSequence": the `games` row's mode
  const char* className;                  ///< the play scene's className()
  int levels;                             ///< 4: chosen on the level selection (`sublevelNo`); 0: none
  std::array<const char*, 4> levelNames;  ///< the level balloons' goals
  /// The best's key; with levels, the family the level number follows ("ClassicHighScore2").
  const char* recordKey;
  /// LowerWins for a finishing time (stored 1000 until the first win), HigherWins for a score.
  RecordOrder order;
  RecordGames recordGames;
  const char* unlockKey;  ///< the flag that opens it; nullptr: always open
  const char* hint;       ///< shown on a tap on its balloon while locked; nullptr: none
  int picture;            ///< its balloon on the mode selection, "baloon-%d.png"
  const char* label;      ///< the text on that balloon
  float labelSize;
  engine::Vec2 place;       ///< the balloon's place on the mode selection
  engine::Vec2 labelPlace;  ///< the label's place in the balloon's frame
  /// A new scene of the mode, as the level or mode selection starts it.
  std::unique_ptr<engine::Scene> (*makeScene)();
};

/// A finishing time not yet set: what a level of a timed mode stores until its first win.
inline constexpr int kNoTime = 1000;

/// The modes in play, by rising `whichLevel`: the game's six unless a test swapped them.
std::span<const ModeEntry> modeCatalog();
/// The game's own six modes.
std::span<const ModeEntry> gameModes();
/// Plays with these modes instead (they must outlive their use); an empty span restores the
/// game's six.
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
/// The key of the mode's best, at a level (ignored by a mode without levels).
std::string recordKeyOf(const ModeEntry& mode, int level);
/// True when the mode may be played: no unlock, or its flag is stored true.
bool isModeOpen(const ModeEntry& mode);
