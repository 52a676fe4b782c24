#include "menus/settings_panel.h"

#include "app/helpers.h"
#include "app/navigator.h"
#include "app/settings.h"
#include "engine/core/action.h"
#include "engine/core/director.h"
#include "engine/core/engine.h"

namespace {

// Each row stands above one of the board's drawn lines; the third row and the buttons sit
// lower, where the board has room below its last line.
constexpr float kSoundRowY = 725;
constexpr float kVibrationRowY = 543;
constexpr float kMarksRowY = 375;
// The ways to other screens share the board's foot, side by side.
constexpr float kScreenButtonsY = 232;
constexpr float kScreenButtonScale = 0.85f;

}  // namespace

bool SettingsPanel::init() {
  if (!Screen::init()) return false;
  // A child of the main screen, which is squeezed already: it lays out in the same frame.
  board = createSprite(this, "settings board.png", {384, 540}, 0, 1.0f, 1.0f);
  board->setName("board");
  closeButton = addButton(this, "close button.png", {652, 905}, "closeButton");

  addRowLabel("soundLabel", "Sound effects", kSoundRowY);
  soundSwitch = addSwitch("soundSwitch", soundEffectsOn(), kSoundRowY);
  addRowLabel("vibrationLabel", "Vibration", kVibrationRowY);
  vibrationSwitch = addSwitch("vibrationSwitch", vibrationOn(), kVibrationRowY);
  addRowLabel("marksLabel", "Color marks", kMarksRowY);
  marksSwitch = addSwitch("marksSwitch", colorMarksOn(), kMarksRowY);

  statsButton = addButton(this, "STATS.png", {232, kScreenButtonsY}, "statsButton", kScreenButtonScale);
  songsButton = addButton(this, "SONGS.png", {536, kScreenButtonsY}, "songsButton", kScreenButtonScale);

  scheduleTouchRegister();
  return true;
}

engine::Label* SettingsPanel::addRowLabel(const char* name, const char* text, float y) {
  auto label = makeLabel(text, 50);
  label->setBold(true);
  label->setTextColor(kBrown);
  label->setPosition(285, y);
  label->setName(name);
  return addChild(std::move(label));
}

engine::Sprite* SettingsPanel::addSwitch(const char* name, bool on, float y) {
  return addButton(this, on ? "switch on.png" : "switch off.png", {565, y}, name);
}

void SettingsPanel::showSwitch(engine::Sprite* toggle, bool on) {
  toggle->setImage(on ? "switch on.png" : "switch off.png");
}

bool SettingsPanel::onTouchBegan(engine::Touch& touch, engine::Event& event) {
  updateTouchPoint(touch);
  if (!open) return true;
  if (closeButton->touchBox().containsPoint(touchPoint)) {
    TapButton();
    open = false;
    setVisible(false);
    // Not removed inside its own handler: the next frame takes it away.
    runAction(engine::removeSelf());
  } else if (soundSwitch->touchBox().containsPoint(touchPoint)) {
    // Switched first, so turning effects off is silent and turning them on is heard.
    setSoundEffectsOn(!soundEffectsOn());
    showSwitch(soundSwitch, soundEffectsOn());
    TapButton();
  } else if (vibrationSwitch->touchBox().containsPoint(touchPoint)) {
    setVibrationOn(!vibrationOn());
    showSwitch(vibrationSwitch, vibrationOn());
    TapButton();
  } else if (marksSwitch->touchBox().containsPoint(touchPoint)) {
    setColorMarksOn(!colorMarksOn());
    showSwitch(marksSwitch, colorMarksOn());
    TapButton();
  } else if (statsButton->touchBox().containsPoint(touchPoint)) {
    TapButton();
    open = false;
    navigator::go(ScreenId::statistics);
  } else if (songsButton->touchBox().containsPoint(touchPoint)) {
    TapButton();
    open = false;
    navigator::go(ScreenId::songs);
  }
  return true;
}
