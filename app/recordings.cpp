/*
 * Turns a played game into a row of the recordings table and starts such a game again from its
 * header. A GameRecording holds just the header and a row id; the input comes from the director's
 * journal, which startGameRecording marks and keepGameRecording and recordingText read later, so
 * the start must come first. For a replay, startRecordedGame checks the header's game fields
 * against this build, sets the shared game state and leaves the seed in recordedSeed, where
 * takeRecordedSeed picks it up. recordingsReply lists the rows as JSON.
 */
#include "app/recordings.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "app/asset_list.h"
#include "app/daily.h"
#include "app/globals.h"
#include "app/mode_catalog.h"
#include "app/song_book.h"
#include "engine/core/engine.h"
#include "engine/core/layer.h"
#include "engine/record/run_json.h"
#include "engine/store/store.h"

namespace {

using Json = nlohmann::ordered_json;

// Set by startRecordedGame and emptied by takeRecordedSeed; empty means that no replay has left a
// seed waiting.
std::optional<std::uint32_t> recordedSeed;

// Both readers give a pointer that must be tested for null before use.
constexpr auto whole = engine::cellOf<std::int64_t>;
constexpr auto text = engine::cellOf<std::string>;

/// The tables a game's start depends on (the player's own songs); the others, the kept
/// recordings above all, would only make every recording longer.
constexpr const char* kTablesAGameReads[] = {"songs"};

}  // namespace

engine::BuildIdentity gameBuild() {
  return {TUNEPOP_VERSION, engine::assetDigest(builtAssetList())};
}

GameRecording startGameRecording(const std::string& mode, int level, const std::string& song,
                                 const std::string& challenge, std::uint32_t seed) {
  engine::Director& director = engine::director();
  director.journal().mark(director.time());
  // Without a view the header still needs a frame, so 768 by 1024 stands in.
  engine::Size frame = director.view() ? director.view()->frameSize() : engine::Size{768, 1024};
  GameRecording recording;
  recording.header = engine::recordingHeader(seed, frame, engine::store(), engine::wallClock(), gameBuild());
  Json tables = Json::object();
  for (const char* name : kTablesAGameReads)
    if (recording.header["tables"].contains(name)) tables[name] = recording.header["tables"][name];
  recording.header["tables"] = std::move(tables);
  Json game;
  game["mode"] = mode;
  // Level 0 means a mode without levels and is written as null, which startRecordedGame accepts
  // for such a mode, while it would refuse a 0.
  game["level"] = level ? Json(level) : Json(nullptr);
  game["song"] = song;
  game["challenge"] = challenge.empty() ? Json(nullptr) : Json(challenge);
  game["seed"] = seed;
  recording.header["game"] = std::move(game);
  return recording;
}

// The first call inserts a row and puts its id in recording; later calls with the same object
// update that row.
void keepGameRecording(GameRecording& recording, int score, const std::string& outcome, bool best) {
  engine::Store& store = engine::store();
  const Json& game = recording.header["game"];
  std::string data = engine::journalRecording(recording.header, engine::director().journal());
  engine::TableRow cells;
  cells["mode"] = game["mode"].get<std::string>();
  cells["level"] = game["level"].is_null() ? engine::Cell() : engine::Cell(game["level"].get<std::int64_t>());
  cells["song"] = game["song"].get<std::string>();
  cells["challenge"] =
      game["challenge"].is_null() ? engine::Cell() : engine::Cell(game["challenge"].get<std::string>());
  cells["score"] = static_cast<std::int64_t>(score);
  cells["outcome"] = outcome;
  cells["ended_at"] = engine::wallClock();
  cells["data"] = std::move(data);
  // Written on an update only when true, so a later call with best false leaves a mark set earlier
  // in place. A new row gets an explicit 0 below.
  if (best) cells["best"] = std::int64_t{1};
  if (recording.rowid) {
    store.updateRow(kRecordingsTable, recording.rowid, cells);
  } else {
    if (!best) cells["best"] = std::int64_t{0};
    recording.rowid = store.insertRow(kRecordingsTable, cells);
  }
  engine::TableRows rows = store.rows(kRecordingsTable);
  if (best) {
    // A best of the same mode's level, or of the same day, is one no longer.
    for (const engine::TableRow& row : rows) {
      const std::int64_t* id = whole(row, "rowid");
      if (!id || *id == recording.rowid) continue;
      // Equal cells in all three columns make two games rivals. A daily game has text under
      // challenge and an ordinary one has null, so a daily best does not displace an ordinary best
      // of the same mode and level.
      auto same = [&](const char* column) {
        auto a = row.find(column);
        auto b = cells.find(column);
        return a != row.end() && b != cells.end() && a->second == b->second;
      };
      const std::int64_t* wasBest = whole(row, "best");
      if (wasBest && *wasBest && same("mode") && same("level") && same("challenge"))
        store.updateRow(kRecordingsTable, *id, {{"best", std::int64_t{0}}});
    }
    // Read again so that a row that has just lost its mark counts as plain below; the older copy
    // would still show it as a best.
    rows = store.rows(kRecordingsTable);
  }
  // The newest kKeptRecordings stay, and every best.
  std::vector<std::int64_t> plain;
  for (const engine::TableRow& row : rows) {
    const std::int64_t* id = whole(row, "rowid");
    const std::int64_t* isBest = whole(row, "best");
    if (id && !(isBest && *isBest)) plain.push_back(*id);
  }
  // Highest row id first, taken as newest. With 23 plain rows and 20 kept, indexes 20 to 22 go,
  // the three lowest ids. This game's own row is spared even there, since recording.rowid still
  // points to it.
  std::sort(plain.begin(), plain.end(), std::greater<>());
  for (std::size_t i = kKeptRecordings; i < plain.size(); ++i)
    if (plain[i] != recording.rowid) store.removeRow(kRecordingsTable, plain[i]);
}

