/*
 * Loads a particle effect from a property list and runs it. init finds and reads the file, and
 * parseConfig turns its key and value pairs into a clamped ParticleConfig. Once the node has
 * entered, update emits new particles, then ages and moves the living ones. loaded_ records
 * whether the file was usable; without it the node exists but stays empty. active_ governs
 * emission alone, so particles already out live on after it ends.
 */
#include "engine/core/particles.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <unordered_map>

#include "engine/core/engine.h"

namespace engine {

namespace {

// Limits for numbers read from files, applied when they are stored, so that emit and update can
// work without range checks.
constexpr int kMaxParticles = 10000;
constexpr float kMaxMagnitude = 1e6f;
// 1 << 20 is 1048576 bytes; a file of exactly that size is still read.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

bool parseNumber(const char* text, double& out) {
  if (!text) return false;
  char* end = nullptr;
  out = std::strtod(text, &end);
  // strtod skips leading blanks itself and sets end to text when it finds no number, so only
  // trailing blanks need the loop below. "12 px" then fails at the p, and "inf", "nan" and "1e999"
  // fail the finite test.
  if (end == text) return false;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  return *end == '\0' && std::isfinite(out);
}

// The number a value element holds; <true/> and <false/> read as 1 and 0.
bool valueNumber(const tinyxml2::XMLElement* value, double& out) {
  std::string_view kind = value->Name();
  // The comma expression stores the number and then returns true.
  if (kind == "true") return out = 1, true;
  if (kind == "false") return out = 0, true;
  if (kind == "real" || kind == "integer" || kind == "string") return parseNumber(value->GetText(), out);
  return false;
}

// Clamps as a double before narrowing, so 1e300 becomes hi instead of overflowing a float. v must
// not be NaN, which parseNumber ensures for values from files.
float clampf(double v, float lo, float hi) {
  return static_cast<float>(std::clamp(v, double(lo), double(hi)));
}

using Setter = std::function<void(ParticleConfig&, double)>;

const std::unordered_map<std::string_view, Setter>& numericKeys() {
  auto any = [](float ParticleConfig::*m) {
    return Setter([m](ParticleConfig& c, double v) { c.*m = clampf(v, -kMaxMagnitude, kMaxMagnitude); });
  };
  auto nonNegative = [](float ParticleConfig::*m, float hi) {
    return Setter([m, hi](ParticleConfig& c, double v) { c.*m = clampf(v, 0, hi); });
  };
  // m points to a member that is an array of four floats; i picks the channel, from 0 for red to 3
  // for alpha.
  auto colour = [](float(ParticleConfig::*m)[4], int i) {
    return Setter([m, i](ParticleConfig& c, double v) { (c.*m)[i] = clampf(v, 0, 1); });
  };
  // Built on the first call and kept; the string_view keys point at literals, which last for the
  // whole run. A fractional maxParticles is cut, so 12.7 gives 12, and a negative duration is
  // stored as -1, which update treats as endless.
  static const std::unordered_map<std::string_view, Setter> keys = {
      {"maxParticles",
       [](ParticleConfig& c, double v) { c.maxParticles = int(clampf(v, 0, kMaxParticles)); }},
      {"duration",
       [](ParticleConfig& c, double v) { c.duration = v < 0 ? -1 : clampf(v, 0, kMaxMagnitude); }},
      {"emissionRate", nonNegative(&ParticleConfig::emissionRate, kMaxMagnitude)},
      {"particleLifespan", nonNegative(&ParticleConfig::lifespan, 3600)},
      {"particleLifespanVariance", nonNegative(&ParticleConfig::lifespanVariance, 3600)},
      {"angle", any(&ParticleConfig::angle)},
      {"angleVariance", any(&ParticleConfig::angleVariance)},
      {"speed", any(&ParticleConfig::speed)},
      {"speedVariance", any(&ParticleConfig::speedVariance)},
      {"gravityx",
       [](ParticleConfig& c, double v) { c.gravity.x = clampf(v, -kMaxMagnitude, kMaxMagnitude); }},
      {"gravityy",
       [](ParticleConfig& c, double v) { c.gravity.y = clampf(v, -kMaxMagnitude, kMaxMagnitude); }},
      {"sourcePositionVariancex",
       [](ParticleConfig& c, double v) { c.sourcePositionVariance.x = clampf(v, 0, kMaxMagnitude); }},
      {"sourcePositionVariancey",
       [](ParticleConfig& c, double v) { c.sourcePositionVariance.y = clampf(v, 0, kMaxMagnitude); }},
      {"startParticleSize", nonNegative(&ParticleConfig::startSize, 4096)},
      {"startParticleSizeVariance", nonNegative(&ParticleConfig::startSizeVariance, 4096)},
      {"finishParticleSize", nonNegative(&ParticleConfig::endSize, 4096)},
      {"finishParticleSizeVariance", nonNegative(&ParticleConfig::endSizeVariance, 4096)},
      {"startColorRed", colour(&ParticleConfig::startColor, 0)},
      {"startColorGreen", colour(&ParticleConfig::startColor, 1)},
      {"startColorBlue", colour(&ParticleConfig::startColor, 2)},
      {"startColorAlpha", colour(&ParticleConfig::startColor, 3)},
      {"startColorVarianceRed", colour(&ParticleConfig::startColorVariance, 0)},
      {"startColorVarianceGreen", colour(&ParticleConfig::startColorVariance, 1)},
      {"startColorVarianceBlue", colour(&ParticleConfig::startColorVariance, 2)},
      {"startColorVarianceAlpha", colour(&ParticleConfig::startColorVariance, 3)},
      {"finishColorRed", colour(&ParticleConfig::endColor, 0)},
      {"finishColorGreen", colour(&ParticleConfig::endColor, 1)},
      {"finishColorBlue", colour(&ParticleConfig::endColor, 2)},
      {"finishColorAlpha", colour(&ParticleConfig::endColor, 3)},
      {"finishColorVarianceRed", colour(&ParticleConfig::endColorVariance, 0)},
      {"finishColorVarianceGreen", colour(&ParticleConfig::endColorVariance, 1)},
      {"finishColorVarianceBlue", colour(&ParticleConfig::endColorVariance, 2)},
      {"finishColorVarianceAlpha", colour(&ParticleConfig::endColorVariance, 3)},
      {"rotationStart", any(&ParticleConfig::rotationStart)},
      {"rotationStartVariance", any(&ParticleConfig::rotationStartVariance)},
      {"rotationEnd", any(&ParticleConfig::rotationEnd)},
      {"rotationEndVariance", any(&ParticleConfig::rotationEndVariance)},
      {"blendAdditive", [](ParticleConfig& c, double v) { c.additive = v != 0; }},
  };
  return keys;
}

// Returns false so that a caller can report and leave in one statement; error may be null.
// Messages begin with a verb because init puts the file's name in front of them.
bool fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

bool readFile(const std::filesystem::path& path, std::string& out) {
  std::error_code ec;
  // The size is checked before reading, so an oversized file is never loaded. An empty file passes
  // here, and the XML parser then refuses it.
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFileBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return true;
}

}  // namespace

bool ParticleSystem::parseConfig(const std::string& xml, ParticleConfig& out, std::string* error) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS)
    return fail(error, std::string("is not well-formed XML: ") + doc.ErrorName());
  const tinyxml2::XMLElement* dict = doc.RootElement();
  // Both a <plist> wrapping a <dict> and a bare <dict> as the root are accepted.
  if (dict && std::string_view(dict->Name()) == "plist") dict = dict->FirstChildElement("dict");
  if (!dict || std::string_view(dict->Name()) != "dict") return fail(error, "has no <dict>");

  // Filled apart from out, so a file that fails halfway leaves the caller's config as it was.
  ParticleConfig config;
  bool sawMax = false;
  for (const auto* key = dict->FirstChildElement(); key; key = key->NextSiblingElement()) {
    if (std::string_view(key->Name()) != "key")
      return fail(error, std::string("has <") + key->Name() + "> where a <key> belongs");
    const auto* value = key->NextSiblingElement();
    if (!value) return fail(error, "has a key without a value");
    std::string_view name = key->GetText() ? key->GetText() : "";
    if (name == "textureFileName") {
      if (std::string_view(value->Name()) != "string")
        return fail(error, "has a textureFileName that is not a <string>");
      config.textureFileName = value->GetText() ? value->GetText() : "";
    } else if (auto it = numericKeys().find(name); it != numericKeys().end()) {
      double number = 0;
      if (!valueNumber(value, number)) return fail(error, "has a bad value for " + std::string(name));
      it->second(config, number);
      sawMax = sawMax || name == "maxParticles";
    }
    // Keys and values alternate as siblings. Stepping onto the value here lets the loop's own step
    // reach the next key.
    key = value;
  }
  // The key must be present, but a value of 0 is accepted and gives a system that never emits.
  if (!sawMax) return fail(error, "has no maxParticles");
  out = config;
  return true;
}

