#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/civil_date.h"

namespace server {

/// What the server sets itself when it replays a run, whatever the recording says.
struct ReplayRules {
  std::string version;                            ///< the game version this server replays
  std::string assets;                             ///< the digest of the asset set it replays with
  std::vector<std::filesystem::path> assetPaths;  ///< the game's assets
  std::int64_t epoch = 0;                         ///< the wall clock now, as the run arrives
};

/// Taps closer together than this are more than a finger does (30 a second): written in
/// the README beside the other rules a run must keep.
inline constexpr double kShortestTapGap = 2.0 / 60;
/// A run longer than this (virtual time) is refused unplayed past that point.
inline constexpr double kLongestRun = 2 * 3600;
/// A day's board takes a run until the next UTC midnight plus the run's own played length
/// plus this: a game started before midnight still counts when sent at once.
inline constexpr std::int64_t kDailyGrace = 10 * 60;

/// Why a board daily/DATE refuses a run of `seconds` of play that arrives at `now` (seconds
/// since 1970): not begun, or ended past its grace. Empty when it takes it.
std::string dailyBoardFault(const engine::CivilDate& date, std::int64_t now, double seconds);

/// The outcome of one replay: verified with its board and score, or refused with a reason.
struct Verdict {
  bool verified = false;
  std::string reason;  ///< why it was refused (empty when verified)
  std::string board;   ///< "mode/arcade", "mode/classic/2", "daily/2027-01-03"
  int score = 0;       ///< the result as the game shows it
  bool lowerWins = false;
  std::string outcome;  ///< "won", "lost", "escaped"
  double seconds = 0;   ///< virtual time played
};

/// Replays recording in this process on a fresh memory save, the portrait frame and the
/// rules' clock, and checks that a finger could have played it, that it ends with its game
/// and that its score is claimedScore. A recording is the game's own of one game (its header
/// names the build and the game: mode, level, song, challenge, seed; a daily's challenge must
/// be the rule's for a day whose board is open), or a session from the game's launch that
/// plays one game of a mode. Call in a process of its own (a verifier's child): the game
/// keeps process-wide state.
Verdict replayRun(std::string_view recording, std::int64_t claimedScore, const ReplayRules& rules);

/// The one JSON line a verdict travels as between processes, and back.
std::string verdictJson(const Verdict& verdict);
Verdict verdictFromJson(std::string_view text);

}  // namespace server
