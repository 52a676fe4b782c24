// The player's own songs: `tunepop --import` on the real binary, files dropped onto the game,
// and files that must be refused without a trace in the save.

#include "app/song_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/song_book.h"
#include "driver_process.h"
#include "launch_fixture.h"
#include "song_files.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string readAll(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// `tunepop --import file --data-dir dir`: its status, stdout and stderr.
struct Imported {
  int status;
  std::string out, err;
};
Imported importFile(const fs::path& file, const fs::path& dir) {
  fs::path out = dir.parent_path() / (dir.filename().string() + ".out");
  fs::path err = dir.parent_path() / (dir.filename().string() + ".err");
  proof::Finished done =
      proof::runToEnd({"--import", file.string(), "--data-dir", dir.string()}, "", out, err);
  Imported run{done.status, readAll(out), done.err};
  fs::remove(out);
  fs::remove(err);
  return run;
}

/// The own songs of the `songs` reply of a new headless run on the folder.
std::vector<Json> ownSongsOfANewRun(const fs::path& dir) {
  proof::DriverProcess game({"--headless", "--data-dir", dir.string()});
  std::optional<std::string> reply = game.ask(R"({"cmd":"songs"})");
  EXPECT_TRUE(reply);
  std::vector<Json> own;
  if (!reply) return own;
  Json parsed = Json::parse(*reply);
  for (const Json& song : parsed["songs"])
    if (song["kind"] == "own") own.push_back(song);
  EXPECT_EQ(game.wait(), 0);
  return own;
}

const std::string kAbc = "X:1\nT:Lantern Walk\nO:Made by a test\nK:D\nDEF D,,|a'2 z f|\n";
// K:D sharpens F and C; D,, lies two octaves below the range and comes up into it.
const std::vector<int> kAbcNotes = {62, 64, 66, 62, 81, 78};

}  // namespace

TEST(SongImport, MidiAndAbcFilesImportWithTheirNotesAndSurviveARestart) {
  launch::TempDir files, save;
  song_files::write(files.path() / "tune.abc", kAbc);
  // A track name is the title; a note an octave below the range comes up into it.
  song_files::write(files.path() / "named.mid", song_files::midi("Harbour Lights", {60, 64, 67, 43}));
  // No track name: the file's name without its extension.
  song_files::write(files.path() / "Night Bus.midi", song_files::midi("", {72, 71, 69}));
  fs::path dir = save.path() / "data";

  Imported abc = importFile(files.path() / "tune.abc", dir);
  EXPECT_EQ(abc.status, 0) << abc.err;
  EXPECT_EQ(abc.out, "added \"Lantern Walk\" (6 notes) as own:1\n");
  Imported named = importFile(files.path() / "named.mid", dir);
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, "added \"Harbour Lights\" (4 notes) as own:2\n");
  Imported unnamed = importFile(files.path() / "Night Bus.midi", dir);
  EXPECT_EQ(unnamed.status, 0) << unnamed.err;
  EXPECT_EQ(unnamed.out, "added \"Night Bus\" (3 notes) as own:3\n");

  std::vector<Json> own = ownSongsOfANewRun(dir);
  ASSERT_EQ(own.size(), 3u);
  EXPECT_EQ(own[0], (Json{{"id", "own:1"},
                          {"kind", "own"},
                          {"title", "Lantern Walk"},
                          {"origin", "Made by a test"},
                          {"notes", kAbcNotes}}));
  EXPECT_EQ(own[1], (Json{{"id", "own:2"},
                          {"kind", "own"},
                          {"title", "Harbour Lights"},
                          {"origin", ""},
                          {"notes", {60, 64, 67, 55}}}));
  EXPECT_EQ(own[2]["title"], "Night Bus");
  EXPECT_EQ(own[2]["notes"], (Json{72, 71, 69}));
  std::string why;
  auto rows = song_files::songRows(dir / "progress.db", why);
  ASSERT_TRUE(rows) << why;
  EXPECT_EQ((*rows)[1].kind, "abc");
  EXPECT_EQ((*rows)[2].kind, "mid");
}

