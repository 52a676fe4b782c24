// libFuzzer target: see server_entries.h.
#include "server_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::request(data, size);
  return 0;
}
