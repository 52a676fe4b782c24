#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/geometry.h"

struct SDL_Surface;
struct _TTF_Font;

namespace engine {

/// A decoded picture, shared by every node that shows the file.
struct Image {
  std::string file;
  int width = 0;
  int height = 0;
  SDL_Surface* surface = nullptr;  ///< RGBA pixels, owned by Resources
  /// True for the plain stand-in of a listed picture that is missing or unreadable.
  bool standIn = false;
  /// True while the picture is on its way (Resources::setComing): its listed size, no pixels.
  bool pending = false;
};

/// Text laid out in lines, as a Label draws it.
struct TextLayout {
  std::vector<std::string> lines;
  Size size;  ///< width of the widest line, height of all lines
  float lineHeight = 0;
  float scale = 1;  ///< the share of the font size the lines are drawn at (a label fitted to a width)
};

/// A font that draws the letters the fonts before it lack (the asset list's `fallback`
/// entries, in their order).
struct FallbackFont {
  std::string name;
  /// The code points it is fetched for while it is not there (first, last); empty: any that
  /// no other fallback's ranges name.
  std::vector<std::pair<char32_t, char32_t>> ranges;
};

/// Finds and caches asset files by name: images, fonts, text layout. Works without a
/// display. A file that is missing or cannot be decoded logs one line (once) and yields
/// nullptr or an empty layout; a picture that the asset list names yields a plain stand-in
/// of its listed size instead, so what is drawn and tapped keeps its place.
class Resources {
 public:
  explicit Resources(std::vector<std::filesystem::path> searchPaths);
  ~Resources();

  /// For a process that replays many runs and never draws (a verifier): from now on
  /// pictures are read for their size only (no pixels), and sizes, fonts and the check of
  /// each listed font file are kept for the life of the process, shared by every later
  /// Resources and by forked children.
  static void keepForProcess();
  /// A font as it is asked for: its name, pixel size and style.
  struct FontKey {
    std::string name;
    int pixelSize = 0;
    bool bold = false;
  };
  /// The fonts kept for the process so far, in the order they were opened (a verifier's
  /// child tells its parent which to open before the next fork).
  static std::vector<FontKey> keptFonts();

  /// The list of every asset the program loads, one `kind size name` line each (size
  /// `WxH` in pixels or `-`, the name the rest of the line; `#` starts a comment). Replaces
  /// any earlier list.
  void setAssetList(std::string_view text);
  /// Every listed asset that is missing or cannot be read, as `"name" (why)`, in list order.
  /// Fonts are opened to tell; pictures are judged by their first bytes.
  std::vector<std::string> unusableAssets() const;
  /// Logs one line naming every listed asset that is missing or cannot be read; nothing
  /// when all are there.
  void reportUnusableAssets() const;

  /// The first existing path for an asset name; empty when none.
  std::filesystem::path find(const std::string& name) const;
  /// The picture of a name, decoded once and kept: its width and height are its pixels', or
  /// its listed size under useListedSizes.
  const Image* image(const std::string& name);
  /// For a platform that ships pictures with fewer pixels than the desktop's: a listed
  /// picture's size is its listed one, whatever its pixels.
  void useListedSizes(bool on);
  /// The font at a pixel size, bold or not. One that is missing or cannot be opened is
  /// reported once and another listed font that opens stands in; nullptr when none does.
  _TTF_Font* font(const std::string& name, int pixelSize, bool bold);
  /// Breaks text into lines at '\n' and, when maxWidth > 0 and wrap is on, at spaces so no
  /// line is wider than maxWidth (a single longer word stays whole).
  TextLayout layoutText(const std::string& text, const std::string& fontName, float size, bool bold,
                        bool wrap, float maxWidth);
  /// The fonts that draw, glyph by glyph, what a label's font lacks, tried in order; replaces
  /// the list the asset list gave (its `fallback` entries, with no ranges).
  void setFallbackFonts(std::vector<FallbackFont> fonts);
  /// Called, once a name, when a text needs a fallback font that is not there: a platform
  /// that fetches files on demand fetches it and calls assetArrived.
  void setAssetWanted(std::function<void(const std::string& name)> wanted);
  /// A file asked for through the wanted call, or a coming one, is there now: texts are laid
  /// out and drawn with it from now on, and a pending picture of that name gets its pixels.
  void assetArrived(const std::string& name);
  /// For a platform that fetches assets after the start: names the files still on their way.
  /// A listed picture asked for while it is coming is pending (its listed size, no pixels)
  /// until assetArrived, and nothing should be drawn while one is.
  void setComing(std::function<bool(const std::string& name)> coming);
  /// The pictures asked for that have not arrived yet, in no order.
  std::vector<std::string> pendingPictures() const;
  /// True while any picture asked for has not arrived.
  bool waitingForPictures() const;
  /// Grows by one whenever a font arrives, so that what was measured or drawn before can
  /// tell it is stale.
  unsigned fontsRevision() const;
  /// One line of text in white, with its alpha: each run of letters in the first of the font
  /// and its fallbacks that has them (the font's own box where none does). nullptr when
  /// nothing can be drawn. The caller frees it.
  SDL_Surface* renderLine(const std::string& text, const std::string& fontName, int pixelSize, bool bold);
  /// The number of code points of text that neither the font nor a fallback that is there
  /// can draw (spaces and controls not counted).
  int missingGlyphs(const std::string& text, const std::string& fontName, int pixelSize, bool bold);
  /// Logs line the first time key is reported and never again for these resources.
  void reportOnce(const std::string& key, const std::string& line);

 private:
  /// The picture at path decoded, or its stand-in (nullptr without a listed size).
  std::unique_ptr<Image> load(const std::string& name, const std::filesystem::path& path);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
