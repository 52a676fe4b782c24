#include "engine/core/label.h"

#include <algorithm>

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

void Label::setAlignment(TextAlign align) {
  if (align == align_) return;
  align_ = align;
  remeasure();
}

void Label::setFitWidth(float width) {
  if (width == fitWidth_) return;
  fitWidth_ = width;
  remeasure();
}

void Label::remeasure() {
  layout_ = resources().layoutText(text_, font_, fontSize_, bold_, wrap_, maxLineWidth_);
  if (align_ == TextAlign::Center) {
    // Spaces that lead or end a line would push its letters off the centre.
    float widest = 0;
    for (std::string& line : layout_.lines) {
      std::size_t first = line.find_first_not_of(' '), last = line.find_last_not_of(' ');
      line = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
      widest = std::max(widest, resources().layoutText(line, font_, fontSize_, bold_, false, 0).size.width);
    }
    layout_.size.width = widest;
  }
  if (fitWidth_ > 0 && layout_.size.width > fitWidth_) {
    // Drawn smaller rather than cut; the node's scale, which the game's state may read, stays.
    layout_.scale = fitWidth_ / layout_.size.width;
    layout_.size = {fitWidth_, layout_.size.height * layout_.scale};
    layout_.lineHeight *= layout_.scale;
  }
  setContentSize(layout_.size);
  ++revision_;
}

}  // namespace engine
