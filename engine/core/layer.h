#pragma once

#include <functional>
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

  /// Makes what is drawn behind the scene over the whole output, for the output's rectangle
  /// in design units (View::visibleRect).
  using BackdropMaker = std::function<std::unique_ptr<Node>(const Rect& visible)>;
  /// The scene's backdrop: drawn first, under the design area too, where the scene draws
  /// nothing; beyond the design area the scene itself is not drawn. No part of the tree:
  /// it takes no input and nothing of the game's state is in it.
  void setBackdrop(BackdropMaker make);
  /// The backdrop made for `visible`, made again if it was made for another; nullptr without one.
  Node* backdrop(const Rect& visible);

 private:
  BackdropMaker makeBackdrop_;
  std::unique_ptr<Node> backdrop_;
  Rect backdropFor_;
};

}  // namespace engine
