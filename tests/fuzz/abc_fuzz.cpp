// libFuzzer target: see entries.h.
#include "entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::abc(data, size);
  return 0;
}
