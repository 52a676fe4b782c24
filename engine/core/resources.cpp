#include "engine/core/resources.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "engine/core/engine.h"

namespace engine {

namespace {

// SDL_ttf counts its users; every Resources holds one reference for its fonts.
bool acquireTtf() {
  if (TTF_Init() != 0) {
    log("fonts: cannot start the font library: %s", TTF_GetError());
    return false;
  }
  return true;
}

std::vector<std::string> splitKeepingEmpty(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    auto end = text.find(separator, start);
    if (end == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

/// One line of the asset list.
struct Listed {
  std::string kind;
  int width = 0, height = 0;  // 0: no size listed
  std::string name;
};

std::vector<Listed> parseAssetList(std::string_view text) {
  std::vector<Listed> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    auto field = [&line]() {
      std::size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) return std::string_view();
      line.remove_prefix(start);
      std::size_t end = line.find_first_of(" \t");
      std::string_view word = line.substr(0, end);
      line.remove_prefix(word.size());
      return word;
    };
    std::string_view kind = field();
    if (kind.empty() || kind.front() == '#') continue;
    std::string_view size = field();
    std::size_t start = line.find_first_not_of(" \t");
    std::size_t end = line.find_last_not_of(" \t\r");
    if (size.empty() || start == std::string_view::npos) continue;
    Listed entry{std::string(kind), 0, 0, std::string(line.substr(start, end - start + 1))};
    if (std::size_t x = size.find('x'); x != std::string_view::npos) {
      std::from_chars(size.data(), size.data() + x, entry.width);
      std::from_chars(size.data() + x + 1, size.data() + size.size(), entry.height);
      // Beyond any real picture: a slip in the list must not ask for gigabytes.
      if (entry.width < 1 || entry.height < 1 || entry.width > 8192 || entry.height > 8192)
        entry.width = entry.height = 0;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

/// A plain picture for one that is missing: light with a dark frame, plainly not art.
SDL_Surface* makeStandIn(int width, int height) {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
  if (!surface) return nullptr;
  const Uint32 fill = SDL_MapRGBA(surface->format, 214, 214, 222, 255);
  const Uint32 frame = SDL_MapRGBA(surface->format, 96, 96, 112, 255);
  SDL_FillRect(surface, nullptr, frame);
  int border = std::max(1, std::min(width, height) / 24);
  SDL_Rect inner{border, border, width - 2 * border, height - 2 * border};
  if (inner.w > 0 && inner.h > 0) SDL_FillRect(surface, &inner, fill);
  return surface;
}

/// The code point that starts at text[i], moving i past it; U+FFFD for a byte that starts
/// no well-formed sequence (then i moves by one).
char32_t nextCodePoint(const std::string& text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = length == 1 ? b : b & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return cp;
}

/// Letters that take the font of the letters around them: spaces and controls.
bool isSpacing(char32_t cp) {
  return cp <= 0x20 || cp == 0xA0 || cp == 0x3000 || (cp >= 0x2000 && cp <= 0x200F);
}

/// The right-to-left script of a letter ("Hebr", "Arab"); nullptr for the others.
const char* rightToLeftScript(char32_t cp) {
  if ((cp >= 0x0590 && cp <= 0x05FF) || (cp >= 0xFB1D && cp <= 0xFB4F)) return "Hebr";
  if ((cp >= 0x0600 && cp <= 0x08FF) || (cp >= 0xFB50 && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF))
    return "Arab";
  return nullptr;
}

/// A stretch of a line drawn in one font, right to left in its script where it has one.
struct Run {
  TTF_Font* font;
  std::string text;
  const char* script = nullptr;
};

/// Calls draw with the run's font set for its direction, and sets the font back after.
template <class F>
auto inDirection(const Run& run, F draw) {
  if (!run.script) return draw();
  // Joined and ordered by the shaper (where the library has one); the words keep their order.
  TTF_SetFontDirection(run.font, TTF_DIRECTION_RTL);
  TTF_SetFontScriptName(run.font, run.script);
  auto result = draw();
  TTF_SetFontDirection(run.font, TTF_DIRECTION_LTR);
  TTF_SetFontScriptName(run.font, "Zzzz");
  return result;
}

/// What keepForProcess() keeps: picture sizes by path, fonts by name, size and style.
struct ProcessCache {
  bool on = false;
  bool ttfReady = false;
  std::unordered_map<std::string, std::pair<int, int>> sizes;
  std::unordered_map<std::string, TTF_Font*> fonts;
  std::vector<Resources::FontKey> fontOrder;
  /// Why each font file checked by unusableAssets() cannot be used (empty: it can).
  std::unordered_map<std::string, std::string> fontChecks;
};
ProcessCache& processCache() {
  static ProcessCache cache;
  return cache;
}

/// The size a PNG file gives in its header, without decoding it; false for another format.
bool pngSize(const std::filesystem::path& path, int& width, int& height) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[24];
  ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (got != sizeof head || std::memcmp(head, signature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0)
    return false;
  auto be32 = [&](int at) {
    return (std::uint32_t(head[at]) << 24) | (std::uint32_t(head[at + 1]) << 16) |
           (std::uint32_t(head[at + 2]) << 8) | std::uint32_t(head[at + 3]);
  };
  std::uint32_t w = be32(16), h = be32(20);
  if (w < 1 || h < 1 || w > 65535 || h > 65535) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

}  // namespace

void Resources::keepForProcess() {
  processCache().on = true;
}

std::vector<Resources::FontKey> Resources::keptFonts() {
  return processCache().fontOrder;
}

struct Resources::Impl {
  std::vector<std::filesystem::path> searchPaths;
  std::vector<Listed> listed;
  std::unordered_map<std::string, std::size_t> listedIndex;
  bool ttfReady = false;
  // nullptr entries remember files that failed, so they are reported once.
  std::unordered_map<std::string, std::unique_ptr<Image>> images;
  std::unordered_map<std::string, TTF_Font*> fonts;
  std::unordered_set<std::string> reported;
  // Fallback fonts: the list, whether it was set apart from the asset list, who fetches a
  // missing one and which were asked for, the fonts opened (name, size, style) and the
  // names known not to be there.
  std::vector<FallbackFont> fallbacks;
  bool fallbacksSet = false;
  std::function<void(const std::string&)> wanted;
  std::unordered_set<std::string> asked;
  std::unordered_map<std::string, TTF_Font*> fallbackFonts;
  std::unordered_set<std::string> absent;
  unsigned fontsRevision = 0;
  // Files the platform still brings, and the pictures asked for before they came.
  std::function<bool(const std::string&)> coming;
  std::unordered_set<std::string> pending;
  bool listedSizes = false;

  void reportOnce(const std::string& key, const char* what, const std::string& name, const char* why) {
    if (reported.insert(key).second) log("%s \"%s\" %s", what, name.c_str(), why);
  }

  const Listed* listing(const std::string& name) const {
    auto it = listedIndex.find(name);
    return it == listedIndex.end() ? nullptr : &listed[it->second];
  }

  /// The stand-in for a listed picture that could not be loaded, or nullptr when the list
  /// has no size for it. Reported once, with why the picture itself is not there.
  std::unique_ptr<Image> standIn(const std::string& name, const std::string& why) {
    const Listed* entry = listing(name);
    SDL_Surface* surface = entry && entry->width > 0 ? makeStandIn(entry->width, entry->height) : nullptr;
    if (!surface) {
      reportOnce("image:" + name, "image", name, why.c_str());
      return nullptr;
    }
    std::string line = why + "; a " + std::to_string(entry->width) + "x" + std::to_string(entry->height) +
                       " stand-in shows in its place";
    reportOnce("image:" + name, "image", name, line.c_str());
    auto image = std::make_unique<Image>();
    image->file = name;
    image->width = surface->w;
    image->height = surface->h;
    image->surface = surface;
    image->standIn = true;
    return image;
  }

  /// The font file at a size, opened and checked by laying out a sample (a file cut short
  /// can open and still have no glyphs); nullptr with why set when it cannot be used.
  TTF_Font* openFont(const std::filesystem::path& path, int pixelSize, std::string& why) {
    // Kept fonts outlive every Resources, so the font library is held for the process.
    bool& ready = processCache().on ? processCache().ttfReady : ttfReady;
    if (!ready) ready = acquireTtf();
    if (!ready) {
      why = "the font library did not start";
      return nullptr;
    }
    TTF_Font* font = TTF_OpenFont(path.c_str(), pixelSize);
    if (!font) {
      why = std::string("cannot be opened: ") + TTF_GetError();
      return nullptr;
    }
    int w = 0, h = 0;
    if (TTF_SizeUTF8(font, "Best 0123456789", &w, &h) != 0 || w <= 0 || h <= 0) {
      why = std::string("cannot be opened: its glyphs cannot be read") +
            (*TTF_GetError() ? std::string(" (") + TTF_GetError() + ")" : std::string());
      TTF_CloseFont(font);
      return nullptr;
    }
    return font;
  }

  /// Another listed font that opens, to stand in for one that does not; nullptr when none.
  TTF_Font* standInFont(const std::string& name, int pixelSize, std::string& standInName,
                        const std::function<std::filesystem::path(const std::string&)>& find) {
    for (const Listed& entry : listed) {
      if (entry.kind != "ttf" || entry.name == name) continue;
      std::filesystem::path path = find(entry.name);
      std::string why;
      if (TTF_Font* font = path.empty() ? nullptr : openFont(path, pixelSize, why)) {
        standInName = entry.name;
        return font;
      }
    }
    return nullptr;
  }

  /// Fallback font i at a size and style, opened once; nullptr while its file is not there.
  TTF_Font* fallbackAt(std::size_t i, int pixelSize, bool bold,
                       const std::function<std::filesystem::path(const std::string&)>& find) {
    const std::string& name = fallbacks[i].name;
    if (absent.count(name)) return nullptr;
    std::string key = name + '\x1f' + std::to_string(pixelSize) + (bold ? "b" : "r");
    if (auto it = fallbackFonts.find(key); it != fallbackFonts.end()) return it->second;
    std::filesystem::path path = find(name);
    if (path.empty()) {
      absent.insert(name);
      return nullptr;
    }
    std::string why;
    TTF_Font* font = openFont(path, pixelSize, why);
    if (!font) reportOnce("font:" + name, "font", name, why.c_str());
    if (font && bold) TTF_SetFontStyle(font, TTF_STYLE_BOLD);
    fallbackFonts.emplace(std::move(key), font);
    return font;
  }

  /// A letter no font that is there has: asks for the fallback meant for it, once.
  void wantFallbackFor(char32_t cp) {
    // Among those not there: the one whose ranges hold the letter, else the first for any.
    const FallbackFont* chosen = nullptr;
    for (const FallbackFont& f : fallbacks)
      for (const auto& [first, last] : f.ranges)
        if (!chosen && absent.count(f.name) && cp >= first && cp <= last) chosen = &f;
    for (const FallbackFont& f : fallbacks)
      if (!chosen && absent.count(f.name) && f.ranges.empty()) chosen = &f;
    if (!chosen || !asked.insert(chosen->name).second) return;
    if (wanted)
      wanted(chosen->name);
    else
      reportOnce("font:" + chosen->name, "font", chosen->name,
                 "not found; the letters it draws show as boxes");
  }

  /// The line cut into runs by the font that draws each letter; missing counts the letters
  /// none draws.
  std::vector<Run> runsOf(TTF_Font* primary, const std::string& text, int pixelSize, bool bold, int* missing,
                          const std::function<std::filesystem::path(const std::string&)>& find) {
    std::vector<Run> runs;
    if (missing) *missing = 0;
    // Most text is all in the font itself: one run, no copies.
    bool whole = true;
    for (std::size_t i = 0; i < text.size() && whole;) {
      char32_t cp = nextCodePoint(text, i);
      whole = isSpacing(cp) || TTF_GlyphIsProvided32(primary, cp);
    }
    if (whole || fallbacks.empty()) {
      if (!whole && missing)
        for (std::size_t i = 0; i < text.size();) {
          char32_t cp = nextCodePoint(text, i);
          *missing += !isSpacing(cp) && !TTF_GlyphIsProvided32(primary, cp);
        }
      runs.push_back({primary, text});
      return runs;
    }
    for (std::size_t i = 0; i < text.size();) {
      std::size_t start = i;
      char32_t cp = nextCodePoint(text, i);
      TTF_Font* font = nullptr;
      const char* script = rightToLeftScript(cp);
      if (isSpacing(cp)) {
        font = runs.empty() ? primary : runs.back().font;
        script = runs.empty() ? nullptr : runs.back().script;
      } else if (TTF_GlyphIsProvided32(primary, cp)) {
        font = primary;
      } else {
        for (std::size_t f = 0; f < fallbacks.size() && !font; ++f) {
          TTF_Font* fallback = fallbackAt(f, pixelSize, bold, find);
          if (fallback && TTF_GlyphIsProvided32(fallback, cp)) font = fallback;
        }
        if (!font) {
          if (missing) ++*missing;
          wantFallbackFor(cp);
          font = primary;
        }
      }
      if (runs.empty() || runs.back().font != font || runs.back().script != script)
        runs.push_back({font, {}, script});
      runs.back().text.append(text, start, i - start);
    }
    return runs;
  }

  int widthOf(TTF_Font* font, const std::string& text,
              const std::function<std::filesystem::path(const std::string&)>& find, int pixelSize,
              bool bold) {
    if (text.empty()) return 0;
    int total = 0;
    for (const Run& run : runsOf(font, text, pixelSize, bold, nullptr, find)) {
      int w = 0, h = 0;
      if (!run.text.empty() &&
          inDirection(run, [&] { return TTF_SizeUTF8(run.font, run.text.c_str(), &w, &h); }) == 0)
        total += w;
    }
    return total;
  }
};

Resources::Resources(std::vector<std::filesystem::path> searchPaths) : impl_(std::make_unique<Impl>()) {
  impl_->searchPaths = std::move(searchPaths);
}

Resources::~Resources() {
  for (auto& [key, image] : impl_->images)
    if (image && image->surface) SDL_FreeSurface(image->surface);
  for (auto& [key, font] : impl_->fonts)
    if (font) TTF_CloseFont(font);
  for (auto& [key, font] : impl_->fallbackFonts)
    if (font) TTF_CloseFont(font);
  if (impl_->ttfReady) TTF_Quit();
}

std::filesystem::path Resources::find(const std::string& name) const {
  if (name.empty()) return {};
  std::error_code ec;
  std::filesystem::path given(name);
  if (given.is_absolute())
    return std::filesystem::is_regular_file(given, ec) ? given : std::filesystem::path{};
  for (const auto& dir : impl_->searchPaths) {
    auto candidate = dir / given;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

const Image* Resources::image(const std::string& name) {
  auto it = impl_->images.find(name);
  if (it != impl_->images.end()) return it->second.get();

  std::unique_ptr<Image> result;
  auto path = find(name);
  ProcessCache& cache = processCache();
  if (cache.on && !path.empty()) {
    auto known = cache.sizes.find(path.string());
    if (known == cache.sizes.end()) {
      int w = 0, h = 0;
      if (!pngSize(path, w, h)) {
        if (SDL_Surface* loaded = IMG_Load(path.c_str())) {
          w = loaded->w;
          h = loaded->h;
          SDL_FreeSurface(loaded);
        }
      }
      known = cache.sizes.emplace(path.string(), std::make_pair(w, h)).first;
    }
    if (known->second.first > 0) {
      result = std::make_unique<Image>();
      result->file = name;
      result->width = known->second.first;
      result->height = known->second.second;
      const Image* raw = result.get();
      impl_->images.emplace(name, std::move(result));
      return raw;
    }
  }
  const Listed* entry = impl_->listing(name);
  if (entry && entry->width > 0 && impl_->coming && impl_->coming(name)) {
    // On its way: its place is kept at its listed size until its pixels come.
    result = std::make_unique<Image>();
    result->file = name;
    result->width = entry->width;
    result->height = entry->height;
    result->pending = true;
    impl_->pending.insert(name);
  } else {
    result = load(name, path);
  }
  const Image* raw = result.get();
  impl_->images.emplace(name, std::move(result));
  return raw;
}

std::unique_ptr<Image> Resources::load(const std::string& name, const std::filesystem::path& path) {
  if (path.empty()) return impl_->standIn(name, "not found");
  SDL_Surface* loaded = IMG_Load(path.c_str());
  if (!loaded) return impl_->standIn(name, std::string("cannot be decoded: ") + IMG_GetError());
  // One pixel layout for every picture: the renderers and tests read RGBA bytes.
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_FreeSurface(loaded);
  if (!rgba) return impl_->standIn(name, "cannot be converted");
  auto result = std::make_unique<Image>();
  result->file = name;
  const Listed* entry = impl_->listedSizes ? impl_->listing(name) : nullptr;
  result->width = entry && entry->width > 0 ? entry->width : rgba->w;
  result->height = entry && entry->width > 0 ? entry->height : rgba->h;
  result->surface = rgba;
  return result;
}

_TTF_Font* Resources::font(const std::string& name, int pixelSize, bool bold) {
  if (pixelSize < 1) pixelSize = 1;
  std::string key = name + '\x1f' + std::to_string(pixelSize) + (bold ? "b" : "r");
  auto it = impl_->fonts.find(key);
  if (it != impl_->fonts.end()) return it->second;
  ProcessCache& cache = processCache();
  if (cache.on)
    if (auto kept = cache.fonts.find(key); kept != cache.fonts.end()) return kept->second;

  TTF_Font* font = nullptr;
  std::string why = "not found";
  if (auto path = find(name); !path.empty()) font = impl_->openFont(path, pixelSize, why);
  if (!font) {
    // Text in another of the listed fonts keeps every label readable and sized.
    std::string standIn;
    font = impl_->standInFont(name, pixelSize, standIn, [this](const std::string& n) { return find(n); });
    if (font) why += "; \"" + standIn + "\" shows in its place";
    impl_->reportOnce("font:" + name, "font", name, why.c_str());
  }
  if (font && bold) TTF_SetFontStyle(font, TTF_STYLE_BOLD);
  if (cache.on) {
    cache.fonts.emplace(std::move(key), font);
    cache.fontOrder.push_back({name, pixelSize, bold});
  } else {
    impl_->fonts.emplace(std::move(key), font);
  }
  return font;
}

TextLayout Resources::layoutText(const std::string& text, const std::string& fontName, float size, bool bold,
                                 bool wrap, float maxWidth) {
  TextLayout layout;
  if (!std::isfinite(size)) return layout;
  TTF_Font* f = font(fontName, static_cast<int>(std::lround(std::fmax(size, 1.0f))), bold);
  if (!f || text.empty()) return layout;

  layout.lineHeight = static_cast<float>(TTF_FontLineSkip(f));
  bool wrapping = wrap && maxWidth > 0 && std::isfinite(maxWidth);
  int widest = 0;
  int pixelSize = static_cast<int>(std::lround(std::fmax(size, 1.0f)));
  auto finder = [this](const std::string& n) { return find(n); };
  auto widthOf = [&](const std::string& line) { return impl_->widthOf(f, line, finder, pixelSize, bold); };
  auto addLine = [&](std::string line) {
    widest = std::max(widest, widthOf(line));
    layout.lines.push_back(std::move(line));
  };

  for (auto& paragraph : splitKeepingEmpty(text, '\n')) {
    if (!wrapping) {
      addLine(std::move(paragraph));
      continue;
    }
    // Greedy: as many words as fit; a word wider than the limit gets a line of its own.
    std::string current;
    bool started = false;
    for (auto& word : splitKeepingEmpty(paragraph, ' ')) {
      if (!started) {
        current = word;
        started = true;
        continue;
      }
      std::string candidate = current + ' ' + word;
      if (widthOf(candidate) <= maxWidth) {
        current = std::move(candidate);
      } else {
        addLine(std::move(current));
        current = word;
      }
    }
    addLine(std::move(current));
  }
  layout.size = {static_cast<float>(widest), layout.lineHeight * static_cast<float>(layout.lines.size())};
  return layout;
}

void Resources::setAssetList(std::string_view text) {
  impl_->listed = parseAssetList(text);
  impl_->listedIndex.clear();
  for (std::size_t i = 0; i < impl_->listed.size(); ++i) impl_->listedIndex.emplace(impl_->listed[i].name, i);
  if (impl_->fallbacksSet) return;
  impl_->fallbacks.clear();
  for (const Listed& entry : impl_->listed)
    if (entry.kind == "fallback") impl_->fallbacks.push_back({entry.name, {}});
}

void Resources::setFallbackFonts(std::vector<FallbackFont> fonts) {
  impl_->fallbacks = std::move(fonts);
  impl_->fallbacksSet = true;
  impl_->absent.clear();
  impl_->asked.clear();
  ++impl_->fontsRevision;
}

void Resources::setAssetWanted(std::function<void(const std::string& name)> wanted) {
  impl_->wanted = std::move(wanted);
}

void Resources::assetArrived(const std::string& name) {
  impl_->absent.erase(name);
  impl_->asked.erase(name);
  ++impl_->fontsRevision;
  if (impl_->pending.erase(name) == 0) return;
  auto it = impl_->images.find(name);
  if (it == impl_->images.end() || !it->second) return;
  // Filled in place: every sprite that shows it holds this Image. One that cannot be read
  // now gets the stand-in's pixels; the size stays the listed one either way.
  Image& image = *it->second;
  std::unique_ptr<Image> loaded = load(name, find(name));
  if (loaded) {
    image.surface = std::exchange(loaded->surface, nullptr);
    image.standIn = loaded->standIn;
  }
  image.pending = false;
}

void Resources::useListedSizes(bool on) {
  impl_->listedSizes = on;
}

void Resources::setComing(std::function<bool(const std::string& name)> coming) {
  impl_->coming = std::move(coming);
}

std::vector<std::string> Resources::pendingPictures() const {
  return {impl_->pending.begin(), impl_->pending.end()};
}

bool Resources::waitingForPictures() const {
  return !impl_->pending.empty();
}

unsigned Resources::fontsRevision() const {
  return impl_->fontsRevision;
}

SDL_Surface* Resources::renderLine(const std::string& text, const std::string& fontName, int pixelSize,
                                   bool bold) {
  TTF_Font* primary = font(fontName, pixelSize, bold);
  if (!primary || text.empty()) return nullptr;
  constexpr SDL_Color kWhite{255, 255, 255, 255};
  std::vector<Run> runs = impl_->runsOf(primary, text, pixelSize, bold, nullptr,
                                        [this](const std::string& n) { return find(n); });
  if (runs.size() == 1 && runs[0].font == primary)
    return TTF_RenderUTF8_Blended(primary, text.c_str(), kWhite);
  // Each run on the line's baseline, in a line as tall as the font's own.
  int ascent = TTF_FontAscent(primary), height = TTF_FontHeight(primary);
  std::vector<SDL_Surface*> pieces;
  int width = 0;
  for (const Run& run : runs) {
    SDL_Surface* piece = run.text.empty() ? nullptr : inDirection(run, [&] {
      return TTF_RenderUTF8_Blended(run.font, run.text.c_str(), kWhite);
    });
    pieces.push_back(piece);
    if (piece) width += piece->w;
  }
  SDL_Surface* line =
      width > 0 ? SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888) : nullptr;
  int x = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SDL_Surface* piece = pieces[i];
    if (!piece) continue;
    if (line) {
      SDL_Rect at{x, ascent - TTF_FontAscent(runs[i].font), piece->w, piece->h};
      // Copied, not blended: the line starts clear and the runs do not overlap.
      SDL_SetSurfaceBlendMode(piece, SDL_BLENDMODE_NONE);
      SDL_BlitSurface(piece, nullptr, line, &at);
      x += piece->w;
    }
    SDL_FreeSurface(piece);
  }
  return line;
}

int Resources::missingGlyphs(const std::string& text, const std::string& fontName, int pixelSize, bool bold) {
  TTF_Font* primary = font(fontName, pixelSize, bold);
  int missing = 0;
  if (!primary) {
    for (std::size_t i = 0; i < text.size();) missing += !isSpacing(nextCodePoint(text, i));
    return missing;
  }
  impl_->runsOf(primary, text, pixelSize, bold, &missing, [this](const std::string& n) { return find(n); });
  return missing;
}

std::vector<std::string> Resources::unusableAssets() const {
  std::vector<std::string> out;
  for (const Listed& entry : impl_->listed) {
    std::string why;
    std::filesystem::path path = find(entry.name);
    // A fallback font the platform fetches when a text needs it is not there before.
    if (path.empty() && entry.kind == "fallback" && impl_->wanted) continue;
    // Nor is one the platform is still bringing.
    if (path.empty() && impl_->coming && impl_->coming(entry.name)) continue;
    if (path.empty()) {
      why = "missing";
    } else if (int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd < 0) {
      why = std::strerror(errno);
    } else {
      // The first bytes tell a file that cannot be read or is plainly not its kind; a
      // picture damaged further in is named when it is loaded.
      unsigned char head[8];
      ssize_t n = ::read(fd, head, sizeof head);
      int error = errno;
      ::close(fd);
      static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
      // The page's pictures are WebP under the same names.
      bool webp = n == 8 && std::memcmp(head, "RIFF", 4) == 0;
      if (n < 0)
        why = std::strerror(error);
      else if (n == 0)
        why = "empty";
      else if (entry.kind == "png" && !webp && (n < 8 || std::memcmp(head, kPng, 8) != 0))
        why = "not a PNG";
      else if (entry.kind == "ttf" || entry.kind == "fallback") {
        // A font is opened as it will be used: a damaged one would leave every text empty.
        // A process that keeps its fonts opens each file for this once.
        ProcessCache& cache = processCache();
        if (auto checked = cache.fontChecks.find(path.string());
            cache.on && checked != cache.fontChecks.end()) {
          why = checked->second;
        } else {
          if (TTF_Font* font = impl_->openFont(path, 16, why)) TTF_CloseFont(font);
          if (cache.on) cache.fontChecks.emplace(path.string(), why);
        }
      }
    }
    if (!why.empty()) out.push_back("\"" + entry.name + "\" (" + why + ")");
  }
  return out;
}

void Resources::reportUnusableAssets() const {
  std::vector<std::string> unusable = unusableAssets();
  if (unusable.empty()) return;
  std::string line = "assets: " + std::to_string(unusable.size()) + " missing or unreadable:";
  for (std::size_t i = 0; i < unusable.size(); ++i) line += (i ? ", " : " ") + unusable[i];
  log("%s", line.c_str());
}

void Resources::reportOnce(const std::string& key, const std::string& line) {
  if (impl_->reported.insert(key).second) log("%s", line.c_str());
}

}  // namespace engine
