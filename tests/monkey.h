#pragma once

// A seeded exerciser in the manner of a UI monkey: random touches (whole gestures, strays,
// bursts), taps on the buttons and balloons it finds in the running scene, back and other
// keys, background and foreground, on the headless engine with its store in a folder.
// After every event it checks what must always hold:
//   - balloon opacities stay in the set the running mode uses;
//   - time records only fall, score records only rise, unlock flags never go back to false;
//   - every scene change is an edge of the game's screen-change table (fades only going back);
//   - a play scene adds at most one row to `games`, of its own mode, with a known outcome.
// The same player, in its playing mood only, is the soak's scripted player.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/game_application.h"
#include "app/mode_catalog.h"
#include "app/navigator.h"
#include "app/progress.h"
#include "engine/core/engine.h"
#include "engine/core/layer.h"
#include "engine/core/node.h"
#include "engine/core/sprite.h"
#include "engine/headless/headless.h"
#include "launch_fixture.h"

namespace proof {

/// Sends stderr (the game's debug lines, one per touch) to /dev/null while it lives.
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(STDERR_FILENO)) {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDERR_FILENO);
      close(null);
    }
  }
  ~QuietStderr() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

/// What a screen may change to, and whether a fade may take it there (the back key's way).
struct ScreenEdge {
  std::string_view from, to;
  bool fade;
};

/// The game's table of screen changes, for the modes of the catalog
/// (`tests/navigator_test.cpp` holds it to the rules).
inline std::vector<ScreenEdge> screenEdges() {
  std::vector<ScreenEdge> edges;
  for (const ScreenChange& c : navigator::screenChanges()) edges.push_back({c.from, c.to, c.fade});
  return edges;
}

/// The opacities balloons of a play scene may have; empty for screens that are not play scenes.
/// Every mode uses the target's, the armed and the inert; a mode with states of its own
/// (balloons waiting their turn) adds them here.
inline std::set<int> allowedOpacities(std::string_view scene) {
  if (!findModeOfClass(scene)) return {};
  if (scene == "ColorSequence" || scene == "Twins") return {250, 251, 252, 254, 255};
  return {250, 254, 255};
}

/// Every screen a change can lead to: the menus and each mode of the catalog.
inline std::vector<std::string_view> everyScreen() {
  std::vector<std::string_view> screens;
  for (const ScreenEdge& e : screenEdges())
    if (std::find(screens.begin(), screens.end(), e.to) == screens.end()) screens.push_back(e.to);
  return screens;
}

/// The word a play scene's games are stored under; empty for other screens.
inline std::string_view gameModeWord(std::string_view scene) {
  const ModeEntry* mode = findModeOfClass(scene);
  return mode ? mode->word : std::string_view();
}

enum class RecordKind { LowerWins, HigherWins, Unlock, Other };

inline RecordKind recordKind(std::string_view key) {
  if (const ModeEntry* mode = findModeOfKey(key))
    return mode->order == RecordOrder::LowerWins ? RecordKind::LowerWins : RecordKind::HigherWins;
  for (const ModeEntry& mode : modeCatalog())
    if (mode.unlockKey && key == mode.unlockKey) return RecordKind::Unlock;
  // The flags the first launch writes false and never reads, and the first launch's own.
  if (key.ends_with("level") || key == "IsAppInstallFirstTime") return RecordKind::Unlock;
  return RecordKind::Other;
}

/// Every screen and mode, each play scene for a few pops with the colour marks on, from the
/// main screen and back to it; the marks go off again and the exit popup is opened and shut.
inline const std::deque<std::string> kEveryScreen = {
    "settingsButton",
    "marksSwitch",
    "closeButton",
    "playButton",
    "modeBalloons[1]",
    "levelBalloons[1]",
    "back",
    "backButton",
    "modeBalloons[2]",
    "back",
    "modeBalloons[3]",
    "levelBalloons[1]",
    "back",
    "backButton",
    "modeBalloons[4]",
    "back",
    "modeBalloons[5]",
    "levelBalloons[1]",
    "back",
    "backButton",
    "modeBalloons[6]",
    "back",
    "backButton",
    "settingsButton",
    "marksSwitch",
    "statsButton",
    "nextPageButton",
    "previousPageButton",
    "backButton",
    "back",
    "back",
    "noButton",
};

