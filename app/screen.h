#pragma once

#include <memory>

#include "app/backdrop.h"
#include "engine/core/layer.h"

/// The base of every screen and play scene: the two-step construction with one scene
/// factory, and the input pattern that every screen shares (listeners registered by
/// setTouchRegister 0.1 s after the build, the touch point in the layer's frame, the
/// touch-end log line, the back key).
class Screen : public engine::Layer {
 public:
  /// A new scene holding one new T; a T whose build fails is dropped and the scene is empty.
  template <class T>
  static std::unique_ptr<engine::Scene> scene() {
    auto scene = engine::Scene::create();
    if (auto layer = engine::Node::make<T>()) {
      Backdrop kind = layer->backdropKind();
      scene->addChild(std::move(layer));
      scene->setBackdrop([kind](const engine::Rect& visible) { return makeBackdrop(kind, visible); });
    }
    return scene;
  }

  /// What the screen shows around its play area: its borders carried on, unless it says.
  virtual Backdrop backdropKind() const { return Backdrop::bordered; }

  /// The app is going to the background, where it may be killed without notice: keep
  /// anything the screen knows that must not be lost. Nothing by default.
  virtual void onEnterBackground() {}

 protected:
  /// Ends a build: schedules setTouchRegister once, 0.1 s later.
  void scheduleTouchRegister();
  /// Registers the touch listener, then the key listener. Screens that request an
  /// interstitial in between override it and call registerTouch()/registerKeys() themselves.
  virtual void setTouchRegister(float dt);
  void registerTouch();
  void registerKeys();

  virtual bool onTouchBegan(engine::Touch& touch, engine::Event& event);
  virtual void onTouchMoved(engine::Touch& touch, engine::Event& event);
  /// Updates touchPoint, then writes the touch log line.
  virtual void onTouchEnded(engine::Touch& touch, engine::Event& event);
  /// Handled exactly like a touch end.
  virtual void onTouchCancelled(engine::Touch& touch, engine::Event& event);
  virtual void onKeyReleased(int keyCode, engine::Event& event) {}

  /// touchPoint = the touch's GL location converted into this layer's frame.
  void updateTouchPoint(const engine::Touch& touch);
  /// "pos[%d]=Vec2(%0.2f,%0.2f);" with touchLogCount and touchPoint, then touchLogCount += 1.
  void logTouch();

  engine::Vec2 touchPoint;
  int touchLogCount = 0;
};
