#include "app/song_import.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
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
  // Read once: a pipe gives its bytes only once.
  std::string bytes;
  engine::MelodyFault fault = engine::readMelodyBytes(file, bytes);
  engine::MelodyReading reading =
      fault == engine::MelodyFault::None ? engine::readMelody(bytes) : engine::melodyFailure(fault, "melody");
  if (!reading.ok()) {
    song.error = engine::cleanMelodyText(name) + ": " + reading.error;
    return song;
  }
  // The reader has told MIDI from ABC by the same first bytes.
  song.sourceKind = bytes.starts_with("MThd") ? "mid" : "abc";
  song.title =
      reading.melody.title.empty() ? engine::cleanMelodyText(file.stem().string()) : reading.melody.title;
  song.origin = reading.melody.origin;
  song.notes = engine::foldIntoRange(std::move(reading.melody.notes));
  return song;
}

SongImport addSongFile(SongFile song) {
  if (!song.error.empty()) return {false, std::move(song.error), {}};
  // The same file twice is one song: a second import says where it is and adds nothing.
  OwnSongAdded result = addOwnSongOnce(song.title, song.origin, song.sourceKind, song.notes);
  const Song* there = result.id > 0 ? findSong("own:" + std::to_string(result.id)) : nullptr;
  if (!there)
    return {false,
            "\"" + song.title + "\" could not be added to your songs" +
                (result.why.empty() ? "" : ": " + result.why),
            {}};
  if (!result.added)
    return {false, "\"" + there->title + "\" is already in your songs as " + there->id, there->id};
  return {true, "added \"" + there->title + "\" (" + std::to_string(song.notes.size()) + " notes)",
          there->id};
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