/// A save as a player's is once every mode is open: launched once, then both unlocks earned.
inline void openEveryMode(const std::filesystem::path& dir) {
  launch::Game first(dir);
  first.launch();
  saveBool(kColorSeqLevel, true);
  saveBool(kTwinsLevel, true);
}

class Monkey {
 public:
  struct Stats {
    std::uint64_t events = 0, launches = 0, pops = 0, records = 0;
    std::uint64_t secondFingers = 0;  ///< touches begun while another was down
    double virtualSeconds = 0;
    std::map<std::string, std::uint64_t> scenes;
    std::vector<std::string> violations;
  };

  /// playingOnly: never random, always the best move (the soak's player).
  Monkey(std::filesystem::path dataDir, std::uint32_t seed, bool playingOnly = false)
      : dataDir_(std::move(dataDir)), rng_(seed), playingOnly_(playingOnly) {}

  /// Runs until `events` more input events have been dispatched.
  void run(std::uint64_t events) {
    std::uint64_t goal = stats_.events + events;
    while (stats_.events < goal && stats_.violations.size() < kMaxViolations) act();
  }
  /// Closes the game as the app closing would, and checks what it writes on its way out
  /// (a run left in the wait before its panel keeps its game and its best).
  void close() {
    if (!headless_ || headless_->ended()) return;
    headless_->engine().director().shutdown();
    check();
  }
  /// Runs until `seconds` more of virtual time have passed.
  void runFor(double seconds) {
    double goal = stats_.virtualSeconds + seconds;
    while (stats_.virtualSeconds < goal && stats_.violations.size() < kMaxViolations) act();
  }

  /// Buttons tapped first whenever one of them shows (empty: any button).
  std::vector<std::string> favourites;
  /// The playing player's way before it plays as it likes: buttons pressed in this order,
  /// each once it shows (a menu waits for it, a play scene is played meanwhile); "back" is
  /// the back key, pressed in a menu at once and in a play scene once it has had a few pops
  /// there or its game is over.
  std::deque<std::string> route;
  /// Told of each write once the move that made it is over (and so flushed).
  std::function<void(const std::string& key, const nlohmann::json& value)> onStoreWrite;
  /// Told of each row of `games` once the move that added it is over, and again, as it
  /// stands, after each move that changed it.
  std::function<void(const nlohmann::json& row)> onGameRow;

  const Stats& stats() const { return stats_; }
  const std::string& scene() const { return scene_; }
  engine::Headless& headless() { return *headless_; }
  /// The store as the game's writes left it, by the events seen.
  const std::map<std::string, nlohmann::json>& mirror() const { return mirror_; }
  /// The rows of `games` as the events told them, oldest first.
  const std::vector<nlohmann::json>& gameRows() const { return gameRows_; }

 private:
  static constexpr std::size_t kMaxViolations = 20;
  /// Pops a route's play scene is given before its "back".
  static constexpr std::uint64_t kRoutePops = 12;
  /// Virtual seconds a route's move waits after the one before or a scene change.
  static constexpr double kRouteSettle = 0.5;

  void violation(std::string what) {
    stats_.violations.push_back("event " + std::to_string(stats_.events) + " in " + scene_ + ": " + what);
  }

  void launch() {
    headless_.reset();
    app_.reset();
    // A launch is a new process: an exit by the popup's "Yes" leaves exitOpen set, and a
    // new process would not see it.
    launch::restartGlobals();
    engine::Options o;
    o.headless = true;
    o.dataDir = dataDir_;
    o.frame = engine::Size{768, 1024};
    o.seed = static_cast<std::uint32_t>(rng_());
    app_ = std::make_unique<GameApplication>();
    headless_ = std::make_unique<engine::Headless>(o);
    mirror_.clear();
    nlohmann::json stored = headless_->storeJson();
    for (const auto& [key, value] : stored.items()) mirror_[key] = value;
    gameRows_.clear();
    nlohmann::json tables = headless_->tablesJson();
    if (tables.contains("games"))
      for (const auto& row : tables["games"]) gameRows_.push_back(row);
    scene_.clear();
    backgrounded_ = false;
    ++stats_.launches;
    headless_->launch(*app_);
    check();
  }

