// Every test starts with the game's globals as a new process has them, whatever ran before it
// in this binary: a whole binary runs its tests in one process, shuffled by scripts/test.

#include <gtest/gtest.h>

#include "launch_fixture.h"

namespace {

class FreshGlobals : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { launch::restartGlobals(); }
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshGlobals);
  return true;
}();

}  // namespace
