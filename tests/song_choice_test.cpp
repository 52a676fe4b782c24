// The song book and the player's choice of song and instrument: what the driver's `songs`
// reply shows, how a chosen song plays pop by pop in every mode, what the random source
// still draws, and how the choice is kept in the save.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/game_records.h"
#include "app/mode_catalog.h"
#include "app/note_files.h"
#include "app/song_book.h"
#include "engine/core/director.h"
#include "engine/core/engine.h"
#include "engine/store/store.h"
#include "launch_fixture.h"
#include "modes/classic.h"
#include "scrolling_player.h"

namespace {

using Json = nlohmann::json;

/// The book song with the fewest notes: short enough that every mode plays it round.
const Song& shortestBookSong() {
  const Song* best = nullptr;
  for (const Song& song : songBook())
    if (song.kind == SongKind::Book && (!best || song.notes.size() < best->notes.size())) best = &song;
  EXPECT_NE(best, nullptr) << "no book song was read";
  return *best;
}

TEST(SongBookModel, TheSongsReplyListsTunesBookAndOwnSongsWithTheChoice) {
  launch::Game game({});
  game.launch();
  std::int64_t own = addOwnSong("My Tune", "me", "abc", {40, 62, 100});
  Json reply = Json::parse(game.headless.handleLine(R"({"cmd":"songs"})"));
  ASSERT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["song"], "random");
  EXPECT_EQ(reply["instrument"], "random");
  EXPECT_EQ(reply["instruments"], (Json{"marimba", "piano", "guitar", "music box"}));
  const Json& songs = reply["songs"];
  ASSERT_GT(songs.size(), 7u + 40u);
  for (int tune = 1; tune <= 6; ++tune) {
    const Json& s = songs[tune - 1];
    EXPECT_EQ(s["id"], "tune:" + std::to_string(tune));
    EXPECT_EQ(s["kind"], "tune");
    EXPECT_EQ(s["notes"].size(), static_cast<std::size_t>(kTuneLengths[tune]));
  }
  // Tune 4 starts on notes 1 1 5 5 6 6 of the scale; tune 1 ends on its two rests.
  EXPECT_EQ(std::vector<Json>(songs[3]["notes"].begin(), songs[3]["notes"].begin() + 6),
            (std::vector<Json>{60, 60, 67, 67, 69, 69}));
  EXPECT_TRUE(songs[0]["notes"][47].is_null());
  EXPECT_TRUE(songs[0]["notes"][48].is_null());
  EXPECT_EQ(songs[0]["notes"][46], 64);
  // The book in the order of book.txt, every note in the rendered range.
  EXPECT_EQ(songs[6]["id"], "book:ode-to-joy");
  EXPECT_EQ(songs[6]["title"], "Ode to Joy");
  std::size_t books = 0;
  for (const Json& s : songs) {
    ASSERT_TRUE(s.contains("origin"));
    if (s["kind"] != "book") continue;
    ++books;
    EXPECT_EQ(s["id"].get<std::string>().rfind("book:", 0), 0u);
    ASSERT_FALSE(s["notes"].empty()) << s["id"];
    for (const Json& n : s["notes"]) EXPECT_TRUE(n.get<int>() >= 55 && n.get<int>() <= 84) << s["id"];
  }
  EXPECT_EQ(songs.size(), 6 + books + 1);
  // The player's own song last, folded into the range.
  const Json& last = songs.back();
  EXPECT_EQ(last["id"], "own:" + std::to_string(own));
  EXPECT_EQ(last["kind"], "own");
  EXPECT_EQ(last["title"], "My Tune");
  EXPECT_EQ(last["notes"], (Json{64, 62, 76}));
  ASSERT_EQ(game.headless.tablesJson()["songs"].size(), 1u);
  EXPECT_EQ(game.headless.tablesJson()["songs"][0]["notes"], "40 62 100");
  EXPECT_EQ(game.headless.tablesJson()["songs"][0]["kind"], "abc");

  const std::string ownId = last["id"];
  chooseSong(ownId);
  chooseInstrument(4);
  Json chosen = Json::parse(game.headless.handleLine(R"({"cmd":"songs"})"));
  EXPECT_EQ(chosen["song"], ownId);
  EXPECT_EQ(chosen["instrument"], "music box");
}

