#pragma once

#include <memory>
#include <string>

#include "engine/core/node.h"

namespace engine {

struct Image;

/// A picture from an image file, anchored at its centre, sized as the file.
/// A missing or unreadable file logs one line; a picture of the asset list then shows as a
/// plain stand-in of its listed size, anything else leaves an empty sprite of size 0.
class Sprite : public Node {
 public:
  static std::unique_ptr<Sprite> create(const std::string& file);
  static std::unique_ptr<Sprite> create() { return make<Sprite>(); }

  bool init() override;
  const char* typeName() const override { return "Sprite"; }

  /// Shows another image file; the content size follows the new image.
  void setImage(const std::string& file);
  /// The image file name as given (empty for none).
  const std::string& imageFile() const { return file_; }
  /// The decoded image (or its stand-in), nullptr when missing and not listed.
  const Image* image() const { return image_; }

 private:
  std::string file_;
  const Image* image_ = nullptr;
};

}  // namespace engine
