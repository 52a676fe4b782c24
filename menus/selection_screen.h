#pragma once

#include <span>
#include <string>

#include "engine/core/label.h"
#include "engine/core/sprite.h"
#include "menus/framed_screen.h"

/// What the mode selection and level selection screens share beyond the menus' frame: the
/// interstitial 3.0 s after input is registered, and the balloons' labels and hits.
class SelectionScreen : public FramedScreen {
 protected:
  /// Registers the touch listener, schedules showAd once after 3.0 s, registers the keys.
  void setTouchRegister(float dt) override;
  /// Asks the host for an interstitial.
  void showAd(float dt);
  /// Adds a label to a balloon at a place in its frame, bold, white, wrapping at 350.
  static engine::Label* addBalloonLabel(engine::Node* balloon, std::unique_ptr<engine::Label> label,
                                        engine::Vec2 position);
  /// The balloon a point of this layer's frame picks, as an index into `balloons` (empty
  /// entries allowed), or -1. A point in one balloon's box picks it; where boxes overlap, the
  /// balloon whose own turned rectangle holds the point wins, and among several the nearest
  /// centre.
  static int balloonAt(std::span<engine::Sprite* const> balloons, engine::Vec2 point);
  /// The tree name of an array member: "modeBalloons[3]".
  static std::string memberName(const char* member, int index);
  /// "baloon-%d.png" for a picture number.
  static std::string balloonPicture(int picture);
};
