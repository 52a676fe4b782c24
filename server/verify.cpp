/*
 * Replays a recording on a headless engine and judges whether the score claimed for it holds.
 * replayRun() checks the header, has gameFault() compare a single game's seed and challenge with
 * the day's rule, feeds the commands one by one to the engine, and reads outcome and score from
 * the games rows in the replies. The first fault found ends the work with a reason. A passing
 * Verdict names the board the run belongs on, and verdictJson() and verdictFromJson() carry
 * verdicts between processes.
 */
#include "server/verify.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "app/daily_rule.h"
#include "app/game_application.h"
#include "app/game_records.h"
#include "engine/core/options.h"
#include "engine/headless/headless.h"
#include "engine/record/replay.h"
#include "modes/scrolling_mode.h"

namespace server {

namespace {

using Json = nlohmann::json;
constexpr double kFrame = 1.0 / 60;

Verdict refused(std::string why) {
  Verdict v;
  v.reason = std::move(why);
  return v;
}

/// A field of the sender's as a reason quotes it: its text, cut short.
std::string quoted(const Json& field) {
  std::string text = field.is_string() ? field.get<std::string>() : field.dump();
  if (text.size() <= 40) return text;
  // Stepping back over UTF-8 continuation bytes keeps a character whole: with one of three bytes
  // at 39 to 41, text[40] is a continuation, so the cut moves to 39. Half a character would make
  // verdictJson() throw, as dump() refuses invalid UTF-8.
  std::size_t cut = 40;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // a whole character
  return text.substr(0, cut) + "…";
}

/// A touch that starts a pop: a tap, or a touch's began.
bool startsTouch(const std::string& command) {
  return command.find("\"cmd\":\"tap\"") != std::string::npos ||
         (command.find("\"cmd\":\"touch\"") != std::string::npos &&
          command.find("\"phase\":\"began\"") != std::string::npos);
}

}  // namespace

// now and the day's bounds are in seconds since the epoch. Day 1 opens at 86400 and ends at
// 172800. A length of 90.2 seconds is rounded up to 91 before it is taken off now, together with
// kDailyGrace. An empty string means no fault.
std::string dailyBoardFault(const engine::CivilDate& date, std::int64_t now, double seconds) {
  std::int64_t opens = engine::daysFromEpoch(date) * 86400;
  std::string board = "daily/" + engine::dateText(date);
  if (now < opens) return "the board " + board + " has not begun (it opens at 00:00 UTC that day)";
  // Played before midnight and sent at once: its start is at most its length before now.
  if (now - static_cast<std::int64_t>(std::ceil(seconds)) - kDailyGrace >= opens + 86400)
    return "the board " + board + " has ended (a day's runs are taken until 00:00 UTC after it, " +
           "a game started before then until 10 minutes after its end)";
  return {};
}

namespace {

/// The game a recording's header names, checked against what this server ranks: the day's
/// rule for a daily. Sets date for a daily; the reason it is refused, or empty.
std::string gameFault(const Json& game, std::uint32_t headerSeed, std::int64_t now,
                      std::optional<engine::CivilDate>& date) {
  if (!game.is_object()) return "the recording's \"game\" is not an object";
  auto seed = game.find("seed");
  if (seed == game.end() || !seed->is_number_unsigned() || *seed != headerSeed)
    return "the recording's game was not played with the seed its header names";
  auto challenge = game.find("challenge");
  // No challenge is no fault: date stays unset, and replayRun() ranks the run on its mode's board.
  if (challenge == game.end() || challenge->is_null()) return {};
  std::string word = quoted(*challenge);
  date = word.starts_with("daily:") ? engine::parseDate(std::string_view(word).substr(6)) : std::nullopt;
  if (!date) return "the recording is of a challenge this server does not rank (" + word + ")";
  // The day's challenge is the rule's, as every copy of the game applies it.
  DailyChallenge rule = dailyChallenge(*date);
  // A rule with level 0 has no level, which a recording shows as null or by leaving the field out;
  // both compare equal to Json(nullptr).
  Json level = rule.level ? Json(rule.level) : Json(nullptr);
  if (game.value("mode", Json()) != rule.mode) return "the recording's mode is not that of " + word;
  if (game.value("level", Json()) != level) return "the recording's level is not that of " + word;
  if (game.value("song", Json()) != rule.song) return "the recording's song is not that of " + word;
  if (*seed != rule.seed) return "the recording's seed is not that of " + word + " (another day's seed?)";
  return dailyBoardFault(*date, now, 0);
}

}  // namespace

// Each refusal is a fresh Verdict, so the score and outcome gathered in v are returned only once
// the whole run has passed.
Verdict replayRun(std::string_view recording, std::int64_t claimedScore, const ReplayRules& rules) {
  std::size_t firstEnd = recording.find('\n');
  // Malformed JSON gives a discarded value instead of an exception, and is_object() is false for
  // it.
  Json header = Json::parse(recording.substr(0, firstEnd), nullptr, /*allow_exceptions=*/false);
  if (!header.is_object()) return refused("the recording's first line is not its header");
  // The build is checked here; the save, frame and clock are the server's.
  auto version = header.find("version");
  if (version == header.end() || !version->is_string()) return refused("the recording names no game version");
  if (*version != rules.version)
    return refused("the recording is of version " + quoted(*version) + ", this server replays " +
                   rules.version);
  auto assets = header.find("assets");
  if (!rules.assets.empty() && (assets == header.end() || !assets->is_string() || *assets != rules.assets))
    return refused("the recording was made with the asset set " +
                   (assets != header.end() ? quoted(*assets) : "(none named)") +
                   ", this server replays with " + rules.assets);
  // A challenge is accepted only inside game, where gameFault() can check it.
  if (auto challenge = header.find("challenge"); challenge != header.end() && !challenge->is_null())
    return refused("the recording is of a challenge this server does not rank");
  auto game = header.find("game");
  bool oneGame = game != header.end();
  // The reader sees a header rebuilt from picked fields, so a save, frame or clock in the sender's
  // header is dropped. A missing field becomes null and is left to readHeader().
  Json trusted = {{"replay", header.value("replay", Json())}, {"seed", header.value("seed", Json())}};
  if (oneGame) {
    trusted["game"] = *game;
    // The player's own songs are what a game of one of them needs; nothing else of the save.
    if (header.contains("tables") && header["tables"].is_object() && header["tables"].contains("songs"))
      trusted["tables"] = {{"songs", header["tables"]["songs"]}};
  }
  // rest starts with the newline itself, so the commands keep their line numbers behind the
  // rebuilt header.
  std::string rest =
      firstEnd == std::string_view::npos ? std::string() : std::string(recording.substr(firstEnd));
  std::istringstream in(trusted.dump() + rest);

  engine::ReplayReader reader(in);
  engine::Replay replay;
  std::string error;
  if (!reader.readHeader(replay, error)) return refused("the recording cannot be read: " + error);
  std::optional<engine::CivilDate> daily;
  if (oneGame) {
    if (replay.format != 2) return refused("a game's recording is of replay format 2");
    if (std::string why = gameFault(*game, replay.seed, rules.epoch, daily); !why.empty())
      return refused(why);
  }

  engine::Options options;
  options.headless = true;
  options.seed = replay.seed;
  options.frame = engine::Size(768, 1024);
  engine::Headless headless(options, /*memoryStore=*/true, rules.assetPaths);
  headless.setEpoch(rules.epoch);
  if (auto songs = replay.tables.find("songs"); songs != replay.tables.end()) {
    for (const engine::TableRow& row : songs->second) headless.engine().store().insertRow("songs", row);
    headless.engine().store().flush();
  }
  (void)headless.takeEvents();
  GameApplication app;
  headless.launch(app);
  if (oneGame) {
    // A recording of one game starts at that game's start.
    if (std::optional<std::string> why = app.startRecordedGame(replay.game))
      return refused("the recording's game cannot be played here: " + *why);
    headless.engine().director().applyPendingScene();
  }

  Verdict v;
  bool quit = false;
  bool ended = false;
  double endedAt = 0;
  // Past its end a game takes nothing more, but for a pop in the pause after a loss (a
  // scrolling mode counts it).
  double afterEnd = kFrame;
  int mode = 0, level = 0;
  // The game played what its header says: the challenge it names, none in a session.
  const std::string named = daily ? "daily:" + engine::dateText(*daily) : std::string();
  double lastTouch = -1;
  engine::Replay::Command command;
  while (reader.next(command, error)) {
    // quit is set by a quit command or by headless.ended(). The command that set it is accepted,
    // one more is not.
    if (quit)
      return refused("the recording goes on after its end (line " + std::to_string(command.line) + ")");
    if (command.text.find("\"cmd\":\"quit\"") != std::string::npos) {
      quit = true;
      continue;
    }
    // After a win at 60 s, commands are taken for one more frame, to about 60.017 s plus the
    // tolerance. After another outcome kLossPause is added.
    if (ended && command.t > endedAt + afterEnd + engine::kReplayTimeTolerance)
      return refused("the run goes on past its game's end (line " + std::to_string(command.line) + ")");
    // Nothing here moves the engine's clock between commands, so a line's time must be the one the
    // lines before it led to.
    if (std::abs(headless.time() - command.t) > engine::kReplayTimeTolerance)
      return refused("line " + std::to_string(command.line) +
                     " is recorded at a time the replay does not reach");
    if (command.t > kLongestRun) return refused("the run is longer than two hours");
    if (startsTouch(command.text)) {
      if (lastTouch >= 0 && command.t - lastTouch < engine::kReplayTimeTolerance)
        return refused("more than one pop in a frame (line " + std::to_string(command.line) + ")");
      // command.t has just been matched to the engine's clock, so the gap is one in game time.
      // Taking the tolerance off lets a gap of exactly kShortestTapGap pass despite rounding.
      if (lastTouch >= 0 && command.t - lastTouch < kShortestTapGap - engine::kReplayTimeTolerance)
        return refused("taps faster than a finger can (line " + std::to_string(command.line) + ")");
      lastTouch = command.t;
    }
    std::string reply = headless.handleLine(command.text);
    if (reply.find("\"ok\":true") == std::string::npos)
      return refused("line " + std::to_string(command.line) + " is not a command the game takes");
    if (reply.find("\"table\":\"games\"") != std::string::npos) {
      // The game's row comes at its first pop as left and follows the game; the game has
      // ended once it says how.
      Json j = Json::parse(reply, nullptr, false);
      for (const Json& e : j.value("events", Json::array())) {
        std::string type = e.value("type", "");
        if (e.value("table", "") != kGamesTable || (type != "row" && type != "rowChanged")) continue;
        const Json& row = e["row"];
        // A row without a challenge reads as empty, which is what named holds for a session or a
        // plain game.
        if ((row["challenge"].is_string() ? row["challenge"].get<std::string>() : std::string()) != named)
          return refused(oneGame ? "the replayed game is not the challenge its header names"
                                 : "a daily's game is sent as the recording of that game, not of a session");
        std::string outcome = row.value("outcome", "");
        // The first outcome other than Left ends the game. Later rows can still change the score,
        // but not endedAt, mode or level.
        if (!ended && outcome != outcomeWord(GameOutcome::Left)) {
          ended = true;
          endedAt = e.value("t", 0.0);
          std::string word = row.value("mode", "");
          // modeWord() may give null for a number, hence the test before the comparison. A word
          // that matches none leaves mode at 0.
          for (int m = 1; m < 64 && mode == 0; ++m)
            if (modeWord(m) && word == modeWord(m)) mode = m;
          level = row["level"].is_number_integer() ? row["level"].get<int>() : 0;
          v.outcome = outcome;
          if (outcome != outcomeWord(GameOutcome::Won)) afterEnd = kLossPause + kFrame;
        }
        if (ended) v.score = row.value("score", v.score);
      }
    }
    // A step may not run on past the frame its game ended in (or its pause after a loss).
    if (ended && headless.time() - endedAt > afterEnd + engine::kReplayTimeTolerance)
      return refused("the run goes on past its game's end (line " + std::to_string(command.line) + ")");
    if (headless.ended()) quit = true;
  }
  // next() returns false both at the end and on a line it cannot read; error tells the two apart.
  if (!error.empty()) return refused("the recording cannot be read: " + error);
  if (!ended) return refused("the run does not reach its game's end");
  GameOutcome outcome = GameOutcome::Left;
  for (GameOutcome o : {GameOutcome::Won, GameOutcome::Lost, GameOutcome::Escaped})
    if (v.outcome == outcomeWord(o)) outcome = o;
  if (!modeWord(mode)) return refused("the run is of no mode this server ranks");
  if (!canSetRecord(mode, outcome)) return refused("a game that ended " + v.outcome + " sets no result");
  if (v.score != claimedScore)
    return refused("the replayed score is " + std::to_string(v.score) + ", not the claimed " +
                   std::to_string(claimedScore));
  v.seconds = headless.time();
  if (daily) {
    if (std::string why = dailyBoardFault(*daily, rules.epoch, v.seconds); !why.empty()) return refused(why);
    v.board = "daily/" + engine::dateText(*daily);
  } else {
    // A mode with levels has a board per level: level 3 adds /3 after the mode's word.
    v.board =
        std::string("mode/") + modeWord(mode) + (modeHasLevels(mode) ? "/" + std::to_string(level) : "");
  }
  v.lowerWins = modeIsTimed(mode);
  v.verified = true;
  return v;
}

// dump() without an indent writes one line and escapes newlines inside strings. replayInChild()
// relies on that: it cuts the child's answer at the first newline, with the font report after it.
std::string verdictJson(const Verdict& v) {
  return Json{{"verified", v.verified},   {"reason", v.reason},   {"board", v.board},    {"score", v.score},
              {"lowerWins", v.lowerWins}, {"outcome", v.outcome}, {"seconds", v.seconds}}
      .dump();
}

// Reads both the child's answer in the verifier and the verifier's answer in the server. Text that
// is no JSON object becomes a refusal, and a missing field takes its default, so an answer without
// verified counts as not verified.
Verdict verdictFromJson(std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  if (!j.is_object()) return refused("the verifier's answer could not be read");
  Verdict v;
  v.verified = j.value("verified", false);
  v.reason = j.value("reason", "");
  v.board = j.value("board", "");
  v.score = j.value("score", 0);
  v.lowerWins = j.value("lowerWins", false);
  v.outcome = j.value("outcome", "");
  v.seconds = j.value("seconds", 0.0);
  return v;
}

}  // namespace server
