// libFuzzer target: see entries.h.
#include "entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::midi(data, size);
  return 0;
}
