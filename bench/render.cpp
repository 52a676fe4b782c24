// Bunnymark: N moving sprites drawn through the node tree and the scene renderer, against
// the same N sprites drawn with plain SDL_RenderCopyF calls, both on SDL's software
// renderer into the same 768 × 1024 surface in one run. Prints both costs and the ratio.

#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/core/engine.h"
#include "engine/core/layer.h"
#include "engine/core/sprite.h"
#include "engine/host/host.h"
#include "engine/sdl/renderer.h"

namespace {

// The surface, the view and the design resolution all take this size, so one design unit is one
// pixel and neither way of drawing has to scale.
constexpr int kWidth = 768, kHeight = 1024;
constexpr int kBunnyW = 26, kBunnyH = 37;

// Seconds per frame of each run, by (kind, N).
std::map<std::pair<std::string, int>, double> results;

std::filesystem::path bunnyFile() {
  // The static's initialiser writes the picture on the first call; later calls in the process just
  // return its path.
  static std::filesystem::path file = [] {
    auto path = std::filesystem::temp_directory_path() / "tunepop-bench-bunny.png";
    // A soft-edged oval with transparency around it, so every copy really blends.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, kBunnyW, kBunnyH, 32, SDL_PIXELFORMAT_RGBA32);
    auto* px = static_cast<Uint8*>(s->pixels);
    for (int y = 0; y < kBunnyH; ++y)
      for (int x = 0; x < kBunnyW; ++x) {
        // Pixel centres are mapped to -1..1 on both axes: row 18 of 37 gives 18.5 / 37 * 2 - 1 =
        // 0, the middle.
        float dx = (x + 0.5f) / kBunnyW * 2 - 1, dy = (y + 0.5f) / kBunnyH * 2 - 1;
        float r = dx * dx + dy * dy;
        // Rows are pitch bytes apart, which may be more than kBunnyW * 4. RGBA32 fixes the byte
        // order as R, G, B, A on any machine.
        Uint8* p = px + y * s->pitch + x * 4;
        p[0] = 250, p[1] = 200, p[2] = 210;
        // r is the squared distance from the centre: alpha is 255 at r = 0, 191 at r = 0.5, and 0
        // from r = 1 outwards.
        p[3] = r >= 1 ? 0 : Uint8(255 * (1 - r * r));
      }
    IMG_SavePNG(s, path.c_str());
    SDL_FreeSurface(s);
    return path;
  }();
  return file;
}

struct Bunnies {
  explicit Bunnies(int n) : x(n), y(n), vx(n), vy(n) {
    // The fixed seed gives two instances of the same n identical starts. Both scenes move by the
    // same step each frame, so they draw the same positions.
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> px(0, kWidth), py(0, kHeight), v(-200, 200);
    for (int i = 0; i < n; ++i) x[i] = px(rng), y[i] = py(rng), vx[i] = v(rng), vy[i] = v(rng);
  }
  // GL orientation (y up), bouncing off the edges of the design area.
  void move(float dt) {
    for (std::size_t i = 0; i < x.size(); ++i) {
      vy[i] -= 300 * dt;
      x[i] += vx[i] * dt;
      y[i] += vy[i] * dt;
      // The clamp puts the bunny back on the edge; left outside, it could flip direction again on
      // the next frame. At x = 767 and vx = 120, a 1/60 s step reaches 769, which becomes x = 768
      // with vx = -120.
      if (x[i] < 0 || x[i] > kWidth) vx[i] = -vx[i], x[i] = std::clamp(x[i], 0.0f, float(kWidth));
      // The added 50 keeps bunnies from coming to rest: landing at 400 leaves at 410, while
      // landing at 600 leaves at 590, so speeds drift towards 500.
      if (y[i] < 0) vy[i] = std::fabs(vy[i]) * 0.9f + 50, y[i] = 0;
      if (y[i] > kHeight) vy[i] = 0, y[i] = kHeight;
    }
  }
  std::vector<float> x, y, vx, vy;
};

struct Surface {
  Surface() {
    surface = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_RGBA32);
    renderer = SDL_CreateSoftwareRenderer(surface);
  }
  ~Surface() {
    // The renderer draws into the surface's pixels, so it has to go first.
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
  }
  SDL_Surface* surface;
  SDL_Renderer* renderer;
};

class FixedPlatform : public engine::ViewSource {
 public:
  std::unique_ptr<engine::View> createView(const std::string& name) override {
    return std::make_unique<engine::View>(name, engine::Size(kWidth, kHeight));
  }
};

class NoHost : public engine::Host {
 public:
  bool callStaticVoid(std::string_view, std::string_view, std::string_view,
                      const std::optional<std::string>&) override {
    return false;
  }
};

