// The song screen: the list in the book's order under its headings, the choice marked and
// stored by a tap, a drag that scrolls and chooses nothing, a fling that goes on and slows,
// rows cut at the list's edges and the bar that shows where it stands, the preview of a
// song's opening notes by its button or a long press, the instrument, removing an own song
// after a second tap, and the ways in and out.

#include "menus/song_screen.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/helpers.h"
#include "app/note_files.h"
#include "app/song_book.h"
#include "engine/core/label.h"
#include "engine/core/resources.h"
#include "engine/core/sprite.h"
#include "engine/sdl/screenshot.h"
#include "media_fixture.h"
#include "menu_harness.h"
#include "menus/main_screen.h"

namespace {

using engine::TouchPhase;

class SongScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { loadSongBook(); }

  /// Shows the screen and waits until it takes input.
  void open() {
    m.show<SongScreen>();
    m.step(0.2);
    m.clearEvents();
  }
  engine::Sprite& row(int i) { return m.as<engine::Sprite>(member("songRows", i)); }
  std::string titleOf(int i) {
    auto* label = dynamic_cast<engine::Label*>(row(i).childByName("titleLabel"));
    return label ? label->text() : std::string();
  }
  bool marked(int i) {
    return row(i).imageFile() == "song row chosen.png" && row(i).childByName("tick")->visible();
  }
  /// A finger put down at `from` and moved by dy screen units in ten frames, then held
  /// still a moment (so the list stops with it) or, for a fling, lifted while moving.
  void drag(engine::Vec2 from, float dy, bool fling = false) {
    m.headless().touch(TouchPhase::Began, from.x, from.y);
    for (int i = 1; i <= 10; ++i) {
      m.headless().touch(TouchPhase::Moved, from.x, from.y + dy * static_cast<float>(i) / 10);
      m.step(kFrame);
    }
    if (!fling) m.step(0.2);
    m.headless().touch(TouchPhase::Ended, from.x, from.y + dy);
    m.step(kFrame);
  }
  /// Drags until the list's end shows.
  void scrollToEnd() {
    for (int i = 0; i < 12; ++i) drag({384, 160}, 600);
  }
  void scrollToTop() {
    for (int i = 0; i < 12; ++i) drag({384, 700}, -600);
  }
  /// Drags from the top until row i shows.
  void bringIntoView(int i) {
    scrollToTop();
    // Whole in the list area, so that a tap anywhere on it reaches it.
    auto shown = [&] {
      engine::Rect box = row(i).worldBoundingBox(), area = listArea();
      return row(i).visible() && box.minY() >= area.minY() && box.maxY() <= area.maxY();
    };
    for (int tries = 0; tries < 40 && !shown(); ++tries) drag({384, 300}, 150);
    EXPECT_TRUE(shown()) << i;
  }
  /// The notes heard since the last clear, clicks left out.
  std::vector<nlohmann::json> notes() {
    std::vector<nlohmann::json> heard;
    for (const auto& e : m.events("sound"))
      if (e["file"] != "button_click.mp3") heard.push_back(e);
    return heard;
  }
  /// The list area on screen: the clip of the node that holds the list.
  engine::Rect listArea() {
    engine::Node& holder = m.node("listArea");
    EXPECT_TRUE(holder.clipRect().has_value());
    engine::Rect clip = holder.clipRect().value_or(engine::Rect());
    engine::Vec2 low = holder.convertToWorldSpace(clip.origin);
    engine::Vec2 high = holder.convertToWorldSpace({clip.maxX(), clip.maxY()});
    return {low.x, low.y, high.x - low.x, high.y - low.y};
  }
  int index(std::string_view id) {
    std::span<const Song> book = songBook();
    for (std::size_t i = 0; i < book.size(); ++i)
      if (book[i].id == id) return static_cast<int>(i);
    ADD_FAILURE() << "no song " << id;
    return 0;
  }

  MenuHarness m;
};