TEST(SongBookModel, TheChoiceSurvivesARestartAndIsWrittenOnlyWhenItChanges) {
  launch::TempDir dir;
  {
    launch::Game game(dir.path());
    game.launch();
    auto writesOf = [&](const char* key) {
      int n = 0;
      for (const Json& e : launch::ofType(game.headless.takeEvents(), "store")) n += e["key"] == key;
      return n;
    };
    for (const Json& e : launch::ofType(game.launchEvents, "store"))
      EXPECT_TRUE(e["key"] != kSongChoice && e["key"] != kInstrumentChoice)
          << "the launch wrote " << e["key"];
    chooseSong("random");
    chooseInstrument(0);
    EXPECT_EQ(writesOf(kSongChoice) + writesOf(kInstrumentChoice), 0) << "the default chosen again";
    chooseSong("book:greensleeves");
    EXPECT_EQ(writesOf(kSongChoice), 1);
    chooseSong("book:greensleeves");
    EXPECT_EQ(writesOf(kSongChoice), 0);
    chooseInstrument(2);
    EXPECT_EQ(writesOf(kInstrumentChoice), 1);
    chooseInstrument(2);
    EXPECT_EQ(writesOf(kInstrumentChoice), 0);
    EXPECT_EQ(engine::store().getInt(kSongChoice), kBookCode + 4);
  }
  {
    launch::Game game(dir.path());
    game.launch();
    EXPECT_EQ(chosenSong().id, "book:greensleeves");
    EXPECT_EQ(chosenInstrument(), 2);
    // A choice that names no song (an own song gone, a tune left out of the book) is random.
    engine::store().setInt(kSongChoice, kOwnCode + 77);
    engine::store().setInt(kInstrumentChoice, 9);
    engine::store().flush();
  }
  launch::Game game(dir.path());
  game.launch();
  EXPECT_EQ(chosenSong().id, "random");
  EXPECT_EQ(chosenInstrument(), 0);
}

// The built-in tunes show their own titles, and a tune of the book that is one of them is
// not listed twice; a save that chose the book's copy (by its number, as the save holds it,
// or by its id) gets the built-in tune, and the game that plays it names it so.
TEST(SongBookModel, BuiltInTunesBearTheirTitlesAndTheBooksOldCopiesNameThem) {
  launch::TempDir dir;
  struct Case {
    int bookNumber;
    const char* oldId;
    const char* tune;
    const char* title;
  };
  const Case cases[] = {{2, "book:twinkle-twinkle", "tune:4", "Twinkle, Twinkle, Little Star"},
                        {5, "book:jingle-bells", "tune:3", "Jingle Bells"},
                        {19, "book:old-macdonald", "tune:2", "Old MacDonald Had a Farm"},
                        {22, "book:london-bridge", "tune:1", "London Bridge Is Falling Down"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oldId);
    {
      launch::Game game(dir.path());
      game.launch();
      engine::store().setInt(kSongChoice, kBookCode + c.bookNumber);
      engine::store().flush();
    }
    launch::Game game(dir.path());
    game.launch();
    EXPECT_EQ(chosenSong().id, c.tune);
    EXPECT_EQ(chosenSong().title, c.title);
    ASSERT_NE(findSong(c.oldId), nullptr);
    EXPECT_EQ(findSong(c.oldId)->id, c.tune);
    Json reply = Json::parse(game.headless.handleLine(R"({"cmd":"songs"})"));
    EXPECT_EQ(reply["song"], c.tune);
    int copies = 0;
    for (const Json& s : reply["songs"]) {
      copies += s["title"] == c.title;
      EXPECT_NE(s["id"], c.oldId);
    }
    EXPECT_EQ(copies, 1) << "listed once";
    // Chosen again by its new id, the save holds the tune's own number.
    chooseSong(c.tune);
    EXPECT_EQ(engine::store().getInt(kSongChoice), findSong(c.tune)->code);
  }
  // The two tunes no book holds keep their names too.
  EXPECT_EQ(findSong("tune:5")->title, "Happy Birthday to You");
  EXPECT_EQ(findSong("tune:6")->title, "Baa, Baa, Black Sheep");
}

// Every mode through the catalog: a chosen song plays its notes in order, one a pop, in the
// chosen instrument, and starts again after its last note.
class ChosenSongInEveryMode : public ScrollingPlayer, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    ScrollingPlayer::SetUp();
    loadSongBook();
  }
};