std::unique_ptr<ParticleSystem> ParticleSystem::create(const std::string& plistFile) {
  auto system = std::make_unique<ParticleSystem>();
  // Must be set before init, which reads it.
  system->file_ = plistFile;
  if (!system->init()) return nullptr;
  return system;
}

bool ParticleSystem::init() {
  static std::uint32_t systems = 0;
  // Seeding by a running count gives systems made one after another different streams, and the
  // same creation order repeats them. The final OR keeps the seed from being zero, a state
  // xorshift cannot leave.
  random_ = 0x9e3779b9u * ++systems | 1u;

  Resources& res = resources();
  auto path = res.find(file_);
  std::string xml, error;
  if (path.empty()) {
    res.reportOnce("particles:" + file_, "particles \"" + file_ + "\" not found");
  } else if (!readFile(path, xml)) {
    res.reportOnce("particles:" + file_, "particles \"" + file_ + "\" cannot be read");
  } else if (!parseConfig(xml, config_, &error)) {
    res.reportOnce("particles:" + file_, "particles \"" + file_ + "\" " + error);
  } else {
    loaded_ = true;
    if (!config_.textureFileName.empty()) texture_ = res.image(config_.textureFileName);
  }
  active_ = loaded_;
  // True even when loading failed: create then returns an empty node, and callers need no null
  // check for a bad file.
  return true;
}

