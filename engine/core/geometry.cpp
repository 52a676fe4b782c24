/*
 * Boxes a transformed rectangle by mapping all four corners, since a turn can make any of them the
 * extreme one.
 */
#include "engine/core/geometry.h"

#include <algorithm>

namespace engine {

Rect Affine::applyToRect(const Rect& r) const {
  Vec2 corners[4] = {apply({r.minX(), r.minY()}), apply({r.maxX(), r.minY()}), apply({r.minX(), r.maxY()}),
                     apply({r.maxX(), r.maxY()})};
  // A quarter turn (x' = -y, y' = x) takes a 2 by 1 rectangle at (0, 0) to origin (-1, 0), size 1
  // by 2.
  float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
  for (const Vec2& c : corners) {
    minX = std::min(minX, c.x);
    maxX = std::max(maxX, c.x);
    minY = std::min(minY, c.y);
    maxY = std::max(maxY, c.y);
  }
  return {minX, minY, maxX - minX, maxY - minY};
}

}  // namespace engine
