/*
 * Checks a label's size and line breaks against widths taken straight from SDL_ttf with the same
 * font, so the expected widths are not written down as numbers. Each test makes its TestEngine
 * before the first label or measurement, then changes one label and reads its layout and content
 * size again. Because the label is reused within a test, later checks also show that a setting can
 * be undone.
 */
#include "engine/core/label.h"

#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include "media_fixture.h"

using namespace engine;
using media_test::TestEngine;
using media_test::testFont;

namespace {

// Width in pixels of the text on a single line, with no wrapping or fitting; the height is dropped
// because the tests take it from the layout's lineHeight.
int measured(const std::string& text, int size, bool bold) {
  TTF_Font* font = resources().font(testFont(), size, bold);
  int w = 0, h = 0;
  TTF_SizeUTF8(font, text.c_str(), &w, &h);
  return w;
}

// Puts one space before each line unless nothing has been gathered yet, so {"one", "", "three"}
// gives "one" and "three" with two spaces between them.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : " ") + l;
  return out;
}

}  // namespace

TEST(Label, SizeIsTheMeasuredTextAndFollowsEveryChange) {
  TestEngine t;
  auto label = Label::create("Hi", testFont(), 40);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->anchorPoint(), Vec2(0.5f, 0.5f));
  float lineHeight = label->layout().lineHeight;
  EXPECT_GT(lineHeight, 30);
  EXPECT_EQ(label->contentSize(), Size(float(measured("Hi", 40, false)), lineHeight));

  unsigned before = label->revision();
  label->setText("Hello, world");
  EXPECT_GT(label->revision(), before);
  EXPECT_EQ(label->contentSize().width, float(measured("Hello, world", 40, false)));
  EXPECT_GT(label->contentSize().width, float(measured("Hi", 40, false)));

  label->setBold(true);
  EXPECT_EQ(label->contentSize().width, float(measured("Hello, world", 40, true)));
  EXPECT_GT(label->contentSize().width, float(measured("Hello, world", 40, false)));

  // An empty text has no height either, not the height of one blank line.
  label->setText("");
  EXPECT_EQ(label->contentSize(), Size());
}

TEST(Label, WrapsAtTheMaximumLineWidth) {
  TestEngine t;
  const std::string text = "the quick brown fox jumps over the lazy dog again and again";
  auto label = Label::create(text, testFont(), 30);
  // Taken before the limit is set, so it is the unwrapped width that the label must return to once
  // wrapping is off.
  float oneLine = label->contentSize().width;
  label->setMaxLineWidth(200);
  const TextLayout& layout = label->layout();
  ASSERT_GT(layout.lines.size(), 2u);
  EXPECT_LE(label->contentSize().width, 200);
  EXPECT_LT(label->contentSize().width, oneLine);
  EXPECT_EQ(label->contentSize().height, layout.lineHeight * layout.lines.size());
  for (const auto& line : layout.lines) EXPECT_LE(measured(line, 30, false), 200) << line;
  // The space at each break belongs to neither line; putting one back must give the text again,
  // with no word lost or doubled.
  EXPECT_EQ(joined(layout.lines), text);
  // Greedy: no line could have taken the next line's first word.
  for (std::size_t i = 0; i + 1 < layout.lines.size(); ++i) {
    // When the next line is a single word, find gives npos and substr takes the whole line.
    std::string next = layout.lines[i + 1].substr(0, layout.lines[i + 1].find(' '));
    EXPECT_GT(measured(layout.lines[i] + " " + next, 30, false), 200);
  }

  // The limit of 200 is still set here; turning wrap off must be enough to ignore it.
  label->setWrap(false);
  EXPECT_EQ(label->layout().lines.size(), 1u);
  EXPECT_EQ(label->contentSize().width, oneLine);
}

