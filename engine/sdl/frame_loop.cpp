#include "engine/sdl/frame_loop.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/host/stop_signals.h"
#include "engine/record/replay.h"
#include "engine/sdl/window.h"

namespace engine {

namespace {

// A long stall (a debugger, a dragged window, a page in the background) must not
// fast-forward the game.
constexpr double kMaxFrameSeconds = 0.25;
constexpr int kMouseTouchId = 0;
/// The headless driver's frame; every session runs on it so that a replay matches.
constexpr double kRecordedFrame = 1.0 / 60;
/// A display's 1/60 s summed in doubles falls a hair short of a frame now and then.
constexpr double kFrameTolerance = 1e-9;
/// How far a display frame's time may wobble around a whole number of frames and still be
/// taken as that number.
constexpr double kDisplayWobble = 0.002;

}  // namespace

// The size is in pixels of the renderer's output, which on a high-density display can exceed the
// window's own size.
Size outputSize(SDL_Renderer* renderer) {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer, &w, &h);
  return {float(w), float(h)};
}

FrameLoop::FrameLoop(Engine& engine, Application& app, SDL_Window* window, SDL_Renderer* renderer,
                     SessionRecorder* recorder, const std::function<void()>& firstFrame)
    : engine_(engine),
      app_(app),
      window_(window),
      renderer_(renderer),
      scene_(renderer),
      recorder_(recorder),
      firstFrame_(firstFrame) {
  setClock(nullptr);
}

void FrameLoop::setClock(std::function<double()> seconds) {
  if (!seconds) {
    double frequency = double(SDL_GetPerformanceFrequency());
    seconds = [frequency] { return double(SDL_GetPerformanceCounter()) / frequency; };
  }
  clock_ = std::move(seconds);
  last_ = clock_();
}

void FrameLoop::placeFrame() {
  View* view = engine_.director().view();
  if (!view || !renderer_) return;
  Size out = outputSize(renderer_);
  if (!place_) {
    view->setFrameSize(out);
    return;
  }
  Rect area = place_(out);
  view->setFrameSize(area.size);
  view->setOutput(out, area.origin);
}

bool FrameLoop::frame() {
  Director& director = engine_.director();
  if (quit_) return false;
  // The page may move its play area without a new size (a notice shown beside it).
  if (place_ && !noRenderer_) placeFrame();
  pollEvents();
  // A stop signal closes the game as the window's close button does.
  if (stopSignalled()) quit_ = true;
  if (quit_) {
    if (recorder_) {
      recordFrames();
      recorder_->quit(recordedTime());
    }
    status_ = 0;
    return false;
  }
  double now = clock_();
  double elapsed = now - last_;
  last_ = now;
  // Whole frames of 1/60 s, as many as the wall clock has run (none, one or two on a fast
  // or a slow display, several after a stall), recorded or not: every game can be kept and
  // replayed as it was played, at the speed it always ran.
  tickWhole(std::clamp(elapsed, 0.0, kMaxFrameSeconds));
  // A picture still on its way would leave a hole: the last frame stays up until it comes.
  if (!minimised_ && !noRenderer_ && !engine_.resources().waitingForPictures()) {
    scene_.drawFrame(director, engine_.resources());
    SDL_RenderPresent(renderer_);
    if (firstFrame_) std::exchange(firstFrame_, nullptr)();
  }
  if (director.hasEnded()) {
    if (recorder_) recordFrames();
    status_ = director.exitStatus();
    return false;
  }
  return true;
}

// Scales window units to output pixels: with a window 800 wide and an output of 1600, x = 100
// becomes 200. The max calls prevent a division by zero.
Vec2 FrameLoop::viewPoint(float windowX, float windowY) const {
  int ww = 1, wh = 1;
  SDL_GetWindowSize(window_, &ww, &wh);
  Size out = outputSize(renderer_);
  return {windowX * out.width / std::max(ww, 1), windowY * out.height / std::max(wh, 1)};
}

// Whole frames of 1/60 s; the part of one left over waits for the next call. Inputs come
// only between calls, so each falls between two whole frames, the frame it came after.
void FrameLoop::tickWhole(double elapsed) {
  Director& director = engine_.director();
  // A display of about 60 Hz (or 30) calls a hair early or late each time: taken as it comes,
  // the part of a frame left over sits on the edge and the game runs none, then two, a
  // stutter. Close to whole frames, it runs just those.
  double whole = std::round(elapsed / kRecordedFrame);
  if (whole >= 1 && std::abs(elapsed - whole * kRecordedFrame) < kDisplayWobble)
    elapsed = whole * kRecordedFrame;
  lag_ += elapsed;
  while (lag_ + kFrameTolerance >= kRecordedFrame && !director.hasEnded()) {
    lag_ = std::max(0.0, lag_ - kRecordedFrame);
    director.tick(kRecordedFrame);
    ++unrecordedFrames_;
    ++frames_;
  }
}

// Multiplying the count, and not adding up ticks, keeps rounding errors from growing over a long
// session.
double FrameLoop::recordedTime() const {
  return double(frames_) * kRecordedFrame;
}

void FrameLoop::recordFrames() {
  if (unrecordedFrames_ == 0) return;
  // A step is stamped with the time it starts at: with 90 frames run and 30 of them unwritten, it
  // records 0.5 s at t = 1.0.
  recorder_->step(double(unrecordedFrames_) * kRecordedFrame,
                  recordedTime() - double(unrecordedFrames_) * kRecordedFrame);
  unrecordedFrames_ = 0;
}

