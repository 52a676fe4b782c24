#include "modes/play_scene.h"

#include <cstdio>

#include "app/bridge_class.h"
#include "app/daily.h"
#include "app/globals.h"
#include "app/helpers.h"
#include "app/navigator.h"
#include "app/note_files.h"
#include "app/online.h"
#include "app/progress.h"
#include "app/settings.h"
#include "app/song_book.h"
#include "engine/audio/audio.h"
#include "engine/core/action.h"
#include "engine/core/engine.h"
#include "engine/core/layer.h"
#include "engine/music/melody.h"

namespace {

const int* melodyTable(int melodyNo) {
  switch (melodyNo) {
    case 1:
      return arr;
    case 2:
      return arr1;
    case 3:
      return arr2;
    case 4:
      return arr3;
    case 5:
      return arr4;
    default:
      return arr5;
  }
}

constexpr engine::Vec2 kShadePosition{290, 260};
// On the lower body, clear of the "Start" and "End" labels at (300, 300).
constexpr engine::Vec2 kColorMarkPosition{285, 170};

}  // namespace

bool PlayScene::init() {
  if (!Screen::init()) return false;
  applyScreenFit(this);
  challenge = challengeInPlay();
  // Recordings of format 1 drew everything from the program's source: no draw for a seed.
  if (!engine::Engine::current().oneRandomSource()) {
    std::optional<std::uint32_t> recorded = takeRecordedSeed();
    playSeed = recorded ? *recorded : challenge ? challenge->seed : engine::random32();
  }
  playSource.seed(playSeed);
  soundSetNo = (random32() & 3) + 1;
  for (int n = 1; n <= 6; ++n) colorcode[n] = kTuneLengths[n];
  melodyNo = random32() % 6 + 1;
  applySongChoice();
  if (!engine::Engine::current().oneRandomSource()) {
    int mode = modeOfClass(className());
    recording = startGameRecording(modeWord(mode) ? modeWord(mode) : "", modeHasLevels(mode) ? sublevelNo : 0,
                                   songPlayed(), challengeText(), playSeed);
  }
  if (!buildMode()) return false;
  if (challenge) showDailyStanding(this, {384, 120}, "dailyStanding");
  engine::director().events().setEnabled(true);
  scheduleTouchRegister();
  return true;
}

std::string PlayScene::challengeText() const {
  return challenge ? challengeWord(*challenge) : std::string();
}

std::uint32_t PlayScene::random32() {
  return engine::Engine::current().oneRandomSource() ? engine::random32() : playSource();
}

void PlayScene::showDailyStanding(engine::Node* parent, engine::Vec2 at, const std::string& name) {
  std::optional<DailyDay> day = dailyDayOf(challenge->date);
  int streak = dailyStreak(dailyDays(), engine::Engine::current().today());
  std::string text =
      "Daily " + challenge->date + "  Best: " + (day && day->best ? std::to_string(*day->best) : "-") +
      "  Streak: " + std::to_string(streak) + "  Tries: " + std::to_string(day ? day->tries : 0);
  if (engine::Node* old = parent->childByName(name)) parent->removeChild(old);
  addText(parent, text, 34, at, kBrown, name);
}

// Input -------------------------------------------------------------------

void PlayScene::setTouchRegister(float) {
  registerTouch();
  BridgeClass::ShowFullScreenAd();
  registerKeys();
}

bool PlayScene::onTouchBegan(engine::Touch& touch, engine::Event&) {
  engine::Vec2 gl = touch.location();
  layerTouchPoint = balloonLayer->convertToNodeSpace(gl);
  panelTouchPoint = resultPanel->convertToNodeSpace(gl);
  touchPoint = convertToNodeSpace(gl);

  if (resultPanel->scale() != 0) {
    // While the panel shows, only its buttons react.
    if (backButton->touchBox().containsPoint(panelTouchPoint)) {
      playEffect("button_click.mp3");
      setChallengeInPlay(std::nullopt);
      navigator::leavePlay(returnScene(), BackBy::button);
    } else if (replayButton->touchBox().containsPoint(panelTouchPoint)) {
      playEffect("button_click.mp3");
      navigator::replay(newScene());
    } else if (leaderboardButton && leaderboardButton->touchBox().containsPoint(panelTouchPoint)) {
      playEffect("button_click.mp3");
      setChallengeInPlay(std::nullopt);
      navigator::go(ScreenId::leaderboard);
    }
    return true;
  }
  modeTouchBegan();
  if (popCountPlayed != popsInRow) keepGameRow();
  return true;
}

