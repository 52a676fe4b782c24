#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// What the server sets itself when it replays a run, whatever the recording says.
struct ReplayRules {
  std::string version;                            ///< the game version this server replays
  std::vector<std::filesystem::path> assetPaths;  ///< the game's assets
  std::int64_t epoch = 0;                         ///< the wall clock at the run's start
};

/// Taps closer together than this are more than a finger does (30 a second): written in
/// the README beside the other rules a run must keep.
inline constexpr double kShortestTapGap = 2.0 / 60;
/// A run longer than this (virtual time) is refused unplayed past that point.
inline constexpr double kLongestRun = 2 * 3600;

/// The outcome of one replay: verified with its board and score, or refused with a reason.
struct Verdict {
  bool verified = false;
  std::string reason;  ///< why it was refused (empty when verified)
  std::string board;   ///< "mode/arcade", "mode/classic/2"
  int score = 0;       ///< the result as the game shows it
  bool lowerWins = false;
  std::string outcome;  ///< "won", "lost", "escaped"
  double seconds = 0;   ///< virtual time played
};

/// Replays recording (the game's own JSON lines) in this process on a fresh memory save,
/// the portrait frame and the rules' clock, and checks that a finger could have played it,
/// that it ends with its game and that its score is claimedScore. Call in a process of its
/// own (a verifier's child): the game keeps process-wide state.
Verdict replayRun(std::string_view recording, std::int64_t claimedScore, const ReplayRules& rules);

/// The one JSON line a verdict travels as between processes, and back.
std::string verdictJson(const Verdict& verdict);
Verdict verdictFromJson(std::string_view text);

}  // namespace server