TEST(Label, BreaksAtNewlinesAndKeepsLongWordsWhole) {
  TestEngine t;
  struct Case {
    std::string text;
    float maxWidth;
    std::vector<std::string> lines;
  } cases[] = {
      {"one\ntwo", 0, {"one", "two"}},
      {"one\n\nthree", 0, {"one", "", "three"}},
      {"Supercalifragilistic", 40, {"Supercalifragilistic"}},
      {"a Supercalifragilistic b", 40, {"a", "Supercalifragilistic", "b"}},
  };
  for (const auto& c : cases) {
    auto label = Label::create(c.text, testFont(), 24);
    // A maxWidth of 0 in the table leaves the label without a limit, so only newlines break it.
    if (c.maxWidth > 0) label->setMaxLineWidth(c.maxWidth);
    EXPECT_EQ(label->layout().lines, c.lines) << c.text;
    // Blank lines count towards the height: "one\n\nthree" is three lines tall.
    EXPECT_EQ(label->contentSize().height, label->layout().lineHeight * c.lines.size()) << c.text;
  }
}

TEST(Label, MissingFontGivesOneLogLineAndAnEmptyLabel) {
  TestEngine t;
  auto a = Label::create("score", "no such font.ttf", 30);
  auto b = Label::create("again", "no such font.ttf", 30);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->contentSize(), Size());
  EXPECT_TRUE(a->layout().lines.empty());
  // A new text makes the label look for its font again, which must not log a second time.
  a->setText("still nothing");
  EXPECT_EQ(a->contentSize(), Size());
  EXPECT_EQ(t.trace.count("no such font.ttf"), 1);
}

TEST(Label, AFitWidthDrawsAWideTextSmallerAndWholeAndLeavesTheScaleAlone) {
  TestEngine t;
  auto label = Label::create("Music box", testFont(), 40);
  const Size full = label->contentSize();
  struct Case {
    float fit;
    float drawn;  ///< the share of the font size it is drawn at
  };
  // The fits run in order on one label: twice the width must not enlarge it, half gives 0.5, and 0
  // then lifts the limit and brings back full size.
  const Case cases[] = {
      {full.width * 2, 1}, {full.width, 1}, {full.width / 2, 0.5f}, {0, 1}, {full.width / 4, 0.25f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fit);
    label->setFitWidth(c.fit);
    EXPECT_EQ(label->text(), "Music box");
    EXPECT_FLOAT_EQ(label->layout().scale, c.drawn);
    EXPECT_FLOAT_EQ(label->contentSize().width, full.width * c.drawn);
    EXPECT_FLOAT_EQ(label->contentSize().height, full.height * c.drawn);
    // The node's own scale, which the game may read, stays as it was.
    EXPECT_EQ(label->scaleX(), 1.0f);
    EXPECT_EQ(label->scaleY(), 1.0f);
  }
}

TEST(Label, ACentredLineIsCentredOnItsLettersNotOnTheSpacesAtItsEnds) {
  TestEngine t;
  auto label = Label::create("    Color Sequence", testFont(), 40);
  // Four pixels more than "Sequence" needs: that word fits, but both words together do not, so the
  // break falls between them.
  label->setMaxLineWidth(measured("Sequence", 40, false) + 4.0f);
  ASSERT_EQ(label->layout().lines, (std::vector<std::string>{"    Color", "Sequence"}));
  const float leftWidth = label->contentSize().width;
  label->setAlignment(TextAlign::Center);
  // Centring trims the laid out lines only; the kept text is what lets left alignment bring the
  // spaces back.
  EXPECT_EQ(label->text(), "    Color Sequence");
  EXPECT_EQ(label->layout().lines, (std::vector<std::string>{"Color", "Sequence"}));
  EXPECT_EQ(label->contentSize().width, float(measured("Sequence", 40, false)));
  // The width is that of the widest line, so it stays equal when "Sequence" is already wider than
  // "Color" with its four spaces.
  EXPECT_LE(label->contentSize().width, leftWidth);
  // Back to the left, the spaces count again.
  label->setAlignment(TextAlign::Left);
  EXPECT_EQ(label->layout().lines, (std::vector<std::string>{"    Color", "Sequence"}));
}
