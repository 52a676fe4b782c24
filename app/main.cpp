#include <cstdio>

// Replaced by the real start-up once the engine's front ends exist.
int main() {
  std::fprintf(stderr, "tunepop: not built yet\n");
  return 1;
}
