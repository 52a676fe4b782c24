#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/core/label.h"
#include "engine/core/sprite.h"

/// The font of every text in the game.
inline constexpr const char* kGameFont = "egg and basket font.ttf";
/// The fonts that draw the letters the game's font lacks, in the order they are tried: the
/// alphabets (Greek, Cyrillic, Hebrew, Arabic), then Chinese, Japanese and Korean.
inline constexpr const char* kAlphabetsFont = "fonts/DejaVuSans.ttf";
inline constexpr const char* kCjkFont = "fonts/wqy-microhei.ttc";
/// Gives the resources the game's fallback fonts, with the letters each is fetched for where
/// the platform fetches them on demand (the page): so a Japanese title never waits for the
/// alphabets' font first.
void useFallbackFonts();
/// The brown of every body text.
inline constexpr engine::Color3B kBrown{168, 90, 57};

/// Makes a sprite from an image file, adds it to parent at z-order z, places it, then scales it.
engine::Sprite* createSprite(engine::Node* parent, const std::string& file, engine::Vec2 position, unsigned z,
                             float scaleX, float scaleY);
/// Plays "button_click.mp3" once (pitch 1.0, pan 0.0, gain 1.0).
void TapButton();
/// Plays an effect once with pitch 1.0, pan 0.0, gain 1.0; nothing while sound effects are off.
void playEffect(const std::string& file);
/// A note of a song as an effect: its MIDI number (none for the rest) and its instrument's
/// name go with it to the trace.
void playNote(const std::string& file, std::optional<int> pitch, const char* instrument);
/// A label in the game's font at a size, not yet added anywhere.
std::unique_ptr<engine::Label> makeLabel(const std::string& text, float size);
/// A bold label in the game's font, coloured, placed and named, added to parent.
engine::Label* addText(engine::Node* parent, const std::string& text, float size, engine::Vec2 at,
                       engine::Color3B colour, const std::string& name);
/// The least width and height of a button's tap area, in design units on screen: a little
/// over 48 CSS px across the portrait play area of a phone 412 px wide (48 × 768 / 412).
inline constexpr float kThumbSize = 90;
/// Gives a button a tap area of at least a thumb's size, whatever the size of its picture.
void fitToThumb(engine::Node* button);
/// A button: a sprite made as createSprite makes it, at one scale across and up, named, with a
/// tap area of a thumb's size.
engine::Sprite* addButton(engine::Node* parent, const std::string& file, engine::Vec2 position,
                          const std::string& name, float scale = 1.0f, unsigned z = 0);
/// The screen-fit rule: with isIphone5 set, squeeze the layer to 80 % across the longer axis
/// of the design area (vertically in portrait).
void applyScreenFit(engine::Node* layer);