void PlayScene::onTouchEnded(engine::Touch& touch, engine::Event&) {
  updateTouchPoint(touch);
  touchCheckCount = 0;
  modeTouchEnded();
  logTouch();
}

void PlayScene::onKeyReleased(int keyCode, engine::Event&) {
  if (keyCode != engine::keys::kBack) return;
  // A running action on the background marks a back press already being handled.
  if (background->numberOfRunningActions() > 0) return;
  background->runAction(engine::delay(2.0f));
  // A game left after its first pop is a game played.
  if (!isGameOver() && popCountPlayed > 0) finishGame(GameOutcome::Left, gameResult());
  setChallengeInPlay(std::nullopt);
  navigator::leavePlay(returnScene(), BackBy::key);
}

void PlayScene::onExit() {
  // After a back press the game is already recorded and nothing happens here; this catches exits
  // that do not go through onKeyReleased().
  if (!isGameOver() && !isGameRecorded && popCountPlayed > 0) finishGame(GameOutcome::Left, gameResult());
  Screen::onExit();
}

std::unique_ptr<engine::Scene> PlayScene::returnScene() const {
  // The daily is started from the main screen and goes back there.
  if (challenge) return navigator::sceneOf(ScreenId::main);
  return navigator::sceneOf(navigator::returnOf(className()));
}

void PlayScene::applySongChoice() {
  // Both draws above stay whatever is chosen, so the random source runs on as it always did.
  if (chosenInstrument()) soundSetNo = chosenInstrument();
  // The daily plays its own song; one this build's book lacks plays the drawn tune.
  const Song* daily = challenge ? findSong(challenge->song) : nullptr;
  if (challenge && !daily) daily = findSong("random");
  const Song& song = daily ? *daily : chosenSong();
  songNotes = song.notes;
  songId = song.id;
  songTitle = song.title;
  if (song.kind == SongKind::Random) return;
  // Notes away from the scale are not decoded at start-up: decode them now, not at their pop.
  for (int midi : songNotes)
    if (midi != kRestNote) engine::audio().preload(noteFile(soundSetNo, midi));
}

std::string PlayScene::songPlayed() const {
  return songNotes.empty() ? "tune:" + std::to_string(melodyNo) : songId;
}

std::string PlayScene::songPlayedTitle() const {
  if (!songNotes.empty()) return songTitle;
  // The drawn tune's id is looked up in the same way as a song's; an id with no entry gives an
  // empty title.
  const Song* tune = findSong(songPlayed());
  return tune ? tune->title : std::string();
}

void PlayScene::colorSound() {
  // The drawn tune (no song chosen) is read from its table, as melodyNo says at the pop.
  bool drawn = songNotes.empty();
  // A drawn tune's table entry goes through scaleNote() to become a MIDI number; a chosen song
  // holds MIDI numbers already.
  int midi = drawn ? scaleNote(melodyTable(melodyNo)[noteIndex]) : songNotes[noteIndex];
  int length = drawn ? colorcode[melodyNo] : static_cast<int>(songNotes.size());
  if (midi == kRestNote) {
    // A rest plays its own file without a note number, yet still counts as a pop and moves the
    // tune on.
    playNote(textf("sound%d_0.mp3", soundSetNo), std::nullopt, instrumentName(soundSetNo));
  } else {
    if (midi < kLowestNote || midi > kHighestNote) midi = engine::foldIntoRange({midi}).front();
    playNote(noteFile(soundSetNo, midi), midi, instrumentName(soundSetNo));
  }
  ++popCountPlayed;
  if (++noteIndex >= length) noteIndex = 0;
}

