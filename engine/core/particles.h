#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/node.h"

namespace engine {

struct Image;

/// Emitter settings read from a property-list file: an XML plist whose root <dict> holds
/// <key> names each followed by a <real>, <integer>, <string> (a number in text, or the
/// texture name), <true/> or <false/>. Keys, with the member they set:
///   maxParticles (required, 0..10000)            maxParticles
///   duration                                     duration (-1: for ever)
///   emissionRate                                 emissionRate
///   particleLifespan, particleLifespanVariance   lifespan, lifespanVariance
///   angle, angleVariance                         angle, angleVariance
///   speed, speedVariance                         speed, speedVariance
///   gravityx, gravityy                           gravity
///   sourcePositionVariancex, ...y                sourcePositionVariance
///   startParticleSize, startParticleSizeVariance startSize, startSizeVariance
///   finishParticleSize, finishParticleSizeVariance endSize, endSizeVariance
///   startColorRed/Green/Blue/Alpha               startColor (0..1)
///   startColorVarianceRed/Green/Blue/Alpha       startColorVariance
///   finishColorRed/Green/Blue/Alpha              endColor
///   finishColorVarianceRed/Green/Blue/Alpha      endColorVariance
///   rotationStart, rotationStartVariance, rotationEnd, rotationEndVariance
///   textureFileName                              textureFileName
///   blendAdditive (true/false or 1/0)            additive
/// Unknown keys are ignored; a known key with a value that is not a finite number makes the
/// file malformed. Values are clamped to sane ranges (sizes 0..4096, lifespans 0..3600 s).
struct ParticleConfig {
  int maxParticles = 100;
  float duration = -1;     ///< seconds of emission; -1 emits for ever
  float emissionRate = 0;  ///< particles per second; 0 means maxParticles / lifespan
  float lifespan = 1, lifespanVariance = 0;
  float angle = 90, angleVariance = 0;  ///< degrees, counter-clockwise from +x
  float speed = 100, speedVariance = 0;
  Vec2 gravity;
  Vec2 sourcePositionVariance;
  float startSize = 20, startSizeVariance = 0, endSize = 20, endSizeVariance = 0;
  float startColor[4] = {1, 1, 1, 1}, startColorVariance[4] = {0, 0, 0, 0};
  float endColor[4] = {1, 1, 1, 0}, endColorVariance[4] = {0, 0, 0, 0};
  float rotationStart = 0, rotationStartVariance = 0, rotationEnd = 0, rotationEndVariance = 0;
  std::string textureFileName;  ///< image of one particle; empty draws a soft round dot
  bool additive = true;
};

/// One live particle, in the emitter's frame.
struct Particle {
  Vec2 position, velocity;
  float size = 0, sizeDelta = 0;
  float rotation = 0, rotationDelta = 0;
  float color[4] = {1, 1, 1, 1}, colorDelta[4] = {0, 0, 0, 0};
  float timeToLive = 0;
};

/// A particle emitter node loaded from a property list. A missing or malformed file logs
/// one line and gives an emitter that emits nothing.
class ParticleSystem : public Node {
 public:
  static std::unique_ptr<ParticleSystem> create(const std::string& plistFile);
  /// Parses a plist document; false (and one log line) when it is not a valid emitter.
  static bool parseConfig(const std::string& xml, ParticleConfig& out, std::string* error = nullptr);

  bool init() override;
  const char* typeName() const override { return "Particles"; }
  void update(float dt) override;
  void onEnter() override;

  /// Stops emitting; live particles finish their lives.
  void stopSystem();
  /// Clears all particles and starts emitting from the beginning.
  void resetSystem();
  bool isActive() const { return active_; }

  const ParticleConfig& config() const { return config_; }
  const std::vector<Particle>& particles() const { return particles_; }
  const Image* texture() const { return texture_; }
  const std::string& file() const { return file_; }

 private:
  void emit();

  std::string file_;
  ParticleConfig config_;
  std::vector<Particle> particles_;
  const Image* texture_ = nullptr;
  bool active_ = false;
  bool loaded_ = false;
  float elapsed_ = 0, emitCounter_ = 0;
  std::uint32_t random_ = 1;
};

}  // namespace engine
