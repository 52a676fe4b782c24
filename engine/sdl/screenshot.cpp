#include "engine/sdl/screenshot.h"

#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <vector>

#include "engine/core/engine.h"
#include "engine/sdl/renderer.h"

namespace engine {
namespace {

/// An SDL stream that gathers what is written into a byte vector, so that the PNG is whole
/// in memory before any of it reaches the file.
SDL_RWops* openBytesStream(std::vector<unsigned char>& bytes) {
  SDL_RWops* rw = SDL_AllocRW();
  if (!rw) return nullptr;
  rw->type = SDL_RWOPS_UNKNOWN;
  rw->hidden.unknown.data1 = &bytes;
  rw->size = [](SDL_RWops* self) -> Sint64 {
    return static_cast<Sint64>(static_cast<std::vector<unsigned char>*>(self->hidden.unknown.data1)->size());
  };
  rw->seek = [](SDL_RWops* self, Sint64 offset, int whence) -> Sint64 {
    // Only the end is known: the encoder writes straight through.
    auto* out = static_cast<std::vector<unsigned char>*>(self->hidden.unknown.data1);
    if (offset == 0 && (whence == RW_SEEK_CUR || whence == RW_SEEK_END))
      return static_cast<Sint64>(out->size());
    return SDL_SetError("cannot seek in a PNG being encoded");
  };
  rw->read = [](SDL_RWops*, void*, size_t, size_t) -> size_t { return 0; };
  rw->write = [](SDL_RWops* self, const void* data, size_t size, size_t count) -> size_t {
    auto* out = static_cast<std::vector<unsigned char>*>(self->hidden.unknown.data1);
    const auto* from = static_cast<const unsigned char*>(data);
    out->insert(out->end(), from, from + size * count);
    return count;
  };
  rw->close = [](SDL_RWops* self) -> int {
    SDL_FreeRW(self);
    return 0;
  };
  return rw;
}

/// Writes every byte to fd; the errno of the first failure, or 0.
int writeAll(int fd, const std::vector<unsigned char>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

/// Puts bytes in file whole, or leaves what was under its name as it was. A file (or a name
/// not taken yet) gets a side file in the same folder, renamed over it once it is complete;
/// anything else (a device, a pipe) is written in place and is never renamed over nor removed.
/// The reason for a failure; empty on success.
std::string writeWhole(const std::filesystem::path& file, const std::vector<unsigned char>& bytes) {
  auto reason = [&](int error) { return "cannot write " + file.string() + ": " + std::strerror(error); };
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return reason(EISDIR);
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return reason(errno);
    int error = writeAll(fd, bytes);
    if (::close(fd) != 0 && error == 0) error = errno;
    return error ? reason(error) : std::string();
  }
  // A link is followed, so the picture lands where it points and the link stays.
  std::filesystem::path target = file;
  if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    target = std::filesystem::weakly_canonical(file, ec);
    if (ec) return reason(ec.value());
  }
  static std::atomic<unsigned> serial{0};
  std::filesystem::path side =
      target.parent_path() / ("." + target.filename().string() + ".part-" + std::to_string(::getpid()) + "-" +
                              std::to_string(serial++));
  int fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return reason(errno);
  int error = writeAll(fd, bytes);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(side.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(side.c_str());
    return reason(error);
  }
  return {};
}

}  // namespace

bool saveScreenshot(Engine& engine, const std::filesystem::path& file, std::string& error) {
  Director& director = engine.director();
  Size frame = director.view() ? director.view()->frameSize() : director.winSize();
  int w = static_cast<int>(std::lround(frame.width)), h = static_cast<int>(std::lround(frame.height));
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
    error = "no frame to draw";
    return false;
  }
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  if (!surface) {
    error = std::string("cannot make a surface: ") + SDL_GetError();
    return false;
  }
  bool ok = false;
  if (SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface)) {
    {
      SceneRenderer scene(renderer);
      scene.drawFrame(director, engine.resources());
      SDL_RenderPresent(renderer);
    }
    SDL_DestroyRenderer(renderer);
    std::vector<unsigned char> png;
    SDL_RWops* stream = openBytesStream(png);
    if (!stream) {
      error = std::string("cannot encode the PNG: ") + SDL_GetError();
    } else if (IMG_SavePNG_RW(surface, stream, 1) != 0 || png.empty()) {
      error = std::string("cannot encode the PNG: ") + IMG_GetError();
    } else {
      error = writeWhole(file, png);
      ok = error.empty();
    }
  } else {
    error = std::string("no software renderer: ") + SDL_GetError();
  }
  SDL_FreeSurface(surface);
  return ok;
}

}  // namespace engine
