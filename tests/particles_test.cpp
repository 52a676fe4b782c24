/*
 * Follows ParticleSystem from property-list text to pixels on the screen. Some tests hand the text
 * straight to parseConfig; the others write it into the TestEngine's folder and load it by its
 * bare name through create, so the engine comes first, then the file, then the system. Time moves
 * either through the run helper, which calls update itself, or through the director's ticks once
 * the system sits in a running scene. Damaged files, extreme numbers and random edits check that
 * bad input ends in a refusal or in bounded values.
 */
#include "engine/core/particles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "engine/sdl/screenshot.h"
#include "media_fixture.h"

using namespace engine;
using media_test::Picture;
using media_test::TestEngine;

namespace {

std::string plist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
         "</dict></plist>\n";
}

// The numbers are picked up by the tests below: 100 particles a second living 0.5 s on average
// would hold about 50 alive, which is also the cap, and no particle lives longer than 0.5 + 0.1 =
// 0.6 s. The last key, unknown and with a nested value, must be skipped without spoiling the rest.
const std::string kGood = plist(
    "<key>maxParticles</key><integer>50</integer>"
    "<key>duration</key><real>-1</real>"
    "<key>emissionRate</key><real>100</real>"
    "<key>particleLifespan</key><real>0.5</real>"
    "<key>particleLifespanVariance</key><real>0.1</real>"
    "<key>angle</key><real>90</real><key>angleVariance</key><real>180</real>"
    "<key>speed</key><real>80</real><key>speedVariance</key><real>20</real>"
    "<key>gravityx</key><real>0</real><key>gravityy</key><real>-50</real>"
    "<key>startParticleSize</key><real>40</real><key>finishParticleSize</key><real>10</real>"
    "<key>startColorRed</key><real>1</real><key>startColorGreen</key><real>0.5</real>"
    "<key>startColorBlue</key><real>0.25</real><key>startColorAlpha</key><real>1</real>"
    "<key>finishColorAlpha</key><real>0</real>"
    "<key>textureFileName</key><string></string>"
    "<key>blendAdditive</key><true/>"
    "<key>somethingWeDoNotUse</key><array><string>x</string></array>");

void write(const std::filesystem::path& file, const std::string& text) {
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before create reads it.
  std::ofstream(file, std::ios::binary) << text;
}

void run(ParticleSystem& system, double seconds) {
  // Summing 1/60 in floating point may leave t just short of the end and give one step more, so
  // the tests check counts as ranges.
  for (double t = 0; t < seconds; t += 1.0 / 60) system.update(1.0f / 60);
}

}  // namespace

TEST(Particles, ReadsAGoodPropertyList) {
  ParticleConfig c;
  std::string error;
  ASSERT_TRUE(ParticleSystem::parseConfig(kGood, c, &error)) << error;
  EXPECT_EQ(c.maxParticles, 50);
  EXPECT_FLOAT_EQ(c.emissionRate, 100);
  EXPECT_FLOAT_EQ(c.lifespan, 0.5f);
  EXPECT_FLOAT_EQ(c.angleVariance, 180);
  EXPECT_FLOAT_EQ(c.gravity.y, -50);
  EXPECT_FLOAT_EQ(c.startSize, 40);
  EXPECT_FLOAT_EQ(c.endSize, 10);
  EXPECT_FLOAT_EQ(c.startColor[1], 0.5f);
  EXPECT_FLOAT_EQ(c.endColor[3], 0);
  EXPECT_TRUE(c.additive);
  EXPECT_EQ(c.duration, -1);
}

TEST(Particles, EmitsStopsAndRestarts) {
  TestEngine t;
  write(t.dir.path() / "burst.plist", kGood);
  auto system = ParticleSystem::create("burst.plist");
  ASSERT_TRUE(system->isActive());
  // About 30 particles come out in 0.3 s, and none has died yet, since the shortest life is 0.5 -
  // 0.1 = 0.4 s.
  run(*system, 0.3);
  std::size_t live = system->particles().size();
  EXPECT_GT(live, 20u);
  EXPECT_LE(live, 50u);
  run(*system, 1.0);
  EXPECT_LE(system->particles().size(), 50u) << "never more than maxParticles";

  system->stopSystem();
  EXPECT_FALSE(system->isActive());
  run(*system, 0.7);  // longer than any particle lives
  EXPECT_TRUE(system->particles().empty());

  system->resetSystem();
  EXPECT_TRUE(system->isActive());
  run(*system, 0.1);
  EXPECT_FALSE(system->particles().empty());
}

TEST(Particles, StopsByItselfAfterItsDuration) {
  TestEngine t;
  write(t.dir.path() / "short.plist",
        plist("<key>maxParticles</key><integer>100</integer><key>duration</key><real>0.2</real>"
              "<key>emissionRate</key><real>50</real><key>particleLifespan</key><real>0.3</real>"));
  auto system = ParticleSystem::create("short.plist");
  run(*system, 0.25);
  EXPECT_FALSE(system->isActive());
  // Emission ends after 0.2 s, which at 50 a second makes 10 particles. The oldest is still
  // younger than its 0.3 s of life, so the number alive is the number emitted.
  std::size_t emitted = system->particles().size();
  EXPECT_NEAR(double(emitted), 10, 2);
  run(*system, 0.5);
  EXPECT_TRUE(system->particles().empty());
}