// Balloons ----------------------------------------------------------------

std::string PlayScene::balloonFile(int picture) {
  return textf("baloon-%d.png", picture);
}

std::string PlayScene::colorMarkFile(int picture) {
  return textf("mark-%d.png", picture);
}

engine::Sprite* PlayScene::addColorMark(engine::Sprite* balloon, int picture) {
  if (!colorMarksOn() || picture < 1 || picture > 7) return nullptr;
  engine::Sprite* mark = createSprite(balloon, colorMarkFile(picture), kColorMarkPosition, 0, 1.0f, 1.0f);
  mark->setTag(kColorMarkTag);
  mark->setName("colorMark");
  return mark;
}

engine::Sprite* PlayScene::makeBalloon(int picture, float scale) {
  auto sprite = engine::Sprite::create(balloonFile(picture));
  sprite->setScale(scale);
  // Before the shade, so a popped balloon's shade lies over its mark too.
  addColorMark(sprite.get(), picture);

  auto shade = engine::Sprite::create("BLACK SHEDO.png");
  shade->setPosition(kShadePosition);
  shade->setOpacity(200);
  // Hidden by scale, not by opacity, so markPopped() only has to set the scale to 1.
  shade->setScale(0);
  sprite->addChild(std::move(shade), 0, 1);

  // Counted before the add, so tags start at 1 and are issued without gaps, which the t - 1 test
  // in judgeRowsOfThree() relies on. The layer takes ownership; callers get a plain pointer to its
  // child.
  ++balloonCount;
  return balloonLayer->addChild(std::move(sprite), 0, balloonCount);
}

void PlayScene::rowMade(int firstTag) {
  // Six popped rows of two leave rowBase at 12: a new row starting at tag 13 is armed at once, one
  // starting at 15 waits.
  if (firstTag == rowBase + 1) armCurrentRow();
}

engine::Sprite* PlayScene::balloon(int tag) const {
  return static_cast<engine::Sprite*>(balloonLayer->childByTag(tag));
}

engine::Sprite* PlayScene::tappedBalloon(int tag) const {
  engine::Sprite* b = balloon(tag);
  // layerTouchPoint is fixed at the touch's start, so a slide begun by a pop does not shift the
  // test within the same scan.
  return b && b->boundingBox().containsPoint(layerTouchPoint) ? b : nullptr;
}

int PlayScene::countSettledBelow(int tag, int from) const {
  int settled = 0;
  for (int t = from; t < tag; ++t) {
    engine::Sprite* b = balloon(t);
    // Popped balloons and white dots both count. A missing balloon does not, so a caller comparing
    // with tag - from needs all of them still there.
    if (b && b->opacity() != kTargetOpacity) ++settled;
  }
  return settled;
}

void PlayScene::markPopped(engine::Sprite* balloon) {
  balloon->setOpacity(kInertOpacity);
  if (engine::Node* shade = balloon->childByTag(1)) shade->setScale(1.0f);
}

void PlayScene::freezeBalloons() {
  for (int t = 1; t <= balloonCount; ++t)
    if (engine::Sprite* b = balloon(t)) b->setOpacity(kInertOpacity);
}

void PlayScene::pulse(engine::Node* balloon, float low, float high) {
  balloon->runAction(
      engine::repeatForever(engine::sequence(engine::scaleTo(0.1f, low), engine::scaleTo(0.1f, high))));
}

engine::Label* PlayScene::addBalloonText(engine::Sprite* balloon, const std::string& text,
                                         const std::string& name) {
  auto label = makeLabel(text, 100);
  label->setBold(true);
  label->setTextColor(engine::Color3B::white());
  // The label shrinks with its balloon: size 100 shows as 38 at scale 0.38.
  label->setPosition(300, 300);
  label->setName(name);
  return balloon->addChild(std::move(label));
}

// The row generator ------------------------------------------------------

void PlayScene::scheduleFirstBatch() {
  // balloonGenerate is virtual, so the pointer calls the mode's own version; ColorSequence tells
  // the first batch from later rows by isFirstBatchDone.
  scheduleOnce(&PlayScene::balloonGenerate, 1.0f);
}

