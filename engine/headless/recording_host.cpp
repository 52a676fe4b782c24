/*
 * Answers host calls by noting them in a bounded list and in the running engine's trace, and
 * reports success for each.
 */
#include "engine/headless/recording_host.h"

#include <string>

#include "engine/core/engine.h"

namespace engine {

bool RecordingHost::callStaticVoid(std::string_view classPath, std::string_view method,
                                   std::string_view signature, const std::optional<std::string>& stringArg) {
  calls_.push_back({std::string(classPath), std::string(method), std::string(signature), stringArg});
  if (calls_.size() > kKept) calls_.pop_front();
  // Without an engine there is no trace to write to, so the call is just kept.
  if (Engine::exists()) Engine::current().trace().host(method, stringArg);
  return true;
}

void RecordingHost::vibrate(int ms) {
  callStaticVoid("", "vibrate", "(I)V", std::to_string(ms));
}

}  // namespace engine