void ParticleSystem::onEnter() {
  // The base version goes first, so the node is already running when its update is scheduled.
  Node::onEnter();
  scheduleUpdate();
}

void ParticleSystem::stopSystem() {
  active_ = false;
  // Dropped so that a leftover fraction does not count towards a later restart.
  emitCounter_ = 0;
}

void ParticleSystem::resetSystem() {
  particles_.clear();
  elapsed_ = 0;
  emitCounter_ = 0;
  // Not simply true: a system whose file failed stays off after a reset.
  active_ = loaded_;
}

void ParticleSystem::emit() {
  // A small xorshift of our own, so particles never draw from the game's random source.
  auto spread = [this] {
    // Each draw advances the state, so adding or reordering spread() calls changes all later
    // particles. As an example of the scaling, a state of 3221225472 gives 1.5 - 1 = 0.5.
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    return static_cast<float>(random_) / 2147483648.0f - 1.0f;  // -1 .. 1
  };
  const ParticleConfig& c = config_;
  float life = std::max(0.0f, c.lifespan + c.lifespanVariance * spread());
  // Must come before the deltas below, which divide by life.
  if (life <= 0) return;

  Particle p;
  p.timeToLive = life;
  p.position = {c.sourcePositionVariance.x * spread(), c.sourcePositionVariance.y * spread()};
  // Degrees from the x axis towards y, so 90 sends a particle along +y. This is the opposite sense
  // to a node's clockwise rotation.
  float radians = (c.angle + c.angleVariance * spread()) * float(M_PI) / 180.0f;
  float speed = c.speed + c.speedVariance * spread();
  p.velocity = {std::cos(radians) * speed, std::sin(radians) * speed};
  p.size = std::max(0.0f, c.startSize + c.startSizeVariance * spread());
  float endSize = std::max(0.0f, c.endSize + c.endSizeVariance * spread());
  // Deltas are rates per second: from size 40 to 10 over 2 seconds is -15.
  p.sizeDelta = (endSize - p.size) / life;
  for (int i = 0; i < 4; ++i) {
    // Both ends are clamped before the rate is taken, so the fade is spread over the whole life
    // instead of reaching a limit early.
    float start = std::clamp(c.startColor[i] + c.startColorVariance[i] * spread(), 0.0f, 1.0f);
    float end = std::clamp(c.endColor[i] + c.endColorVariance[i] * spread(), 0.0f, 1.0f);
    p.color[i] = start;
    p.colorDelta[i] = (end - start) / life;
  }
  p.rotation = c.rotationStart + c.rotationStartVariance * spread();
  float endRotation = c.rotationEnd + c.rotationEndVariance * spread();
  p.rotationDelta = (endRotation - p.rotation) / life;
  particles_.push_back(p);
}

