#include "menus/exit_popup.h"

#include "app/globals.h"
#include "app/helpers.h"
#include "engine/core/action.h"
#include "engine/core/director.h"
#include "engine/core/engine.h"

bool ExitPopup::init() {
  if (!Screen::init()) return false;
  // Inside the main screen, which is squeezed too: the board ends up at 0.64 vertically.
  applyScreenFit(this);

  popupBox = createSprite(this, "Exit_Popup.png", {0, 0}, 0, 1.0f, 1.0f);
  popupBox->setName("popupBox");
  popupBox->setPosition(436.4f, 1400);
  popupBox->setScale(1.0f, 0.0f);
  popupBox->runAction(engine::sequence(engine::delay(0.5f), engine::scaleTo(0.2f, 1.0f, 1.1f),
                                       engine::scaleTo(0.2f, 1.0f, 0.9f), engine::scaleTo(0.2f, 1.0f, 1.1f),
                                       engine::scaleTo(0.2f, 1.0f, 1.0f)));
  // The top edge hangs at the position, so the board stretches downwards from there.
  popupBox->setAnchorPoint({0.5f, 1.0f});

  // Its ropes run on above its top edge to the top of a screen taller than the play area,
  // over the backdrop there; they start over the board's own, dash for dash.
  for (float x : {148.8f, 548.8f}) {
    engine::Sprite* rope = createSprite(popupBox, "popup rope.png", {x, 1149.375f}, 0, 1.0f, 1.0f);
    rope->setAnchorPoint({0.5f, 0});
    rope->setDrawsBeyondFrame(true);
  }

  noButton = addButton(popupBox, "Exit_Popup_No.png", {230.5f, 281.69f}, "noButton", 0.7f);
  yesButton = addButton(popupBox, "Exit_Popup_Yes.png", {467.1f, 281.69f}, "yesButton", 0.7f);

  touchLogCount = 0;
  scheduleTouchRegister();
  return true;
}

bool ExitPopup::onTouchBegan(engine::Touch& touch, engine::Event& event) {
  updateTouchPoint(touch);
  // The buttons live in the board's frame; while the board is flat nothing can be hit.
  engine::Vec2 inBox = popupBox->convertToNodeSpace(convertToWorldSpace(touchPoint));

  bool onButton = false;
  if (noButton->touchBox().containsPoint(inBox)) {
    onButton = true;
    // Cleared at once, so the main screen's buttons work during the 0.2 s before removal.
    exitOpen = false;
    TapButton();
    runAction(engine::sequence(engine::delay(0.2f), engine::removeSelf()));
  }
  if (yesButton->touchBox().containsPoint(inBox)) {
    onButton = true;
    TapButton();
    runAction(engine::sequence(engine::delay(0.2f), engine::callFunc([] { engine::director().end(0); })));
  }
  // The buttons lie over the main screen's play button; a tap on "No" must not also press
  // it, now that exitOpen is already false.
  if (onButton) event.stopPropagation();
  return true;
}
