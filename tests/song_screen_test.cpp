// The song screen: the list in the book's order under its headings, the choice marked and
// stored by a tap, a drag that scrolls and chooses nothing, the preview of a song's opening
// notes, the instrument, removing an own song, and the ways in and out.

#include "menus/song_screen.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/note_files.h"
#include "app/song_book.h"
#include "engine/core/label.h"
#include "engine/core/sprite.h"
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
  /// A finger put down at `from` and moved by dy screen units in small steps, then lifted.
  void drag(engine::Vec2 from, float dy) {
    m.headless().touch(TouchPhase::Began, from.x, from.y);
    for (int i = 1; i <= 10; ++i) {
      m.headless().touch(TouchPhase::Moved, from.x, from.y + dy * static_cast<float>(i) / 10);
      m.step(kFrame);
    }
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
    for (int tries = 0; tries < 40 && !row(i).visible(); ++tries) drag({384, 300}, 150);
    EXPECT_TRUE(row(i).visible()) << i;
  }
  /// The notes heard since the last clear, clicks left out.
  std::vector<nlohmann::json> notes() {
    std::vector<nlohmann::json> heard;
    for (const auto& e : m.events("sound"))
      if (e["file"] != "button_click.mp3") heard.push_back(e);
    return heard;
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
  // Every row drawn lies inside the list area, below the instruments and the title.
  engine::Rect instruments = m.box(member("instrumentButtons", 0));
  for (int i = 0; i <= last; ++i)
    if (row(i).visible()) {
      EXPECT_LE(m.box(member("songRows", i)).maxY(), instruments.minY()) << i;
      EXPECT_GE(m.box(member("songRows", i)).minY(), 0) << i;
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
  m.tap(m.centreOf(member("removeButtons", index(goneId))));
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
  m.tap(m.centreOf(member("removeButtons", index("own:" + std::to_string(kept)))));
  m.step(kFrame);
  EXPECT_TRUE(m.store().rows(kSongsTable).empty());
  EXPECT_EQ(m.headless().find("ownHeading"), nullptr);
  EXPECT_EQ(chosenSong().id, "tune:3");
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
