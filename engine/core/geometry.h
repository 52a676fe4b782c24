#pragma once

#include <cmath>
#include <cstdint>

namespace engine {

/// A point or vector in some node's frame, in design units.
struct Vec2 {
  float x = 0;
  float y = 0;

  constexpr Vec2() = default;
  constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}

  constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
  constexpr bool operator==(const Vec2&) const = default;
};

/// Width and height, in design units.
struct Size {
  float width = 0;
  float height = 0;

  constexpr Size() = default;
  constexpr Size(float w, float h) : width(w), height(h) {}
  constexpr bool operator==(const Size&) const = default;
};

/// An axis-aligned rectangle: lower-left origin and size.
struct Rect {
  Vec2 origin;
  Size size;

  constexpr Rect() = default;
  constexpr Rect(float x, float y, float w, float h) : origin(x, y), size(w, h) {}

  constexpr float minX() const { return origin.x; }
  constexpr float minY() const { return origin.y; }
  constexpr float maxX() const { return origin.x + size.width; }
  constexpr float maxY() const { return origin.y + size.height; }
  constexpr bool empty() const { return size.width <= 0 || size.height <= 0; }

  /// Edges count as inside; an empty rectangle (a node at scale 0) contains nothing.
  constexpr bool containsPoint(Vec2 p) const {
    return !empty() && p.x >= minX() && p.x <= maxX() && p.y >= minY() && p.y <= maxY();
  }
  constexpr bool operator==(const Rect&) const = default;
};

/// The least and greatest x and y of a set of points: a box's edges as they are, where a
/// Rect's origin plus its size may round.
struct Extent {
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
};

/// 2D affine transform: x' = a*x + c*y + tx, y' = b*x + d*y + ty.
struct Affine {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  constexpr Vec2 apply(Vec2 p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }

  /// this ∘ inner: apply inner first, then this.
  constexpr Affine operator*(const Affine& m) const {
    return {a * m.a + c * m.b, b * m.a + d * m.b,        a * m.c + c * m.d,
            b * m.c + d * m.d, a * m.tx + c * m.ty + tx, b * m.tx + d * m.ty + ty};
  }

  /// The inverse; a singular transform (a node at scale 0) maps everything to NaN,
  /// which no containment test accepts.
  Affine inverse() const {
    float det = a * d - b * c;
    if (det == 0) {
      float n = std::nanf("");
      return {n, n, n, n, n, n};
    }
    float inv = 1.0f / det;
    return {d * inv, -b * inv, -c * inv, a * inv, (c * ty - d * tx) * inv, (b * tx - a * ty) * inv};
  }

  /// The edges of the axis-aligned box around the transformed rectangle.
  Extent applyToExtent(const Rect& r) const;
  /// Axis-aligned box around the transformed rectangle.
  Rect applyToRect(const Rect& r) const;
};

/// 8-bit RGB colour.
struct Color3B {
  std::uint8_t r = 255, g = 255, b = 255;
  constexpr bool operator==(const Color3B&) const = default;
  static constexpr Color3B white() { return {255, 255, 255}; }
  static constexpr Color3B black() { return {0, 0, 0}; }
};

}  // namespace engine