TEST_F(SongScreenTest, ListsTheSongsInTheBooksOrderUnderTheirHeadings) {
  std::int64_t own = addOwnSong("My Own Tune", "me", "abc", {60, 62, 64});
  open();
  std::span<const Song> book = songBook();
  ASSERT_GT(book.size(), 8u);
  EXPECT_EQ(m.screen()->scaleY(), 0.8f);
  EXPECT_EQ(m.screen()->scaleX(), 1.0f);
  // Top to bottom in the book's order, each row with its song's title.
  float above = 1e9f;
  for (std::size_t i = 0; i < book.size(); ++i) {
    SCOPED_TRACE(book[i].id);
    EXPECT_LT(row(static_cast<int>(i)).positionY(), above);
    above = row(static_cast<int>(i)).positionY();
    std::string title = titleOf(static_cast<int>(i));
    if (title.ends_with("...")) {
      EXPECT_TRUE(book[i].title.starts_with(title.substr(0, title.size() - 3)));
    } else {
      EXPECT_EQ(title, book[i].title);
    }
    // Random has no notes to preview; only the player's songs can be removed.
    EXPECT_EQ(m.headless().find(member("playButtons", static_cast<int>(i))) != nullptr, i > 0);
    EXPECT_EQ(m.headless().find(member("removeButtons", static_cast<int>(i))) != nullptr,
              book[i].kind == SongKind::Own);
  }
  EXPECT_EQ(book.front().title, "Random tune");
  // Each heading stands between the last row of one kind and the first of the next.
  struct Heading {
    const char* name;
    const char* text;
    int firstRow;
  };
  int firstBook = index(std::string("tune:6")) + 1;
  const Heading headings[] = {{"tunesHeading", "Built-in tunes", 1},
                              {"bookHeading", "Song book", firstBook},
                              {"ownHeading", "Your songs", index("own:" + std::to_string(own))}};
  for (const Heading& h : headings) {
    SCOPED_TRACE(h.name);
    EXPECT_EQ(m.as<engine::Label>(h.name).text(), h.text);
    EXPECT_LT(m.node(h.name).positionY(), row(h.firstRow - 1).positionY());
    EXPECT_GT(m.node(h.name).positionY(), row(h.firstRow).positionY());
  }
  EXPECT_EQ(book[firstBook].kind, SongKind::Book);
  // Random is the choice until another is made, and so is the instrument.
  EXPECT_TRUE(marked(0));
  for (std::size_t i = 1; i < book.size(); ++i) EXPECT_FALSE(marked(static_cast<int>(i))) << i;
  EXPECT_EQ(m.as<engine::Sprite>(member("instrumentButtons", 0)).imageFile(), "choice chosen.png");
  for (int set = 1; set <= 4; ++set)
    EXPECT_EQ(m.as<engine::Sprite>(member("instrumentButtons", set)).imageFile(), "choice.png");
}

TEST_F(SongScreenTest, NoHeadingForTheirOwnSongsWhileThePlayerHasNone) {
  open();
  EXPECT_EQ(m.headless().find("ownHeading"), nullptr);
  EXPECT_NE(m.headless().find("bookHeading"), nullptr);
}

TEST_F(SongScreenTest, ATapChoosesAndStoresOnceAndTheMarkFollows) {
  m.show<SongScreen>();
  m.tap(m.centreOf(member("songRows", 3)));  // before input is registered: nothing
  m.step(0.2);
  EXPECT_TRUE(m.events("store").empty());
  EXPECT_TRUE(marked(0));

  m.clearEvents();
  m.tap(m.centreOf(member("songRows", 3)));
  m.step(kFrame);
  auto writes = m.events("store");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["key"], kSongChoice);
  EXPECT_EQ(writes[0]["value"], 3);
  EXPECT_EQ(m.store().getInt(kSongChoice), 3);
  EXPECT_EQ(chosenSong().id, "tune:3");
  EXPECT_TRUE(marked(3));
  EXPECT_FALSE(marked(0));
  EXPECT_EQ(m.events("sound").size(), 1u);  // the click

  // The same row again writes nothing; random again is a change.
  m.clearEvents();
  m.tap(m.centreOf(member("songRows", 3)));
  m.step(kFrame);
  EXPECT_TRUE(m.events("store").empty());
  m.tap(m.centreOf(member("songRows", 0)));
  m.step(kFrame);
  ASSERT_EQ(m.events("store").size(), 1u);
  EXPECT_EQ(m.store().getInt(kSongChoice), 0);
  EXPECT_TRUE(marked(0));
}

