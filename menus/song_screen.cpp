#include "menus/song_screen.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/helpers.h"
#include "app/note_files.h"
#include "app/song_book.h"
#include "app/song_import.h"
#include "engine/core/action.h"
#include "engine/core/engine.h"
#include "engine/core/resources.h"
#include "engine/music/melody.h"

namespace {

constexpr float kTitleY = 1082.14f;
constexpr float kInstrumentLabelY = 1012;
constexpr float kInstrumentY = 948;
constexpr float kInstrumentStep = 144;
// The list area, in the layer's frame: its top, and its bottom with and without the button
// that adds a song under it.
constexpr float kListTop = 890;
constexpr float kListBottomWithAdd = 20;
constexpr float kListBottom = -95;
constexpr float kAddSongY = -52;
// A little more than a thumb's tap area on screen (90 / 0.8), so the play buttons of two rows
// never share a touch.
constexpr float kRowHeight = 114;
constexpr float kHeadingHeight = 78;
// Inside a row's picture (660 × 100, origin at its lower left).
constexpr float kTextLeft = 78;
// Play stands a thumb's width left of remove in the player's own rows, alone at remove's place in
// the others.
constexpr float kPlayX = 534;
constexpr float kRemoveX = 626;
constexpr float kTitleWidth = kPlayX - 40 - kTextLeft;
constexpr float kLoneTitleWidth = kRemoveX - 46 - kTextLeft;
constexpr float kOriginWidth = kRemoveX - 106 - kTextLeft;
// The scroll bar: its middle's x, its width's share of the picture and its shortest length.
constexpr float kBarX = 740;
constexpr float kBarShortest = 40;
// The finger's last this many seconds give a fling its speed.
constexpr double kFlingWindow = 0.1;
// The tint of a remove button that asks.
constexpr engine::Color3B kAskTint{255, 110, 110};
// The instrument of a preview while the choice is random.
constexpr int kPreviewSet = 2;

/// Shortens a label's text with "..." until it is no wider than width. The measures are few
/// and short whatever the text's length: no line of the screen holds kMostShown characters.
void fitWidth(engine::Label* label, float width) {
  constexpr std::size_t kMostShown = 200;
  if (label->contentSize().width <= width) return;
  const std::string text = label->text();
  // Where each character starts, up to the most a line could show.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size() && starts.size() <= kMostShown; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  auto shortened = [&](std::size_t characters) {
    std::string cut = text.substr(0, characters < starts.size() ? starts[characters] : text.size());
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    return cut + "...";
  };
  // The most characters that fit with "...", by halves; none fit at worst.
  std::size_t fits = 0, over = std::min(starts.size(), kMostShown);
  while (over - fits > 1) {
    std::size_t mid = fits + (over - fits) / 2;
    label->setText(shortened(mid));
    if (label->contentSize().width <= width)
      fits = mid;
    else
      over = mid;
  }
  label->setText(shortened(fits == 0 ? 1 : fits));
}

std::string choiceName(int set) {
  if (set == 0) return "Random";
  std::string name = instrumentName(set);
  // The cast matters because toupper is undefined for negative char values. The name must not be
  // empty.
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

/// The tree name of an array member: "songRows[3]".
std::string member(const char* name, int index) {
  return std::string(name) + "[" + std::to_string(index) + "]";
}

/// The soft rest of a sound set.
std::string restFile(int set) {
  char name[32];
  std::snprintf(name, sizeof name, "sound%d_0.mp3", set);
  return name;
}

bool hits(const engine::Node* node, engine::Vec2 world) {
  return node && node->visible() && node->worldTouchBox().containsPoint(world);
}

}  // namespace

bool SongScreen::init() {
  if (!Screen::init()) return false;
  applyScreenFit(this);
  // The side strips go over the rows' ends.
  addBackdrop(3);
  addBackButton(2);
  addText(this, "Songs", 80, {450, kTitleY}, engine::Color3B::black(), "titleLabel");

  addInstrumentChoices();

  listBottom = kListBottom;
  if (canPickSongFile()) {
    addSongButton = addButton(this, "ADD SONG.png", {384, kAddSongY}, "addSongButton", 1.0f, 2);
    listBottom = kListBottomWithAdd;
  }
  listArea = addChild(engine::Node::create(), 1);
  listArea->setName("listArea");
  listArea->setClipRect(engine::Rect(0, listBottom, 768, kListTop - listBottom));
  songList = listArea->addChild(engine::Node::create());
  songList->setName("songList");
  scrollBar = createSprite(this, "song scroll bar.png", {kBarX, kListTop}, 2, 1.0f, 1.0f);
  scrollBar->setName("scrollBar");
  previewNode = addChild(engine::Node::create());
  previewNode->setName("previewNode");
  buildList();
  schedule(&SongScreen::watchBook, 0.25f);
  scheduleUpdate();

  touchLogCount = 0;
  scheduleTouchRegister();
  return true;
}

