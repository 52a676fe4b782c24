#include "engine/core/resources.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cmath>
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

}  // namespace

struct Resources::Impl {
  std::vector<std::filesystem::path> searchPaths;
  bool ttfReady = false;
  // nullptr entries remember files that failed, so they are reported once.
  std::unordered_map<std::string, std::unique_ptr<Image>> images;
  std::unordered_map<std::string, TTF_Font*> fonts;
  std::unordered_set<std::string> reported;

  void reportOnce(const std::string& key, const char* what, const std::string& name, const char* why) {
    if (reported.insert(key).second) log("%s \"%s\" %s", what, name.c_str(), why);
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
  if (given.is_absolute()) return std::filesystem::is_regular_file(given, ec) ? given : std::filesystem::path{};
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
    impl_->reportOnce("image:" + name, "image", name, "not found");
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
      impl_->reportOnce("image:" + name, "image", name, "cannot be converted");
    }
  } else {
    impl_->reportOnce("image:" + name, "image", name, (std::string("cannot be decoded: ") + IMG_GetError()).c_str());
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
  auto path = find(name);
  if (path.empty()) {
    impl_->reportOnce("font:" + name, "font", name, "not found");
  } else {
    if (!impl_->ttfReady) impl_->ttfReady = acquireTtf();
    if (impl_->ttfReady) font = TTF_OpenFont(path.c_str(), pixelSize);
    if (!font && impl_->ttfReady)
      impl_->reportOnce("font:" + name, "font", name, (std::string("cannot be opened: ") + TTF_GetError()).c_str());
    if (font && bold) TTF_SetFontStyle(font, TTF_STYLE_BOLD);
  }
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

void Resources::reportOnce(const std::string& key, const std::string& line) {
  if (impl_->reported.insert(key).second) log("%s", line.c_str());
}

}  // namespace engine
