// The JNI host against a real Java VM started with -Xcheck:jni: a JNI call made with an
// exception pending, or a bad reference, aborts the process and so fails the test.
#include "engine/host/jni_host.h"

#include <gtest/gtest.h>
#include <jni.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge_class.h"
#include "engine/core/engine.h"
#include "launch_fixture.h"

namespace {

JavaVM* javaVm() {
  static JavaVM* vm = [] {
    std::string classPath = std::string("-Djava.class.path=") + TUNEPOP_HOSTS_JAR;
    JavaVMOption options[2];
    options[0].optionString = classPath.data();
    options[1].optionString = const_cast<char*>("-Xcheck:jni");
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = 2;
    args.options = options;
    args.ignoreUnrecognized = JNI_FALSE;
    JavaVM* made = nullptr;
    JNIEnv* env = nullptr;
    if (JNI_CreateJavaVM(&made, reinterpret_cast<void**>(&env), &args) != JNI_OK)
      return static_cast<JavaVM*>(nullptr);
    return made;
  }();
  return vm;
}

JNIEnv* env() {
  JNIEnv* e = nullptr;
  javaVm()->GetEnv(reinterpret_cast<void**>(&e), JNI_VERSION_1_8);
  return e;
}

/// Calls a static String() method of a test class and returns its text.
std::string callString(const char* cls, const char* method) {
  JNIEnv* e = env();
  jclass c = e->FindClass(cls);
  if (!c) return "<no class>";
  jmethodID m = e->GetStaticMethodID(c, method, "()Ljava/lang/String;");
  auto text = static_cast<jstring>(e->CallStaticObjectMethod(c, m));
  if (e->ExceptionCheck()) {
    e->ExceptionClear();
    e->DeleteLocalRef(c);
    return "<threw>";
  }
  const char* chars = e->GetStringUTFChars(text, nullptr);
  std::string out(chars);
  e->ReleaseStringUTFChars(text, chars);
  e->DeleteLocalRef(text);
  e->DeleteLocalRef(c);
  return out;
}

int staticInt(const char* cls, const char* field) {
  JNIEnv* e = env();
  jclass c = e->FindClass(cls);
  int value = e->GetStaticIntField(c, e->GetStaticFieldID(c, field, "I"));
  e->DeleteLocalRef(c);
  return value;
}

/// An engine whose host is the JNI host, so the game's bridge goes to the VM.
class JniHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(javaVm(), nullptr) << "could not start a Java VM";
    engine_ = launch::engineWithHost(std::make_unique<engine::JniHost>(javaVm()));
    engine_->setTrace(&trace);
    callString(AppActivityClassName, "takeCalls");
  }
  void TearDown() override {
    if (engine_) engine_->setTrace(nullptr);
    engine_.reset();
  }

  bool call(const char* cls, const char* method, const char* signature, std::optional<std::string> arg = {}) {
    return engine_->host().callStaticVoid(cls, method, signature, arg);
  }

  launch::LogTrace trace;
  std::unique_ptr<engine::Engine> engine_;
};

TEST_F(JniHostTest, BridgeCallsReachTheHostActivityInOrder) {
  BridgeClass::openURL(StorePageURL);
  BridgeClass::ShowFullScreenAd();
  BridgeClass::openURL("http://example.org/a b");
  EXPECT_EQ(callString(AppActivityClassName, "takeCalls"),
            std::string("openURL ") + StorePageURL + "\nShowFullScreenAd\nopenURL http://example.org/a b");
  EXPECT_FALSE(env()->ExceptionCheck());
  EXPECT_TRUE(trace.lines.empty());
}

TEST_F(JniHostTest, TextBeyondTheBasicPlaneArrivesWhole) {
  // "é", "例" and an emoji (a surrogate pair in Java) must not be mangled on the way.
  BridgeClass::openURL("https://x.org/\xC3\xA9\xE4\xBE\x8B\xF0\x9F\x98\x80");
  EXPECT_EQ(callString(AppActivityClassName, "lastUrlUnits"),
            "0068 0074 0074 0070 0073 003a 002f 002f 0078 002e 006f 0072 0067 002f 00e9 4f8b d83d de00");
}