TEST_F(SongScreenTest, ADragScrollsTheListAndChoosesNothing) {
  open();
  engine::Node& list = m.node("songList");
  float top = list.positionY();
  // The last rows lie below the list area and are not drawn over the screen's foot.
  int last = static_cast<int>(songBook().size()) - 1;
  EXPECT_FALSE(row(last).visible());
  EXPECT_TRUE(row(0).visible());

  // Down from the top: the list stays where it is.
  drag(m.centreOf(member("songRows", 2)), -300);
  EXPECT_EQ(list.positionY(), top);
  // Up by 240 screen units: 300 in the squeezed layer, and the finger's row goes with it.
  engine::Vec2 from = m.centreOf(member("songRows", 4));
  drag(from, 240);
  EXPECT_NEAR(list.positionY() - top, 300, 0.5);
  EXPECT_NEAR(m.centreOf(member("songRows", 4)).y, from.y + 240, 0.5);
  EXPECT_FALSE(row(0).visible());
  EXPECT_TRUE(m.events("store").empty());
  EXPECT_TRUE(notes().empty());
  EXPECT_TRUE(marked(0));

  // To the end and no further: the last row shows inside the list area.
  scrollToEnd();
  EXPECT_TRUE(row(last).visible());
  float end = list.positionY();
  drag({384, 160}, 600);
  EXPECT_EQ(list.positionY(), end);
  EXPECT_TRUE(m.events("store").empty());
  // The list is drawn only inside its area, below the instruments and the title, and every
  // row drawn reaches into it; a row wholly outside is not drawn.
  engine::Rect instruments = m.box(member("instrumentButtons", 0));
  engine::Rect area = listArea();
  EXPECT_LE(area.maxY(), instruments.minY());
  EXPECT_GE(area.minY(), 0);
  for (int i = 0; i <= last; ++i) {
    engine::Rect box = m.box(member("songRows", i));
    EXPECT_EQ(row(i).visible(), box.maxY() > area.minY() && box.minY() < area.maxY()) << i;
  }
  // A small wobble of the finger is still a tap.
  engine::Vec2 at = m.centreOf(member("songRows", last));
  m.headless().touch(TouchPhase::Began, at.x, at.y);
  m.headless().touch(TouchPhase::Moved, at.x + 4, at.y + 5);
  m.headless().touch(TouchPhase::Ended, at.x + 4, at.y + 5);
  m.step(kFrame);
  EXPECT_EQ(chosenSong().id, songBook().back().id);
  EXPECT_EQ(list.positionY(), end);
}

TEST_F(SongScreenTest, PlayPreviewsTheOpeningNotesInTheChosenInstrumentOrPiano) {
  struct Case {
    const char* what;
    int instrument;
    std::string song;
  };
  const Case cases[] = {
      {"random instrument: piano", 0, "tune:4"},
      {"the chosen guitar", 3, "tune:1"},
      {"a book song in the music box", 4, ""},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m.tap(m.centreOf(member("instrumentButtons", c.instrument)));
    m.step(kFrame);
    m.clearEvents();
    std::string id = c.song.empty() ? songBook()[index("tune:6") + 1].id : c.song;
    const Song& song = songBook()[index(id)];
    ASSERT_GE(song.notes.size(), 8u);
    bringIntoView(index(id));
    m.clearEvents();
    double start = m.time();
    m.tap(m.centreOf(member("playButtons", index(id))));
    m.step(3);
    auto heard = notes();
    ASSERT_EQ(heard.size(), 8u);
    int set = c.instrument ? c.instrument : 2;
    for (std::size_t i = 0; i < heard.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(heard[i]["t"].get<double>() - start, 0.3 * static_cast<double>(i), 2 * kFrame);
      EXPECT_EQ(heard[i]["pitch"], song.notes[i]);
      EXPECT_EQ(heard[i]["instrument"], instrumentName(set));
      EXPECT_EQ(heard[i]["file"], noteFile(set, song.notes[i]));
    }
    // A preview chooses nothing.
    EXPECT_TRUE(m.events("store").empty());
    EXPECT_EQ(chosenSong().id, "random");
  }
}

