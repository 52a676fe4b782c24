#include "app/save_notice.h"

#include "app/helpers.h"
#include "engine/core/action.h"
#include "engine/core/engine.h"
#include "engine/core/label.h"
#include "engine/store/store.h"

namespace {

void showSaveNotice(bool show) {
  engine::Director& director = engine::director();
  if (!show) {
    director.setOverlay(nullptr);
    return;
  }
  if (director.overlay()) return;
  auto notice = engine::Node::create();
  notice->setName("saveNotice");
  // In the band below the screens' squeezed content, where no screen puts anything to tap.
  engine::Size win = director.winSize();
  notice->setPosition(win.width / 2, 30);
  auto text = makeLabel(kSaveNoticeText, 26);
  text->setTextColor(kBrown);
  text->setOpacity(220);
  notice->addChild(std::move(text));
  director.setOverlay(std::move(notice));
}

}  // namespace

void watchSaving() {
  engine::store().onSavingChanged = [](bool saving) { showSaveNotice(!saving); };
  showSaveNotice(!engine::store().saving());
}

void tellSetAside(engine::Node* screen) {
  // Told for the store it happened to, once.
  static const engine::Store* told = nullptr;
  std::string aside = engine::store().setAside();
  if (aside.empty() || told == &engine::store()) return;
  told = &engine::store();
  auto notice = engine::Node::create();
  notice->setName("setAsideNotice");
  // Between the play button and the buttons below it, within the screen's width.
  constexpr float kWidest = 680;
  notice->setPosition(384, 225);
  auto text = makeLabel(kSetAsideText + aside, 24);
  text->setMaxLineWidth(kWidest);
  // A path is one long word: a line that cannot wrap is made smaller to fit.
  if (float wide = text->contentSize().width; wide > kWidest) text->setScale(kWidest / wide);
  text->setTextColor(kBrown);
  notice->addChild(std::move(text));
  notice->runAction(engine::sequence(engine::delay(10), engine::removeSelf()));
  screen->addChild(std::move(notice));
}
