#include "app/game_records.h"

#include <array>
#include <variant>

#include "app/mode_catalog.h"
#include "engine/core/engine.h"

namespace {

// readRow recognises an outcome by comparing its word with those of this list, so an outcome left
// out here could be written but its rows would be skipped on loading.
constexpr std::array<GameOutcome, 4> kOutcomes = {GameOutcome::Won, GameOutcome::Lost, GameOutcome::Escaped,
                                                  GameOutcome::Left};

const engine::Cell* cell(const engine::TableRow& row, std::string_view column) {
  auto it = row.find(column);
  return it == row.end() ? nullptr : &it->second;
}

constexpr auto whole = engine::cellOf<std::int64_t>;
constexpr auto word = engine::cellOf<std::string>;

// Has to be asked before a stored 64-bit number is cast to int: 3000000000 fits the column but not
// the field.
bool fitsInt(std::int64_t v) {
  return v >= INT32_MIN && v <= INT32_MAX;
}

/// The game a row holds, or why it is not one.
std::string readRow(const engine::TableRow& row, GameRecord& out) {
  // An empty return means success. On a failure, out may already hold the fields read before the
  // bad one, so the caller must not keep it.
  const std::int64_t* id = whole(row, "id");
  if (!id) return "no whole-number id";
  out.id = *id;
  const std::string* mode = word(row, "mode");
  if (!mode) return "the mode is not a word";
  const ModeEntry* entry = findModeByWord(*mode);
  if (!entry) return "unknown mode '" + *mode + "'";
  out.mode = entry->whichLevel;
  const engine::Cell* level = cell(row, "level");
  if (entry->levels) {
    const std::int64_t* n = level ? std::get_if<std::int64_t>(level) : nullptr;
    // The range is checked on the 64-bit value, before the cast. With 4 levels, 1 and 4 pass,
    // while 0, 5, a null and a missing level are refused.
    if (!n || *n < 1 || *n > entry->levels) return "the level is not 1 to " + std::to_string(entry->levels);
    out.level = static_cast<int>(*n);
  } else {
    // An absent level and a null one both pass here. A number does not, not even 0, which is why
    // addGameRecord writes a null for these modes.
    if (level && !std::holds_alternative<std::monostate>(*level)) return "a level in a mode without levels";
    out.level = 0;
  }
  const std::int64_t* score = whole(row, "score");
  if (!score || !fitsInt(*score)) return "the score is not a whole number";
  out.score = static_cast<int>(*score);
  const std::int64_t* ended = whole(row, "ended_at");
  if (!ended) return "ended_at is not a whole number";
  out.endedAt = *ended;
  const std::string* outcome = word(row, "outcome");
  if (!outcome) return "the outcome is not a word";
  for (GameOutcome o : kOutcomes)
    if (*outcome == outcomeWord(o)) {
      out.outcome = o;
      return {};
    }
  return "unknown outcome '" + *outcome + "'";
}

}  // namespace

const engine::Schema& progressSchema() {
  static const engine::Schema schema = {
      {1,
       "CREATE TABLE IF NOT EXISTS games(id INTEGER PRIMARY KEY, mode TEXT NOT NULL, level INTEGER, "
       "score INTEGER NOT NULL, ended_at INTEGER NOT NULL, "
       "outcome TEXT NOT NULL CHECK (outcome IN ('won','lost','escaped','left')))"},
      {2,
       "ALTER TABLE games ADD COLUMN song TEXT; "
       "CREATE TABLE IF NOT EXISTS songs(id INTEGER PRIMARY KEY, title TEXT, origin TEXT, kind TEXT, notes "
       "TEXT)"},
      // The daily challenge: a game's challenge (none for a game of the modes' own), one row
      // a day played, and the games kept as recordings.
      {3,
       "ALTER TABLE games ADD COLUMN challenge TEXT; "
       "CREATE TABLE IF NOT EXISTS daily(id INTEGER PRIMARY KEY, date TEXT NOT NULL UNIQUE, mode TEXT NOT "
       "NULL, "
       "level INTEGER, song TEXT, seed INTEGER NOT NULL, best INTEGER, tries INTEGER NOT NULL DEFAULT 0)"},
      // Games kept as recordings: every daily game and every record, the last ones and the bests.
      {4,
       "CREATE TABLE IF NOT EXISTS recordings(id INTEGER PRIMARY KEY, mode TEXT NOT NULL, level INTEGER, "
       "song TEXT, challenge TEXT, score INTEGER NOT NULL, outcome TEXT NOT NULL, ended_at INTEGER NOT NULL, "
       "best INTEGER NOT NULL DEFAULT 0, data TEXT NOT NULL)"},
      // The player's account on each online server (its token a secret: the table is never shown).
      {5,
       "CREATE TABLE IF NOT EXISTS online(id INTEGER PRIMARY KEY, server TEXT NOT NULL, name TEXT, "
       "player INTEGER, token TEXT, chosen INTEGER NOT NULL DEFAULT 0)"},
      // The runs that wait for their server to take them: a row leaves once it has.
      {6,
       "CREATE TABLE IF NOT EXISTS submissions(id INTEGER PRIMARY KEY, server TEXT NOT NULL, "
       "score INTEGER NOT NULL, recording TEXT NOT NULL, tries INTEGER NOT NULL DEFAULT 0, "
       "added_at INTEGER NOT NULL)"},
      // A run's waits outlive the game: when it may go next and why it did not go last, and
      // a run refused for good stays, with its reason, never to be sent again.
      {7,
       "ALTER TABLE submissions ADD COLUMN next_try_at INTEGER; "
       "ALTER TABLE submissions ADD COLUMN reason TEXT; "
       "ALTER TABLE submissions ADD COLUMN refused_at INTEGER"},
      // A token handed out again after the server forgot the one before (registered again
      // once, not in a loop), and what became of the player's name, for the leaderboard.
      {8,
       "ALTER TABLE online ADD COLUMN renewed INTEGER NOT NULL DEFAULT 0; "
       "ALTER TABLE online ADD COLUMN problem TEXT"},
  };
  return schema;
}