void PlayScene::startRowGenerator(float interval) {
  // Rows made after the end would never be seen: the generator stays stopped.
  if (isGameOver()) return;
  schedule(&PlayScene::balloonGenerate, interval, 0.1f);
}

void PlayScene::stopRowGenerator() {
  unschedule(&PlayScene::balloonGenerate);
}

// Layout ------------------------------------------------------------------

void PlayScene::addBackdrop() {
  background = createSprite(this, "grey bg.png", {384, 512}, 0, 1.0f, 1.0f);
  background->setName("background");
  createSprite(this, "red and black.png", {10, 512}, 0, 1.0f, 1.0f);
  createSprite(this, "red and black.png", {758, 512}, 0, 1.0f, 1.0f);
}

engine::Sprite* PlayScene::addNextButton(engine::Vec2 position, float wait) {
  nextButton = addButton(this, "NEXT-2.png", position, "nextButton");
  nextButton->setOpacity(255);
  if (wait >= 0) pulseNextButton(nextButton, wait);
  return nextButton;
}

void PlayScene::pulseNextButton(engine::Sprite* button, float wait) {
  button->runAction(engine::sequence(
      engine::delay(wait),
      engine::repeatForever(engine::sequence(engine::scaleTo(0.3f, 1.0f), engine::scaleTo(0.2f, 0.95f)))));
}

void PlayScene::addBalloonLayer() {
  balloonField = addChild(engine::Node::create(), 0);
  balloonField->setName("balloonField");
  balloonLayer = balloonField->addChild(engine::Layer::create(), 0);
  balloonLayer->setName("balloonLayer");
}

void PlayScene::keepFieldBelowScore() {
  // 934 on screen, under the box of a score or timer at the top (its letters end at 951):
  // the strip above, 48 CSS px on a phone, shows the sky the score stands in.
  constexpr float kFieldTop = 1040;
  constexpr float kFieldBottom = -1024;
  balloonField->setClipRect(engine::Rect(-768, kFieldBottom, 3 * 768, kFieldTop - kFieldBottom));
}

void PlayScene::addInstructions(const std::string& secondLine) {
  const std::string lines[3] = {"Do not touch the white dots.", secondLine,
                                "Tap on the next button to continue."};
  const float ys[3] = {881.58f, 694.54f, 488.34f};
  for (int i = 0; i < 3; ++i) {
    auto label = makeLabel(lines[i], 50);
    label->setBold(true);
    label->setTextColor(kBrown);
    label->setWrap(true);
    label->setMaxLineWidth(550);
    label->setPosition(384, ys[i]);
    label->setName("instructionLabels[" + std::to_string(i) + "]");
    instructionLabels[i] = addChild(std::move(label), 0);
  }
}

void PlayScene::addResultPanel() {
  resultPanel = addChild(engine::Layer::create(), 10);
  resultPanel->setName("resultPanel");
  // isGameOver() and onTouchBegan() read this scale as a flag, so setting it to anything but 0
  // during play would end the game for both.
  resultPanel->setScale(0);
  createSprite(resultPanel, "grey bg.png", {384, 512}, 0, 1.0f, 1.0f);
  addSongLabel();
}

void PlayScene::addSongLabel() {
  // Between the best and the buttons, narrow enough to wrap clear of both.
  auto label = makeLabel(songPlayedTitle(), 40);
  label->setBold(true);
  label->setTextColor(kBrown);
  label->setMaxLineWidth(560);
  label->setPosition(384, 490);
  label->setName("songLabel");
  songLabel = resultPanel->addChild(std::move(label));
}

engine::Label* PlayScene::addPanelTitle(const std::string& title, float size) {
  auto label = makeLabel(title, size);
  label->setBold(true);
  label->setTextColor(engine::Color3B::black());
  label->setPosition(384, 875.1f);
  label->setName("titleLabel");
  return resultPanel->addChild(std::move(label));
}