TEST_P(ChosenSongInEveryMode, PopByPopTheSongsNotesInOrderInTheInstrument) {
  const ModeEntry* mode = findMode(GetParam());
  ASSERT_NE(mode, nullptr);
  const Song& song = shortestBookSong();
  chooseSong(song.id);
  chooseInstrument(3);
  sublevelNo = 4;  // the longest level: room to play the song round
  engine::director().runWithScene(mode->makeScene());
  headless->step(0.2);
  leaveAnyIntro();
  headless->takeEvents();
  const int columns = std::string(mode->className) == "ColorSequence" ? 2
                      : std::string(mode->className) == "Twins"       ? 4
                                                                      : 3;
  const std::size_t wanted = song.notes.size() + 3;
  std::vector<Json> notes;
  double until = headless->time() + 600;
  while (notes.size() < wanted && find("resultPanel")->scale() == 0) {
    ASSERT_LT(headless->time(), until) << "stuck after " << notes.size() << " notes";
    std::vector<engine::Node*> targets = currentTargets(columns);
    if (!targets.empty() && onScreen(targets[0]))
      tap(targets[0]);
    else
      frame();
    for (const Json& e : headless->takeEvents())
      if (e["type"] == "sound" && e.contains("instrument")) notes.push_back(e);
  }
  ASSERT_GE(notes.size(), wanted) << mode->className;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    int pitch = song.notes[i % song.notes.size()];
    EXPECT_EQ(notes[i]["pitch"], pitch) << mode->className << " note " << i;
    EXPECT_EQ(notes[i]["instrument"], "guitar");
    EXPECT_EQ(notes[i]["file"], noteFile(3, pitch));
  }
}

// The default choice plays today's drawn tune in the drawn set, and a chosen song and
// instrument leave every random draw as it was: the same seed and taps give the same field.
class ChoiceAndRandomDraws : public ScrollingPlayer {
 protected:
  struct Run {
    std::vector<Json> notes;   ///< note plays
    std::vector<Json> others;  ///< every other event, song rows without their song
    Json field;                ///< the balloons as they stand at the end
    std::string song;          ///< the games row's song
  };
  Run play(const std::string& song, int instrument) {
    headless.reset();
    ScrollingPlayer::SetUp();
    loadSongBook();
    chooseSong(song);
    chooseInstrument(instrument);
    headless->takeEvents();
    sublevelNo = 1;
    start<classic>();
    leaveIntro();
    popped = 0;
    popTargets(12, 3);
    headless->key(6);
    Run run;
    for (Json e : headless->takeEvents()) {
      if (e["type"] == "sound" && e.contains("instrument")) {
        run.notes.push_back(e);
        continue;
      }
      if (e["type"] == "row" || e["type"] == "rowChanged") {
        run.song = e["row"].value("song", "");
        e["row"].erase("song");
        // The end's wall-clock time comes from when the run started, not from the draws.
        e["row"].erase("ended_at");
      }
      run.others.push_back(e);
    }
    return run;
  }
};

TEST_F(ChoiceAndRandomDraws, TheDefaultPlaysTheDrawnTuneAndAChoiceChangesNoDraw) {
  Run today = play("random", 0);
  ASSERT_EQ(today.song.rfind("tune:", 0), 0u) << today.song;
  std::vector<int> tune = tuneNotes(std::stoi(today.song.substr(5)));
  ASSERT_GE(today.notes.size(), 12u);
  int set = instrumentOfName(today.notes[0]["instrument"].get<std::string>());
  ASSERT_GE(set, 1);
  for (std::size_t i = 0; i < today.notes.size(); ++i) {
    // The drawn tune's numbered files, as the game always played them.
    EXPECT_EQ(today.notes[i]["file"], noteFile(set, tune[i])) << i;
    EXPECT_EQ(today.notes[i]["pitch"], tune[i]) << i;
    EXPECT_EQ(today.notes[i]["instrument"], today.notes[0]["instrument"]);
  }

  Run chosen = play("book:greensleeves", set % 4 + 1);
  EXPECT_EQ(chosen.song, "book:greensleeves");
  EXPECT_EQ(chosen.others, today.others) << "a choice changed what the random source drew";
  ASSERT_EQ(chosen.notes.size(), today.notes.size());
  const Song* greensleeves = findSong("book:greensleeves");
  ASSERT_NE(greensleeves, nullptr);
  for (std::size_t i = 0; i < chosen.notes.size(); ++i) {
    EXPECT_EQ(chosen.notes[i]["pitch"], greensleeves->notes[i]) << i;
    EXPECT_EQ(chosen.notes[i]["instrument"], instrumentName(set % 4 + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ChosenSongInEveryMode, ::testing::Values(1, 2, 3, 4, 5, 6),
                         [](const auto& info) { return std::string(findMode(info.param)->word); });

}  // namespace