TEST_F(SongScreenTest, APreviewStopsWhenAnotherStartsOrTheScreenIsLeft) {
  open();
  const Song& first = songBook()[index("tune:2")];
  const Song& second = songBook()[index("tune:5")];
  m.tap(m.centreOf(member("playButtons", index("tune:2"))));
  m.step(0.65);  // three notes
  m.tap(m.centreOf(member("playButtons", index("tune:5"))));
  m.step(3);
  auto heard = notes();
  ASSERT_EQ(heard.size(), 3u + 8u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(heard[i]["pitch"], first.notes[i]) << i;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(heard[3 + i]["pitch"], second.notes[i]) << i;

  // The back key's fade takes half a second: no note sounds after the press.
  m.clearEvents();
  m.tap(m.centreOf(member("playButtons", index("tune:2"))));
  m.step(0.35);
  m.key();
  m.step(3);
  EXPECT_EQ(notes().size(), 2u);
  EXPECT_EQ(m.screenClass(), "MainScreen");
}

TEST_F(SongScreenTest, EachInstrumentsNameShowsWholeInsideItsButtonHoweverWideItsFontDrawsIt) {
  open();
  const char* names[] = {"Random", "Marimba", "Piano", "Guitar", "Music box"};
  const float widest = m.box(member("instrumentButtons", 0)).size.width;
  {
    for (int set = 0; set <= 4; ++set) {
      SCOPED_TRACE(names[set]);
      engine::Node& button = m.node(member("instrumentButtons", set));
      auto* name = dynamic_cast<engine::Label*>(button.childByName("nameLabel"));
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(name->text(), names[set]);
      engine::Rect inside = name->worldBoundingBox(), around = button.worldBoundingBox();
      EXPECT_GE(inside.minX(), around.minX());
      EXPECT_LE(inside.maxX(), around.maxX());
      EXPECT_LE(inside.size.width, widest);
    }
  }
}

TEST_F(SongScreenTest, ATapOnAnInstrumentChoosesAndStoresIt) {
  open();
  for (int set : {3, 1, 0, 4}) {
    SCOPED_TRACE(set);
    m.clearEvents();
    m.tap(m.centreOf(member("instrumentButtons", set)));
    m.step(kFrame);
    auto writes = m.events("store");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["key"], kInstrumentChoice);
    EXPECT_EQ(m.store().getInt(kInstrumentChoice), set);
    EXPECT_EQ(chosenInstrument(), set);
    for (int other = 0; other <= 4; ++other)
      EXPECT_EQ(m.as<engine::Sprite>(member("instrumentButtons", other)).imageFile(),
                other == set ? "choice chosen.png" : "choice.png");
  }
  m.clearEvents();
  m.tap(m.centreOf(member("instrumentButtons", 4)));
  m.step(kFrame);
  EXPECT_TRUE(m.events("store").empty());
}

TEST_F(SongScreenTest, RemovingAnOwnSongTakesItFromListStoreAndChoice) {
  std::int64_t kept = addOwnSong("Kept", "me", "mid", {60, 64, 67});
  std::int64_t gone = addOwnSong("Gone", "me", "abc", {67, 64, 60});
  std::string goneId = "own:" + std::to_string(gone);
  chooseSong(goneId);
  open();
  std::size_t before = songBook().size();
  EXPECT_TRUE(marked(index(goneId)));
  scrollToEnd();
  m.clearEvents();
  // The first tap asks; the second takes the song out.
  std::string removeGone = member("removeButtons", index(goneId));
  m.tap(m.centreOf(removeGone));
  m.step(kFrame);
  EXPECT_EQ(songBook().size(), before);
  EXPECT_TRUE(m.events("rowRemoved").empty());
  EXPECT_TRUE(row(index(goneId)).childByName("askLabel")->visible());
  m.tap(m.centreOf(removeGone));
  m.step(kFrame);

  EXPECT_EQ(songBook().size(), before - 1);
  EXPECT_EQ(findSong(goneId), nullptr);
  engine::TableRows saved = m.store().rows(kSongsTable);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(saved[0].at("rowid")), kept);
  auto removed = m.events("rowRemoved");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0]["table"], kSongsTable);
  EXPECT_EQ(removed[0]["rowid"], gone);
  // The choice goes back to random, in the save too, and the list shows it.
  EXPECT_EQ(chosenSong().id, "random");
  EXPECT_EQ(m.store().getInt(kSongChoice), 0);
  EXPECT_TRUE(marked(0));
  EXPECT_EQ(m.headless().find(member("songRows", static_cast<int>(before - 1))), nullptr);
  EXPECT_EQ(titleOf(static_cast<int>(before - 2)), "Kept");

  // The last one takes its heading with it; the choice stays as it was.
  scrollToTop();
  m.tap(m.centreOf(member("songRows", 3)));
  m.step(kFrame);
  scrollToEnd();
  for (int tap = 0; tap < 2; ++tap) {
    m.tap(m.centreOf(member("removeButtons", index("own:" + std::to_string(kept)))));
    m.step(kFrame);
  }
  EXPECT_TRUE(m.store().rows(kSongsTable).empty());
  EXPECT_EQ(m.headless().find("ownHeading"), nullptr);
  EXPECT_EQ(chosenSong().id, "tune:3");
}