  // One move and the frames after it.
  void act() {
    // The first move launches the game; the exit popup's "Yes" ends it, and it starts again.
    if (!headless_ || headless_->ended()) {
      launch();
      return;
    }
    std::uniform_real_distribution<double> unit(0, 1);
    bool play = allowedOpacities(scene_).size() > 0;
    if (backgrounded_) {
      // Away for a moment, then back.
      if (unit(rng_) < 0.5) {
        lifecycle(false);
      } else {
        step(unit(rng_) * 2);
      }
      return;
    }
    double r = unit(rng_);
    if (playingOnly_ && !route.empty() && followRoute()) {
      step((2 + std::uniform_int_distribution<int>(0, 8)(rng_)) / 60.0);
      return;
    }
    if (playingOnly_ || (play && mood_ == Mood::Playing)) {
      Target target = findTarget();
      if (!playingOnly_ && r > 0.995) {
        randomTap();  // a slip of the finger
      } else if (!playingOnly_ && r > 0.994) {
        key(engine::keys::kBack);  // had enough
      } else if (target == Target::OnScreen && popsHere_ < patience_) {
        tapTarget();
      } else if (target == Target::None) {
        // The intro, the result panel or a menu: on with the game.
        tapButton(false);
      }  // else wait for the target to come into view
      // A player taps on quickly, with the odd look away.
      double p = unit(rng_);
      step(p < 0.9 ? (2 + std::uniform_int_distribution<int>(0, 8)(rng_)) / 60.0 : 0.2 + unit(rng_) * 1.0);
      return;
    }
    if (r < 0.22) {
      if (!tapButton(unit(rng_) < 0.01)) randomTap();
    } else if (r < 0.40) {
      if (!tapTarget()) randomTap();
    } else if (r < 0.58) {
      randomTap();
    } else if (r < 0.74) {
      gesture();
    } else if (r < 0.80) {
      burst();
    } else if (r < 0.84) {
      strayPhase();
    } else if (r < 0.91) {
      key(engine::keys::kBack);
    } else if (r < 0.92) {
      key(std::uniform_int_distribution<int>(0, 1300)(rng_));
    } else if (r < 0.94) {
      lifecycle(true);
    } else {
      step(unit(rng_) * 0.1);
    }
    pauseAfterMove();
  }

  void pauseAfterMove() {
    std::uniform_real_distribution<double> unit(0, 1);
    double r = unit(rng_);
    if (r < 0.55) {
      step((1 + std::uniform_int_distribution<int>(0, 3)(rng_)) / 60.0);
    } else if (r < 0.90) {
      step(0.05 + unit(rng_) * 0.45);
    } else if (r < 0.98) {
      step(0.5 + unit(rng_) * 2.5);
    } else {
      step(3 + unit(rng_) * 3);
    }
  }

  // Moves ----------------------------------------------------------------------------------

  engine::Vec2 randomPoint() {
    // Mostly on the screen, sometimes just off its edges.
    std::uniform_real_distribution<float> x(-20, 788), y(-20, 1044);
    return {x(rng_), y(rng_)};
  }

  void touch(engine::TouchPhase phase, engine::Vec2 at) {
    headless_->touch(phase, at.x, at.y);
    ++stats_.events;
    check();
  }
  void tapAt(engine::Vec2 at) {
    touch(engine::TouchPhase::Began, at);
    if (!headless_->ended()) touch(engine::TouchPhase::Ended, at);
  }
  void randomTap() { tapAt(randomPoint()); }

  void gesture() {
    engine::Vec2 at = randomPoint();
    touch(engine::TouchPhase::Began, at);
    // Now and then a second finger comes down, best on the balloon to pop now.
    if (std::uniform_int_distribution<int>(0, 3)(rng_) == 0 && !headless_->ended()) {
      engine::Node* t = target();
      secondFinger(t && onScreen(t->worldBoundingBox()) ? centreOf(t->worldBoundingBox()) : randomPoint());
    }
    int moves = std::uniform_int_distribution<int>(0, 6)(rng_);
    for (int i = 0; i < moves && !headless_->ended(); ++i) {
      at.x += std::uniform_real_distribution<float>(-60, 60)(rng_);
      at.y += std::uniform_real_distribution<float>(-60, 60)(rng_);
      touch(engine::TouchPhase::Moved, at);
      if (std::uniform_int_distribution<int>(0, 2)(rng_) == 0) step(1 / 60.0);
    }
    if (headless_->ended()) return;
    bool cancel = std::uniform_int_distribution<int>(0, 4)(rng_) == 0;
    touch(cancel ? engine::TouchPhase::Cancelled : engine::TouchPhase::Ended, at);
  }

