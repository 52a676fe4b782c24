/*
 * Keeps the settings in memory so that queries never touch the store: loadSettings fills the
 * copies, and each setter changes its copy before saving it.
 */
#include "app/settings.h"

#include "app/progress.h"
#include "engine/core/engine.h"
#include "engine/host/host.h"
#include "engine/store/store.h"

namespace {

bool effectsOn = true;
bool marksOn = false;
bool vibrateOn = true;
/// Long enough to feel, short enough not to nag.
constexpr int kWrongTapBuzz = 60;

}  // namespace

bool soundEffectsOn() {
  return effectsOn;
}

bool colorMarksOn() {
  return marksOn;
}

bool vibrationOn() {
  return vibrateOn;
}

void loadSettings() {
  // The two Off keys hold the opposite of the copies, so a missing key, which reads false, leaves
  // effects and vibration on.
  effectsOn = !engine::store().getBool(kSoundEffectsOff);
  marksOn = engine::store().getBool(kColorMarks);
  vibrateOn = !engine::store().getBool(kVibrationOff);
}

void setSoundEffectsOn(bool on) {
  effectsOn = on;
  saveBool(kSoundEffectsOff, !on);
}

void setColorMarksOn(bool on) {
  marksOn = on;
  saveBool(kColorMarks, on);
}

void setVibrationOn(bool on) {
  vibrateOn = on;
  saveBool(kVibrationOff, !on);
}

void buzzWrongTap() {
  if (vibrateOn) engine::host().vibrate(kWrongTapBuzz);
}