// A remove button's question is taken back by anything but its second tap: the time running
// out, a tap on the song's row, the other song's button (which then asks in its place).
TEST_F(SongScreenTest, ARemoveButtonsQuestionEndsWithoutASecondTap) {
  std::int64_t first = addOwnSong("First", "me", "abc", {60, 62, 64});
  std::int64_t second = addOwnSong("Second", "me", "abc", {64, 62, 60});
  std::string firstId = "own:" + std::to_string(first), secondId = "own:" + std::to_string(second);
  struct Case {
    const char* what;
    std::function<void()> between;
    bool secondAsks;
  };
  const Case cases[] = {
      {"the question times out", [&] { m.step(SongScreen::kRemoveAsk + 0.1); }, false},
      {"a tap on the row beside it",
       [&] {
         engine::Rect box = m.box(member("songRows", index(firstId)));
         m.tap({box.minX() + 200, box.origin.y + box.size.height / 2});
         m.step(kFrame);
       },
       false},
      {"the other song's button",
       [&] {
         m.tap(m.centreOf(member("removeButtons", index(secondId))));
         m.step(kFrame);
       },
       true},
  };
  open();
  scrollToEnd();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string button = member("removeButtons", index(firstId));
    m.tap(m.centreOf(button));
    m.step(kFrame);
    engine::Node& ask = *row(index(firstId)).childByName("askLabel");
    EXPECT_TRUE(ask.visible());
    EXPECT_FALSE(m.node(member("playButtons", index(firstId))).visible());
    EXPECT_EQ(m.as<engine::Label>("askLabel").text(), "Remove?");
    m.step(SongScreen::kRemoveAsk - 0.5);
    EXPECT_TRUE(ask.visible()) << "still asking a moment before the time is up";
    c.between();
    EXPECT_FALSE(ask.visible());
    EXPECT_TRUE(m.node(member("playButtons", index(firstId))).visible());
    EXPECT_EQ(row(index(secondId)).childByName("askLabel")->visible(), c.secondAsks);
    // The first button's next tap asks again and removes nothing.
    m.tap(m.centreOf(button));
    m.step(kFrame);
    EXPECT_NE(findSong(firstId), nullptr);
    EXPECT_NE(findSong(secondId), nullptr);
    EXPECT_EQ(m.store().rows(kSongsTable).size(), 2u);
    m.step(SongScreen::kRemoveAsk + 0.1);
  }
}

