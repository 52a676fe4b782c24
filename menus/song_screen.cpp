/*
 * Shows the song book as a scrolling list, with the instrument choice above it and short previews.
 * buildList lays out headings and rows from the top down and records them twice: in items, by
 * which scrollTo shows or hides them, and in rows, which markChoice and tapList walk through. A
 * touch on the list becomes a drag in onTouchMoved or a tap in onTouchEnded, and only a tap
 * reaches tapList. A timer rebuilds the list when the size of the book changes, and once leaving
 * is set, touches and the back key have no further effect.
 */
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
#include "engine/music/melody.h"

namespace {

constexpr float kTitleY = 1082.14f;
constexpr float kInstrumentLabelY = 1012;
constexpr float kInstrumentY = 948;
constexpr float kInstrumentStep = 144;
// The list area, in the layer's frame: its top, and its bottom with and without the button
// that adds a song under it.
constexpr float kListTop = 890;
// The visible height is 890 - 20 = 870 with the add button and 890 + 95 = 985 without it.
constexpr float kListBottomWithAdd = 20;
constexpr float kListBottom = -95;
constexpr float kAddSongY = -52;
constexpr float kRowHeight = 106;
constexpr float kHeadingHeight = 78;
// Inside a row's picture (660 × 100, origin at its lower left).
constexpr float kTextLeft = 78;
constexpr float kPlayX = 560;
constexpr float kRemoveX = 626;
// 560 - 40 - 78 = 442, so a title ends at least 40 before the centre of the play picture.
constexpr float kTitleWidth = kPlayX - 40 - kTextLeft;
// The instrument of a preview while the choice is random.
constexpr int kPreviewSet = 2;

/// Shortens a label's text with "..." until it is no wider than width.
void fitWidth(engine::Label* label, float width) {
  std::string text = label->text();
  // The size test ends the loop even if nothing fits; the shortest result is "..." alone.
  while (label->contentSize().width > width && text.size() > 1) {
    // This takes the last byte, or on later rounds the space appended below; the steps after it
    // then remove one whole character. "abcdef" turns into "abcd..." on the first round and
    // "abc..." on the second.
    text.pop_back();
    // Never cut inside a UTF-8 sequence.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty()) text.pop_back();
    while (!text.empty() && text.back() == ' ') text.pop_back();
    label->setText(text + "...");
    text += ' ';  // the character popped first on the next round
  }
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

// A null node counts as a miss, so buttons that are created only under some condition can be
// passed unchecked.
bool hits(const engine::Node* node, engine::Vec2 world) {
  return node && node->visible() && node->worldBoundingBox().containsPoint(world);
}

}  // namespace

bool SongScreen::init() {
  if (!Screen::init()) return false;
  applyScreenFit(this);
  background = createSprite(this, "grey bg.png", {384, 512}, 0, 1.0f, 1.0f);
  background->setName("background");
  backButton = createSprite(this, "BACK.png", {99.6f, kTitleY}, 2, 0.6f, 0.6f);
  backButton->setName("backButton");
  addText(this, "Songs", 80, {450, kTitleY}, engine::Color3B::black(), "titleLabel");

  addInstrumentChoices();

  // Settled before buildList, because scrollTo measures the list area with it.
  listBottom = kListBottom;
  if (canPickSongFile()) {
    addSongButton = createSprite(this, "ADD SONG.png", {384, kAddSongY}, 2, 1.0f, 1.0f);
    addSongButton->setName("addSongButton");
    listBottom = kListBottomWithAdd;
  }
  songList = addChild(engine::Node::create(), 1);
  songList->setName("songList");
  // Carries nothing but the preview's actions, so stopPreview can stop them all without disturbing
  // anything else.
  previewNode = addChild(engine::Node::create());
  previewNode->setName("previewNode");
  buildList();
  // The side strips go over the rows' ends.
  createSprite(this, "red and black.png", {10, 512}, 3, 1.0f, 1.0f)->setName("borders[1]");
  createSprite(this, "red and black.png", {758, 512}, 3, 1.0f, 1.0f)->setName("borders[2]");
  schedule(&SongScreen::watchBook, 0.25f);

  touchLogCount = 0;
  scheduleTouchRegister();
  return true;
}

void SongScreen::addInstrumentChoices() {
  addText(this, "Instrument", 36, {384, kInstrumentLabelY}, kBrown, "instrumentLabel");
  for (int set = 0; set <= kSoundSets; ++set) {
    // Set 2 stands in the middle at 384, which puts set 0 at 96 and set 1 at 240.
    float x = 384 + kInstrumentStep * static_cast<float>(set - 2);
    engine::Sprite* choice = createSprite(this, "choice.png", {x, kInstrumentY}, 2, 1.0f, 1.0f);
    choice->setName(member("instrumentButtons", set));
    engine::Size size = choice->contentSize();
    engine::Label* name =
        addText(choice, choiceName(set), 25, {size.width / 2, size.height / 2 + 2}, kBrown, "nameLabel");
    fitWidth(name, size.width - 16);
    // Pushed in order from 0, so the index is the set number; markInstrument and onTouchBegan
    // depend on that.
    instrumentButtons.push_back(choice);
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
  // rows and items point at the children removed here, so all three are emptied together.
  songList->removeAllChildren();
  rows.clear();
  items.clear();
  // Distance from the top of the list downwards; positions use it negated because y grows upwards.
  float cursor = 0;
  std::span<const Song> book = songBook();
  // Starting from Random means that random entries at the head of the book get no heading. Songs
  // of one kind must stand together, or their heading would appear twice.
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
  markChoice();
  // Applies the old offset again, so a rebuild keeps the place, cut back if the list became
  // shorter. It also sets the visibility of the new items.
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
  // In a picture 100 high the title sits at 65 and the origin at 28; without an origin the title
  // is centred at 50.
  engine::Label* title = addText(shown.row, song.title, 36, {kTextLeft, withOrigin ? middle + 15 : middle},
                                 kBrown, "titleLabel");
  title->setAnchorPoint({0.0f, 0.5f});
  // Only own songs have a remove button. In other rows the play button takes its place at 626, so
  // the title may be 60 wider, 502 in all.
  fitWidth(title, song.kind == SongKind::Own ? kTitleWidth : kTitleWidth + 60);
  if (withOrigin) {
    engine::Label* origin =
        addText(shown.row, song.origin, 26, {kTextLeft, middle - 22}, kBrown, "originLabel");
    origin->setBold(false);
    origin->setAnchorPoint({0.0f, 0.5f});
    fitWidth(origin, kTitleWidth);
  }
  // Without notes there is no play button, and a tap on that spot chooses the song.
  if (!song.notes.empty()) {
    float playX = song.kind == SongKind::Own ? kPlayX : kRemoveX;
    shown.play = createSprite(shown.row, "song play.png", {playX, middle}, 0, 1.0f, 1.0f);
    shown.play->setName(member("playButtons", index));
  }
  if (song.kind == SongKind::Own) {
    shown.remove = createSprite(shown.row, "song remove.png", {kRemoveX, middle}, 0, 1.0f, 1.0f);
    shown.remove->setName(member("removeButtons", index));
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
  // With 2000 of content in a room of 870 the offset runs from 0 to 1130. Content shorter than the
  // room gives a limit of 0 and stays at the top.
  scroll = std::clamp(offset, 0.0f, std::max(0.0f, contentHeight - room));
  songList->setPosition(0, kListTop + scroll);
  // The engine draws no clip: an item shows only while it lies wholly inside the list area.
  for (const ListItem& item : items) {
    // A row at -131 lies at 759 when the offset is 0 and shows; at an offset of 200 it lies at
    // 959, above the list area, and is hidden.
    float y = songList->positionY() + item.node->positionY();
    item.node->setVisible(y + item.height / 2 <= kListTop + 1 && y - item.height / 2 >= listBottom - 1);
  }
}

bool SongScreen::onTouchBegan(engine::Touch& touch, engine::Event& event) {
  updateTouchPoint(touch);
  downPoint = touchPoint;
  downScroll = scroll;
  dragging = false;
  // Stays false for a touch that lands on a button, so moving or lifting that finger does nothing
  // to the list.
  downOnList = false;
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
  // Movement along either axis ends the chance of a tap. The flag then holds until the finger
  // lifts, so returning to the starting point does not choose a song.
  if (!dragging && std::abs(dy) < kDragSlop && std::abs(touchPoint.x - downPoint.x) < kDragSlop) return;
  dragging = true;
  // Counted from where the finger went down, so moves do not add up errors: starting at offset
  // 100, a finger 40 higher gives 140.
  scrollTo(downScroll + dy);
}

void SongScreen::onTouchEnded(engine::Touch& touch, engine::Event& event) {
  Screen::onTouchEnded(touch, event);
  // Worked out before the flags are cleared for the next touch.
  bool tap = downOnList && !dragging && !leaving;
  downOnList = false;
  dragging = false;
  if (tap) tapList(touch.location());
}

void SongScreen::tapList(engine::Vec2 world) {
  for (const SongRow& row : rows) {
    // A row hidden by scrollTo misses here, which also rules out its buttons, whose own visible
    // flags are not changed.
    if (!hits(row.row, world)) continue;
    if (hits(row.remove, world)) {
      TapButton();
      stopPreview();
      removeOwnSong(row.songId);
      buildList();
    } else if (hits(row.play, world)) {
      if (const Song* song = findSong(row.songId)) preview(*song);
    } else {
      TapButton();
      chooseSong(row.songId);
      markChoice();
    }
    // Needed after a removal: buildList has cleared and refilled rows, so the loop cannot continue
    // over it.
    return;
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
  if (keyCode != engine::keys::kBack || leaving || background->numberOfRunningActions() > 0) return;
  // The busy marker outlasts the fade, so a second press cannot start a second change.
  background->runAction(engine::delay(2.0f));
  leave(BackBy::key);
}

void SongScreen::watchBook(float dt) {
  // This picks up a song added after the file picker was opened. A removal in tapList rebuilds at
  // once and updates shownSongs, so it causes no second rebuild here.
  if (songBook().size() != shownSongs) buildList();
}
