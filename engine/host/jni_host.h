#pragma once

#include <jni.h>

#include "engine/host/host.h"

namespace engine {

/// Calls static methods of the host's Java classes through a running Java VM. Each call
/// attaches the calling thread if it is not yet attached, looks the method up by class path,
/// name and signature, and skips silently (one log line) when the lookup fails.
class JniHost : public Host {
 public:
  /// vm must outlive this host.
  explicit JniHost(JavaVM* vm);

  bool callStaticVoid(std::string_view classPath, std::string_view method, std::string_view signature,
                      const std::optional<std::string>& stringArg) override;

 private:
  JNIEnv* environment();

  JavaVM* vm_;
};

}  // namespace engine
