#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/daily_rule.h"
#include "app/game_records.h"
#include "app/recordings.h"
#include "app/screen.h"
#include "engine/core/label.h"
#include "engine/core/particles.h"
#include "engine/core/sprite.h"

namespace engine {
class Scene;
}

/// A balloon's opacity is its game state; the three values look the same on screen.
inline constexpr std::uint8_t kTargetOpacity = 250;  ///< a target not yet popped
inline constexpr std::uint8_t kArmedOpacity = 254;   ///< an armed white dot: tapping it loses
inline constexpr std::uint8_t kInertOpacity = 255;   ///< popped, not yet reached, or frozen

/// What every play scene shares: the build order (screen-fit, sound set, melody lengths,
/// melody, the mode's own build, input after 0.1 s with its interstitial), the melody step
/// `colorSound`, balloons with their shade and serial tag, the pulse, the common layout
/// pieces, the panel buttons at the start of every touch, the touch log and the back key.
/// A mode gives its class name (className()), its build and its rules through the hooks
/// below; the navigator decides where it returns. It derives from PlayMode<Mode, Base>, which
/// adds the replay, over ColumnMode (the column modes) or ScrollingMode (the endless fields).
class PlayScene : public Screen {
 public:
  /// The scene build: shared steps around buildMode(). Final: modes hook in, they do not
  /// reorder it.
  bool init() final;

 protected:
  // Hooks of the mode ---------------------------------------------------

  /// The mode's own settings and layout (which begins with addBackdrop()); false fails the build.
  virtual bool buildMode() = 0;
  /// The mode's rules for a touch that the result panel did not take.
  virtual void modeTouchBegan() = 0;
  /// The mode's own step at a touch end, before the log line; touchCheckCount is already 0.
  virtual void modeTouchEnded() {}
  /// A game in play (after its first pop) when the scene leaves the stage, the app closing
  /// included, is a game left.
  void onExit() override;
  /// The screen the back key and the panel's BACK button lead to: the navigator's return of
  /// this class.
  virtual std::unique_ptr<engine::Scene> returnScene() const;
  /// A fresh scene of the same mode (the panel's replay button).
  virtual std::unique_ptr<engine::Scene> newScene() const = 0;
  /// The row generator: the first call makes the first batch, later calls one row each.
  virtual void balloonGenerate(float dt) = 0;

  /// A draw of this play's own random source, seeded at its build: by the day's seed in a
  /// daily challenge, else by one draw of the program's source, so that the menus before it
  /// never change its balloons.
  std::uint32_t random32();
  /// The challenge as the `games` row names it; empty for a game of the mode's own.
  std::string challengeText() const;

  // Input ---------------------------------------------------------------

  /// Touch listener, then the interstitial, then the key listener.
  void setTouchRegister(float dt) override;
  /// Converts the point (touchPoint, layerTouchPoint, panelTouchPoint), then either serves
  /// the two panel buttons (panel showing or growing) or runs the mode's rules. Claims it.
  bool onTouchBegan(engine::Touch& touch, engine::Event& event) override;
  /// touchPoint, touchCheckCount = 0, the mode's end step, then the log line.
  void onTouchEnded(engine::Touch& touch, engine::Event& event) override;
  /// The back key: ignored while `background` runs its 2.0 s busy marker; otherwise marks
  /// it and fades to the return screen in 0.5 s.
  void onKeyReleased(int keyCode, engine::Event& event) override;

  /// Plays the next note of the scene's melody in its sound set; the tune starts again
  /// after its last note.
  void colorSound();
  /// After both draws: the chosen instrument takes the sound set's place, a chosen song the
  /// drawn tune's, and its notes are decoded ahead.
  void applySongChoice();
  /// The id of the song this scene plays: the chosen one, or the drawn tune ("tune:4").
  std::string songPlayed() const;
  /// Its title, as the result panel names it.
  std::string songPlayedTitle() const;

  // Balloons ------------------------------------------------------------

