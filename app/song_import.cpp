#include "app/song_import.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <utility>
#include <vector>

#include "app/game_records.h"
#include "app/song_book.h"
#include "engine/core/engine.h"
#include "engine/headless/headless.h"
#include "engine/host/host.h"
#include "engine/music/melody.h"

namespace {

/// The kinds a dropped or picked file may be, as the picker takes them.
constexpr const char* kSongFileKinds = ".mid,.midi,.abc";

/// A file read as one of the player's songs, or why it is none.
struct SongFile {
  std::string error;  ///< the one line of a refusal, the file's name first; empty when read
  std::string title;
  std::string origin;
  std::string sourceKind;  ///< "mid" or "abc"
  std::vector<int> notes;  ///< folded into the rendered range
};

SongFile readSongFile(const std::filesystem::path& file) {
  SongFile song;
  const std::string name = file.filename().string();
  engine::MelodyReading reading = engine::readMelodyFile(file);
  if (!reading.ok()) {
    song.error = engine::cleanMelodyText(name) + ": " + reading.error;
    return song;
  }
  // The reader has already told MIDI from ABC by the same first bytes.
  char head[4] = {};
  std::ifstream(file, std::ios::binary).read(head, sizeof head);
  song.sourceKind = std::string_view(head, sizeof head) == "MThd" ? "mid" : "abc";
  song.title =
      reading.melody.title.empty() ? engine::cleanMelodyText(file.stem().string()) : reading.melody.title;
  song.origin = reading.melody.origin;
  song.notes = engine::foldIntoRange(std::move(reading.melody.notes));
  return song;
}

/// The player's song of this title and these notes, when it is in the book already.
const Song* sameOwnSong(const SongFile& song) {
  for (const Song& own : songBook())
    if (own.kind == SongKind::Own && own.title == song.title && own.notes == song.notes) return &own;
  return nullptr;
}

SongImport addSongFile(SongFile song) {
  if (!song.error.empty()) return {false, std::move(song.error), {}};
  // The same file twice is one song: a second drop says where it is and adds nothing.
  if (const Song* there = sameOwnSong(song))
    return {false, "\"" + song.title + "\" is already in your songs as " + there->id, there->id};
  std::int64_t id = 0;
  // One row, and it lands whole with everything else of this flush or not at all.
  engine::store().transaction([&] { id = addOwnSong(song.title, song.origin, song.sourceKind, song.notes); });
  const Song* added = findSong("own:" + std::to_string(id));
  if (!added) return {false, "\"" + song.title + "\" could not be added to your songs", {}};
  return {true, "added \"" + song.title + "\" (" + std::to_string(song.notes.size()) + " notes)", added->id};
}

bool isSongFileName(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".mid" || extension == ".midi" || extension == ".abc";
}

}  // namespace

SongImport importSongFile(const std::filesystem::path& file) {
  return addSongFile(readSongFile(file));
}

bool canPickSongFile() {
  return engine::host().canPickFile();
}

void pickSongFile() {
  engine::host().pickFile(kSongFileKinds);
}

void importDroppedFile(const std::filesystem::path& file) {
  if (!isSongFileName(file)) {
    engine::log("songs: %s is not a .mid, .midi or .abc file; not imported",
                engine::cleanMelodyText(file.filename().string()).c_str());
    return;
  }
  SongImport result = importSongFile(file);
  engine::log("songs: %s%s%s", result.message.c_str(), result.added ? " as " : "",
              result.added ? result.songId.c_str() : "");
}

int runSongImport(const engine::Options& options, const char* program) {
  // Read before the save is opened: a refused file leaves even a missing save unmade.
  SongFile song = readSongFile(options.importFile);
  if (!song.error.empty()) {
    std::fprintf(stderr, "%s: %s\n", program, song.error.c_str());
    return 1;
  }
  engine::Headless headless(options);
  // As the game's launch does before anything is written: a save of an older format gains
  // the songs table, one of a newer format is left alone (and the flush below says so).
  engine::store().upgrade(progressSchema());
  loadSongBook();
  SongImport result = addSongFile(std::move(song));
  if (!engine::flushBeforeExit(engine::store(), program)) return 1;
  if (result.songId.empty()) {
    std::fprintf(stderr, "%s: %s\n", program, result.message.c_str());
    return 1;
  }
  std::printf("%s%s%s\n", result.message.c_str(), result.added ? " as " : "",
              result.added ? result.songId.c_str() : "");
  return 0;
}
