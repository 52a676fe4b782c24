#pragma once

#include <memory>
#include <string>

#include "engine/core/node.h"
#include "engine/core/resources.h"

namespace engine {

enum class TextAlign { Left, Center, Right };

/// A line or block of text in a TrueType font, anchored at its centre. Its content size is
/// the measured size of the text as set (font, size, bold, wrapping at the maximum line
/// width) and follows every change.
class Label : public Node {
 public:
  static std::unique_ptr<Label> create(const std::string& text, const std::string& fontFile, float fontSize);

  bool init() override;
  const char* typeName() const override { return "Label"; }

  const std::string& text() const { return text_; }
  void setText(const std::string& text);
  const std::string& fontFile() const { return font_; }
  float fontSize() const { return fontSize_; }

  bool bold() const { return bold_; }
  void setBold(bool on);
  /// The colour of the glyphs (node colour).
  void setTextColor(Color3B c) { setColor(c); }
  bool wrap() const { return wrap_; }
  void setWrap(bool on);
  /// Lines longer than this wrap (when wrapping is on); 0 means no limit. Setting a limit
  /// above 0 turns wrapping on.
  float maxLineWidth() const { return maxLineWidth_; }
  void setMaxLineWidth(float width);
  TextAlign alignment() const { return align_; }
  /// Lines stand left (the default), centred or right in the label's box. A centred line is
  /// centred on its letters: spaces at its ends do not count.
  void setAlignment(TextAlign align);
  /// The widest the label may be: a wider text is drawn smaller, all of it, to this width
  /// (its box shrinks with it; its scale stays); 0 is no limit.
  float fitWidth() const { return fitWidth_; }
  void setFitWidth(float width);

  /// The text as laid out in lines at the font size (design units); what renderers draw.
  const TextLayout& layout() const { return layout_; }

  /// Bumped on every change that alters the rendered text; renderers cache by it.
  unsigned revision() const { return revision_; }

 private:
  void remeasure();

  std::string text_;
  std::string font_;
  float fontSize_ = 12;
  bool bold_ = false;
  bool wrap_ = false;
  float maxLineWidth_ = 0;
  float fitWidth_ = 0;
  TextAlign align_ = TextAlign::Left;
  unsigned revision_ = 0;
  TextLayout layout_;
};

}  // namespace engine
