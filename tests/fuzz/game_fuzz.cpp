// libFuzzer target: see game_entry.h.
#include "game_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::game(data, size);
  return 0;
}
