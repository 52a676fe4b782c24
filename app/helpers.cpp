#include "app/helpers.h"

#include "app/globals.h"
#include "app/settings.h"
#include "engine/audio/audio.h"
#include "engine/core/engine.h"
#include "engine/core/resources.h"

engine::Sprite* createSprite(engine::Node* parent, const std::string& file, engine::Vec2 position, unsigned z,
                             float scaleX, float scaleY) {
  auto made = engine::Sprite::create(file);
  // A sprite whose picture failed still takes its place, so callers never hold nothing.
  if (!made) made = engine::Sprite::create();
  engine::Sprite* sprite = parent->addChild(std::move(made), static_cast<int>(z));
  sprite->setPosition(position);
  sprite->setScale(scaleX, scaleY);
  return sprite;
}

void playEffect(const std::string& file) {
  // The player's switch; the mute while in the background applies on top of it.
  if (!soundEffectsOn()) return;
  engine::audio().playEffect(file, false, 1.0f, 0.0f, 1.0f);
}

void playNote(const std::string& file, std::optional<int> pitch, const char* instrument) {
  if (!soundEffectsOn()) return;
  // A null instrument is turned into empty text first, because a string cannot be made from a null
  // pointer.
  engine::audio().playNote(file, pitch, instrument ? instrument : "", 1.0f);
}

void TapButton() {
  playEffect("button_click.mp3");
}

std::unique_ptr<engine::Label> makeLabel(const std::string& text, float size) {
  return engine::Label::create(text, kGameFont, size);
}

engine::Label* addText(engine::Node* parent, const std::string& text, float size, engine::Vec2 at,
                       engine::Color3B colour, const std::string& name) {
  auto label = makeLabel(text, size);
  label->setBold(true);
  label->setTextColor(colour);
  label->setPosition(at);
  label->setName(name);
  return parent->addChild(std::move(label));
}

void applyScreenFit(engine::Node* layer) {
  if (!isIphone5) return;
  engine::Size win = engine::director().winSize();
  // In portrait a is 768 and b is 1024, so the vertical scale becomes 0.8 and a layer 1024 high
  // covers about 819. A square area counts as portrait.
  float a = win.width > win.height ? 1024 : 768;
  float b = win.width > win.height ? 768 : 1024;
  if (a > b)
    layer->setScaleX(0.8f);
  else
    layer->setScaleY(0.8f);
}

void useFallbackFonts() {
  engine::resources().setFallbackFonts({
      {kAlphabetsFont, {}},
      {kCjkFont,
       {{0x1100, 0x11FF},     // Hangul jamo
        {0x2E80, 0x9FFF},     // CJK radicals, punctuation, kana, ideographs
        {0xA960, 0xA97F},     // Hangul jamo extended
        {0xAC00, 0xD7FF},     // Hangul syllables
        {0xF900, 0xFAFF},     // CJK compatibility ideographs
        {0xFE30, 0xFE4F},     // CJK compatibility forms
        {0xFF00, 0xFFEF},     // half- and full-width forms
        {0x20000, 0x3FFFF}}}  // the ideographs beyond the basic plane
  });
}

void fitToThumb(engine::Node* button) {
  button->setTouchSize({kThumbSize, kThumbSize});
}

engine::Sprite* addButton(engine::Node* parent, const std::string& file, engine::Vec2 position,
                          const std::string& name, float scale, unsigned z) {
  engine::Sprite* button = createSprite(parent, file, position, z, scale, scale);
  button->setName(name);
  fitToThumb(button);
  return button;
}
