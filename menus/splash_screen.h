#pragma once

#include <string_view>

#include "app/screen.h"

/// The first scene: the studio logo and the title artwork on grey for two seconds, then the
/// main screen. It takes no input.
class SplashScreen : public Screen {
 public:
  bool init() override;
  /// Around the play area no borders: only the sky.
  Backdrop backdropKind() const override { return Backdrop::sky; }
  std::string_view className() const override { return "SplashScreen"; }

  /// Replaces the running scene with a new main screen, at once.
  void Replace(float dt);
};