TEST(SongImport, TheSameSongTwiceIsOneSongAndSaysWhereItIs) {
  launch::TempDir files, save;
  song_files::write(files.path() / "tune.abc", kAbc);
  song_files::write(files.path() / "copy.abc", kAbc);
  // The same notes under another title are another song.
  song_files::write(files.path() / "other.abc", "X:1\nT:Lantern Walk Again\nK:D\nDEF D,,|a'2 z f|\n");
  fs::path dir = save.path();
  ASSERT_EQ(importFile(files.path() / "tune.abc", dir).status, 0);
  Imported again = importFile(files.path() / "copy.abc", dir);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "\"Lantern Walk\" is already in your songs as own:1\n");
  Imported other = importFile(files.path() / "other.abc", dir);
  EXPECT_EQ(other.out, "added \"Lantern Walk Again\" (6 notes) as own:2\n");
  std::string why;
  auto rows = song_files::songRows(dir / "progress.db", why);
  ASSERT_TRUE(rows) << why;
  EXPECT_EQ(rows->size(), 2u);
}

TEST(SongImport, ASongWithoutATitleIsRecognisedWhenImportedAgain) {
  launch::TempDir files, save;
  // No T: field, and a file name that is only a space: the song has no title of its own.
  song_files::write(files.path() / " .abc", "X:1\nK:C\nCEG|\n");
  fs::path dir = save.path();
  Imported first = importFile(files.path() / " .abc", dir);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "added \"own:1\" (3 notes) as own:1\n");
  Imported again = importFile(files.path() / " .abc", dir);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "\"own:1\" is already in your songs as own:1\n");
  std::string why;
  auto rows = song_files::songRows(dir / "progress.db", why);
  ASSERT_TRUE(rows) << why;
  EXPECT_EQ(rows->size(), 1u);
}

TEST(SongImport, AFifoIsReadOnce) {
  launch::TempDir files, save;
  fs::path fifo = files.path() / "piped.abc";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::path err = files.path() / "err";
  proof::DriverProcess import({"--import", fifo.string(), "--data-dir", save.path().string()}, err.string());
  // The open waits for the child to open its end; the child reads to the end of the pipe.
  std::ofstream(fifo, std::ios::binary) << kAbc;
  std::optional<std::string> said = import.reply(20000);
  EXPECT_EQ(said.value_or("(nothing within 20 s)"), "added \"Lantern Walk\" (6 notes) as own:1");
  // One that waits on a second open of the pipe waits for ever.
  if (!said) import.kill(SIGKILL);
  EXPECT_EQ(import.wait(), 0) << readAll(err);
}

// Saves another program wrote: a song numbered at the top of the rowids' range, or one above
// what a song's id can be, leaves the next import a lower number; a save without its songs
// table takes no song. Either way what the import says is what the file holds.
TEST(SongImport, WhatAnImportSaysIsWhatTheSaveHolds) {
  struct Case {
    const char* name;
    const char* sql;  // run on a save holding "Lantern Walk" as own:1
    int status;
    std::string said;
    std::size_t songs;  // rows of the songs table after the import
  } cases[] = {
      {"rowidAtTheTopOfItsRange",
       "INSERT INTO songs(id, title, origin, kind, notes) VALUES(9223372036854775807, 'Far', '', 'abc', '60 "
       "62')",
       0, "added \"Harbour Lights\" (4 notes) as own:2\n", 3},
      {"rowidAboveEverySongId",
       "INSERT INTO songs(id, title, origin, kind, notes) VALUES(2147383648, 'Far', '', 'abc', '60 62')", 0,
       "added \"Harbour Lights\" (4 notes) as own:2\n", 3},
      // The same song far up is no song of the book: it is added where it can be played.
      {"theSameSongOnlyAboveEverySongId",
       "INSERT INTO songs(id, title, origin, kind, notes) VALUES(2147483000, 'Harbour Lights', '', 'mid', "
       "'60 64 67 55')",
       0, "added \"Harbour Lights\" (4 notes) as own:2\n", 3},
      {"songsTableDropped", "DROP TABLE songs", 1, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launch::TempDir files, save;
    song_files::write(files.path() / "tune.abc", kAbc);
    song_files::write(files.path() / "named.mid", song_files::midi("Harbour Lights", {60, 64, 67, 43}));
    fs::path dir = save.path();
    ASSERT_EQ(importFile(files.path() / "tune.abc", dir).status, 0);
    ASSERT_EQ(song_files::execute(dir / "progress.db", c.sql), "");
    std::string why;
    auto before = song_files::saveRows(dir / "progress.db", why);
    ASSERT_TRUE(before) << why;

    Imported run = importFile(files.path() / "named.mid", dir);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.said);
    auto rows = song_files::songRows(dir / "progress.db", why);
    ASSERT_TRUE(rows) << why;
    EXPECT_EQ(rows->size(), c.songs);
    if (c.status == 0) {
      std::int64_t id = std::stoll(run.out.substr(run.out.rfind("own:") + 4));
      ASSERT_TRUE(rows->count(id)) << run.out;
      EXPECT_EQ((*rows)[id].title, "Harbour Lights");
      EXPECT_EQ((*rows)[id].notes, "60 64 67 55");
      // A new run shows it under the id the import said.
      bool shown = false;
      for (const Json& song : ownSongsOfANewRun(dir)) shown |= song["id"] == "own:" + std::to_string(id);
      EXPECT_TRUE(shown);
    } else {
      EXPECT_EQ(
          run.err,
          "tunepop: \"Harbour Lights\" could not be added to your songs: the save holds no songs table\n");
      auto after = song_files::saveRows(dir / "progress.db", why);
      ASSERT_TRUE(after) << why;
      EXPECT_EQ(*after, *before);
    }
  }
}