// The baseline: one texture and one copy call per bunny. The texture belongs to the renderer
// passed in, which must outlive this object.
struct RawScene {
  RawScene(SDL_Renderer* r, int n) : renderer(r), bunnies(n) {
    SDL_Surface* image = IMG_Load(bunnyFile().c_str());
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(image, SDL_PIXELFORMAT_RGBA32, 0);
    texture = SDL_CreateTextureFromSurface(renderer, rgba);
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    // The texture holds its own copy of the pixels, so both surfaces can be freed here.
    SDL_FreeSurface(rgba);
    SDL_FreeSurface(image);
  }
  ~RawScene() { SDL_DestroyTexture(texture); }
  void frame() {
    bunnies.move(1.0f / 60);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    for (std::size_t i = 0; i < bunnies.x.size(); ++i) {
      // Bunny positions are centres with y up, while SDL wants the top left corner with y down. A
      // bunny at (100, 200) gets left 100 - 13 = 87 and top 1024 - 200 - 18.5 = 805.5.
      SDL_FRect dst{bunnies.x[i] - kBunnyW / 2.0f, kHeight - bunnies.y[i] - kBunnyH / 2.0f, float(kBunnyW),
                    float(kBunnyH)};
      SDL_RenderCopyF(renderer, texture, nullptr, &dst);
    }
    // SDL may queue draw calls; flushing makes the pixels get written inside the timed frame. The
    // tree's frame ends the same way, to keep the two comparable.
    SDL_RenderFlush(renderer);
  }
  SDL_Renderer* renderer;
  SDL_Texture* texture;
  Bunnies bunnies;
};

struct TreeScene {
  TreeScene(SDL_Renderer* r, int n) : renderer(r), bunnies(n) {
    engine::Engine::Parts parts;
    parts.views = std::make_unique<FixedPlatform>();
    parts.audio = std::make_unique<engine::RecordingAudio>();
    parts.host = std::make_unique<NoHost>();
    // The sprites are created by bare file name, so the picture's directory has to be an asset
    // path.
    parts.assetPaths = {bunnyFile().parent_path()};
    parts.seeded = true;
    engine = std::make_unique<engine::Engine>(std::move(parts));
    engine::Director& director = engine->director();
    director.setView(engine->views().createView("bench"));
    director.view()->setDesignResolution(kWidth, kHeight, engine::FitPolicy::ExactFit);
    director.setDisplayStats(false);
    auto scene = engine::Scene::create();
    auto* layer = scene->addChild(engine::Layer::create());
    for (int i = 0; i < n; ++i)
      sprites.push_back(layer->addChild(engine::Sprite::create(bunnyFile().filename())));
    director.runWithScene(std::move(scene));
    // The director is ticked just this once. Later frames only set positions and draw, so
    // scheduler and action updates stay out of the measured time.
    director.tick(1.0 / 60);
    scenes = std::make_unique<engine::SceneRenderer>(renderer);
  }
  ~TreeScene() {
    // The scene renderer is released before the engine whose director and resources it draws from.
    scenes.reset();
    engine.reset();
  }
  void frame() {
    bunnies.move(1.0f / 60);
    for (std::size_t i = 0; i < sprites.size(); ++i) sprites[i]->setPosition(bunnies.x[i], bunnies.y[i]);
    scenes->drawFrame(engine->director(), engine->resources());
    SDL_RenderFlush(renderer);
  }
  SDL_Renderer* renderer;
  Bunnies bunnies;
  std::unique_ptr<engine::Engine> engine;
  // Not owned: the node tree holds the sprites, and index i here matches bunny i.
  std::vector<engine::Sprite*> sprites;
  std::unique_ptr<engine::SceneRenderer> scenes;
};

double timed(auto&& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both ways take turns frame by frame on one renderer, so the machine's load hits both alike.
void BM_Bunnymark(benchmark::State& state) {
  int n = int(state.range(0));
  // Declared first, so it is destroyed last, after both scenes that use its renderer.
  Surface target;
  RawScene raw(target.renderer, n);
  TreeScene tree(target.renderer, n);
  std::vector<double> rawTimes, treeTimes;
  for (auto _ : state) {
    rawTimes.push_back(timed([&] { raw.frame(); }));
    treeTimes.push_back(timed([&] { tree.frame(); }));
  }
  // Takes a copy, so the samples keep their order. With an even count it picks the upper of the
  // middle two: index 2 of 4. The list must not be empty.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double r = median(rawTimes), t = median(treeTimes);
  // The library may call this function several times while it settles the iteration count; each
  // call overwrites the entry, so the last one is printed.
  results[{"raw", n}] = r;
  results[{"tree", n}] = t;
  state.counters["raw_ms"] = r * 1000;
  state.counters["tree_ms"] = t * 1000;
  state.counters["ratio"] = t / r;
}

BENCHMARK(BM_Bunnymark)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int n : {1000, 10000}) {
    auto raw = results.find({"raw", n}), tree = results.find({"tree", n});
    // A size left out by a benchmark filter has no entry and is skipped.
    if (raw == results.end() || tree == results.end()) continue;
    // The target is only printed beside the ratio; missing it does not change the exit status.
    std::printf(
        "bunnymark N=%5d (median): node tree %.3f ms/frame, raw SDL %.3f ms/frame, ratio %.3f (target <= "
        "1.2)\n",
        n, tree->second * 1000, raw->second * 1000, tree->second / raw->second);
  }
  return 0;
}