TEST_F(JniHostTest, MalformedTextBecomesReplacementCharacters) {
  BridgeClass::openURL(
      "a\xFF"
      "b\xC3");
  EXPECT_EQ(callString(AppActivityClassName, "lastUrlUnits"), "0061 fffd 0062 fffd");
}

TEST_F(JniHostTest, MissingMethodsAndClassesAreSkippedSilently) {
  struct Case {
    const char* cls;
    const char* method;
    const char* signature;
  };
  const Case cases[] = {
      {"tunepop/jnitest/NoAdHost", "ShowFullScreenAd", "()V"},  // only an (I)V overload exists
      {"tunepop/jnitest/NoAdHost", "openURL", "()V"},           // right name, wrong signature
      {"tunepop/jnitest/Nowhere", "ShowFullScreenAd", "()V"},   // no such class
  };
  for (const Case& c : cases) {
    trace.lines.clear();
    EXPECT_FALSE(call(c.cls, c.method, c.signature)) << c.cls << "." << c.method << c.signature;
    EXPECT_FALSE(env()->ExceptionCheck()) << "a failed lookup must not leave an exception pending";
    EXPECT_EQ(trace.lines.size(), 1u) << c.cls << "." << c.method;
  }
  EXPECT_EQ(staticInt("tunepop/jnitest/NoAdHost", "opened"), 0) << "nothing may be called on a failed lookup";

  // The VM is still usable: the same host's other method works.
  EXPECT_TRUE(call("tunepop/jnitest/NoAdHost", "openURL", "(Ljava/lang/String;)V", "https://a.org"));
  EXPECT_EQ(staticInt("tunepop/jnitest/NoAdHost", "opened"), 1);
}

TEST_F(JniHostTest, WhatTheHostThrowsStaysInTheHost) {
  EXPECT_TRUE(call("tunepop/jnitest/ThrowingHost", "ShowFullScreenAd", "()V"));
  EXPECT_TRUE(call("tunepop/jnitest/ThrowingHost", "ShowFullScreenAd", "()V"));
  EXPECT_FALSE(env()->ExceptionCheck());
  EXPECT_EQ(staticInt("tunepop/jnitest/ThrowingHost", "calls"), 2);
  EXPECT_EQ(trace.lines.size(), 2u);
}

TEST_F(JniHostTest, ManyCallsLeaveNoLocalReferencesBehind) {
  // A native thread that never returns to Java keeps every local reference it does not
  // release; -Xcheck:jni then warns on stdout that the frame's capacity is exceeded.
  std::fflush(stdout);
  char path[] = "/tmp/tunepop-jni-XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  int saved = dup(1);
  dup2(file, 1);
  for (int i = 0; i < 200; ++i) {
    BridgeClass::openURL("https://example.org/" + std::to_string(i));
    BridgeClass::ShowFullScreenAd();
    call("tunepop/jnitest/Nowhere", "ShowFullScreenAd", "()V");
    call("tunepop/jnitest/NoAdHost", "ShowFullScreenAd", "()V");
  }
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(file);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  unlink(path);
  // Any -Xcheck:jni complaint (a leaked reference, an unchecked exception) lands here.
  EXPECT_EQ(text.str().find("local refs"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("WARNING"), std::string::npos) << text.str();
  std::string calls = callString(AppActivityClassName, "takeCalls");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 399);
}

TEST_F(JniHostTest, AThreadNotYetAttachedIsAttachedForTheCall) {
  bool called = false;
  std::thread other([&] { called = call(AppActivityClassName, "ShowFullScreenAd", "()V"); });
  other.join();
  EXPECT_TRUE(called);
  EXPECT_EQ(callString(AppActivityClassName, "takeCalls"), "ShowFullScreenAd");
}

}  // namespace
