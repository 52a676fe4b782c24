#include "engine/host/jni_host.h"

#include <string>

#include "engine/core/engine.h"

namespace engine {
namespace {

// A lookup that fails leaves a Java exception pending; any further JNI call with it pending
// is undefined, so it is dropped here.
bool clearPendingException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// Java strings are UTF-16; NewStringUTF would take "modified" UTF-8, which differs from the
// real thing for characters beyond the basic plane. Malformed bytes become U+FFFD.
std::u16string utf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char lead = *p++;
    char32_t cp;
    int more;
    char32_t least;
    if (lead < 0x80) {
      out.push_back(lead);
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      cp = lead & 0x1F, more = 1, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      cp = lead & 0x0F, more = 2, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      cp = lead & 0x07, more = 3, least = 0x10000;
    } else {
      out.push_back(u'\uFFFD');
      continue;
    }
    bool ok = true;
    for (int i = 0; i < more; ++i) {
      if (p == end || (*p & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (*p++ & 0x3F);
    }
    if (!ok || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

}  // namespace

JniHost::JniHost(JavaVM* vm) : vm_(vm) {}

JNIEnv* JniHost::environment() {
  // A thread attached here is detached again when it ends; a VM waits for attached threads.
  struct Attachment {
    JavaVM* vm = nullptr;
    ~Attachment() {
      if (vm) vm->DetachCurrentThread();
    }
  };
  thread_local Attachment attachment;

  JNIEnv* env = nullptr;
  jint got = vm_->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
  if (got == JNI_EDETACHED) {
    if (vm_->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return nullptr;
    attachment.vm = vm_;
  } else if (got != JNI_OK) {
    return nullptr;
  }
  return env;
}

bool JniHost::callStaticVoid(std::string_view classPath, std::string_view method, std::string_view signature,
                             const std::optional<std::string>& stringArg) {
  const std::string cls(classPath), name(method), sig(signature);
  JNIEnv* env = environment();
  if (!env) {
    log("host: no Java environment for %s.%s", cls.c_str(), name.c_str());
    return false;
  }

  jclass hostClass = env->FindClass(cls.c_str());
  if (!hostClass) {
    clearPendingException(env);
    log("host: class %s not found, %s skipped", cls.c_str(), name.c_str());
    return false;
  }
  jmethodID id = env->GetStaticMethodID(hostClass, name.c_str(), sig.c_str());
  if (!id) {
    clearPendingException(env);
    env->DeleteLocalRef(hostClass);
    log("host: static method %s.%s%s not found, skipped", cls.c_str(), name.c_str(), sig.c_str());
    return false;
  }

  if (stringArg) {
    std::u16string units = utf16(*stringArg);
    jstring text =
        env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
    if (!text) {
      clearPendingException(env);
      env->DeleteLocalRef(hostClass);
      log("host: could not make the argument of %s.%s, skipped", cls.c_str(), name.c_str());
      return false;
    }
    env->CallStaticVoidMethod(hostClass, id, text);
    env->DeleteLocalRef(text);
  } else {
    env->CallStaticVoidMethod(hostClass, id);
  }
  // What the host method throws is its own business; the caller is told nothing of it.
  if (clearPendingException(env)) log("host: %s.%s threw", cls.c_str(), name.c_str());

  env->DeleteLocalRef(hostClass);
  return true;
}

}  // namespace engine