void SongScreen::addInstrumentChoices() {
  addText(this, "Instrument", 36, {384, kInstrumentLabelY}, kBrown, "instrumentLabel");
  for (int set = 0; set <= kSoundSets; ++set) {
    float x = 384 + kInstrumentStep * static_cast<float>(set - 2);
    engine::Sprite* choice =
        addButton(this, "choice.png", {x, kInstrumentY}, member("instrumentButtons", set), 1.0f, 2);
    instrumentButtons.push_back(choice);
  }
  addInstrumentNames();
}

void SongScreen::addInstrumentNames() {
  for (int set = 0; set <= kSoundSets; ++set) {
    engine::Sprite* choice = instrumentButtons[set];
    // Made anew when a font comes, which measures the name differently.
    if (engine::Node* old = choice->childByName("nameLabel")) choice->removeChild(old);
    engine::Size size = choice->contentSize();
    engine::Label* name =
        addText(choice, choiceName(set), 25, {size.width / 2, size.height / 2 + 2}, kBrown, "nameLabel");
    // A name is short and always shown whole: a wide one is drawn smaller, never cut.
    name->setFitWidth(size.width - 16);
  }
  markInstrument();
}

void SongScreen::markInstrument() {
  for (int set = 0; set <= kSoundSets; ++set) {
    bool on = set == chosenInstrument();
    instrumentButtons[set]->setImage(on ? "choice chosen.png" : "choice.png");
    // White reads better than brown on the green of the one chosen.
    instrumentButtons[set]->childByName("nameLabel")->setColor(on ? engine::Color3B::white() : kBrown);
  }
}

void SongScreen::buildList() {
  askingId.clear();
  songList->removeAllChildren();
  rows.clear();
  items.clear();
  float cursor = 0;
  std::span<const Song> book = songBook();
  SongKind shownKind = SongKind::Random;
  for (std::size_t i = 0; i < book.size(); ++i) {
    const Song& song = book[i];
    // Each kind of song under its heading, where it begins.
    if (song.kind != shownKind) {
      shownKind = song.kind;
      if (song.kind == SongKind::Tune) addHeading("tunesHeading", "Built-in tunes", cursor);
      if (song.kind == SongKind::Book) addHeading("bookHeading", "Song book", cursor);
      if (song.kind == SongKind::Own) addHeading("ownHeading", "Your songs", cursor);
    }
    addSongRow(song, static_cast<int>(i), cursor);
  }
  contentHeight = cursor;
  shownSongs = book.size();
  shownFonts = engine::resources().fontsRevision();
  markChoice();
  scrollTo(scroll);
}

void SongScreen::addHeading(const char* name, const char* text, float& cursor) {
  engine::Label* heading = addText(songList, text, 44, {0, 0}, engine::Color3B::black(), name);
  heading->setAnchorPoint({0.0f, 0.5f});
  // With the cursor at 0 the centre is at -45 and the item is 66 high, so it covers -12 to -78: a
  // gap of 12 above and none below.
  heading->setPosition(60, -(cursor + kHeadingHeight / 2 + 6));
  items.push_back({heading, kHeadingHeight - 12});
  cursor += kHeadingHeight;
}

void SongScreen::addSongRow(const Song& song, int index, float& cursor) {
  SongRow shown;
  shown.songId = song.id;
  shown.row = createSprite(songList, "song row.png", {384, -(cursor + kRowHeight / 2)}, 0, 1.0f, 1.0f);
  shown.row->setName(member("songRows", index));
  float middle = shown.row->contentSize().height / 2;
  shown.tick = createSprite(shown.row, "tick.png", {42, middle}, 0, 1.0f, 1.0f);
  shown.tick->setName("tick");
  bool withOrigin = !song.origin.empty();
  engine::Label* title = addText(shown.row, song.title, 36, {kTextLeft, withOrigin ? middle + 15 : middle},
                                 kBrown, "titleLabel");
  title->setAnchorPoint({0.0f, 0.5f});
  fitWidth(title, song.kind == SongKind::Own ? kTitleWidth : kLoneTitleWidth);
  if (withOrigin) {
    engine::Label* origin =
        addText(shown.row, song.origin, 26, {kTextLeft, middle - 22}, kBrown, "originLabel");
    origin->setBold(false);
    origin->setAnchorPoint({0.0f, 0.5f});
    fitWidth(origin, song.kind == SongKind::Own ? kTitleWidth : kOriginWidth);
  }
  if (!song.notes.empty()) {
    float playX = song.kind == SongKind::Own ? kPlayX : kRemoveX;
    shown.play = addButton(shown.row, "song play.png", {playX, middle}, member("playButtons", index));
  }
  if (song.kind == SongKind::Own) {
    shown.remove =
        addButton(shown.row, "song remove.png", {kRemoveX, middle}, member("removeButtons", index));
    shown.ask = addText(shown.row, "Remove?", 30, {kRemoveX - 44, middle}, kAskTint, "askLabel");
    shown.ask->setAnchorPoint({1.0f, 0.5f});
    shown.ask->setVisible(false);
  }
  items.push_back({shown.row, kRowHeight - 8});
  rows.push_back(shown);
  cursor += kRowHeight;
}

