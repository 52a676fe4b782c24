#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/record/replay.h"

// Games kept as recordings in the save's `recordings` table: every daily game and every game
// that set a record, the last kKeptRecordings of them and, past those, the ones that are still
// the player's bests (of a mode's level, or of a day). Each row's `data` is a replay file of
// that one game (`tunepop --replay` plays it), from its start to the frame it ended at.

inline constexpr const char* kRecordingsTable = "recordings";
/// How many recordings are kept besides the bests.
inline constexpr int kKeptRecordings = 20;

/// This build, as a recording's header names it.
engine::BuildIdentity gameBuild();

/// A game's recording as it is being made.
struct GameRecording {
  nlohmann::ordered_json header;  ///< made at the game's start
  std::int64_t rowid = 0;         ///< its row once kept
};

/// Marks the run's journal and makes the header of a game starting now: the store as it is,
/// the frame, and the game (mode word, level or null, song, challenge or null, seed).
GameRecording startGameRecording(const std::string& mode, int level, const std::string& song,
                                 const std::string& challenge, std::uint32_t seed);
/// Keeps (or, kept already, brings up to date) the game's recording as it stands now, with its
/// result; `best`: it is the player's best of its mode's level or of its day, which the older
/// recordings of the same stop being. The oldest recordings past kKeptRecordings that are no
/// best are removed. Inside the caller's transaction.
void keepGameRecording(GameRecording& recording, int score, const std::string& outcome, bool best);

/// The game's recording as it stands now, as keepGameRecording keeps it.
std::string recordingText(const GameRecording& recording);

/// A seed the next play scene takes instead of drawing one: the replay of a kept game sets it.
std::optional<std::uint32_t> takeRecordedSeed();
/// Starts the game of a recording's "game" header (the replay does): the field that this
/// build cannot play as recorded, or nothing when it started.
std::optional<std::string> startRecordedGame(std::string_view game);

/// The driver's `recordings` reply: every kept recording with its header.
std::string recordingsReply();