const char* modeWord(int mode) {
  const ModeEntry* entry = findMode(mode);
  return entry ? entry->word : nullptr;
}

int modeOfClass(std::string_view className) {
  const ModeEntry* entry = findModeOfClass(className);
  return entry ? entry->whichLevel : 0;
}

bool modeHasLevels(int mode) {
  const ModeEntry* entry = findMode(mode);
  return entry && entry->levels > 0;
}

bool modeIsTimed(int mode) {
  const ModeEntry* entry = findMode(mode);
  return entry && isTimed(*entry);
}

bool canSetRecord(int mode, GameOutcome outcome) {
  const ModeEntry* entry = findMode(mode);
  if (!entry) return false;
  // Classic (1) gives true for Won alone. Twister (2) falls through to the line below and gives
  // true for Lost and Escaped but false for Left. A number outside the catalog has already given
  // false.
  if (entry->recordGames == RecordGames::Won) return outcome == GameOutcome::Won;
  // A run left before its loss has no result taken; its row keeps the score it had.
  return outcome == GameOutcome::Lost || outcome == GameOutcome::Escaped;
}

const char* outcomeWord(GameOutcome outcome) {
  switch (outcome) {
    case GameOutcome::Won:
      return "won";
    case GameOutcome::Lost:
      return "lost";
    case GameOutcome::Escaped:
      return "escaped";
    default:
      return "left";
  }
}

std::int64_t addGameRecord(int mode, int level, int score, GameOutcome outcome, const std::string& song,
                           engine::RowLasting lasting, const std::string& challenge) {
  if (!modeWord(mode)) return 0;
  engine::TableRow row;
  row["mode"] = std::string(modeWord(mode));
  if (modeHasLevels(mode))
    row["level"] = static_cast<std::int64_t>(level);
  else
    row["level"] = std::monostate{};
  row["score"] = static_cast<std::int64_t>(score);
  row["ended_at"] = engine::wallClock();
  row["outcome"] = std::string(outcomeWord(outcome));
  if (song.empty())
    row["song"] = std::monostate{};
  else
    row["song"] = song;
  // Always a cell, as the file's row has one: a row reads the same before and after a reload.
  if (challenge.empty())
    row["challenge"] = std::monostate{};
  else
    row["challenge"] = challenge;
  return engine::store().insertRow(kGamesTable, std::move(row), lasting);
}

void updateGameRecord(std::int64_t id, int score, GameOutcome outcome, engine::RowLasting lasting) {
  engine::store().updateRow(kGamesTable, id,
                            {{"score", static_cast<std::int64_t>(score)},
                             {"ended_at", engine::wallClock()},
                             {"outcome", std::string(outcomeWord(outcome))}},
                            lasting);
}

void updateGameScore(std::int64_t id, int score) {
  engine::store().updateRow(kGamesTable, id, {{"score", static_cast<std::int64_t>(score)}});
}

std::vector<GameRecord> loadGameRecords() {
  std::vector<GameRecord> games;
  int skipped = 0;
  std::string first;
  for (const engine::TableRow& row : engine::store().rows(kGamesTable)) {
    GameRecord game;
    // The row's own id when it has one; the store's rowid otherwise.
    engine::TableRow withId = row;
    if (!withId.count("id")) withId["id"] = withId["rowid"];
    // A challenge's game is the challenge's: it counts in no mode's statistics.
    if (auto c = row.find("challenge"); c != row.end() && std::holds_alternative<std::string>(c->second))
      continue;
    std::string why = readRow(withId, game);
    if (why.empty()) {
      games.push_back(game);
      continue;
    }
    if (skipped++ == 0) {
      const std::int64_t* rowid = whole(row, "rowid");
      first = "row " + (rowid ? std::to_string(*rowid) : std::string("?")) + ": " + why;
    }
  }
  if (skipped) engine::log("games: skipped %d row(s) that hold no game (first: %s)", skipped, first.c_str());
  return games;
}