void SongScreen::markChoice() {
  // Matched by id, not by index, so the mark stays with its song when a rebuild shifts the rows.
  const std::string& chosen = chosenSong().id;
  for (SongRow& row : rows) {
    bool on = row.songId == chosen;
    row.row->setImage(on ? "song row chosen.png" : "song row.png");
    row.tick->setVisible(on);
  }
}

void SongScreen::scrollTo(float offset) {
  float room = kListTop - listBottom;
  float end = std::max(0.0f, contentHeight - room);
  scroll = std::clamp(offset, 0.0f, end);
  songList->setPosition(0, kListTop + scroll);
  // An item that reaches into the list area shows, cut at its edges by the area's clip; one
  // wholly outside is hidden, so that it can be neither drawn nor tapped.
  for (const ListItem& item : items) {
    float y = songList->positionY() + item.node->positionY();
    item.node->setVisible(y - item.height / 2 < kListTop && y + item.height / 2 > listBottom);
  }
  // The bar stands for the part of the list shown, at its place along the whole.
  scrollBar->setVisible(end > 0);
  if (end <= 0) return;
  float length = std::max(kBarShortest, room * room / contentHeight);
  float top = kListTop - (room - length) * scroll / end;
  scrollBar->setScaleY(length / scrollBar->contentSize().height);
  scrollBar->setPosition(kBarX, top - length / 2);
}

bool SongScreen::onTouchBegan(engine::Touch& touch, engine::Event& event) {
  updateTouchPoint(touch);
  downPoint = touchPoint;
  downWorld = touch.location();
  downScroll = scroll;
  downTime = clock;
  dragging = false;
  downOnList = false;
  pressed = false;
  // A finger on a moving list stops it, and that touch chooses nothing.
  stoppedFling = flingSpeed != 0;
  flingSpeed = 0;
  samples.assign(1, {clock, touchPoint.y});
  if (leaving) return true;
  engine::Vec2 world = touch.location();
  if (hits(backButton, world)) {
    TapButton();
    leave(BackBy::button);
    return true;
  }
  for (int set = 0; set <= kSoundSets; ++set)
    if (hits(instrumentButtons[set], world)) {
      TapButton();
      chooseInstrument(set);
      markInstrument();
      return true;
    }
  if (hits(addSongButton, world)) {
    TapButton();
    pickSongFile();
    return true;
  }
  // The list acts when the finger lifts, so that a drag chooses nothing.
  downOnList = touchPoint.y <= kListTop && touchPoint.y >= listBottom;
  return true;
}

void SongScreen::onTouchMoved(engine::Touch& touch, engine::Event& event) {
  updateTouchPoint(touch);
  if (!downOnList || leaving) return;
  float dy = touchPoint.y - downPoint.y;
  if (!dragging && std::abs(dy) < kDragSlop && std::abs(touchPoint.x - downPoint.x) < kDragSlop) return;
  dragging = true;
  samples.push_back({clock, touchPoint.y});
  scrollTo(downScroll + dy);
}

void SongScreen::onTouchEnded(engine::Touch& touch, engine::Event& event) {
  Screen::onTouchEnded(touch, event);
  bool tap = downOnList && !dragging && !pressed && !stoppedFling && !leaving;
  if (downOnList && dragging && !leaving) {
    // The speed of the finger's last moments, from the oldest sample within the window.
    samples.push_back({clock, touchPoint.y});
    const Sample& last = samples.back();
    auto oldest = std::find_if(samples.begin(), samples.end(),
                               [&](const Sample& s) { return last.time - s.time <= kFlingWindow; });
    double span = last.time - oldest->time;
    float speed = span > 0 ? static_cast<float>((last.y - oldest->y) / span) : 0.0f;
    if (std::abs(speed) >= kFlingMinSpeed) flingSpeed = std::clamp(speed, -kFlingMaxSpeed, kFlingMaxSpeed);
  }
  downOnList = false;
  dragging = false;
  pressed = false;
  samples.clear();
  if (tap) tapList(touch.location());
}