// A flick goes on after the finger lifts, slower every frame until it stops; a finger put
// on the moving list stops it there and chooses nothing.
TEST_F(SongScreenTest, AFlingGoesOnAndSlowsDownUntilItStops) {
  open();
  engine::Node& list = m.node("songList");
  float start = list.positionY();
  drag({384, 300}, 200, true);
  float lifted = list.positionY();
  EXPECT_GT(lifted - start, 250 - 1) << "the finger's 200 screen units at least";
  std::vector<float> steps;
  for (int frame = 0; frame < 180; ++frame) {
    float before = list.positionY();
    m.step(kFrame);
    steps.push_back(list.positionY() - before);
  }
  ASSERT_GT(steps.front(), 10) << "it goes on";
  for (std::size_t i = 1; i < steps.size(); ++i) EXPECT_LE(steps[i], steps[i - 1] + 1e-3f) << i;
  EXPECT_EQ(steps.back(), 0) << "and stops within three seconds";
  float travelled = list.positionY() - lifted;
  // About the lift's speed times the slowing's time.
  float speed = steps.front() * 60;
  EXPECT_NEAR(travelled, speed * SongScreen::kFlingTime, speed * SongScreen::kFlingTime * 0.25f);
  EXPECT_TRUE(m.events("store").empty());

  // A slow drag that is still moving when lifted leaves the list where the finger left it.
  float at = list.positionY();
  m.headless().touch(TouchPhase::Began, 384, 300);
  for (int i = 1; i <= 30; ++i) {
    m.headless().touch(TouchPhase::Moved, 384, 300 + static_cast<float>(i) * 0.5f + 14);
    m.step(kFrame);
  }
  m.headless().touch(TouchPhase::Ended, 384, 329);
  m.step(kFrame);
  float left = list.positionY();
  EXPECT_NEAR(left - at, 29 / 0.8f, 0.5f);
  m.step(1);
  EXPECT_EQ(list.positionY(), left);

  // A touch during a fling stops it and is no tap.
  scrollToTop();
  drag({384, 300}, 200, true);
  m.step(0.1);
  engine::Vec2 on = m.centreOf(member("songRows", index("tune:6")));
  m.tap(on);
  float stopped = list.positionY();
  m.step(1);
  EXPECT_EQ(list.positionY(), stopped);
  EXPECT_EQ(chosenSong().id, "random");
  EXPECT_TRUE(m.events("store").empty());

  // A fling toward the top stops at the top.
  drag({384, 700}, -300, true);
  m.step(3);
  EXPECT_EQ(list.positionY(), start);
}

// The bar at the list's side stands for the part shown: at the top when the list is, at the
// foot at the end, between as it moves, and as long as the share of the list shown.
TEST_F(SongScreenTest, TheBarAtTheSideShowsWhereTheListStands) {
  open();
  engine::Rect area = listArea();
  engine::Node& bar = m.node("scrollBar");
  ASSERT_TRUE(bar.visible());
  engine::Rect atTop = m.box("scrollBar");
  EXPECT_NEAR(atTop.maxY(), area.maxY(), 0.5f);
  EXPECT_GT(atTop.minX(), m.box(member("songRows", 1)).maxX() - 40) << "at the right-hand side";
  // Its length: the share of the list the area shows.
  std::span<const Song> book = songBook();
  float content = m.box(member("songRows", 0)).maxY() -
                  m.box(member("songRows", static_cast<int>(book.size()) - 1)).minY();
  EXPECT_NEAR(atTop.size.height / area.size.height, area.size.height / content, 0.05f);

  drag({384, 300}, 300);
  engine::Rect between = m.box("scrollBar");
  EXPECT_LT(between.maxY(), atTop.maxY());
  EXPECT_GT(between.minY(), area.minY());
  EXPECT_NEAR(between.size.height, atTop.size.height, 0.01f);

  scrollToEnd();
  EXPECT_NEAR(m.box("scrollBar").minY(), area.minY(), 0.5f);
}

