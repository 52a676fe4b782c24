#pragma once

// The driver with the game in it, on the song screen, over a save whose songs are the input's:
// the `songs` command, the song screen's list and previews meet whatever another tool may
// have written as a title or an origin. Shared by fuzz_game and the corpus test.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/game_application.h"
#include "app/screen.h"
#include "engine/core/director.h"
#include "engine/core/engine.h"
#include "engine/headless/headless.h"
#include "engine/store/store.h"
#include "entries.h"
#include "launch_fixture.h"
#include "menus/song_screen.h"

namespace fuzz {

/// The first line: the songs of the save, as title TAB origin TAB notes, one after another
/// (a missing piece is left out of its row, a bad one is the game's to refuse). The lines
/// after it: driver commands, at most eight.
inline void game(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t firstEnd = text.find('\n');
  std::string_view songs = text.substr(0, firstEnd);
  text = firstEnd == std::string_view::npos ? std::string_view() : text.substr(firstEnd + 1);

  launch::restartGlobals();  // a launch stands for a new process
  std::unique_ptr<engine::Headless> headless = freshHeadless();
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0;;) {
    std::size_t tab = songs.find('\t', at);
    pieces.push_back(songs.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
    if (tab == std::string_view::npos) break;
    at = tab + 1;
  }
  // At most sixteen songs: a longer list is no other case.
  for (std::size_t i = 0; i < pieces.size() && i < 3 * 16; i += 3) {
    engine::TableRow row;
    row["title"] = std::string(pieces[i]);
    if (i + 1 < pieces.size()) row["origin"] = std::string(pieces[i + 1]);
    row["kind"] = std::string("abc");
    row["notes"] = i + 2 < pieces.size() ? std::string(pieces[i + 2]) : std::string("60 62 64");
    headless->engine().store().insertRow("songs", std::move(row));
  }
  GameApplication app;
  headless->launch(app);
  engine::director().replaceScene(Screen::scene<SongScreen>(), 0);
  headless->step(0.2);
  feedLines(*headless, text, 2.0);
}

}  // namespace fuzz
