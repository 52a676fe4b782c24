/*
 * Forwards each request to a static void method of the host activity, picked by class name, method
 * name and JNI signature, so these strings must match the Java side exactly.
 */
#include "app/bridge_class.h"

#include "engine/core/engine.h"
#include "engine/host/host.h"

const char* const AppActivityClassName = TUNEPOP_ACTIVITY_CLASS;
const char* const StorePageURL = TUNEPOP_STORE_PAGE_URL;
const char* const MoreAppsURL = TUNEPOP_MORE_APPS_URL;

void BridgeClass::openURL(const std::string& url) {
  engine::host().callStaticVoid(AppActivityClassName, "openURL", "(Ljava/lang/String;)V", url);
}

void BridgeClass::ShowFullScreenAd() {
  engine::host().callStaticVoid(AppActivityClassName, "ShowFullScreenAd", "()V", std::nullopt);
}