  /// A touch began while one is down: the screen has one touch, so nothing may come of it,
  /// neither a pop nor a loss, a sound or a write.
  void secondFinger(engine::Vec2 at) {
    headless_->touch(engine::TouchPhase::Began, at.x, at.y);
    ++stats_.events;
    ++stats_.secondFingers;
    nlohmann::json heard = headless_->takeEvents();
    if (!heard.empty()) violation("a second touch began while one was down and was heard: " + heard.dump());
    balloons();
  }

  void burst() {
    int taps = std::uniform_int_distribution<int>(3, 12)(rng_);
    for (int i = 0; i < taps && !headless_->ended(); ++i) {
      if (std::uniform_int_distribution<int>(0, 1)(rng_) == 0 && tapTarget()) continue;
      randomTap();
    }
  }

  void strayPhase() {
    static constexpr engine::TouchPhase kPhases[] = {engine::TouchPhase::Moved, engine::TouchPhase::Ended,
                                                     engine::TouchPhase::Cancelled,
                                                     engine::TouchPhase::Began};
    touch(kPhases[std::uniform_int_distribution<int>(0, 3)(rng_)], randomPoint());
  }

  void key(int code) {
    headless_->key(code);
    ++stats_.events;
    check();
  }

  void lifecycle(bool toBackground) {
    if (toBackground) {
      headless_->background();
    } else {
      headless_->foreground();
    }
    backgrounded_ = toBackground;
    ++stats_.events;
    check();
  }

  void step(double seconds) {
    double before = headless_->time();
    headless_->step(seconds);
    stats_.virtualSeconds += headless_->time() - before;
    check();
  }

  static bool onScreen(const engine::Rect& box) {
    float x = (box.minX() + box.maxX()) / 2, y = (box.minY() + box.maxY()) / 2;
    return box.maxX() > box.minX() && box.maxY() > box.minY() && x >= 0 && x <= 768 && y >= 0 && y <= 1024;
  }
  static engine::Vec2 centreOf(const engine::Rect& box) {
    return {(box.minX() + box.maxX()) / 2, (box.minY() + box.maxY()) / 2};
  }

  /// A tap on a button-like node of the running scene (the exit popup's "Yes" only when asked).
  bool tapButton(bool evenYes) {
    std::vector<engine::Node*> found;
    collectButtons(sceneRoot(), evenYes, found);
    if (!favourites.empty()) {
      std::vector<engine::Node*> liked;
      for (engine::Node* n : found)
        if (std::find(favourites.begin(), favourites.end(), n->name()) != favourites.end())
          liked.push_back(n);
      // Until a liked one shows, mostly wait.
      if (!liked.empty()) {
        found = std::move(liked);
      } else if (std::uniform_int_distribution<int>(0, 19)(rng_) != 0) {
        return false;
      }
    }
    if (found.empty()) return false;
    // The way to the settings, the statistics and the songs is pressed now and then, not as
    // often as the buttons that lead to play.
    std::vector<double> weights;
    for (engine::Node* n : found)
      weights.push_back(
          n->name() == "settingsButton" || n->name() == "statsButton" || n->name() == "songsButton" ? 0.2
                                                                                                    : 1.0);
    engine::Node* pick = found[std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(rng_)];
    tapAt(centreOf(pick->worldBoundingBox()));
    return true;
  }

  /// The route's next move, when it is due: true when it was made or is waited for.
  bool followRoute() {
    bool play = !allowedOpacities(scene_).empty();
    // A screen takes touches a moment after it shows, and so does a panel it opens.
    if (stats_.virtualSeconds < routeMoveAt_) return !play;
    if (route.front() == "back") {
      bool seen = popsHere_ >= std::min<std::uint64_t>(kRoutePops, patience_);
      bool over = popsHere_ > 0 && findTarget() == Target::None;
      if (play && !seen && !over) return false;
      route.pop_front();
      routeMoveAt_ = stats_.virtualSeconds + kRouteSettle;
      key(engine::keys::kBack);
      return true;
    }
    std::vector<engine::Node*> found;
    collectButtons(sceneRoot(), false, found);
    for (engine::Node* n : found)
      if (n->name() == route.front()) {
        route.pop_front();
        routeMoveAt_ = stats_.virtualSeconds + kRouteSettle;
        tapAt(centreOf(n->worldBoundingBox()));
        return true;
      }
    return !play;
  }

