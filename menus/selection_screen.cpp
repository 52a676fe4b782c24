/*
 * Gives balloon menus their delayed interstitial, label styling and the choice of which balloon a
 * tap means. Picking takes two passes: the first gathers the balloons whose boxes hold the point,
 * the second settles overlaps by distance to the centre. The result is an index into the caller's
 * own array, so LevelScreen, which fills its array by mode number, reads it as the mode.
 */
#include "menus/selection_screen.h"

#include <cstdio>
#include <vector>

#include "app/bridge_class.h"
#include "app/helpers.h"
#include "engine/core/action.h"
#include "engine/core/events.h"

void SelectionScreen::setTouchRegister(float dt) {
  registerTouch();
  scheduleOnce(&SelectionScreen::showAd, 3.0f);
  registerKeys();
}

void SelectionScreen::showAd(float dt) {
  BridgeClass::ShowFullScreenAd();
}

engine::Label* SelectionScreen::addBalloonLabel(engine::Node* balloon, std::unique_ptr<engine::Label> label,
                                                engine::Vec2 position) {
  label->setPosition(position);
  label->setBold(true);
  label->setTextColor(engine::Color3B::white());
  label->setWrap(true);
  label->setMaxLineWidth(350);
  // Each line on the balloon's middle, whatever spaces lead it.
  label->setAlignment(engine::TextAlign::Center);
  // The balloon takes ownership; the returned pointer is only borrowed and must not outlive it.
  return balloon->addChild(std::move(label));
}

int SelectionScreen::balloonAt(std::span<engine::Sprite* const> balloons, engine::Vec2 point) {
  std::vector<int> inBox, inOwn;
  for (std::size_t i = 0; i < balloons.size(); ++i) {
    engine::Sprite* balloon = balloons[i];
    // Until a balloon pops in its box is empty, so an early tap picks nothing.
    if (!balloon || !balloon->boundingBox().containsPoint(point)) continue;
    inBox.push_back(static_cast<int>(i));
    engine::Size size = balloon->contentSize();
    // Undoes the balloon's turn and scale, so the test below can use its plain, upright picture
    // size.
    engine::Vec2 own = balloon->nodeToParentTransform().inverse().apply(point);
    if (engine::Rect(0, 0, size.width, size.height).containsPoint(own)) inOwn.push_back(static_cast<int>(i));
  }
  // A lone box hit counts even outside the turned rectangle.
  if (inBox.size() <= 1) return inBox.empty() ? -1 : inBox.front();
  // The boxes of turned balloons, and the transparent corners of their pictures, overlap.
  const std::vector<int>& near = inOwn.empty() ? inBox : inOwn;
  int best = -1;
  float bestDistance = 0;
  for (int i : near) {
    engine::Size size = balloons[i]->contentSize();
    engine::Vec2 centre = balloons[i]->nodeToParentTransform().apply({size.width / 2, size.height / 2});
    float dx = centre.x - point.x, dy = centre.y - point.y;
    float distance = dx * dx + dy * dy;
    // Squared distances order the same as real ones; on a tie the lower index stays.
    if (best < 0 || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

std::string SelectionScreen::balloonPicture(int picture) {
  // The longest int takes 11 characters, so 7 + 11 + 4 and the terminator need 23 bytes.
  char name[32];
  std::snprintf(name, sizeof name, "baloon-%d.png", picture);
  return name;
}

std::string SelectionScreen::memberName(const char* member, int index) {
  return std::string(member) + "[" + std::to_string(index) + "]";
}