  /// "baloon-%d.png" with the picture number.
  static std::string balloonFile(int picture);
  /// Tag of a balloon's colour mark (the shade is tag 1).
  static constexpr int kColorMarkTag = 2;
  /// With colour marks on, gives a balloon of colour 1 to 7 the mark of its colour, under
  /// its shade, so it moves, scales and pops with the balloon. Returns it, or nullptr.
  static engine::Sprite* addColorMark(engine::Sprite* balloon, int picture);
  /// The mark's picture for a colour: "mark-%d.png".
  static std::string colorMarkFile(int picture);
  /// "baloon-%d.png" with the picture number, at a scale, added to `balloonLayer` at z 0
  /// with its colour mark (when marks are on) and its hidden shade (tag 1); balloonCount += 1
  /// and the balloon's tag is balloonCount.
  engine::Sprite* makeBalloon(int picture, float scale);
  /// Arms the current row (from tag rowBase + 1), as a pop does when it moves the row on;
  /// each mode says how its rows arm. Nothing by default.
  virtual void armCurrentRow() {}
  /// Told of every row made after the first batch, by its lowest tag. A row made when it is
  /// already the current one (a fast player has popped every row there was) is armed at
  /// once, as it would have been had it stood there in time; a later row is left as made.
  void rowMade(int firstTag);
  /// The one rule of every mode's tap: only balloons up to the current row are judged (tags
  /// `from` to rowBase + rowSize, and no further than balloonCount), in tag order, each one
  /// under the touch handed to judge(balloon, tag) without stopping at a hit. The row is the
  /// one current when the touch began: a balloon's box reaches into the row above, so a pop
  /// that moves the row on must not let the same tap judge the next row's balloons too.
  template <class Judge>
  void judgeCurrentRow(int rowSize, int from, Judge judge) {
    const int lastInReach = rowBase + rowSize;
    for (int t = from; t <= balloonCount && t <= lastInReach; ++t)
      if (engine::Sprite* b = tappedBalloon(t)) judge(b, t);
  }
  /// Balloon t of `balloonLayer`, or nullptr when there is none.
  engine::Sprite* balloon(int tag) const;
  /// Balloon t when it exists and layerTouchPoint lies in its box; else nullptr.
  engine::Sprite* tappedBalloon(int tag) const;
  /// Balloons with tags from `from` to tag − 1 that exist and are not an unpopped target
  /// (a mode that removes its lowest balloons may start above the ones gone).
  int countSettledBelow(int tag, int from = 1) const;
  /// Popped: opacity 255, shade shown.
  static void markPopped(engine::Sprite* balloon);
  /// Every balloon (tags 1 to balloonCount) becomes inert.
  void freezeBalloons();
  /// A wrong or missed balloon: without end, scale to `low` over 0.1 s, back to `high` over 0.1 s.
  static void pulse(engine::Node* balloon, float low = 0.32f, float high = 0.38f);
  /// A white "Start"/"End"-style label (size 100, bold) at (300, 300) in a balloon's frame.
  engine::Label* addBalloonText(engine::Sprite* balloon, const std::string& text, const std::string& name);

  // The row generator ---------------------------------------------------

  /// The first batch: balloonGenerate once after 1.0 s.
  void scheduleFirstBatch();
  /// balloonGenerate without end every `interval`, first after 0.1 s; a running generator
  /// only takes the new interval. Does nothing once the game has ended.
  void startRowGenerator(float interval);
  void stopRowGenerator();

  // Layout --------------------------------------------------------------

  /// `background`, the first child and the back key's busy marker, and the two side borders.
  void addBackdrop();
  /// `nextButton`, the way out of the intro, usable (255); it pulses after `wait` seconds
  /// unless wait < 0.
  engine::Sprite* addNextButton(engine::Vec2 position = {384, 244.96f}, float wait = 2.0f);
  /// The NEXT button's throb, without end, after a wait.
  static void pulseNextButton(engine::Sprite* button, float wait);
  /// `balloonLayer`: the container every balloon lives in; it is what moves. It stands in
  /// `balloonField`, which stays where it is.
  void addBalloonLayer();
  /// Draws no balloon above the field's top (in the layer's frame), so the score standing at
  /// the top of the screen is never drawn on a balloon cut by the screen's edge.
  void keepFieldBelowScore();
  /// The intro's three lines; the second is the mode's own text.
  void addInstructions(const std::string& secondLine);
  /// `resultPanel`: the end-of-game panel over the field, hidden until a game ends.
  void addResultPanel();
  /// `songLabel`: the title of the song played, between the best and the buttons.
  void addSongLabel();
  /// The panel's title: the mode's name.
  engine::Label* addPanelTitle(const std::string& title, float size = 80);
  /// `highScoreLabel`: the stored best, as the panel shows it.
  void addHighScoreLabel(int best);
  /// `failedLabel`: shown in place of the best when a game is lost.
  void addFailedLabel(float size = 80);
  /// `replayButton` and `backButton`, and in a daily `leaderboardButton` between them.
  void addPanelButtons();
  /// `bestParticle`: the burst of a new best, stopped until one comes.
  void addBestParticle();
  /// The whole panel of most modes: background, title, best, "Failed!", buttons, particle.
  void addStandardPanel(const std::string& title, int best, float titleSize = 80, float failedSize = 80);
  /// `yourScoreLabel`: this game's result, made when a game ends.
  void addYourScoreLabel(int value);

  // The game's course ----------------------------------------------------

