#include "engine/core/sprite.h"

#include "engine/core/engine.h"

namespace engine {

std::unique_ptr<Sprite> Sprite::create(const std::string& file) {
  auto sprite = std::make_unique<Sprite>();
  sprite->file_ = file;
  if (!sprite->init()) return nullptr;
  return sprite;
}

bool Sprite::init() {
  setAnchorPoint({0.5f, 0.5f});
  if (!file_.empty()) setImage(file_);
  return true;
}

void Sprite::setImage(const std::string& file) {
  file_ = file;
  // A missing picture has already been reported by Resources, which gives the stand-in.
  image_ = file.empty() ? nullptr : resources().image(file);
  setContentSize(image_ ? Size(static_cast<float>(image_->width), static_cast<float>(image_->height))
                        : Size());
}

}  // namespace engine