TEST(Particles, RunsInTheSceneAndDraws) {
  TestEngine t;
  write(t.dir.path() / "glow.plist", kGood);
  Layer* layer = t.runScene();
  auto* system = layer->addChild(ParticleSystem::create("glow.plist"));
  system->setPosition(384, 512);
  for (int i = 0; i < 20; ++i) t.engine->director().tick(1.0 / 60);
  EXPECT_FALSE(system->particles().empty()) << "updated every frame while running";

  auto png = t.dir.path() / "glow.png";
  std::string error;
  ASSERT_TRUE(saveScreenshot(*t.engine, png, error)) << error;
  Picture p(png);
  // Each pixel with red above 60 adds 1, over a box 200 wide and 224 high around the emitter's
  // position, 44800 pixels in all.
  int lit = 0;
  for (int y = 400; y < 624; ++y)
    for (int x = 284; x < 484; ++x) lit += p.at(x, y).r > 60;
  EXPECT_GT(lit, 200);
  // With speeds of at most 100 a second and 20 frames, a third of a second, particles get little
  // more than 33 units away, so this far corner must stay black.
  EXPECT_EQ(p.at(20, 20).r, 0);
}

TEST(Particles, MalformedOrMissingFilesLogOnceAndEmitNothing) {
  TestEngine t;
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not xml", "this is not a property list"},
      {"unclosed", "<plist><dict><key>maxParticles</key><integer>5</integer>"},
      {"no dict", "<plist><array/></plist>"},
      {"no maxParticles", plist("<key>speed</key><real>3</real>")},
      {"key without value", plist("<key>maxParticles</key>")},
      {"value without key", plist("<integer>5</integer>")},
      {"word for a number", plist("<key>maxParticles</key><integer>many</integer>")},
      {"nan", plist("<key>maxParticles</key><integer>5</integer><key>speed</key><real>nan</real>")},
      {"infinite", plist("<key>maxParticles</key><integer>5</integer><key>speed</key><real>1e999</real>")},
      {"number with junk", plist("<key>maxParticles</key><integer>5x</integer>")},
      {"texture not a string",
       plist("<key>maxParticles</key><integer>5</integer><key>textureFileName</key><real>1</real>")},
      {"binary", std::string("\0\x01\xff\xfe<plist>", 12)},
  };
  for (const auto& c : cases) {
    ParticleConfig config;
    std::string error;
    EXPECT_FALSE(ParticleSystem::parseConfig(c.text, config, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;

    std::string file = std::string(c.name) + ".plist";
    write(t.dir.path() / file, c.text);
    // The same bad file is loaded twice, yet its name may stand in the trace only once, so a
    // repeated load must not log again.
    for (int i = 0; i < 2; ++i) {
      auto system = ParticleSystem::create(file);
      // A bad file still gives a system, one that is inactive and empty, so code that makes an
      // emitter has an object to work with.
      ASSERT_NE(system, nullptr) << c.name;
      run(*system, 0.5);
      EXPECT_TRUE(system->particles().empty()) << c.name;
      EXPECT_FALSE(system->isActive()) << c.name;
    }
    // The quotes make the count match the whole file name, not the end of a longer one.
    EXPECT_EQ(t.trace.count("\"" + file + "\""), 1) << c.name;
  }
  auto missing = ParticleSystem::create("nowhere.plist");
  run(*missing, 0.5);
  EXPECT_TRUE(missing->particles().empty());
  EXPECT_EQ(t.trace.count("nowhere.plist"), 1);
}

// Numbers out of range do not make the parse fail: they are pulled to the nearest limit, such as a
// lifespan of -5 to 0 and a red of 7 to 1.
TEST(Particles, ExtremeValuesAreClampedNotObeyed) {
  ParticleConfig c;
  ASSERT_TRUE(ParticleSystem::parseConfig(
      plist("<key>maxParticles</key><integer>99999999</integer><key>particleLifespan</key><real>-5</real>"
            "<key>startParticleSize</key><real>1e30</real><key>startColorRed</key><real>7</real>"
            "<key>emissionRate</key><string>-3</string>"),
      c));
  EXPECT_EQ(c.maxParticles, 10000);
  EXPECT_EQ(c.lifespan, 0);
  EXPECT_EQ(c.startSize, 4096);
  EXPECT_EQ(c.startColor[0], 1);
  EXPECT_EQ(c.emissionRate, 0);
}

TEST(Particles, SurvivesMangledInput) {
  TestEngine t;
  // The fixed seed makes a failing round come back on the next run.
  std::mt19937 rng(1234);
  int accepted = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string text = kGood;
    int edits = 1 + int(rng() % 6);
    // Cutting at position 0 leaves an empty text, and the next edit would then take a remainder by
    // zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      std::size_t at = rng() % text.size();
      // One edit overwrites a byte with any value, deletes up to 20 bytes, inserts one to three
      // copies of a character that matters to markup or numbers, or drops everything from the
      // chosen place on.
      switch (rng() % 4) {
        case 0:
          text[at] = char(rng() % 256);
          break;
        case 1:
          text.erase(at, 1 + rng() % 20);
          break;
        case 2:
          text.insert(at, std::string(1 + rng() % 3, "<>/0-9e.\"&"[rng() % 10]));
          break;
        case 3:
          text.resize(at);
          break;
      }
    }
    ParticleConfig config;
    // A refusal is a good outcome here; only text that is accepted has to run within its limits.
    if (!ParticleSystem::parseConfig(text, config)) continue;
    ++accepted;
    write(t.dir.path() / "mangled.plist", text);
    auto system = ParticleSystem::create("mangled.plist");
    run(*system, 0.3);
    // The cap is read from the system's own config, as an edit may have changed the 50 in the
    // text.
    ASSERT_LE(system->particles().size(), std::size_t(system->config().maxParticles));
    for (const auto& particle : system->particles()) {
      ASSERT_TRUE(std::isfinite(particle.position.x) && std::isfinite(particle.position.y));
      ASSERT_GE(particle.size, 0);
    }
  }
  // Without this, a parser that refused everything would pass with none of the checks above ever
  // run.
  EXPECT_GT(accepted, 10) << "some mangled files are still good emitters";
}