// Imports at once, each a process of its own: every one says its own song's id, and one file
// imported by eight at once is stored once.
TEST(SongImport, ImportsAtOnceEachSayTheirOwnSongAndAddItOnce) {
  launch::TempDir files, save;
  fs::path dir = save.path() / "data";
  constexpr int kImports = 8;
  for (int k = 0; k < kImports; ++k)
    song_files::write(files.path() / ("tune" + std::to_string(k) + ".mid"),
                      song_files::midi("Tune " + std::to_string(k), {60 + k, 62, 64 + k}));
  song_files::write(files.path() / "same.mid", song_files::midi("Same Tune", {67, 65, 64, 62, 60}));

  auto importAll = [&](auto fileOf) {
    std::vector<std::unique_ptr<proof::DriverProcess>> imports;
    auto errOf = [&](int k) { return files.path() / ("err" + std::to_string(k)); };
    for (int k = 0; k < kImports; ++k)
      imports.push_back(std::make_unique<proof::DriverProcess>(
          std::vector<std::string>{"--import", fileOf(k).string(), "--data-dir", dir.string()},
          errOf(k).string()));
    std::vector<std::string> said;
    for (int k = 0; k < kImports; ++k) {
      said.push_back(imports[k]->reply(30000).value_or("(nothing)"));
      EXPECT_EQ(imports[k]->wait(), 0) << said.back() << readAll(errOf(k));
    }
    return said;
  };

  // Different songs at once, the first ones while the save is still being made.
  std::vector<std::string> said =
      importAll([&](int k) { return files.path() / ("tune" + std::to_string(k) + ".mid"); });
  std::string why;
  auto rows = song_files::songRows(dir / "progress.db", why);
  ASSERT_TRUE(rows) << why;
  EXPECT_EQ(rows->size(), static_cast<std::size_t>(kImports));
  std::set<std::int64_t> ids;
  for (int k = 0; k < kImports; ++k) {
    std::string title = "Tune " + std::to_string(k);
    ASSERT_TRUE(said[k].starts_with("added \"" + title + "\" (3 notes) as own:")) << said[k];
    std::int64_t id = std::stoll(said[k].substr(said[k].rfind("own:") + 4));
    ids.insert(id);
    ASSERT_TRUE(rows->count(id)) << said[k];
    EXPECT_EQ((*rows)[id].title, title) << said[k];
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kImports));

  // One file eight times at once: one adds it, the others find it.
  said = importAll([&](int) { return files.path() / "same.mid"; });
  rows = song_files::songRows(dir / "progress.db", why);
  ASSERT_TRUE(rows) << why;
  EXPECT_EQ(rows->size(), static_cast<std::size_t>(kImports) + 1);
  int added = 0;
  std::set<std::string> where;
  for (const std::string& line : said) {
    added += line.starts_with("added \"Same Tune\" (5 notes) as own:");
    EXPECT_TRUE(line.starts_with("added ") ||
                line.starts_with("\"Same Tune\" is already in your songs as own:"))
        << line;
    where.insert(line.substr(line.rfind("own:")));
  }
  EXPECT_EQ(added, 1);
  EXPECT_EQ(where.size(), 1u);
}