std::string recordingText(const GameRecording& recording) {
  return engine::journalRecording(recording.header, engine::director().journal());
}

std::optional<std::uint32_t> takeRecordedSeed() {
  // Reading also clears, so one replay's seed serves one game and a second call gets nothing.
  return std::exchange(recordedSeed, std::nullopt);
}

std::optional<std::string> startRecordedGame(std::string_view gameText) {
  // With exceptions off, malformed text gives a discarded value, which is no object and is refused
  // by the next line. Every check comes before the first change of shared state, so a refused game
  // leaves the current one as it was.
  Json game = Json::parse(gameText, nullptr, false);
  if (!game.is_object()) return "'game' is not an object";
  auto field = [&](const char* name) -> const Json* {
    auto it = game.find(name);
    return it == game.end() ? nullptr : &*it;
  };
  const Json* mode = field("mode");
  const ModeEntry* entry = mode && mode->is_string() ? findModeByWord(mode->get<std::string>()) : nullptr;
  if (!entry) return "field 'mode' of 'game' names no mode of this build";
  const Json* level = field("level");
  int levelNo = 0;
  if (entry->levels) {
    // The range is tested on the JSON number, before get<int> could narrow a huge value into a
    // valid level.
    if (!level || !level->is_number_integer() || *level < 1 || *level > entry->levels)
      return "field 'level' of 'game' is no level of " + std::string(entry->name);
    levelNo = level->get<int>();
  } else if (level && !level->is_null()) {
    return "field 'level' of 'game': " + std::string(entry->name) + " has no levels";
  }
  const Json* song = field("song");
  if (!song || !song->is_string() || !findSong(song->get<std::string>()))
    return "field 'song' of 'game' names no song of this build's song book";
  const Json* seed = field("seed");
  // A negative or fractional number is not unsigned here, and the upper bound keeps 4294967296
  // from wrapping to 0 in the 32-bit read.
  if (!seed || !seed->is_number_unsigned() || *seed > 4294967295u)
    return "field 'seed' of 'game' must be a whole number from 0 to 4294967295";
  std::optional<DailyChallenge> challenge;
  if (const Json* c = field("challenge"); c && !c->is_null()) {
    // A challenge that is not a string becomes an empty word, which lacks the prefix and is
    // refused like an unknown one. The 6 below is the length of "daily:".
    std::string word = c->is_string() ? c->get<std::string>() : std::string();
    std::optional<engine::CivilDate> date =
        word.starts_with("daily:") ? engine::parseDate(std::string_view(word).substr(6)) : std::nullopt;
    if (!date) return "field 'challenge' of 'game' is no challenge this build knows";
    challenge = dailyChallenge(*date);
    // The day's challenge is the rule's: a game that says otherwise did not play it.
    if (challenge->mode != entry->word) return "field 'mode' of 'game' is not the mode of " + word;
    if (challenge->level != levelNo) return "field 'level' of 'game' is not the level of " + word;
    if (challenge->song != song->get<std::string>())
      return "field 'song' of 'game' is not the song of " + word;
    if (challenge->seed != seed->get<std::uint32_t>())
      return "field 'seed' of 'game' is not the seed of " + word;
  }
  whichLevel = entry->whichLevel;
  // A mode without levels leaves sublevelNo untouched.
  if (levelNo) sublevelNo = levelNo;
  setChallengeInPlay(challenge);
  // Set before makeScene runs, so the seed is already waiting while the scene is built.
  recordedSeed = seed->get<std::uint32_t>();
  engine::director().replaceScene(entry->makeScene());
  return std::nullopt;
}

std::string recordingsReply() {
  Json list = Json::array();
  for (const engine::TableRow& row : engine::store().rows(kRecordingsTable)) {
    Json item;
    const std::int64_t* id = whole(row, "rowid");
    item["rowid"] = id ? Json(*id) : Json(nullptr);
    const std::int64_t* score = whole(row, "score");
    item["score"] = score ? Json(*score) : Json(nullptr);
    const std::string* outcome = text(row, "outcome");
    item["outcome"] = outcome ? Json(*outcome) : Json(nullptr);
    const std::int64_t* best = whole(row, "best");
    item["best"] = best && *best;
    const std::string* data = text(row, "data");
    Json header;
    if (data) {
      std::size_t end = data->find('\n');
      // With no newline, end is npos and the whole text is parsed as the header. Text that does
      // not parse is listed as null, so one bad row does not spoil the reply.
      header = Json::parse(data->substr(0, end), nullptr, false);
      if (header.is_discarded()) header = nullptr;
      // Counts newline characters, so a last line without one is not included; a row without data
      // has no lines field at all.
      item["lines"] = std::count(data->begin(), data->end(), '\n');
    }
    item["header"] = std::move(header);
    list.push_back(std::move(item));
  }
  Json reply;
  reply["recordings"] = std::move(list);
  return reply.dump();
}
