#include "app/backdrop.h"

#include <cmath>

#include "app/helpers.h"
#include "engine/core/engine.h"
#include "engine/core/layer.h"

namespace {

// In the screen layer's own frame, before its squeeze: the background covers the design area.
constexpr float kWidth = 768, kHeight = 1024;
constexpr float kBorderHeight = 1280;  // "red and black.png", squeezed to the area's height
constexpr float kBorderX[] = {10, 758};
constexpr float kSkyWidth = 8, kSkyHeight = 256;
constexpr float kSkyReach = 1280;  // the sky deepens over this much, then stays
constexpr float kNotesTile = 384;
// The main screen's keyboard at its place there; its white keys end 2.5 above its bottom.
constexpr float kKeyboardY = -16.31f, kKeyboardHeight = 230, kKeyboardWidth = 768;
constexpr float kKeysEnd = kKeyboardY - kKeyboardHeight / 2 + 2.5f;
// The run-on keys start this far up, over the keys' rounded ends.
constexpr float kKeysOverlap = 6;
constexpr float kOctave = 224;  // seven white keys: the keyboard's pattern repeats at this step
constexpr float kKeysTileHeight = 64;
constexpr float kEdgeBorderRoom = 40;  // room beside the area before a border stands at the edge

/// Each start of a tile of `size` on the grid through `origin` that meets [lo, hi).
template <class Each>
void tiles(float origin, float size, float lo, float hi, Each each) {
  for (float at = origin + std::floor((lo - origin) / size) * size; at < hi; at += size) each(at);
}

engine::Sprite* piece(engine::Node* parent, const char* file, engine::Vec2 at, engine::Vec2 anchor,
                      float scaleX, float scaleY) {
  engine::Sprite* sprite = createSprite(parent, file, at, 0, scaleX, scaleY);
  sprite->setAnchorPoint(anchor);
  return sprite;
}

void addSky(engine::Node* layer, const engine::Rect& seen) {
  float width = seen.size.width / kSkyWidth, middle = seen.minX() + seen.size.width / 2;
  float above = std::fmax(kSkyReach, seen.maxY() - kHeight), below = std::fmax(kSkyReach, -seen.minY());
  piece(layer, "backdrop sky.png", {middle, kHeight}, {0.5f, 0}, width, above / kSkyHeight);
  // Mirrored below: the same deepening away from the bottom edge.
  piece(layer, "backdrop sky.png", {middle, 0}, {0.5f, 0}, width, -below / kSkyHeight);
  // Beside the area the background itself, mirrored tile by tile so every seam meets its twin.
  tiles(0, kWidth, seen.minX(), seen.maxX(), [&](float x) {
    if (x == 0) return;
    bool mirrored = std::lround(x / kWidth) % 2 != 0;
    piece(layer, "grey bg.png", {x + kWidth / 2, kHeight / 2}, {0.5f, 0.5f}, mirrored ? -1.0f : 1.0f, 1.0f);
  });
  // The notes and confetti above and below it.
  tiles(0, kNotesTile, seen.minX(), seen.maxX(), [&](float x) {
    tiles(kHeight, kNotesTile, kHeight, seen.maxY(), [&](float y) {
      piece(layer, "backdrop notes.png", {x, y}, {0, 0}, 1.0f, 1.0f);
    });
    tiles(0, kNotesTile, seen.minY(), 0, [&](float y) {
      piece(layer, "backdrop notes.png", {x, y}, {0, 0}, 1.0f, 1.0f);
    });
  });
}

void addKeyboard(engine::Node* layer, const engine::Rect& seen) {
  // Tiles on the octave's grid, overlapping where they meet, so the keys' pattern runs on.
  constexpr float step = kOctave * 3;
  tiles(0, step, seen.minX() - kKeyboardWidth + step, seen.maxX(), [&](float x) {
    piece(layer, "main_niche line.png", {x + kKeyboardWidth / 2, kKeyboardY}, {0.5f, 0.5f}, 1.0f, 1.0f);
  });
  if (seen.minY() >= kKeysEnd) return;
  // Below it the white keys run on to the screen's bottom edge.
  float depth = kKeysEnd + kKeysOverlap - seen.minY();
  tiles(0, kOctave, seen.minX(), seen.maxX(), [&](float x) {
    piece(layer, "backdrop keys.png", {x, kKeysEnd + kKeysOverlap}, {0, 1}, 1.0f, depth / kKeysTileHeight);
  });
}

void addBorders(engine::Node* layer, const engine::Rect& seen) {
  auto column = [&](float x) {
    tiles(kHeight / 2 - kBorderHeight / 2, kBorderHeight, seen.minY(), seen.maxY(), [&](float y) {
      piece(layer, "red and black.png", {x, y + kBorderHeight / 2}, {0.5f, 0.5f}, 1.0f, 1.0f);
    });
  };
  for (float x : kBorderX) column(x);
  // A screen wider than the area is framed at its own edges too.
  if (-seen.minX() > kEdgeBorderRoom) column(seen.minX() + kBorderX[0]);
  if (seen.maxX() - kWidth > kEdgeBorderRoom) column(seen.maxX() - kBorderX[0]);
}

}  // namespace

std::unique_ptr<engine::Node> makeBackdrop(Backdrop kind, const engine::Rect& visible) {
  engine::Size win = engine::director().winSize();
  if (win.width > win.height) return nullptr;
  auto layer = engine::Layer::create();
  // Squeezed as the screens are, so the same pictures meet their twins on the screen.
  applyScreenFit(layer.get());
  float sy = layer->scaleY();
  if (sy <= 0) return nullptr;
  // The output in the layer's frame: it scales about the design area's middle.
  float bottom = kHeight / 2 + (visible.minY() - kHeight / 2) / sy;
  float top = kHeight / 2 + (visible.maxY() - kHeight / 2) / sy;
  engine::Rect seen{visible.minX(), bottom, visible.size.width, top - bottom};
  addSky(layer.get(), seen);
  if (kind == Backdrop::keyboard) addKeyboard(layer.get(), seen);
  if (kind != Backdrop::sky) addBorders(layer.get(), seen);
  return layer;
}
