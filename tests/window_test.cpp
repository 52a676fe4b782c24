#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <set>
#include <string>
#include <sys/wait.h>

#include "engine/sdl/window.h"

using namespace engine;

TEST(Window, BackKeysAreCodeSixAndOthersAreNot) {
  struct Case {
    int key, scancode, code;
  } cases[] = {
      {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 6},
      {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 6},
      {SDLK_AC_BACK, SDL_SCANCODE_AC_BACK, 6},
  };
  for (const auto& c : cases) EXPECT_EQ(keyCodeFor(c.key, c.scancode), c.code);
  std::set<int> others;
  for (int sc = SDL_SCANCODE_A; sc <= SDL_SCANCODE_Z; ++sc) others.insert(keyCodeFor(SDLK_a + sc - SDL_SCANCODE_A, sc));
  EXPECT_EQ(others.count(6), 0u);
  EXPECT_EQ(others.size(), 26u);
}

TEST(Window, WithoutADisplayItNamesHeadlessAndFails) {
  // A child process, so the test's own SDL state is untouched.
  std::string cmd = std::string("env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 ") + TUNEPOP_BINARY +
                    " 2>&1 >/dev/null";
  FILE* out = popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[256];
  while (std::fgets(buf, sizeof buf, out)) text += buf;
  int status = pclose(out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(text.find("--headless"), std::string::npos) << text;
}
