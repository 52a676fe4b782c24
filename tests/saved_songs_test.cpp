// The player's songs as another tool may have written them into the save: text that is not
// UTF-8, a title of a megabyte, control characters. The `songs` reply answers, the song
// screen opens with every row fit to its width, and no title carries a newline or an escape.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/song_book.h"
#include "engine/core/label.h"
#include "engine/core/sprite.h"
#include "menu_harness.h"
#include "menus/song_screen.h"

namespace {

std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

struct SavedSong {
  std::string title, origin;
  std::string shownTitle;   ///< as the book holds it; empty: starts with `prefix`
  std::string prefix;       ///< the start of a title cut to its length
  std::string shownOrigin;  ///< as the book holds it
};

TEST(SavedSongs, HostileTextIsLeftOutOrCleanedAndTheScreenOpens) {
  const std::string megabyte(1 << 20, 'M');
  const std::vector<SavedSong> cases = {
      {"Fine Tune", "fine.abc", "Fine Tune", "", "fine.abc"},
      // Not UTF-8: left out, as the driver's store view leaves such text out.
      {"Bad\xff\xfe title", "ok.mid", "", "", "ok.mid"},
      {"Good title", "bad\xc3(.abc", "Good title", "", ""},
      // A megabyte, and 30,000 characters of two bytes each: cut to a line's worth.
      {megabyte, "big.abc", "", "MMMMMMMM", "big.abc"},
      {repeated("\xc3\xa9", 30000), "", "", "\xc3\xa9\xc3\xa9", ""},
      // Controls go: no newline or escape reaches a label.
      {"Line one\nLine two\x1b[31m red", "tab\there", "Line oneLine two[31m red", "", "tab here"},
  };
  MenuHarness m;
  std::vector<std::string> ids;
  for (const SavedSong& c : cases) {
    engine::TableRow row{{"title", c.title},
                         {"origin", c.origin},
                         {"kind", std::string("abc")},
                         {"notes", std::string("60 62 64")}};
    ids.push_back("own:" + std::to_string(m.store().insertRow("songs", std::move(row))));
  }
  loadSongBook();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    const Song* song = findSong(ids[i]);
    ASSERT_NE(song, nullptr);
    const SavedSong& c = cases[i];
    if (!c.prefix.empty()) {
      EXPECT_TRUE(song->title.starts_with(c.prefix)) << song->title.substr(0, 20);
      EXPECT_LE(song->title.size(), 120u);
    } else {
      // A title left out shows the song's id.
      EXPECT_EQ(song->title, c.shownTitle.empty() ? ids[i] : c.shownTitle);
    }
    EXPECT_EQ(song->origin, c.shownOrigin);
  }

  // The reply is whole JSON, with every song in it.
  nlohmann::json reply;
  ASSERT_NO_THROW(reply = nlohmann::json::parse(songsReply()));
  std::size_t own = 0;
  for (const auto& song : reply["songs"])
    if (song["kind"] == "own") ++own;
  EXPECT_EQ(own, cases.size());

  // The screen opens with each title cut to fit beside its buttons.
  m.show<SongScreen>();
  m.step(0.2);
  int checked = 0;
  for (int i = 0; engine::Node* row = m.headless().find(member("songRows", i)); ++i) {
    auto* title = dynamic_cast<engine::Label*>(row->childByName("titleLabel"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text().find_first_of("\n\x1b"), std::string::npos) << i;
    EXPECT_LE(title->contentSize().width, row->contentSize().width) << title->text();
    if (title->text().starts_with("MMMM")) {
      EXPECT_TRUE(title->text().ends_with("...")) << title->text();
      EXPECT_LE(title->contentSize().width, 560 - 40 - 78) << title->text();
      ++checked;
    }
  }
  EXPECT_EQ(checked, 1);
}

}  // namespace