  void collectButtons(engine::Node* node, bool evenYes, std::vector<engine::Node*>& out) {
    if (!node || !node->visible()) return;
    const std::string& name = node->name();
    bool button = name.ends_with("Button") || name.ends_with("Switch") || name.starts_with("modeBalloons[") ||
                  name.starts_with("levelBalloons[") || name == "heartBalloon" ||
                  name.starts_with("songRows[") || name.starts_with("playButtons[") ||
                  name.starts_with("instrumentButtons[");
    if (button && (evenYes || name != "yesButton") && node->scaleX() > 0.01f &&
        onScreen(node->worldBoundingBox()))
      out.push_back(node);
    for (engine::Node* child : node->children()) collectButtons(child, evenYes, out);
  }

  enum class Target { None, OffScreen, OnScreen };

  /// The balloon to pop now: the lowest tag of opacity 250.
  engine::Node* target() const {
    engine::Node* layer = headless_->find("balloonLayer");
    if (!layer) return nullptr;
    // Once the result panel shows the game is over, whatever targets are left standing.
    if (engine::Node* panel = headless_->find("resultPanel"); panel && panel->scaleX() > 0.01f)
      return nullptr;
    engine::Node* best = nullptr;
    for (engine::Node* b : layer->children()) {
      if (b->tag() == engine::kNoTag || b->opacity() != 250) continue;
      if (!best || b->tag() < best->tag()) best = b;
    }
    return best;
  }
  Target findTarget() const {
    engine::Node* t = target();
    if (!t) return Target::None;
    return onScreen(t->worldBoundingBox()) ? Target::OnScreen : Target::OffScreen;
  }

  /// A tap on the balloon to pop now, when it is on the screen.
  bool tapTarget() {
    engine::Node* best = target();
    if (!best || !onScreen(best->worldBoundingBox())) return false;
    tapAt(centreOf(best->worldBoundingBox()));
    ++stats_.pops;
    ++popsHere_;
    return true;
  }

  engine::Node* sceneRoot() const { return headless_->engine().director().runningScene(); }

  // Checks ---------------------------------------------------------------------------------

  void check() {
    nlohmann::json events = headless_->takeEvents();
    for (const auto& e : events) {
      const std::string type = e.value("type", "");
      if (type == "scene") {
        sceneChange(e["name"].get<std::string>(), e["transition"] == "fade");
      } else if (type == "store") {
        storeWrite(e["key"].get<std::string>(), e["value"]);
      } else if (type == "row") {
        rowAdded(e["table"].get<std::string>(), e["row"]);
      } else if (type == "rowChanged") {
        rowChanged(e["table"].get<std::string>(), e["row"]);
      } else if (type == "exit" && e["status"] != 0) {
        violation("the game ended with status " + e["status"].dump());
      }
    }
    balloons();
  }

  void sceneChange(const std::string& to, bool fade) {
    bool allowed = false;
    for (const ScreenEdge& edge : screenEdges())
      if (edge.from == scene_ && edge.to == to && (edge.fade || !fade)) allowed = true;
    if (!allowed) violation("scene change to " + to + (fade ? " (fade)" : "") + " is not in the table");
    scene_ = to;
    routeMoveAt_ = stats_.virtualSeconds + kRouteSettle;
    ++stats_.scenes[to];
    // The endless modes end only when a target gets away: a player tires at some point.
    popsHere_ = 0;
    rowsHere_ = 0;
    const ModeEntry* mode = findModeOfClass(to);
    bool endless = mode && mode->recordGames == RecordGames::RunToTheEnd;
    patience_ = endless ? std::uniform_int_distribution<std::uint64_t>(5, 400)(rng_) : UINT64_MAX;
    // Each screen gets a mood: most are played well, some are poked at.
    mood_ = std::uniform_int_distribution<int>(0, 9)(rng_) < 6 ? Mood::Playing : Mood::Poking;
  }

  void storeWrite(const std::string& key, const nlohmann::json& value) {
    auto old = mirror_.find(key);
    if (old != mirror_.end()) {
      switch (recordKind(key)) {
        case RecordKind::LowerWins:
          if (!(value < old->second))
            violation(key + " went from " + old->second.dump() + " to " + value.dump());
          ++stats_.records;
          break;
        case RecordKind::HigherWins:
          if (!(value > old->second))
            violation(key + " went from " + old->second.dump() + " to " + value.dump());
          ++stats_.records;
          break;
        case RecordKind::Unlock:
          if (old->second == true && value != true) violation(key + " went back to " + value.dump());
          break;
        case RecordKind::Other:
          break;
      }
    }
    mirror_[key] = value;
    if (onStoreWrite) onStoreWrite(key, value);
  }