TEST(SongImport, HostileFilesAreRefusedInOneLineAndLeaveTheSaveAsItWas) {
  launch::TempDir files, save;
  const std::string good = song_files::midi("Kept", {60, 62, 64, 65, 67});
  std::string manyNotes = "X:1\nT:Endless\nK:C\n";
  for (int i = 0; i < 4001; ++i) manyNotes += "C";
  struct Case {
    const char* name;
    std::string bytes;
    const char* fault;
  } cases[] = {
      {"cut.mid", good.substr(0, good.size() - 9), "the MIDI file is cut short"},
      {"huge.abc", "X:1\nT:Huge\nK:C\n" + std::string((4u << 20) + 1, 'C'), "is too big (more than 4 MB)"},
      {"garbage.mid", std::string("\x7f\x45LF\x02\x01\x01\0\0\0garbage\xff\xfe", 20),
       "not a MIDI or ABC file"},
      {"silent.abc", "X:1\nT:Silent\nK:C\nz4|z2|\n", "the ABC file holds no notes"},
      {"drums.mid", song_files::midi("Drums", {36, 38, 42}, 9), "the MIDI file holds only percussion"},
      {"endless.abc", manyNotes, "holds too many notes (more than 4000)"},
      {"empty.abc", "", "not a MIDI or ABC file"},
  };
  fs::path dir = save.path();
  song_files::write(files.path() / "kept.mid", good);
  ASSERT_EQ(importFile(files.path() / "kept.mid", dir).status, 0);
  std::string why;
  auto before = song_files::saveRows(dir / "progress.db", why);
  ASSERT_TRUE(before) << why;
  auto bytesBefore = readAll(dir / "progress.db");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    song_files::write(files.path() / c.name, c.bytes);
    Imported run = importFile(files.path() / c.name, dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // One line: the program, the file's name, then the reader's fault.
    EXPECT_TRUE(run.err.starts_with(std::string("tunepop: ") + c.name + ": ")) << run.err;
    EXPECT_NE(run.err.find(c.fault), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    auto after = song_files::saveRows(dir / "progress.db", why);
    ASSERT_TRUE(after) << why;
    EXPECT_EQ(*after, *before);
    EXPECT_EQ(readAll(dir / "progress.db"), bytesBefore);
  }
  // A missing file, and a refusal with no save yet: no save is made for nothing.
  launch::TempDir empty;
  Imported missing = importFile(files.path() / "no such.abc", empty.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "tunepop: no such.abc: the melody file could not be read\n");
  Imported refused = importFile(files.path() / "garbage.mid", empty.path() / "data");
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

TEST(SongImport, ASongFileDroppedOntoTheRunningGameJoinsItsSongsAndOthersAreLeft) {
  launch::TempDir files, save;
  song_files::write(files.path() / "Tune.ABC", kAbc);
  // ABC inside, but not named as a song file: a drop takes songs only.
  song_files::write(files.path() / "notes.txt", kAbc);
  song_files::write(files.path() / "broken.mid", "MThd");
  launch::restartGlobals();
  {
    launch::Game game(save.path());
    game.launch();
    std::size_t songs = songBook().size();
    game.app.onFileDropped(files.path() / "notes.txt");
    game.app.onFileDropped(files.path() / "broken.mid");
    EXPECT_EQ(songBook().size(), songs);
    game.app.onFileDropped(files.path() / "Tune.ABC");
    ASSERT_EQ(songBook().size(), songs + 1);
    EXPECT_EQ(songBook().back().title, "Lantern Walk");
    EXPECT_EQ(songBook().back().notes, kAbcNotes);
    std::vector<std::string> lines;
    for (const Json& e : launch::ofType(game.headless.takeEvents(), "log"))
      if (e["text"].get<std::string>().starts_with("songs: ")) lines.push_back(e["text"]);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"songs: notes.txt is not a .mid, .midi or .abc file; not imported",
                                        "songs: broken.mid: the MIDI file is cut short",
                                        "songs: added \"Lantern Walk\" (6 notes) as own:1"}));
    EXPECT_EQ(game.headless.tablesJson()["songs"].size(), 1u);
  }
  // Flushed when it was added: a new run of the binary has it.
  std::vector<Json> own = ownSongsOfANewRun(save.path());
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0]["notes"], Json(kAbcNotes));
}

TEST(SongImport, OnlyTheBrowserCanPickAFile) {
  launch::Game game({});
  game.launch();
  EXPECT_FALSE(canPickSongFile());
  pickSongFile();  // nothing to show on the desktop, and nothing breaks
  EXPECT_EQ(game.headless.tablesJson()["songs"].size(), 0u);
}
