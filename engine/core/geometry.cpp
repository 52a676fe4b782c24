/*
 * Boxes a transformed rectangle by mapping its four corners and taking their least and greatest
 * coordinates, as edges or as origin and size.
 */
#include "engine/core/geometry.h"

#include <algorithm>

namespace engine {

Extent Affine::applyToExtent(const Rect& r) const {
  Vec2 corners[4] = {apply({r.minX(), r.minY()}), apply({r.maxX(), r.minY()}), apply({r.minX(), r.maxY()}),
                     apply({r.maxX(), r.maxY()})};
  // Starts from a real corner; starting from zeros would stretch the box to the origin.
  Extent e{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
  for (const Vec2& c : corners) {
    e.minX = std::min(e.minX, c.x);
    e.maxX = std::max(e.maxX, c.x);
    e.minY = std::min(e.minY, c.y);
    e.maxY = std::max(e.maxY, c.y);
  }
  return e;
}

Rect Affine::applyToRect(const Rect& r) const {
  Extent e = applyToExtent(r);
  return {e.minX, e.minY, e.maxX - e.minX, e.maxY - e.minY};
}

}  // namespace engine
