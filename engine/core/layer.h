#pragma once

#include <memory>

#include "engine/core/node.h"

namespace engine {

/// A container that covers the whole design area: position is its lower-left corner and it
/// scales and turns about its centre.
class Layer : public Node {
 public:
  static std::unique_ptr<Layer> create() { return make<Layer>(); }
  bool init() override;
  const char* typeName() const override { return "Layer"; }
};

/// The root of what the Director runs.
class Scene : public Node {
 public:
  static std::unique_ptr<Scene> create() { return make<Scene>(); }
  bool init() override;
  const char* typeName() const override { return "Scene"; }
  /// The class name of its first child screen layer, so a scene reads as the screen it holds.
  std::string_view className() const override;
};

}  // namespace engine
