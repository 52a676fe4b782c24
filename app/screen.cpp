/*
 * Wires a screen's touches and keys to its virtual handlers: a build ends by scheduling the
 * registration, which runs once and adds both listeners. From then on each touch event refreshes
 * touchPoint, and a touch end also logs it.
 */
#include "app/screen.h"

#include "engine/core/engine.h"

void Screen::scheduleTouchRegister() {
  scheduleOnce(&Screen::setTouchRegister, 0.1f);
}

void Screen::setTouchRegister(float) {
  registerTouch();
  registerKeys();
}

void Screen::registerTouch() {
  engine::TouchListener listener;
  listener.onBegan = [this](engine::Touch& t, engine::Event& e) { return onTouchBegan(t, e); };
  listener.onMoved = [this](engine::Touch& t, engine::Event& e) { onTouchMoved(t, e); };
  listener.onEnded = [this](engine::Touch& t, engine::Event& e) { onTouchEnded(t, e); };
  listener.onCancelled = [this](engine::Touch& t, engine::Event& e) { onTouchCancelled(t, e); };
  // Leaves a touch available to other listeners, even though onTouchBegan claims each one by
  // returning true.
  listener.swallowTouches = false;
  addTouchListener(std::move(listener));
}

void Screen::registerKeys() {
  engine::KeyListener listener;
  listener.onReleased = [this](int code, engine::Event& e) { onKeyReleased(code, e); };
  addKeyListener(std::move(listener));
}

bool Screen::onTouchBegan(engine::Touch& touch, engine::Event&) {
  updateTouchPoint(touch);
  return true;
}

void Screen::onTouchMoved(engine::Touch& touch, engine::Event&) {
  updateTouchPoint(touch);
}

void Screen::onTouchEnded(engine::Touch& touch, engine::Event&) {
  updateTouchPoint(touch);
  logTouch();
}

// Goes through the virtual onTouchEnded, so a subclass that overrides only the end handles a
// cancel the same way.
void Screen::onTouchCancelled(engine::Touch& touch, engine::Event& event) {
  onTouchEnded(touch, event);
}

void Screen::updateTouchPoint(const engine::Touch& touch) {
  touchPoint = convertToNodeSpace(touch.location());
}

void Screen::logTouch() {
  engine::log("pos[%d]=Vec2(%0.2f,%0.2f);", touchLogCount, touchPoint.x, touchPoint.y);
  ++touchLogCount;
}