void PlayScene::addHighScoreLabel(int best) {
  auto label = makeLabel(textf("High Score:: %d", best), 45);
  label->setBold(true);
  label->setTextColor(kBrown);
  label->setPosition(373.2f, 585);
  label->setName("highScoreLabel");
  highScoreLabel = resultPanel->addChild(std::move(label));
}

void PlayScene::addFailedLabel(float size) {
  auto label = makeLabel("Failed!", size);
  label->setBold(true);
  label->setTextColor(kBrown);
  label->setPosition(384, 643.83f);
  label->setScale(0);
  label->setName("failedLabel");
  failedLabel = resultPanel->addChild(std::move(label));
}

void PlayScene::addPanelButtons() {
  replayButton = addButton(resultPanel, "replay buttons.png", {554.4f, 374.54f}, "replayButton", 0.6f);
  backButton = addButton(resultPanel, "BACK.png", {208.8f, 374.54f}, "backButton", 0.6f);
  if (!challenge) return;
  // The day's board is where a daily's result counts; a balloon as on the main screen, so its
  // box is the picture's whatever the text measures.
  leaderboardButton = createSprite(resultPanel, "baloon-5.png", {384, 374.54f}, 0, 0.2f, 0.2f);
  leaderboardButton->setName("leaderboardButton");
  addText(leaderboardButton, "BOARD", 130, {280, 330}, engine::Color3B::white(), "leaderboardLabel");
  fitToThumb(leaderboardButton);
}

void PlayScene::addBestParticle() {
  auto particle = engine::ParticleSystem::create("newR.plist");
  particle->setPosition(384, 1024);
  particle->setName("bestParticle");
  bestParticle = resultPanel->addChild(std::move(particle));
  // Stopped at once so that the burst waits for celebrateBest(), which restarts it.
  bestParticle->stopSystem();
}

void PlayScene::addStandardPanel(const std::string& title, int best, float titleSize, float failedSize) {
  // Comes first, because the other pieces are added as children of resultPanel.
  addResultPanel();
  addPanelTitle(title, titleSize);
  addHighScoreLabel(best);
  addFailedLabel(failedSize);
  addPanelButtons();
  addBestParticle();
}

void PlayScene::addYourScoreLabel(int value) {
  // Each call adds a new label and repoints yourScoreLabel, so a second call in one game would lay
  // two texts over each other.
  auto label = makeLabel(textf("Your Score:: %d", value), 65);
  label->setBold(true);
  label->setTextColor(kBrown);
  label->setPosition(373.2f, 685.8f);
  label->setName("yourScoreLabel");
  yourScoreLabel = resultPanel->addChild(std::move(label));
}

// The game's course ---------------------------------------------------------

bool PlayScene::tapNextButton() {
  if (!nextButton || nextButton->opacity() != 255 || !nextButton->touchBox().containsPoint(touchPoint))
    return false;
  playEffect("button_click.mp3");
  nextButton->stopAllActions();
  nextButton->setScale(0);
  for (engine::Label* label : instructionLabels)
    if (label) label->setScale(0);
  nextButton->setOpacity(250);  // used: it never reacts again
  introLeft();
  return true;
}

void PlayScene::endGame(float panelDelay) {
  // During the delay the panel's scale is still 0; the running action is what already makes
  // isGameOver() true and stops startRowGenerator() from restarting the rows.
  resultPanel->runAction(engine::sequence(engine::delay(panelDelay), engine::scaleTo(0.1f, 1.0f)));
  stopRowGenerator();
}

bool PlayScene::isGameOver() const {
  // The action covers the delay, the scale the time after it. An action run on resultPanel for
  // another reason would therefore read as the end of the game.
  return resultPanel->scale() != 0 || resultPanel->numberOfRunningActions() > 0;
}

