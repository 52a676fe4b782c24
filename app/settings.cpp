#include "app/settings.h"

#include "app/progress.h"
#include "engine/core/engine.h"
#include "engine/store/store.h"

namespace {

bool effectsOn = true;
bool marksOn = false;

}  // namespace

bool soundEffectsOn() {
  return effectsOn;
}

bool colorMarksOn() {
  return marksOn;
}

void loadSettings() {
  effectsOn = !engine::store().getBool(kSoundEffectsOff);
  marksOn = engine::store().getBool(kColorMarks);
}

void setSoundEffectsOn(bool on) {
  effectsOn = on;
  saveBool(kSoundEffectsOff, !on);
}

void setColorMarksOn(bool on) {
  marksOn = on;
  saveBool(kColorMarks, on);
}
