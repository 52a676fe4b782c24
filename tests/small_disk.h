#pragma once

// A small filesystem of its own (tmpfs) for the tests of full and read-only disks. Mounting
// needs root; a test without it skips, saying so.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, const char* size) : at_(at) {
    std::filesystem::create_directories(at_);
    std::string options = std::string("size=") + size;
    mounted_ = ::mount("tunepop-test", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return at_; }

  /// Takes every free byte but `leave` (roughly: the filesystem counts in pages).
  void fill(off_t leave = 0) {
    int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // Whatever is left below a block.
    while (::write(fd, "f", 1) > 0) {
    }
    if (leave > 0) {
      off_t size = ::lseek(fd, 0, SEEK_END);
      (void)!::ftruncate(fd, size > leave ? size - leave : 0);
    }
    ::close(fd);
  }
  void freeUp() {
    std::error_code ec;
    std::filesystem::remove(at_ / "filler", ec);
  }
  bool setReadOnly(bool on) {
    return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | (on ? MS_RDONLY : 0), nullptr) == 0;
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

#define NEED_SMALL_DISK(disk) \
  if (!(disk).mounted())      \
  GTEST_SKIP() << "a small filesystem of its own needs root (mount: " << (disk).why() << ")"