  /// NEXT: when `nextButton` is usable and touchPoint lies in its box, clicks, hides the
  /// button and the instructions, marks the button used (250) and tells introLeft(). True
  /// when it was tapped.
  bool tapNextButton();
  /// The intro has been left by NEXT; the mode's own step (its clock shown). Nothing by default.
  virtual void introLeft() {}
  /// The game has ended: the panel grows after `panelDelay` (over 0.1 s) and the row
  /// generator stops for good.
  void endGame(float panelDelay);
  /// True once a game has ended: the panel is growing or showing.
  bool isGameOver() const;
  /// The game has ended: its row in `games` (once a scene) and, with a record key, the best
  /// (recordBest, or storeBest when the celebration comes later), written together in one
  /// transaction. True when it was a new best.
  bool finishGame(GameOutcome outcome, int result, const std::string& recordKey = {}, bool celebrate = true);
  /// After a tap that popped: the game's row, added at its first pop as left, takes the
  /// result as it stands (until the game has ended).
  void keepGameRow();
  /// A game already recorded scored more after its end (taps that still count before the
  /// panel): its row takes the new result and the best under key rises to it (storeBest),
  /// in one transaction. True when it was a new best.
  bool raiseResult(int result, const std::string& recordKey);
  /// The result as the panel shows it and `games` stores it; 0 by default.
  virtual int gameResult() const { return 0; }
  /// When result beats the best under key (by the key's order; a tie keeps the stored one):
  /// "clap.mp3" and the particle burst, then the write, then "High Score:: %d". True when it
  /// was a new best.
  bool recordBest(const std::string& key, int result);
  /// The write of recordBest alone: result under key when it beats the best. True when it did.
  bool storeBest(const std::string& key, int result);
  /// The new best shown: "clap.mp3", the particle burst and "High Score:: %d".
  void celebrateBest(int result);
  /// Waits, then an instant scale to 0 / to 1.
  static void hideAfter(engine::Node* node, float wait);
  static void showAfter(engine::Node* node, float wait);
  /// printf-style text with one int ("%d''", "High Score:: %d").
  static std::string textf(const char* format, int value);

  /// The daily's line on the intro and the result panel: the day's best, streak and tries.
  void showDailyStanding(engine::Node* parent, engine::Vec2 at, const std::string& name);

  // Members every play scene has (touchPoint and touchLogCount live in Screen).
  std::optional<DailyChallenge> challenge;  ///< the daily challenge played; none in a game of the mode's own
  std::uint32_t playSeed = 0;               ///< the seed of playSource
  std::mt19937 playSource;
  std::optional<GameRecording> recording;  ///< this game as it is played (none in a replay of format 1)
  GameOutcome recordedOutcome = GameOutcome::Left;  ///< how the game ended, as its row says
  std::int64_t submissionId = 0;  ///< this game's run waiting for the online boards; 0 for none
  engine::Vec2 layerTouchPoint;
  engine::Vec2 panelTouchPoint;
  int noteIndex = 0;
  int melodyNo = 0;
  int soundSetNo = 0;
  std::vector<int> songNotes;  ///< the chosen song's MIDI numbers; empty: the drawn tune plays
  std::string songId;          ///< the chosen song's id
  std::string songTitle;
  engine::Sprite* background = nullptr;
  engine::Node* balloonField = nullptr;
  engine::Layer* balloonLayer = nullptr;
  engine::Layer* resultPanel = nullptr;

  // Pieces most modes have (nullptr where a mode has none).
  engine::Sprite* nextButton = nullptr;
  std::array<engine::Label*, 3> instructionLabels{};
  engine::Label* startLabel = nullptr;
  engine::Label* highScoreLabel = nullptr;
  engine::Label* yourScoreLabel = nullptr;
  engine::Label* failedLabel = nullptr;
  engine::Label* songLabel = nullptr;
  engine::Sprite* replayButton = nullptr;
  engine::Sprite* backButton = nullptr;
  engine::Sprite* leaderboardButton = nullptr;  ///< the daily's only: the online boards
  engine::ParticleSystem* bestParticle = nullptr;

  // Counters most modes share.
  int balloonCount = 0;     ///< balloons made so far; also the highest tag issued
  int rowBase = 0;          ///< first tag of the current row, minus one
  int touchCheckCount = 0;  ///< scratch count while judging a tap; 0 at every touch end
  int dotBalloonNo = 0;     ///< picture number of the white dot (8) where a mode has one
  bool isFirstBatchDone = false;
  bool isStartLabelShown = false;
  bool isRecordShown = false;     ///< the new-best celebration has run
  int popCountPlayed = 0;         ///< notes played by colorSound: one for every pop
  bool isGameRecorded = false;    ///< this game's end is written to its row in `games`
  std::int64_t gameRecordId = 0;  ///< that row's id, from the first pop on
  int popsInRow = 0;              ///< the pops the row has seen
};

/// The base a mode derives from: PlayScene (or a shared base built on it, such as the
/// scrolling field) with the replay built for Mode.
template <class Mode, class Base = PlayScene>
class PlayMode : public Base {
 protected:
  std::unique_ptr<engine::Scene> newScene() const override { return Screen::scene<Mode>(); }
};
