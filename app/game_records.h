#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/store/store.h"

// The record of every game played: one row of the `games` table in progress.db for each game
// that ended (won, lost, escaped, or left after its first pop). The row is added at the first
// pop as a game left and follows the game, so a game killed in play leaves it too.

/// How a game ended.
enum class GameOutcome { Won, Lost, Escaped, Left };

/// One game as the statistics read it back.
struct GameRecord {
  std::int64_t id = 0;
  int mode = 0;              ///< the mode by its `whichLevel` number
  int level = 0;             ///< 1 to 4 in the modes with levels; 0 in the others
  int score = 0;             ///< the result as shown: ticks for the stopwatch modes, else the score
  std::int64_t endedAt = 0;  ///< seconds since 1970, UTC
  GameOutcome outcome = GameOutcome::Won;
};

inline constexpr const char* kGamesTable = "games";

/// The save file's formats: format 0 is the key-value table alone; format 1 adds `games`;
/// format 2 adds the song each game played (`games.song`) and the player's own `songs`;
/// format 3 adds the challenge a game played (`games.challenge`) and the `daily` table;
/// format 4 the games kept as recordings (`recordings`);
/// format 5 the player's account on the online boards (`online`).
const engine::Schema& progressSchema();

/// The word a mode is stored by ("classic", "twister", …), by its `whichLevel` number;
/// nullptr for none. These four read the mode catalog.
const char* modeWord(int mode);
/// The mode a play scene's class plays (classic → 1, TwisterMode → 2, …); 0 for none.
int modeOfClass(std::string_view className);
/// True for a mode with levels.
bool modeHasLevels(int mode);
/// True for a mode whose result is a finishing time, lower winning.
bool modeIsTimed(int mode);
/// True where a game of the mode that ended so can set the mode's record: a won game in the
/// modes with levels (Zen's is one whose time ran out), a lost or escaped run in the endless
/// ones. Lost games of the modes with levels and games left in their middle set none.
bool canSetRecord(int mode, GameOutcome outcome);
/// "won", "lost", "escaped", "left".
const char* outcomeWord(GameOutcome outcome);

/// Adds the row of a game, ended at this moment; it lands with the writes of the same flush or
/// transaction (so with the record it sets). Returns the row's id, 0 for no row.
/// song: the id of the song played; empty stores none. A game still in play is added as
/// left, lasting as the level markers do (RowLasting::Crash, no disk sync in a tap).
/// challenge: the challenge the game played ("daily:2027-01-02"); empty for a game of the
/// mode's own, stored as none.
std::int64_t addGameRecord(int mode, int level, int score, GameOutcome outcome, const std::string& song = {},
                           engine::RowLasting lasting = engine::RowLasting::PowerCut,
                           const std::string& challenge = {});
/// The game of that row as it stands now: its score, its outcome, and its end at this moment.
void updateGameRecord(std::int64_t id, int score, GameOutcome outcome,
                      engine::RowLasting lasting = engine::RowLasting::PowerCut);
/// A later score for the game of that row (taps that still counted after its end); it lands
/// as an added row does.
void updateGameScore(std::int64_t id, int score);
/// Every game of the modes' own in the store, oldest first (a challenge's games are left out). Rows that are
/// not a game of this game (wrong types, unknown modes or outcomes, levels out of range) are skipped with one
/// log line.
std::vector<GameRecord> loadGameRecords();