void SongScreen::update(float dt) {
  clock += dt;
  if (!askingId.empty() && clock - askedAt >= kRemoveAsk) askRemove(nullptr);
  if (downOnList && !dragging && !pressed && !stoppedFling && !leaving && clock - downTime >= kLongPress) {
    // A finger resting on a row previews its song; lifting it then chooses nothing.
    pressed = true;
    const SongRow* row = rowAt(downWorld);
    const Song* song = row && row->play ? findSong(row->songId) : nullptr;
    if (song) preview(*song);
  }
  if (flingSpeed == 0) return;
  float before = scroll;
  scrollTo(scroll + flingSpeed * dt);
  flingSpeed *= std::exp(-dt / kFlingTime);
  // At an end, or slow enough to be still.
  if (scroll == before || std::abs(flingSpeed) < kFlingMinSpeed) flingSpeed = 0;
}

const SongScreen::SongRow* SongScreen::rowAt(engine::Vec2 world) const {
  // A row's buttons reach a little beyond its picture, to a thumb's size.
  for (const SongRow& row : rows)
    if (row.row->visible() && (hits(row.play, world) || hits(row.remove, world))) return &row;
  for (const SongRow& row : rows)
    if (hits(row.row, world)) return &row;
  return nullptr;
}

void SongScreen::askRemove(const SongRow* asking) {
  askingId = asking ? asking->songId : std::string();
  askedAt = clock;
  for (const SongRow& row : rows) {
    if (!row.remove) continue;
    bool on = &row == asking;
    row.remove->setColor(on ? kAskTint : engine::Color3B::white());
    row.ask->setVisible(on);
    if (row.play) row.play->setVisible(!on);
    // A long title is cut short of the question rather than written under it.
    if (engine::Node* title = row.row->childByName("titleLabel")) {
      float room = row.ask->positionX() - row.ask->contentSize().width - 12 - title->positionX();
      engine::Size size = title->contentSize();
      title->setClipRect(on ? std::optional(engine::Rect(0, -size.height, room, 3 * size.height))
                            : std::nullopt);
    }
  }
}

void SongScreen::tapList(engine::Vec2 world) {
  const SongRow* row = rowAt(world);
  // Any tap but the second on the asking button takes the question back.
  std::string asked = askingId;
  if (!asked.empty()) askRemove(nullptr);
  if (!row) return;
  {
    if (hits(row->remove, world)) {
      TapButton();
      if (asked != row->songId) {
        askRemove(row);
        return;
      }
      stopPreview();
      removeOwnSong(row->songId);
      buildList();
    } else if (hits(row->play, world)) {
      if (const Song* song = findSong(row->songId)) preview(*song);
    } else {
      TapButton();
      chooseSong(row->songId);
      markChoice();
    }
  }
}

void SongScreen::preview(const Song& song) {
  stopPreview();
  // 0 means random, and the preview then uses one fixed set for all its notes.
  int set = chosenInstrument() ? chosenInstrument() : kPreviewSet;
  std::vector<engine::ActionPtr> steps;
  std::size_t count = std::min<std::size_t>(song.notes.size(), kPreviewNotes);
  for (std::size_t i = 0; i < count; ++i) {
    int midi = song.notes[i];
    // A delay goes before each note but the first, so the preview starts at once and 8 notes have
    // 7 delays.
    if (i > 0) steps.push_back(engine::delay(kPreviewStep));
    // Captured by value: the steps run later and do not need the song to exist any more.
    steps.push_back(engine::callFunc([set, midi] {
      if (midi == kRestNote) {
        playNote(restFile(set), std::nullopt, instrumentName(set));
        return;
      }
      // Notes within the range keep their pitch; one outside it is folded on its own, without
      // regard to its neighbours.
      int pitch = midi < kLowestNote || midi > kHighestNote ? engine::foldIntoRange({midi}).front() : midi;
      playNote(noteFile(set, pitch), pitch, instrumentName(set));
    }));
  }
  if (!steps.empty()) previewNode->runAction(engine::sequence(std::move(steps)));
}

void SongScreen::stopPreview() {
  previewNode->stopAllActions();
}

void SongScreen::leave(BackBy by) {
  // Set before the navigator is called, so input arriving during the change cannot start another
  // one.
  leaving = true;
  stopPreview();
  navigator::back(ScreenId::songs, by);
}

void SongScreen::onKeyReleased(int keyCode, engine::Event& event) {
  if (leaving || !takeBackKey(keyCode)) return;
  leave(BackBy::key);
}

void SongScreen::watchBook(float dt) {
  // A font that came after the list was laid out (the page fetches one for a title's
  // letters) changes the titles' widths.
  if (songBook().size() == shownSongs && engine::resources().fontsRevision() == shownFonts) return;
  addInstrumentNames();
  buildList();
}
