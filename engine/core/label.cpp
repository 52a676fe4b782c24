/*
 * Keeps a label's layout, content size and revision in step with its text settings. A setter given
 * the current value returns early, so caches keyed by the revision stay valid; otherwise it stores
 * the value and calls remeasure(), which needs a current engine.
 */
#include "engine/core/label.h"

#include "engine/core/engine.h"

namespace engine {

std::unique_ptr<Label> Label::create(const std::string& text, const std::string& fontFile, float fontSize) {
  auto label = std::make_unique<Label>();
  label->text_ = text;
  label->font_ = fontFile;
  label->fontSize_ = fontSize;
  if (!label->init()) return nullptr;
  return label;
}

// Measures at once, so create() must set text, font and size before calling it.
bool Label::init() {
  setAnchorPoint({0.5f, 0.5f});
  remeasure();
  return true;
}

void Label::setText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  remeasure();
}

void Label::setBold(bool on) {
  if (on == bold_) return;
  bold_ = on;
  remeasure();
}

void Label::setWrap(bool on) {
  if (on == wrap_) return;
  wrap_ = on;
  remeasure();
}

// Going back to 0 lifts the limit but leaves wrapping on.
void Label::setMaxLineWidth(float width) {
  if (width == maxLineWidth_) return;
  maxLineWidth_ = width;
  // A limit only matters when it can wrap; setting one turns wrapping on, as labels usually want.
  if (width > 0) wrap_ = true;
  remeasure();
}

void Label::remeasure() {
  layout_ = resources().layoutText(text_, font_, fontSize_, bold_, wrap_, maxLineWidth_);
  setContentSize(layout_.size);
  ++revision_;
}

}  // namespace engine
