#include "server/verify.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/game_application.h"
#include "app/game_records.h"
#include "engine/core/options.h"
#include "engine/headless/headless.h"
#include "engine/record/replay.h"

namespace server {

namespace {

using Json = nlohmann::json;
constexpr double kFrame = 1.0 / 60;

Verdict refused(std::string why) {
  Verdict v;
  v.reason = std::move(why);
  return v;
}

/// A touch that starts a pop: a tap, or a touch's began.
bool startsTouch(const std::string& command) {
  return command.find("\"cmd\":\"tap\"") != std::string::npos ||
         (command.find("\"cmd\":\"touch\"") != std::string::npos &&
          command.find("\"phase\":\"began\"") != std::string::npos);
}

}  // namespace

Verdict replayRun(std::string_view recording, std::int64_t claimedScore, const ReplayRules& rules) {
  std::size_t firstEnd = recording.find('\n');
  Json header = Json::parse(recording.substr(0, firstEnd), nullptr, /*allow_exceptions=*/false);
  if (!header.is_object()) return refused("the recording's first line is not its header");
  // The version and challenge are checked here; the save, frame and clock are the server's.
  auto version = header.find("version");
  if (version == header.end() || !version->is_string()) return refused("the recording names no game version");
  if (*version != rules.version)
    return refused("the recording is of version " + version->get<std::string>() + ", this server replays " +
                   rules.version);
  if (auto challenge = header.find("challenge"); challenge != header.end() && !challenge->is_null())
    return refused("the recording is of a challenge this server does not rank");
  Json trusted = {{"replay", header.value("replay", Json())}, {"seed", header.value("seed", Json())}};
  std::string rest =
      firstEnd == std::string_view::npos ? std::string() : std::string(recording.substr(firstEnd));
  std::istringstream in(trusted.dump() + rest);

  engine::ReplayReader reader(in);
  engine::Replay replay;
  std::string error;
  if (!reader.readHeader(replay, error)) return refused("the recording cannot be read: " + error);

  engine::Options options;
  options.headless = true;
  options.seed = replay.seed;
  options.frame = engine::Size(768, 1024);
  engine::Headless headless(options, /*memoryStore=*/true, rules.assetPaths);
  headless.setEpoch(rules.epoch);
  (void)headless.takeEvents();
  GameApplication app;
  headless.launch(app);

  Verdict v;
  bool quit = false;
  bool ended = false;
  double endedAt = 0;
  int mode = 0, level = 0;
  double lastTouch = -1;
  engine::Replay::Command command;
  while (reader.next(command, error)) {
    if (quit)
      return refused("the recording goes on after its end (line " + std::to_string(command.line) + ")");
    if (command.text.find("\"cmd\":\"quit\"") != std::string::npos) {
      quit = true;
      continue;
    }
    if (ended)
      return refused("the run goes on past its game's end (line " + std::to_string(command.line) + ")");
    if (std::abs(headless.time() - command.t) > engine::kReplayTimeTolerance)
      return refused("line " + std::to_string(command.line) +
                     " is recorded at a time the replay does not reach");
    if (command.t > kLongestRun) return refused("the run is longer than two hours");
    if (startsTouch(command.text)) {
      if (lastTouch >= 0 && command.t - lastTouch < engine::kReplayTimeTolerance)
        return refused("more than one pop in a frame (line " + std::to_string(command.line) + ")");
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
        std::string outcome = row.value("outcome", "");
        if (!ended && outcome != outcomeWord(GameOutcome::Left)) {
          ended = true;
          endedAt = e.value("t", 0.0);
          std::string word = row.value("mode", "");
          for (int m = 1; m < 64 && mode == 0; ++m)
            if (modeWord(m) && word == modeWord(m)) mode = m;
          level = row["level"].is_number_integer() ? row["level"].get<int>() : 0;
          v.outcome = outcome;
        }
        if (ended) v.score = row.value("score", v.score);
      }
      // The game ended in this command: a step may not run on past the frame it ended in.
      if (ended && headless.time() - endedAt > kFrame + engine::kReplayTimeTolerance)
        return refused("the run goes on past its game's end (line " + std::to_string(command.line) + ")");
    }
    if (headless.ended()) quit = true;
  }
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
  v.board = std::string("mode/") + modeWord(mode) + (modeHasLevels(mode) ? "/" + std::to_string(level) : "");
  v.lowerWins = modeIsTimed(mode);
  v.seconds = headless.time();
  v.verified = true;
  return v;
}

std::string verdictJson(const Verdict& v) {
  return Json{{"verified", v.verified},   {"reason", v.reason},   {"board", v.board},    {"score", v.score},
              {"lowerWins", v.lowerWins}, {"outcome", v.outcome}, {"seconds", v.seconds}}
      .dump();
}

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
