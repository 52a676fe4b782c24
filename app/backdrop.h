#pragma once

#include <memory>

#include "engine/core/geometry.h"
#include "engine/core/node.h"

/// What a screen shows around its play area where the screen is longer or wider than 3:4 (and
/// in the bands the screen-fit squeeze leaves): the sky, deepening beyond the background's top
/// and bottom edges and the background itself repeated beside it, its notes and confetti, and
/// the screen's own borders and ground carried on to the screen's edges.
enum class Backdrop {
  sky,       ///< the splash: the sky and its notes
  bordered,  ///< every screen with the red and black borders at its sides
  keyboard,  ///< the main screen: its borders and its keyboard along the bottom
};

/// The backdrop of a screen for the output's rectangle in design units (Scene::setBackdrop);
/// nullptr for a landscape design area, whose screens stand otherwise.
std::unique_ptr<engine::Node> makeBackdrop(Backdrop kind, const engine::Rect& visible);
