#include "app/song_import.h"

// Filled in by the import step; until then no file is read.
SongImport importSongFile(const std::filesystem::path& file) {
  return {false, file.string() + ": importing songs is not built yet", {}};
}

bool canPickSongFile() {
  return false;
}

void pickSongFile() {}