  void rowAdded(const std::string& table, const nlohmann::json& row) {
    // The first game of a day's challenge adds its day, in the mode being played.
    // A daily game, and a game that sets a record, is kept as a recording of its own mode.
    if (table == "recordings") {
      if (row.value("mode", "") != gameModeWord(scene_))
        violation("a recording of another mode: " + row.value("mode", ""));
      return;
    }
    if (table == "daily") {
      if (row.value("mode", "") != gameModeWord(scene_) || row.value("tries", 0) != 1)
        violation("a daily row outside a daily game: " + row.dump());
      return;
    }
    if (table != "games") {
      violation("a row added to table " + table);
      return;
    }
    gameRows_.push_back(row);
    if (onGameRow) onGameRow(row);
    if (++rowsHere_ > 1) violation("a second row in games from one game: " + row.dump());
    if (row.value("mode", "") != gameModeWord(scene_))
      violation("a games row of another mode: " + row.dump());
    static const std::set<std::string> kOutcomes = {"won", "lost", "escaped", "left"};
    if (!row.contains("outcome") || !row["outcome"].is_string() || !kOutcomes.count(row["outcome"]))
      violation("a games row with no known outcome: " + row.dump());
    if (!row.contains("score") || !row["score"].is_number_integer() || row["score"] < 0)
      violation("a games row without a score: " + row.dump());
  }

  /// A row of this game changes as it goes on (its first pop adds it as left) and at its
  /// end; after its end only its score may still rise (pops in the wait before the panel).
  void rowChanged(const std::string& table, const nlohmann::json& row) {
    // A daily game's day (its tries and best) and a kept recording follow the game.
    if ((table == "daily" || table == "recordings") && gameModeWord(scene_) == row.value("mode", "")) return;
    if (table != "games") {
      violation("a row changed in table " + table);
      return;
    }
    auto same = std::find_if(gameRows_.rbegin(), gameRows_.rend(), [&](const nlohmann::json& r) {
      return r.value("rowid", -1) == row.value("rowid", -2);
    });
    if (same == gameRows_.rend()) {
      violation("a change to a games row never added: " + row.dump());
      return;
    }
    if (same != gameRows_.rbegin()) violation("a change to an earlier game's row: " + row.dump());
    const nlohmann::json before = *same;
    *same = row;
    if (onGameRow) onGameRow(row);
    if (row.value("mode", "") != before.value("mode", "") ||
        row.value("level", nlohmann::json()) != before.value("level", nlohmann::json()))
      violation("a games row changed its mode or level: " + before.dump() + " to " + row.dump());
    if (before.value("outcome", "") != "left" && row.value("outcome", "") != before.value("outcome", ""))
      violation("a games row changed its outcome after the end: " + before.dump() + " to " + row.dump());
    if (!row.contains("score") || !row["score"].is_number_integer() ||
        row["score"] < before.value("score", 0))
      violation("a games row's score went down: " + before.dump() + " to " + row.dump());
  }

  void balloons() {
    std::set<int> allowed = allowedOpacities(scene_);
    if (allowed.empty()) return;
    engine::Node* layer = headless_->find("balloonLayer");
    if (!layer) return;
    for (engine::Node* b : layer->children()) {
      const auto* sprite = dynamic_cast<const engine::Sprite*>(b);
      if (!sprite || !sprite->imageFile().starts_with("baloon-")) continue;
      if (!allowed.count(b->opacity())) {
        violation("balloon " + std::to_string(b->tag()) + " has opacity " + std::to_string(b->opacity()));
        return;
      }
    }
  }

  enum class Mood { Playing, Poking };

  std::filesystem::path dataDir_;
  std::mt19937 rng_;
  bool playingOnly_;
  std::unique_ptr<GameApplication> app_;
  std::unique_ptr<engine::Headless> headless_;
  std::map<std::string, nlohmann::json> mirror_;
  std::vector<nlohmann::json> gameRows_;
  int rowsHere_ = 0;
  std::string scene_;
  Mood mood_ = Mood::Poking;
  bool backgrounded_ = false;
  std::uint64_t popsHere_ = 0, patience_ = UINT64_MAX;
  double routeMoveAt_ = 0;
  Stats stats_;
};

}  // namespace proof
