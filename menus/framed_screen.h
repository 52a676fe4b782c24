#pragma once

#include "app/screen.h"
#include "engine/core/sprite.h"

/// The frame the menu screens share: the grey background with the red and black borders at
/// its sides, the BACK button top left, and the back key that leaves through a fade while
/// `background` carries its busy marker.
class FramedScreen : public Screen {
 protected:
  /// `background`, then the two side borders at z-order bordersZ (above 0: over the rows a
  /// screen adds later).
  void addBackdrop(unsigned bordersZ = 0);
  /// `backButton`, top left, at z-order z.
  void addBackButton(unsigned z = 0);
  /// True when the back key may act: marks `background` busy for 2.0 s and returns true,
  /// unless a previous press is still being handled.
  bool takeBackKey(int keyCode);

  engine::Sprite* background = nullptr;
  engine::Sprite* backButton = nullptr;
};