// A row half out of the list is drawn cut at the list's edge: inside, it is drawn as it
// would be without the cut (not hidden); outside, what is there without the row shows.
TEST_F(SongScreenTest, ARowHalfOutOfTheListIsDrawnCutAtItsEdge) {
  open();
  engine::Rect area = listArea();
  // Move the list until a row straddles the area's top.
  int cut = -1;
  for (int tries = 0; tries < 40 && cut < 0; ++tries) {
    drag({384, 400}, 23);
    for (int i = 0; i < static_cast<int>(songBook().size()); ++i) {
      engine::Rect box = m.box(member("songRows", i));
      if (box.minY() < area.maxY() - 20 && box.maxY() > area.maxY() + 20) cut = i;
    }
  }
  ASSERT_GE(cut, 0);
  EXPECT_TRUE(row(cut).visible());
  engine::Rect box = m.box(member("songRows", cut));
  struct Shot {
    std::vector<int> inside, outside;  // a strip of pixels 10 units from the edge, each side
  };
  auto shoot = [&](const char* name) {
    Shot shot;
    std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / name;
    std::string error;
    EXPECT_TRUE(engine::saveScreenshot(m.headless().engine(), file, error)) << error;
    media_test::Picture picture(file);
    EXPECT_TRUE(picture.ok());
    if (!picture.ok()) return shot;
    auto strip = [&](float worldY, std::vector<int>& out) {
      int y = static_cast<int>(picture.height() * (1 - worldY / 1024));
      for (float x = box.minX() + 100; x < box.maxX() - 100; x += 4) {
        SDL_Color c = picture.at(static_cast<int>(picture.width() * x / 768), y);
        out.insert(out.end(), {c.r, c.g, c.b});
      }
    };
    strip(area.maxY() - 10, shot.inside);
    strip(area.maxY() + 10, shot.outside);
    return shot;
  };
  auto differ = [](const std::vector<int>& a, const std::vector<int>& b) {
    EXPECT_EQ(a.size(), b.size());
    int most = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
  };
  Shot cutShot = shoot("song_list_cut.png");
  m.node("listArea").setClipRect(std::nullopt);
  Shot whole = shoot("song_list_whole.png");
  row(cut).setVisible(false);
  Shot without = shoot("song_list_without.png");
  EXPECT_LE(differ(cutShot.inside, whole.inside), 2) << "inside: the row as drawn whole";
  EXPECT_GT(differ(cutShot.inside, without.inside), 20) << "inside: the row, not what lies under it";
  EXPECT_LE(differ(cutShot.outside, without.outside), 2) << "outside: what lies there without the row";
  EXPECT_GT(differ(cutShot.outside, whole.outside), 20) << "outside: not the row";
}

// A finger resting on a row previews its song, and lifting it then chooses nothing; a
// shorter touch is a tap, a drag previews nothing.
TEST_F(SongScreenTest, ALongPressOnARowPreviewsItsSong) {
  open();
  const Song& song = songBook()[index("tune:4")];
  engine::Rect box = m.box(member("songRows", index("tune:4")));
  engine::Vec2 on{box.minX() + 250, box.origin.y + box.size.height / 2};
  m.headless().touch(TouchPhase::Began, on.x, on.y);
  m.step(SongScreen::kLongPress - 0.1);
  EXPECT_TRUE(notes().empty());
  double start = m.time();
  m.step(0.1 + kFrame);
  m.step(3);
  m.headless().touch(TouchPhase::Ended, on.x, on.y);
  m.step(kFrame);
  auto heard = notes();
  ASSERT_EQ(heard.size(), static_cast<std::size_t>(SongScreen::kPreviewNotes));
  EXPECT_NEAR(heard[0]["t"].get<double>() - start, 0.1, 2 * kFrame);
  for (std::size_t i = 0; i < heard.size(); ++i) EXPECT_EQ(heard[i]["pitch"], song.notes[i]) << i;
  EXPECT_EQ(chosenSong().id, "random");
  EXPECT_TRUE(m.events("store").empty());

  // A touch shorter than the press is a tap: it chooses, previews nothing.
  m.clearEvents();
  m.headless().touch(TouchPhase::Began, on.x, on.y);
  m.step(SongScreen::kLongPress - 0.1);
  m.headless().touch(TouchPhase::Ended, on.x, on.y);
  m.step(1);
  EXPECT_TRUE(notes().empty());
  EXPECT_EQ(chosenSong().id, "tune:4");

  // Random has no notes: resting on it plays nothing.
  m.clearEvents();
  engine::Vec2 random = m.centreOf(member("songRows", 0));
  m.headless().touch(TouchPhase::Began, random.x, random.y);
  m.step(1);
  m.headless().touch(TouchPhase::Ended, random.x, random.y);
  m.step(kFrame);
  EXPECT_TRUE(notes().empty());
  EXPECT_EQ(chosenSong().id, "tune:4");

  // A drag that then rests previews nothing.
  m.clearEvents();
  m.headless().touch(TouchPhase::Began, on.x, on.y);
  m.headless().touch(TouchPhase::Moved, on.x, on.y + 40);
  m.step(1);
  m.headless().touch(TouchPhase::Ended, on.x, on.y + 40);
  m.step(1);
  EXPECT_TRUE(notes().empty());
}

