#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/navigator.h"
#include "engine/core/label.h"
#include "engine/core/node.h"
#include "engine/core/sprite.h"
#include "menus/framed_screen.h"

struct Song;

/// The player's choice of song and instrument. A row of instruments at the top ("Random" and
/// the four sets), then the songs in a list that scrolls with a drag and goes on after a
/// fling, its rows cut at the list's edges and a bar at its side showing where it stands:
/// "Random tune", the built-in tunes, the song book and the player's own songs, each under
/// its heading. A tap on a row chooses its song; its play button or a long press previews the
/// opening notes; an own song's remove button asks once ("Remove?") and a second tap on it
/// takes the song out of the save. Opened from the settings panel; its BACK button and the
/// back key lead to the main screen.
class SongScreen : public FramedScreen {
 public:
  /// Notes a preview plays: the song's opening.
  static constexpr int kPreviewNotes = 8;
  /// Seconds between the notes of a preview.
  static constexpr float kPreviewStep = 0.3f;
  /// Layer units a finger moves before a touch on the list is a drag and no longer a tap.
  static constexpr float kDragSlop = 14;
  /// Seconds a finger rests on a row before its song's preview starts.
  static constexpr float kLongPress = 0.5f;
  /// A fling's speed falls by e in this many seconds; it goes on for about three times that.
  static constexpr float kFlingTime = 0.35f;
  /// Layer units a second below which a lifted finger leaves the list where it is.
  static constexpr float kFlingMinSpeed = 60;
  /// The fastest a fling starts, in layer units a second.
  static constexpr float kFlingMaxSpeed = 6000;
  /// Seconds the question of a remove button waits for its second tap.
  static constexpr float kRemoveAsk = 3;

  bool init() override;
  std::string_view className() const override { return "SongScreen"; }

 protected:
  bool onTouchBegan(engine::Touch& touch, engine::Event& event) override;
  void onTouchMoved(engine::Touch& touch, engine::Event& event) override;
  void onTouchEnded(engine::Touch& touch, engine::Event& event) override;
  void onKeyReleased(int keyCode, engine::Event& event) override;
  void update(float dt) override;

 private:
  /// One song's row as shown, by its place in songBook().
  struct SongRow {
    std::string songId;
    engine::Sprite* row = nullptr;
    engine::Sprite* tick = nullptr;
    engine::Sprite* play = nullptr;    ///< none for "Random tune", which has no notes of its own
    engine::Sprite* remove = nullptr;  ///< own songs only
    engine::Label* ask = nullptr;      ///< "Remove?", shown while the remove button waits
  };
  /// Something in the list, with its height, for the clipping.
  struct ListItem {
    engine::Node* node;
    float height;
  };

  void addInstrumentChoices();
  /// The instruments' names on their buttons, each whole in the font there is now.
  void addInstrumentNames();
  void markInstrument();
  /// Lays the list out again from songBook(), keeping the scroll where it can.
  void buildList();
  void addHeading(const char* name, const char* text, float& cursor);
  void addSongRow(const Song& song, int index, float& cursor);
  void markChoice();
  /// Moves the list to a scroll (0: its top shows), held between the ends, shows the items
  /// that reach into the list area (the clip cuts them at its edges) and sets the bar.
  void scrollTo(float offset);
  void tapList(engine::Vec2 world);
  /// The row under a point of the list, or nullptr.
  const SongRow* rowAt(engine::Vec2 world) const;
  /// Puts the question on a remove button, or takes it off every row (nullptr).
  void askRemove(const SongRow* row);
  void preview(const Song& song);
  void stopPreview();
  void leave(BackBy by);
  /// Rebuilds the list when the song book gained or lost a song (an import finished) or a
  /// font arrived.
  void watchBook(float dt);

  engine::Sprite* addSongButton = nullptr;
  engine::Node* listArea = nullptr;  ///< holds the list and cuts it at the area's edges
  engine::Node* songList = nullptr;
  engine::Sprite* scrollBar = nullptr;
  engine::Node* previewNode = nullptr;
  std::vector<engine::Sprite*> instrumentButtons;
  std::vector<SongRow> rows;
  std::vector<ListItem> items;
  float contentHeight = 0;
  float scroll = 0;
  float listBottom = 0;
  std::size_t shownSongs = 0;
  unsigned shownFonts = 0;

  /// The touch that is down: where it began (layer frame and world), the scroll and the
  /// screen's clock then, whether it began on the list, has become a drag or has started a
  /// preview by resting, and whether it stopped a fling (then it chooses nothing).
  engine::Vec2 downPoint;
  engine::Vec2 downWorld;
  float downScroll = 0;
  double downTime = 0;
  bool downOnList = false;
  bool dragging = false;
  bool pressed = false;
  bool stoppedFling = false;
  /// Where the finger was lately (the screen's clock, layer y), for the speed of a fling.
  struct Sample {
    double time;
    float y;
  };
  std::vector<Sample> samples;
  /// The fling going on, in layer units a second (0: none).
  float flingSpeed = 0;
  /// Seconds since the screen opened, on the engine's clock.
  double clock = 0;
  /// The own song whose remove button asks, and when it began to.
  std::string askingId;
  double askedAt = 0;
  /// True once BACK was pressed: the screen takes no more taps.
  bool leaving = false;
};
