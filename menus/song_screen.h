#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/navigator.h"
#include "app/screen.h"
#include "engine/core/label.h"
#include "engine/core/node.h"
#include "engine/core/sprite.h"

struct Song;

/// The player's choice of song and instrument. A row of instruments at the top ("Random" and
/// the four sets), then the songs in a list that scrolls with a drag: "Random tune", the
/// built-in tunes, the song book and the player's own songs, each under its heading. A tap
/// on a row chooses its song, its play button previews the opening notes, an own song's
/// remove button takes it out of the save. Opened from the settings panel; its BACK button
/// and the back key lead to the main screen.
class SongScreen : public Screen {
 public:
  /// Notes a preview plays: the song's opening.
  static constexpr int kPreviewNotes = 8;
  /// Seconds between the notes of a preview.
  static constexpr float kPreviewStep = 0.3f;
  /// Layer units a finger moves before a touch on the list is a drag and no longer a tap.
  static constexpr float kDragSlop = 14;

  bool init() override;
  std::string_view className() const override { return "SongScreen"; }

 protected:
  bool onTouchBegan(engine::Touch& touch, engine::Event& event) override;
  void onTouchMoved(engine::Touch& touch, engine::Event& event) override;
  void onTouchEnded(engine::Touch& touch, engine::Event& event) override;
  void onKeyReleased(int keyCode, engine::Event& event) override;

 private:
  /// One song's row as shown, by its place in songBook().
  struct SongRow {
    std::string songId;
    engine::Sprite* row = nullptr;
    engine::Sprite* tick = nullptr;
    engine::Sprite* play = nullptr;    ///< none for "Random tune", which has no notes of its own
    engine::Sprite* remove = nullptr;  ///< own songs only
  };
  /// Something in the list, with its height, for the clipping.
  struct ListItem {
    engine::Node* node;
    float height;
  };

  void addInstrumentChoices();
  void markInstrument();
  /// Lays the list out again from songBook(), keeping the scroll where it can.
  void buildList();
  void addHeading(const char* name, const char* text, float& cursor);
  void addSongRow(const Song& song, int index, float& cursor);
  void markChoice();
  /// Moves the list to a scroll (0: its top shows), held between the ends, and shows only
  /// the items wholly inside the list area.
  void scrollTo(float offset);
  void tapList(engine::Vec2 world);
  void preview(const Song& song);
  void stopPreview();
  void leave(BackBy by);
  /// Rebuilds the list when the song book gained or lost a song (an import finished).
  void watchBook(float dt);

  engine::Sprite* background = nullptr;
  engine::Sprite* backButton = nullptr;
  engine::Sprite* addSongButton = nullptr;
  engine::Node* songList = nullptr;
  engine::Node* previewNode = nullptr;
  std::vector<engine::Sprite*> instrumentButtons;
  std::vector<SongRow> rows;
  std::vector<ListItem> items;
  float contentHeight = 0;
  float scroll = 0;
  float listBottom = 0;
  std::size_t shownSongs = 0;

  /// The touch that is down: where it began (layer frame), the scroll then, whether it began
  /// on the list and whether it has become a drag.
  engine::Vec2 downPoint;
  float downScroll = 0;
  bool downOnList = false;
  bool dragging = false;
  /// True once BACK was pressed: the screen takes no more taps.
  bool leaving = false;
};