void ParticleSystem::update(float dt) {
  if (!loaded_ || !std::isfinite(dt) || dt <= 0) return;
  const ParticleConfig& c = config_;
  auto limit = static_cast<std::size_t>(c.maxParticles);

  if (active_) {
    // Without a rate, a full set is spread over one lifespan: 100 particles living 2 seconds give
    // 50 per second. A zero lifespan gives 0 instead of a division by zero.
    float rate = c.emissionRate > 0 ? c.emissionRate : (c.lifespan > 0 ? c.maxParticles / c.lifespan : 0);
    if (rate > 0) {
      // Fractions carry over between frames. At 50 per second and dt 0.016 the counter reaches 0.8
      // and emits nothing, then 1.6, which emits one and leaves 0.6.
      emitCounter_ += dt * rate;
      while (particles_.size() < limit && emitCounter_ >= 1) {
        emit();
        // Subtracted even if emit() added nothing because the life came out as zero; otherwise
        // this loop might not end.
        emitCounter_ -= 1;
      }
      // A full emitter does not bank particles for later bursts.
      emitCounter_ = std::min(emitCounter_, 1.0f);
    }
    elapsed_ += dt;
    // Tested after emission, so a duration of 0 still gives one frame of particles.
    if (c.duration >= 0 && elapsed_ >= c.duration) stopSystem();
  }

  // New particles are aged in the same frame, so one whose life is no longer than dt is gone
  // before update returns. The index is not advanced in the header because of the removal below.
  for (std::size_t i = 0; i < particles_.size();) {
    Particle& p = particles_[i];
    p.timeToLive -= dt;
    if (p.timeToLive <= 0) {
      // The last particle fills the gap and is examined next at the same index. This makes removal
      // constant time but does not keep the particles in order.
      p = particles_.back();
      particles_.pop_back();
      continue;
    }
    // Velocity changes first and the new one moves the particle: from rest, with gravity -100 and
    // dt 0.1, the velocity is -10 and the step -1.
    p.velocity = p.velocity + c.gravity * dt;
    p.position = p.position + p.velocity * dt;
    // The clamps here and on the colours catch a last step that rounding carries slightly past the
    // limit.
    p.size = std::max(0.0f, p.size + p.sizeDelta * dt);
    p.rotation += p.rotationDelta * dt;
    for (int k = 0; k < 4; ++k) p.color[k] = std::clamp(p.color[k] + p.colorDelta[k] * dt, 0.0f, 1.0f);
    ++i;
  }
}

}  // namespace engine