void FrameLoop::touch(TouchPhase phase, int id, Vec2 at) {
  Director& director = engine_.director();
  if (!director.view() || noRenderer_) return;
  if (recorder_) {
    // The batch and the touch are written before the game handles it, so a crash in a listener
    // still leaves the touch in the file. The recorder gets GL coordinates, the dispatcher the
    // view point.
    recordFrames();
    Vec2 gl = director.view()->viewToGL(at);
    recorder_->touch(phase, gl.x, gl.y, recordedTime());
  }
  director.events().dispatchTouch(phase, id, at, director.view());
  director.applyPendingScene();
}

void FrameLoop::key(int code, bool pressed) {
  // The driver's key is a press and its release; the release is what listeners hear.
  if (recorder_ && !pressed) {
    recordFrames();
    recorder_->key(code, recordedTime());
  }
  engine_.director().events().dispatchKey(code, pressed);
  engine_.director().applyPendingScene();
}

void FrameLoop::lifeCycle(bool background) {
  // Several window events can report the same state, such as restored and then shown. Dropping
  // repeats makes background and foreground alternate for both the game and the recording.
  if (background == minimised_) return;
  minimised_ = background;
  if (recorder_) {
    recordFrames();
    if (background)
      recorder_->background(recordedTime());
    else
      recorder_->foreground(recordedTime());
  }
  if (background)
    app_.onEnterBackground();
  else
    app_.onEnterForeground();
}

void FrameLoop::texturesLost() {
  scene_.dropTextures();
}

bool FrameLoop::replaceRenderer(const std::function<SDL_Renderer*(SDL_Renderer* old)>& remake) {
  scene_.dropTextures();
  SDL_Renderer* made = remake(renderer_);
  noRenderer_ = made == nullptr;
  renderer_ = made;
  scene_.setRenderer(made);
  if (!made) return false;
  // The size may have changed meanwhile (a phone turned).
  placeFrame();
  return true;
}

void FrameLoop::windowEvent(const SDL_WindowEvent& e) {
  switch (e.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      if (noRenderer_) break;  // taken when a renderer is given again
      placeFrame();
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      lifeCycle(true);
      break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_SHOWN:
      lifeCycle(false);
      break;
    default:
      break;
  }
}

void FrameLoop::pollEvents() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        quit_ = true;
        // Events queued behind the quit stay unread, so no later input reaches the game or the
        // recording.
        return;
      case SDL_WINDOWEVENT:
        windowEvent(e.window);
        break;
      // Targets' contents or every texture are gone (a lost or reset device).
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        texturesLost();
        break;
      case SDL_MOUSEBUTTONDOWN:
        // SDL can also report a finger as a mouse with this special id; without the test one tap
        // could arrive twice.
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT || finger_) break;
        mouseDown_ = true;
        touch(TouchPhase::Began, kMouseTouchId, viewPoint(float(e.button.x), float(e.button.y)));
        break;
      case SDL_MOUSEMOTION:
        if (e.motion.which == SDL_TOUCH_MOUSEID || !mouseDown_) break;
        touch(TouchPhase::Moved, kMouseTouchId, viewPoint(float(e.motion.x), float(e.motion.y)));
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT || !mouseDown_) break;
        mouseDown_ = false;
        touch(TouchPhase::Ended, kMouseTouchId, viewPoint(float(e.button.x), float(e.button.y)));
        break;
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP:
        fingerEvent(e.tfinger);
        break;
      case SDL_KEYDOWN:
        // Auto-repeat is ignored, so holding a key down gives a single press.
        if (!e.key.repeat) key(keyCodeFor(e.key.keysym.sym, e.key.keysym.scancode), true);
        break;
      case SDL_KEYUP:
        key(keyCodeFor(e.key.keysym.sym, e.key.keysym.scancode), false);
        break;
      case SDL_DROPFILE:
        if (e.drop.file) app_.onFileDropped(e.drop.file);
        // SDL hands over ownership of the path, and it is gone after this line; the application
        // must copy it to keep it.
        SDL_free(e.drop.file);
        break;
      case SDL_DROPTEXT:
        SDL_free(e.drop.file);  // ours to free; dropped text is no file
        break;
      default:
        break;
    }
  }
}

// The game takes one finger at a time: the first one down, until it lifts.
void FrameLoop::fingerEvent(const SDL_TouchFingerEvent& f) {
  if (mouseDown_) return;
  Size out = outputSize(renderer_);
  // SDL gives finger positions as fractions of the window: 0.5 on an output 1080 wide becomes 540.
  Vec2 at{f.x * out.width, f.y * out.height};
  if (f.type == SDL_FINGERDOWN) {
    if (finger_) return;
    finger_ = true;
    fingerId_ = f.fingerId;
    touch(TouchPhase::Began, kMouseTouchId, at);
  } else if (finger_ && f.fingerId == fingerId_) {
    // The id test above ignores other fingers, including their lifting. Once this one lifts, the
    // next finger to go down is taken.
    if (f.type == SDL_FINGERUP) finger_ = false;
    touch(f.type == SDL_FINGERUP ? TouchPhase::Ended : TouchPhase::Moved, kMouseTouchId, at);
  }
}

// Escape, Backspace and the system's back key all act as back. Other keys are numbered by physical
// position and not by layout: SDL's scancode 4, the A key on a US keyboard, becomes 1004.
int keyCodeFor(int sdlKeycode, int sdlScancode) {
  if (sdlKeycode == SDLK_ESCAPE || sdlKeycode == SDLK_BACKSPACE || sdlKeycode == SDLK_AC_BACK)
    return keys::kBack;
  return 1000 + sdlScancode;
}

}  // namespace engine
