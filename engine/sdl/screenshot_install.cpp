#include "engine/platform/platform.h"
#include "engine/sdl/screenshot.h"

namespace engine {

// Its own unit, so programs that only draw screenshots need not link the driver.
void installScreenshotRenderer() {
  setScreenshotRenderer(saveScreenshot);
}

}  // namespace engine