// Titles in other scripts show their letters: the game's fallback fonts draw what its own
// font lacks, and the screen's pixels where a Greek and a Japanese title stand are not what
// the game's font alone (its boxes) draws there.
TEST_F(SongScreenTest, AGreekAndAJapaneseTitleShowTheirLetters) {
  const std::string greek = "Ελληνικό τραγούδι", japanese = "さくら 日本の歌";
  std::int64_t greekRow = addOwnSong(greek, "", "abc", {60, 62, 64});
  std::int64_t japaneseRow = addOwnSong(japanese, "", "abc", {64, 62, 60});
  useFallbackFonts();
  open();
  scrollToEnd();
  engine::Resources& resources = m.headless().engine().resources();
  const std::string names[] = {"own:" + std::to_string(greekRow), "own:" + std::to_string(japaneseRow)};
  struct Shot {
    std::vector<std::vector<int>> titles;  // the pixels of each title's box
  };
  auto shoot = [&](const char* file) {
    Shot shot;
    std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / file;
    std::string error;
    EXPECT_TRUE(engine::saveScreenshot(m.headless().engine(), path, error)) << error;
    media_test::Picture picture(path);
    EXPECT_TRUE(picture.ok());
    for (const std::string& id : names) {
      engine::Node* title = row(index(id)).childByName("titleLabel");
      engine::Rect box = title->worldBoundingBox();
      std::vector<int> pixels;
      for (float y = box.minY() + 2; y < box.maxY() - 2 && picture.ok(); y += 2)
        for (float x = box.minX() + 2; x < box.maxX() - 2; x += 2) {
          SDL_Color c = picture.at(static_cast<int>(picture.width() * x / 768),
                                   static_cast<int>(picture.height() * (1 - y / 1024)));
          pixels.insert(pixels.end(), {c.r, c.g, c.b});
        }
      shot.titles.push_back(std::move(pixels));
    }
    return shot;
  };
  for (const std::string& title : {greek, japanese})
    EXPECT_EQ(resources.missingGlyphs(title, kGameFont, 36, true), 0) << title;
  Shot letters = shoot("titles_with_fallbacks.png");

  // The game's font alone: boxes, and the list laid out again for it.
  resources.setFallbackFonts({});
  m.step(0.3);
  for (const std::string& title : {greek, japanese})
    EXPECT_GT(resources.missingGlyphs(title, kGameFont, 36, true), 5) << title;
  Shot boxes = shoot("titles_alone.png");
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    const std::vector<int>& a = letters.titles[i];
    const std::vector<int>& b = boxes.titles[i];
    std::size_t differing = 0;
    for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) differing += std::abs(a[k] - b[k]) > 40;
    EXPECT_GT(differing, std::min(a.size(), b.size()) / 20) << "drawn as the boxes would be";
  }
}

TEST_F(SongScreenTest, ASongAddedWhileTheScreenShowsJoinsTheList) {
  open();
  EXPECT_EQ(m.headless().find("ownHeading"), nullptr);
  std::int64_t own = addOwnSong("Picked", "", "abc", {60, 62});
  m.step(0.3);
  EXPECT_NE(m.headless().find("ownHeading"), nullptr);
  EXPECT_EQ(titleOf(index("own:" + std::to_string(own))), "Picked");
}

// In by the settings panel's SONGS button, out by BACK at once or by the back key's fade.
TEST_F(SongScreenTest, TheSettingsPanelOpensItAndBackLeadsToTheMainScreen) {
  open();
  m.tap(m.centreOf("backButton"));
  m.step(kFrame);
  expectOneScene(m, "MainScreen", "none");
  EXPECT_EQ(m.events("sound").size(), 1u);

  m.step(0.2);
  m.tap(m.centreOf("settingsButton"));
  m.step(0.2);
  m.clearEvents();
  m.tap(m.centreOf("songsButton"));
  m.step(kFrame);
  expectOneScene(m, "SongScreen", "none");
  EXPECT_EQ(m.events("sound").size(), 1u);

  m.clearEvents();
  m.key();  // before input is registered: nothing
  m.step(0.2);
  EXPECT_TRUE(m.events("scene").empty());
  m.key();
  m.step(0.2);
  m.key();  // a second press while the first is handled
  m.step(1.0);
  expectOneScene(m, "MainScreen", "fade");
}

}  // namespace
