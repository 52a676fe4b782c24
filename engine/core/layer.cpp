/*
 * Sizes layers and scenes to the design area, passes on the first non-empty class name among a
 * scene's children, and builds the scene's backdrop on demand, once per visible rectangle.
 */
#include "engine/core/layer.h"

#include "engine/core/engine.h"

namespace engine {

namespace {

void coverDesignArea(Node& node) {
  if (Engine::exists()) node.setContentSize(Engine::current().director().winSize());
  node.setPositionIsCorner(true);
  node.setAnchorPoint({0.5f, 0.5f});
}

}  // namespace

bool Layer::init() {
  coverDesignArea(*this);
  return true;
}

bool Scene::init() {
  coverDesignArea(*this);
  return true;
}

std::string_view Scene::className() const {
  for (const Node* child : children()) {
    std::string_view name = child->className();
    if (!name.empty()) return name;
  }
  return {};
}

void Scene::setBackdrop(BackdropMaker make) {
  makeBackdrop_ = std::move(make);
  // Drops the node of the previous maker, so the next backdrop() call builds anew even for an
  // unchanged rectangle.
  backdrop_.reset();
}

Node* Scene::backdrop(const Rect& visible) {
  if (!makeBackdrop_) return nullptr;
  if (!backdrop_ || !(backdropFor_ == visible)) {
    backdrop_ = makeBackdrop_(visible);
    backdropFor_ = visible;
  }
  return backdrop_.get();
}

}  // namespace engine
