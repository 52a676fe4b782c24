#include "app/save_notice.h"

#include "app/helpers.h"
#include "engine/core/engine.h"
#include "engine/core/label.h"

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