bool PlayScene::finishGame(GameOutcome outcome, int result, const std::string& key, bool celebrate) {
  bool isBest = false;
  // A daily's game sets no record of its mode; it is the day's own.
  const std::string& recordKey = challenge ? std::string() : key;
  // One transaction: a crash leaves neither the best without its game nor the game
  // without its best.
  engine::store().transaction([&] {
    if (!recordKey.empty()) isBest = celebrate ? recordBest(recordKey, result) : storeBest(recordKey, result);
    if (!isGameRecorded) {
      isGameRecorded = true;
      int mode = modeOfClass(className());
      if (gameRecordId)
        updateGameRecord(gameRecordId, result, outcome);
      else
        gameRecordId = addGameRecord(mode, modeHasLevels(mode) ? sublevelNo : 0, result, outcome,
                                     songPlayed(), engine::RowLasting::PowerCut, challengeText());
      bool dayBest = challenge && addDailyTry(*challenge, result, canSetRecord(mode, outcome));
      recordedOutcome = outcome;
      // Every daily game and every record is kept, with what led to it.
      if (recording && (challenge || isBest)) {
        keepGameRecording(*recording, result, outcomeWord(outcome), challenge ? dayBest : isBest);
        // A game that set a result goes to the online boards, when a server is set.
        if (canSetRecord(mode, outcome)) submissionId = online::queueRun(recordingText(*recording), result);
      }
    }
  });
  if (challenge) showDailyStanding(resultPanel, {384, 250}, "dailyStanding");
  return isBest;
}

void PlayScene::keepGameRow() {
  popsInRow = popCountPlayed;
  // Once the game has ended, its row is the end's.
  if (isGameRecorded) return;
  // A game killed in play (a phone ending the page in the background, a closed tab) keeps
  // its row as left, with the score of its last pop. Written as the level markers are:
  // through a crash of the process, without a disk sync in the tap.
  if (gameRecordId) {
    updateGameRecord(gameRecordId, gameResult(), GameOutcome::Left, engine::RowLasting::Crash);
  } else {
    int mode = modeOfClass(className());
    gameRecordId = addGameRecord(mode, modeHasLevels(mode) ? sublevelNo : 0, gameResult(), GameOutcome::Left,
                                 songPlayed(), engine::RowLasting::Crash, challengeText());
  }
  engine::store().flush();
}

bool PlayScene::raiseResult(int result, const std::string& recordKey) {
  bool isBest = false;
  engine::store().transaction([&] {
    bool dayBest = false;
    if (challenge)
      dayBest = raiseDailyBest(*challenge, result);
    else
      isBest = storeBest(recordKey, result);
    updateGameScore(gameRecordId, result);
    if (recording && (recording->rowid || isBest)) {
      keepGameRecording(*recording, result, outcomeWord(recordedOutcome), challenge ? dayBest : isBest);
      if (submissionId) submissionId = online::updateRun(submissionId, recordingText(*recording), result);
    }
  });
  if (challenge) showDailyStanding(resultPanel, {384, 250}, "dailyStanding");
  return isBest;
}

bool PlayScene::recordBest(const std::string& key, int result) {
  // Compared before the write, since afterwards the result would only tie with itself.
  if (!beatsRecord(key, result)) return false;
  celebrateBest(result);
  storeRecord(key, result);
  return true;
}

bool PlayScene::storeBest(const std::string& key, int result) {
  if (!beatsRecord(key, result)) return false;
  storeRecord(key, result);
  return true;
}

void PlayScene::celebrateBest(int result) {
  playEffect("clap.mp3");
  bestParticle->resetSystem();
  highScoreLabel->setText(textf("High Score:: %d", result));
}

void PlayScene::hideAfter(engine::Node* node, float wait) {
  // A scaleTo of 0 s switches the scale in one step. The node is not removed, so its pointer
  // remains valid and showAfter() can bring it back.
  node->runAction(engine::sequence(engine::delay(wait), engine::scaleTo(0, 0.0f)));
}

void PlayScene::showAfter(engine::Node* node, float wait) {
  node->runAction(engine::sequence(engine::delay(wait), engine::scaleTo(0, 1.0f)));
}

std::string PlayScene::textf(const char* format, int value) {
  // Measured first: an intro line or a title may be longer than any fixed buffer.
  int length = std::snprintf(nullptr, 0, format, value);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, format, value);
  return text;
}
