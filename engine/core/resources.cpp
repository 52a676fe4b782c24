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
#include <cstring>
#include <functional>
#include <system_error>
#include <unordered_set>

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

}  // namespace

struct Resources::Impl {
  std::vector<std::filesystem::path> searchPaths;
  std::vector<Listed> listed;
  std::unordered_map<std::string, std::size_t> listedIndex;
  bool ttfReady = false;
  // nullptr entries remember files that failed, so they are reported once.
  std::unordered_map<std::string, std::unique_ptr<Image>> images;
  std::unordered_map<std::string, TTF_Font*> fonts;
  std::unordered_set<std::string> reported;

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
    if (!ttfReady) ttfReady = acquireTtf();
    if (!ttfReady) {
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

  int widthOf(TTF_Font* font, const std::string& text) {
    if (text.empty()) return 0;
    int w = 0, h = 0;
    if (TTF_SizeUTF8(font, text.c_str(), &w, &h) != 0) return 0;
    return w;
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
  if (path.empty()) {
    result = impl_->standIn(name, "not found");
  } else if (SDL_Surface* loaded = IMG_Load(path.c_str())) {
    // One pixel layout for every picture: the renderers and tests read RGBA bytes.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (rgba) {
      result = std::make_unique<Image>();
      result->file = name;
      result->width = rgba->w;
      result->height = rgba->h;
      result->surface = rgba;
    } else {
      result = impl_->standIn(name, "cannot be converted");
    }
  } else {
    result = impl_->standIn(name, std::string("cannot be decoded: ") + IMG_GetError());
  }
  const Image* raw = result.get();
  impl_->images.emplace(name, std::move(result));
  return raw;
}

_TTF_Font* Resources::font(const std::string& name, int pixelSize, bool bold) {
  if (pixelSize < 1) pixelSize = 1;
  std::string key = name + '\x1f' + std::to_string(pixelSize) + (bold ? "b" : "r");
  auto it = impl_->fonts.find(key);
  if (it != impl_->fonts.end()) return it->second;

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
  impl_->fonts.emplace(std::move(key), font);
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
  auto addLine = [&](std::string line) {
    widest = std::max(widest, impl_->widthOf(f, line));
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
      if (impl_->widthOf(f, candidate) <= maxWidth) {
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
}

std::vector<std::string> Resources::unusableAssets() const {
  std::vector<std::string> out;
  for (const Listed& entry : impl_->listed) {
    std::string why;
    std::filesystem::path path = find(entry.name);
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
      if (n < 0)
        why = std::strerror(error);
      else if (n == 0)
        why = "empty";
      else if (entry.kind == "png" && (n < 8 || std::memcmp(head, kPng, 8) != 0))
        why = "not a PNG";
      else if (entry.kind == "ttf") {
        // A font is opened as it will be used: a damaged one would leave every text empty.
        if (TTF_Font* font = impl_->openFont(path, 16, why)) TTF_CloseFont(font);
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
