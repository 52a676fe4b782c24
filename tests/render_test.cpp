/*
 * Renders small scenes and checks the result by reading single pixels back from the saved picture.
 * A scene is built from generated flat-colour pictures, drawn through saveScreenshot, the headless
 * driver's screenshot command or a SceneRenderer on an SDL surface, and loaded again as a Picture
 * whose pixels expectPixels compares with a table. Nodes are placed with y going up while output
 * pixels count down from the top, so at full size a node's y of 800 is looked for at 1024 - 800 =
 * 224. Other checks look at sprite state for missing or late pictures, and at what a failed
 * screenshot leaves on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>

#include "engine/core/label.h"
#include "engine/core/sprite.h"
#include "engine/headless/headless.h"
#include "engine/sdl/renderer.h"
#include "engine/sdl/screenshot.h"
#include "media_fixture.h"
#include "small_disk.h"

using namespace engine;
using media_test::Picture;
using media_test::TestEngine;
using media_test::writePng;

namespace {

struct Expect {
  const char* what;
  int x, y;  // output pixel, y down
  SDL_Color color;
};

// Compares red, green and blue within the tolerance and ignores alpha. The checks are EXPECTs, so
// one wrong pixel does not hide the rest of the table.
void expectPixels(const Picture& picture, const std::vector<Expect>& table, int tolerance = 3) {
  for (const auto& e : table) {
    SDL_Color c = picture.at(e.x, e.y);
    EXPECT_NEAR(c.r, e.color.r, tolerance) << e.what << " at " << e.x << "," << e.y;
    EXPECT_NEAR(c.g, e.color.g, tolerance) << e.what << " at " << e.x << "," << e.y;
    EXPECT_NEAR(c.b, e.color.b, tolerance) << e.what << " at " << e.x << "," << e.y;
  }
}

// The position is in the parent's coordinates and names the sprite's centre, since a new sprite's
// anchor is (0.5, 0.5). The returned pointer lets a caller chain one more setting onto the sprite.
Sprite* addSprite(Node* parent, const std::string& file, Vec2 at, int z = 0) {
  auto* s = parent->addChild(Sprite::create(file), z);
  s->setPosition(at);
  return s;
}

// Black doubles as the expected colour wherever nothing should have been drawn.
constexpr SDL_Color kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255};

}  // namespace

TEST(Render, ScreenshotShowsTheTreeAsItSays) {
  TestEngine t;
  auto dir = t.dir.path();
  auto red = writePng(dir, "red.png", 100, 50, kRed);
  auto bar = writePng(dir, "bar.png", 100, 20, kGreen);
  auto thin = writePng(dir, "thin.png", 100, 10, kGreen);
  auto blue = writePng(dir, "blue.png", 40, 40, kBlue);
  auto white = writePng(dir, "white.png", 60, 60, kWhite);
  Layer* layer = t.runScene();

  // 100 x 50 around (200, 800) covers x 150 to 250, so the probe at 260 falls just beside it.
  addSprite(layer, red, {200, 800});
  // Turned by 90 the bar is 20 wide and 100 high. The pixel at (500, 484) is 40 above its centre,
  // which the unturned bar, only 10 high on each side, would not reach.
  addSprite(layer, bar, {500, 500})->setRotation(90);
  addSprite(layer, thin, {600, 400})->setRotation(30);
  // 40 x 40 becomes 80 x 40, x 160 to 240: 235 is inside, 245 outside, and 25 below the centre is
  // past the unscaled half height of 20.
  addSprite(layer, blue, {200, 300})->setScale(2, 1);
  // White at opacity 128 over black should read as about 128 in each channel.
  addSprite(layer, white, {600, 800})->setOpacity(128);
  addSprite(layer, white, {600, 650})->setColor({255, 255, 0});
  // Added before the blue-tinted white but with the higher z, so only z can put it on top. It
  // covers x 370 to 430 and the other 390 to 450: they overlap at 410, and 445 belongs to the
  // lower one alone.
  addSprite(layer, red, {400, 300}, 2)->setScale(0.6f, 1.2f);  // 60 × 60, over the blue one
  addSprite(layer, white, {420, 300}, 1)->setColor({0, 0, 255});
  addSprite(layer, white, {100, 100})->setVisible(false);
  // A child inherits its parent's transform but not its opacity.
  Sprite* parent = addSprite(layer, white, {100, 500});
  // Zero hides the parent itself but must leave the child opaque. The parent spans x 70 to 130 and
  // the child only 90 to 110, so 75 shows the hidden parent and 100 the child.
  parent->setOpacity(0);
  // Child positions count from the parent's bottom-left corner, so (30, 30) in a 60 x 60 parent is
  // its centre, (100, 500) in the layer.
  Sprite* child = addSprite(parent, blue, {30, 30});
  child->setScale(0.5f);

  auto png = dir / "shot.png";
  std::string error;
  ASSERT_TRUE(saveScreenshot(*t.engine, png, error)) << error;
  Picture p(png);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.width(), 768);
  EXPECT_EQ(p.height(), 1024);

  // 40 · cos 30° is 34.64 to the right and 40 · sin 30° is 20 down, and down adds to an output y.
  // The mirrored point, 20 up, is probed too, so a turn in the wrong sense fails twice.
  int rx = 600 + int(std::lround(34.64)), ry = 1024 - 400 + 20;  // 40 units along a bar turned 30° clockwise
  expectPixels(p,
               {
                   {"red sprite", 200, 224, kRed},
                   {"beside the red sprite", 260, 224, kBlack},
                   {"turned bar, upper part", 500, 484, kGreen},
                   {"where the unturned bar would be", 540, 524, kBlack},
                   {"clockwise turn goes down-right", rx, ry, kGreen},
                   {"counter-clockwise would go up-right", rx, 1024 - 400 - 20, kBlack},
                   {"x-scaled blue, inside", 235, 724, kBlue},
                   {"x-scaled blue, outside", 245, 724, kBlack},
                   {"x-scaled blue, y unscaled", 200, 724 + 25, kBlack},
                   {"half-transparent white", 600, 224, {128, 128, 128, 255}},
                   {"tinted white", 600, 374, {255, 255, 0, 255}},
                   {"higher z on top", 410, 724, kRed},
                   {"lower z where uncovered", 445, 724, kBlue},
                   {"invisible", 100, 924, kBlack},
                   {"transparent parent", 75, 524, kBlack},
                   {"its opaque child", 100, 524, kBlue},
               },
               4);
}

TEST(Render, ExactFitStretchesEachAxis) {
  // The output is half as wide as the design area but equally high, so x is halved and y kept: the
  // 100 x 100 sprite lands on x 167 to 217 and y 462 to 562.
  TestEngine t({384, 1024}, {768, 1024});
  auto red = writePng(t.dir.path(), "red.png", 100, 100, kRed);
  Layer* layer = t.runScene();
  addSprite(layer, red, {384, 512});
  auto png = t.dir.path() / "fit.png";
  std::string error;
  ASSERT_TRUE(saveScreenshot(*t.engine, png, error)) << error;
  Picture p(png);
  ASSERT_EQ(p.width(), 384);
  expectPixels(p, {{"left edge inside", 170, 512, kRed},
                   {"left of it", 163, 512, kBlack},
                   {"top inside", 192, 466, kRed},
                   {"above it", 192, 458, kBlack}});
}

TEST(Render, AFrameInsideALargerOutputHasTheBackdropAroundItAndTheSceneOnlyInIt) {
  // 300/768 and 400/1024 are both 0.390625, so the frame scales evenly, and 100 extra output
  // pixels are 256 design units.
  TestEngine t({300, 400}, {768, 1024});
  auto red = writePng(t.dir.path(), "red.png", 1400, 100, kRed);
  auto blue = writePng(t.dir.path(), "blue.png", 10, 10, kBlue);
  auto green = writePng(t.dir.path(), "green.png", 1400, 20, kGreen);
  // The scene's red bar reaches beyond the design area on both sides; so does its green one,
  // drawn beyond the frame too.
  Layer* layer = t.runScene();
  addSprite(layer, red, {384, 512});
  // At y 700 the bar's centre is (1024 - 700) · 0.390625, about 127 pixels down. Its 1400 units
  // run from -316 to 1084 and so cover the whole visible width of -256 to 1024.
  addSprite(layer, green, {384, 700})->setDrawsBeyondFrame(true);
  Scene* scene = t.engine->director().runningScene();
  std::vector<Rect> made;
  // Records each rectangle it is asked to fill, so the loop below can count the calls as well as
  // check the area.
  scene->setBackdrop([&](const Rect& visible) {
    made.push_back(visible);
    auto backdrop = Node::create();
    Sprite* fill =
        addSprite(backdrop.get(), blue,
                  {visible.minX() + visible.size.width / 2, visible.minY() + visible.size.height / 2});
    // The picture is 10 x 10, so a tenth of the visible size is the scale that makes it fill the
    // rectangle exactly.
    fill->setScaleX(visible.size.width / 10);
    fill->setScaleY(visible.size.height / 10);
    return backdrop;
  });
  View& view = *t.engine->director().view();
  // Draws one frame into an output of the given size with the frame's corner at origin. It goes
  // straight through SceneRenderer on a memory surface, since the output here is larger than the
  // size the engine was made with.
  auto draw = [&](Size output, Vec2 origin) {
    view.setOutput(output, origin);
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, int(output.width), int(output.height), 32, SDL_PIXELFORMAT_RGBA32);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    {
      // The inner block ends the drawer's life before the SDL renderer it was given is destroyed.
      SceneRenderer drawer(renderer);
      drawer.drawFrame(t.engine->director(), t.engine->resources());
    }
    SDL_RenderPresent(renderer);
    SDL_DestroyRenderer(renderer);
    auto png = t.dir.path() / "around.png";
    IMG_SavePNG(surface, png.c_str());
    SDL_FreeSurface(surface);
    return Picture(png);
  };
  struct Case {
    const char* what;
    Size output;
    Vec2 origin;  // the frame's top-left corner in the output
    Rect visible;
    std::vector<Expect> pixels;
  };
  const Case cases[] = {
      {"wider: beside the frame",
       {500, 400},
       {100, 0},
       {-256, 0, 1280, 1024},
       {{"the bar in the frame", 250, 200, kRed},
        {"the bar cut at the frame's left edge", 95, 200, kBlue},
        {"the bar cut at its right edge", 405, 200, kBlue},
        {"under the design area where the scene draws nothing", 250, 50, kBlue},
        {"the bar drawn beyond the frame", 50, 127, kGreen}}},
      {"taller: above and below it",
       {300, 600},
       {0, 100},
       {0, -256, 768, 1536},
       {{"the bar", 150, 300, kRed}, {"above", 150, 50, kBlue}, {"below", 150, 550, kBlue}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    made.clear();
    // Two frames at the same output: the second must look the same without asking for a new
    // backdrop, while the change of output between cases must ask for one.
    Picture first = draw(c.output, c.origin);
    Picture again = draw(c.output, c.origin);
    expectPixels(first, c.pixels);
    expectPixels(again, c.pixels);
    // Made once for an output, not again every frame.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_NEAR(made[0].minX(), c.visible.minX(), 0.01);
    EXPECT_NEAR(made[0].minY(), c.visible.minY(), 0.01);
    EXPECT_NEAR(made[0].size.width, c.visible.size.width, 0.01);
    EXPECT_NEAR(made[0].size.height, c.visible.size.height, 0.01);
    EXPECT_EQ(view.visibleRect(), made[0]);
    // A touch at the frame's top-left corner is the design area's top-left.
    Vec2 corner = view.viewToGL(c.origin);
    EXPECT_NEAR(corner.x, 0, 0.01);
    EXPECT_NEAR(corner.y, 1024, 0.01);
    // The centre of the design area is the centre of the frame, 150 and 200 pixels in from its
    // corner, wherever that corner lies in the output.
    Vec2 back = view.glToView({384, 512});
    EXPECT_NEAR(back.x, c.origin.x + 150, 0.01);
    EXPECT_NEAR(back.y, c.origin.y + 200, 0.01);
  }
}

TEST(Render, TheOverlayDrawsAboveEverySceneAndEveryFadeUntilTakenAway) {
  TestEngine t;
  auto red = writePng(t.dir.path(), "red.png", 200, 200, kRed);
  auto green = writePng(t.dir.path(), "green.png", 40, 40, kGreen);
  auto blue = writePng(t.dir.path(), "blue.png", 200, 200, kBlue);
  addSprite(t.runScene(), red, {384, 512});
  Director& director = t.engine->director();
  auto notice = Node::create();
  addSprite(notice.get(), green, {384, 512});
  director.setOverlay(std::move(notice));

  // Probes two points. 60 left of the centre is inside the 200-wide scene sprite but outside the
  // 40-wide overlay; the centre shows the overlay while there is one and the scene's colour once
  // it is gone.
  auto shot = [&](const char* when, SDL_Color under) {
    SCOPED_TRACE(when);
    auto png = t.dir.path() / "overlay.png";
    std::string error;
    ASSERT_TRUE(saveScreenshot(*t.engine, png, error)) << error;
    expectPixels(Picture(png), {{"scene", 384 - 60, 512, under}}, 8);
    expectPixels(Picture(png), {{"overlay", 384, 512, director.overlay() ? kGreen : under}}, 8);
  };
  shot("over the first scene", kRed);
  auto next = Scene::create();
  addSprite(next->addChild(Layer::create()), blue, {384, 512});
  // A fade of one second: the tick of 0.5 stops where the old scene is gone and the new one not
  // yet visible, and the further 0.6 runs past the end.
  director.replaceScene(std::move(next), 1.0f);
  director.applyPendingScene();
  director.tick(0.5);
  shot("at the darkest of a fade", kBlack);
  director.tick(0.6);
  shot("over the next scene", kBlue);
  director.setOverlay(nullptr);
  shot("taken away", kBlue);
}

TEST(Render, UncoveredFrameShowsTheClearColour) {
  // Half the design size on both axes, which puts the sprite's centre at (192, 256) and leaves the
  // corner uncovered.
  TestEngine t({384, 512}, {768, 1024});
  auto red = writePng(t.dir.path(), "red.png", 100, 100, kRed);
  Layer* layer = t.runScene();
  addSprite(layer, red, {384, 512});
  t.engine->director().setClearColor({233, 240, 246});
  auto png = t.dir.path() / "clear.png";
  std::string error;
  ASSERT_TRUE(saveScreenshot(*t.engine, png, error)) << error;
  expectPixels(Picture(png), {{"corner", 2, 2, SDL_Color{233, 240, 246, 255}}, {"sprite", 192, 256, kRed}});
}

TEST(Render, LabelDrawsItsTextInItsColourInsideItsBox) {
  TestEngine t;
  Layer* layer = t.runScene();
  auto* label = layer->addChild(Label::create("Hi there", media_test::testFont(), 48));
  label->setPosition(384, 100);
  label->setColor({255, 255, 0});
  // Bold drawing must stay within the label's box as well, since the scan below accepts no lit
  // pixel outside it.
  label->setBold(true);
  auto png = t.dir.path() / "label.png";
  std::string error;
  ASSERT_TRUE(saveScreenshot(*t.engine, png, error)) << error;
  Picture p(png);
  Rect box = label->worldBoundingBox();
  int inside = 0, outside = 0;
  for (int y = 0; y < p.height(); ++y) {
    for (int x = 0; x < p.width(); ++x) {
      SDL_Color c = p.at(x, y);
      bool lit = c.r > 128 || c.g > 128 || c.b > 128;
      if (!lit) continue;
      // Takes the pixel's centre and turns y up, because worldBoundingBox is in the scene's
      // coordinates. The box is widened by one unit on each side to allow for glyph edges that
      // fall between pixels.
      float gx = x + 0.5f, gy = 1024 - (y + 0.5f);
      bool in = gx >= box.minX() - 1 && gx <= box.maxX() + 1 && gy >= box.minY() - 1 && gy <= box.maxY() + 1;
      (in ? inside : outside)++;
      if (in) {
        // The label is yellow, so blue stays near zero even on blended edges; glyphs left white
        // would have blue equal to red.
        EXPECT_LT(c.b, c.r / 2) << "glyphs take the label's colour";
      }
    }
  }
  EXPECT_GT(inside, 300);
  EXPECT_EQ(outside, 0);
}

TEST(Render, MissingImageGivesOneLogLineAndAnEmptySprite) {
  TestEngine t;
  Layer* layer = t.runScene();
  Sprite* a = addSprite(layer, "no such picture.png", {100, 100});
  // The same missing name a second time: the trace must still hold a single line for it.
  Sprite* b = addSprite(layer, "no such picture.png", {200, 100});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->image(), nullptr);
  // With no picture the size is zero, not that of some placeholder.
  EXPECT_EQ(a->contentSize(), Size());
  EXPECT_EQ(b->contentSize(), Size());
  EXPECT_EQ(a->imageFile(), "no such picture.png");
  EXPECT_EQ(t.trace.count("no such picture.png"), 1);

  auto png = t.dir.path() / "empty.png";
  std::string error;
  ASSERT_TRUE(saveScreenshot(*t.engine, png, error)) << error;
  Picture p(png);
  expectPixels(p, {{"nothing drawn", 100, 924, kBlack}});
}

TEST(Render, SpriteTakesTheSizeOfItsPictureAndFollowsItsChange) {
  TestEngine t;
  auto a = writePng(t.dir.path(), "a.png", 37, 21, kRed);
  auto b = writePng(t.dir.path(), "b.png", 12, 90, kBlue);
  auto sprite = Sprite::create(a);
  EXPECT_EQ(sprite->contentSize(), Size(37, 21));
  EXPECT_EQ(sprite->anchorPoint(), Vec2(0.5f, 0.5f));
  sprite->setImage(b);
  EXPECT_EQ(sprite->contentSize(), Size(12, 90));
  ASSERT_NE(sprite->image(), nullptr);
  // The pixels are held as RGBA32, which code reading the surface directly can count on.
  EXPECT_EQ(sprite->image()->surface->format->format, SDL_PIXELFORMAT_RGBA32);
}

// The page ships its pictures with fewer pixels and some of them late: a picture keeps its
// listed size whatever its pixels, and one on its way keeps its place with no pixels until it
// comes (then every sprite that shows it has them), or its stand-in's if it comes unreadable.
TEST(Render, APictureKeepsItsListedSizeAndOneOnItsWayGetsItsPixelsWhenItComes) {
  TestEngine t;
  Resources& r = t.engine->resources();
  // The listed sizes differ from the pixel sizes of the files written below (40x20 against 10x5
  // and 8x4), so a sprite sized from its pixels would be caught.
  r.setAssetList("png  40x20  small.png\npng  40x20  late.png\npng  30x30  broken.png\n");
  r.useListedSizes(true);
  std::set<std::string> arrived;
  // Answers whether a picture is still on its way. It holds arrived by reference, so filling that
  // set later changes the answer without setting the callback again.
  r.setComing([&](const std::string& name) { return name != "small.png" && !arrived.count(name); });
  Layer* layer = t.runScene();
  writePng(t.dir.path(), "small.png", 10, 5, kRed);
  Sprite* small = addSprite(layer, "small.png", {100, 100});
  Sprite* late = addSprite(layer, "late.png", {300, 100});
  Sprite* lateToo = addSprite(layer, "late.png", {300, 300});
  Sprite* broken = addSprite(layer, "broken.png", {500, 100});
  EXPECT_EQ(small->contentSize(), Size(40, 20));
  EXPECT_FALSE(small->image()->pending);
  for (Sprite* s : {late, lateToo}) {
    EXPECT_EQ(s->contentSize(), Size(40, 20));
    EXPECT_TRUE(s->image()->pending);
  }
  EXPECT_EQ(broken->contentSize(), Size(30, 30));
  EXPECT_TRUE(r.waitingForPictures());
  std::vector<std::string> waiting = r.pendingPictures();
  // Sorted so that the comparison does not depend on the order in which the pending names are
  // returned.
  std::sort(waiting.begin(), waiting.end());
  EXPECT_EQ(waiting, (std::vector<std::string>{"broken.png", "late.png"}));
  EXPECT_EQ(t.trace.count("late.png"), 0) << "a picture on its way is not missing";
  for (const std::string& unusable : r.unusableAssets())
    EXPECT_EQ(unusable.find("late.png"), std::string::npos);

  writePng(t.dir.path(), "late.png", 8, 4, kBlue);
  std::ofstream(t.dir.path() / "broken.png") << "not a picture";
  // The files are on disk and the callback already answers no for both names before the resources
  // are told of the arrivals.
  arrived = {"late.png", "broken.png"};
  r.assetArrived("late.png");
  // One arrival is not enough: broken.png is still outstanding.
  EXPECT_TRUE(r.waitingForPictures());
  r.assetArrived("broken.png");
  EXPECT_FALSE(r.waitingForPictures());
  // Both sprites share one image, so a single arrival serves them both.
  EXPECT_EQ(late->image(), lateToo->image());
  ASSERT_NE(late->image()->surface, nullptr);
  EXPECT_FALSE(late->image()->pending);
  EXPECT_EQ(late->contentSize(), Size(40, 20));
  EXPECT_TRUE(broken->image()->standIn);
  EXPECT_NE(broken->image()->surface, nullptr);

  auto png = t.dir.path() / "shot.png";
  std::string error;
  ASSERT_TRUE(saveScreenshot(*t.engine, png, error)) << error;
  // small.png spans x 80 to 120 when stretched to its listed size. At its own 10 pixels it would
  // only reach 95 to 105, leaving 83 and 117 black.
  Picture p(png);
  // Each drawn over its listed 40x20, its few pixels stretched.
  expectPixels(p, {{"small, left", 83, 924, kRed},
                   {"small, right", 117, 924, kRed},
                   {"late, left", 283, 924, kBlue},
                   {"late, right", 317, 930, kBlue},
                   {"the second late one", 300, 724, kBlue},
                   {"past small", 125, 924, kBlack}});
}

TEST(Render, ScreenshotToAnUnwritablePlaceFailsCleanly) {
  TestEngine t;
  t.runScene();
  std::string error;
  EXPECT_FALSE(saveScreenshot(*t.engine, "/nonexistent-dir/x/shot.png", error));
  EXPECT_FALSE(error.empty());
}

TEST(Render, ADriverScreenshotThatDoesNotLandWholeIsAFailureAndLeavesNoPartOfIt) {
  TestEngine::TempDir dir;
  SmallDisk disk(dir.path() / "disk", "64k");
  NEED_SMALL_DISK(disk);
  struct Case {
    const char* name;
    std::filesystem::path path;
    bool fill;  ///< the disk is full when the screenshot is taken
    bool ok;
  } cases[] = {
      {"a device that takes nothing", "/dev/full", false, false},
      {"a full disk", disk.path() / "shot.png", true, false},
      {"room again", disk.path() / "shot.png", false, true},
  };
  // Plain text rather than a picture, so a kept old file cannot be mistaken for a new screenshot.
  const std::string old = "the screenshot taken before";
  Headless headless(Options{}, /*memoryStore=*/true);
  struct : Application {
    bool onLaunchFinished() override {
      engine::Engine::current().director().runWithScene(engine::Scene::create());
      return true;
    }
    void onEnterBackground() override {}
    void onEnterForeground() override {}
  } app;
  headless.launch(app);
  headless.step(0.1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written before the disk is filled, as there would be no room for it afterwards. The device
    // is left out because a write to /dev/full fails with ENOSPC.
    if (c.path != "/dev/full") std::ofstream(c.path) << old;
    if (c.fill) disk.fill();
    auto reply = nlohmann::json::parse(
        headless.handleLine(nlohmann::json({{"cmd", "screenshot"}, {"path", c.path.string()}}).dump()));
    // Room is made before anything is checked, so the next case starts with space whatever this
    // one did.
    disk.freeUp();
    EXPECT_EQ(reply["ok"], c.ok) << reply.dump();
    struct stat st {};
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
    if (c.path == "/dev/full") {
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device is neither replaced nor removed";
    } else {
      // What was under the name is kept whole or replaced whole, and nothing is left beside it.
      std::set<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(disk.path()))
        names.insert(entry.path().filename().string());
      // Exactly one name may remain, so a temporary file left behind fails the check after a
      // success as well as after a failure.
      EXPECT_EQ(names, std::set<std::string>{"shot.png"});
      if (c.ok) {
        Picture p(c.path);
        EXPECT_EQ(p.width(), 768);
      } else {
        std::ifstream in(c.path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
      }
    }
    if (!c.ok) {
      // The message has to name the path and carry the system's own text for a full disk, so the
      // user learns both where and why.
      std::string error = reply["error"];
      EXPECT_NE(error.find(c.path.string()), std::string::npos) << error;
      EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
    }
  }
}

TEST(Render, FadeShowsTheOldSceneDarkeningThenTheNewOneBrightening) {
  TestEngine t;
  auto red = writePng(t.dir.path(), "red.png", 100, 100, kRed);
  auto blue = writePng(t.dir.path(), "blue.png", 100, 100, kBlue);
  // The two scenes draw at different x, so one screenshot shows the state of both.
  addSprite(t.runScene(), red, {200, 512});
  auto next = Scene::create();
  addSprite(next->addChild(Layer::create()), blue, {500, 512});
  Director& director = t.engine->director();
  director.replaceScene(std::move(next), 1.0f);
  director.applyPendingScene();

  struct Moment {
    double at;
    SDL_Color left, right;
  } moments[] = {
      {0.25, {128, 0, 0, 255}, kBlack},
      {0.75, kBlack, {0, 0, 128, 255}},
      {1.1, kBlack, kBlue},
  };
  double now = 0;
  for (const auto& m : moments) {
    // Steps of 1/120 s add up with rounding error; the 1e-9 keeps that from causing one tick too
    // many. 0.25 s is 30 ticks, a quarter of the fade and half of the darkening, hence 128.
    while (now + 1e-9 < m.at) {
      director.tick(1.0 / 120);
      now += 1.0 / 120;
    }
    auto png = t.dir.path() / "fade.png";
    std::string error;
    ASSERT_TRUE(saveScreenshot(*t.engine, png, error)) << error;
    Picture p(png);
    SCOPED_TRACE(m.at);
    // One tick moves a channel by about 4 (255 over the 60 ticks of half a fade), so a tolerance
    // of 8 forgives being a tick off.
    expectPixels(p, {{"old scene", 200, 512, m.left}, {"new scene", 500, 512, m.right}}, 8);
  }
}

TEST(Render, DriverScreenshotIsDrawnWithoutADisplay) {
  // With both variables gone no window system can be reached, so the screenshot has to be drawn
  // without one.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  media_test::TestEngine::TempDir dir;
  std::string red = (dir.path() / writePng(dir.path(), "red.png", 100, 100, kRed)).string();
  struct App : Application {
    std::string picture;
    bool onLaunchFinished() override {
      Director& d = director();
      // Creates a view only if the director has none yet, then sets the design size on whichever
      // view there is.
      if (!d.view()) d.setView(Engine::current().views().createView("driver"));
      d.view()->setDesignResolution(768, 1024, FitPolicy::ExactFit);
      d.setDisplayStats(false);
      auto scene = Scene::create();
      addSprite(scene->addChild(Layer::create()), picture, {384, 512});
      d.runWithScene(std::move(scene));
      return true;
    }
    void onEnterBackground() override {}
    void onEnterForeground() override {}
  } app;
  // Set before the launch, because onLaunchFinished builds the sprite from it.
  app.picture = red;
  Options options;
  options.frame = Size(300, 400);
  Headless headless(options, true);
  headless.launch(app);
  headless.step(0.1);

  auto shot = (dir.path() / "driver.png").string();
  auto reply = nlohmann::json::parse(
      headless.handleLine(nlohmann::json({{"cmd", "screenshot"}, {"path", shot}}).dump()));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["path"], shot);
  Picture p(shot);
  ASSERT_EQ(p.width(), 300);
  ASSERT_EQ(p.height(), 400);
  // 100 design units across 768 is 39 of 300 pixels, centred.
  expectPixels(p, {{"centre", 150, 200, kRed},
                   {"inside the left edge", 132, 200, kRed},
                   {"outside it", 126, 200, kBlack}});

  // A path that cannot be written must come back as a reply with ok false and a message, and the
  // driver must still be answering after the good screenshot.
  reply = nlohmann::json::parse(
      headless.handleLine(R"({"cmd":"screenshot","path":"/nonexistent-folder/x.png"})"));
  EXPECT_EQ(reply["ok"], false);
  EXPECT_FALSE(reply["error"].get<std::string>().empty());
}

TEST(Render, StatisticsOverlaySitsBottomLeftAndCanBeSwitchedOff) {
  TestEngine t;
  t.runScene();
  // Counts the bright pixels in the bottom-left 150 x 100 of the output, y 924 to 1023. The scene
  // is empty, so whatever is lit there comes from the statistics.
  auto litInCorner = [&](bool stats) {
    t.engine->director().setDisplayStats(stats);
    auto png = t.dir.path() / "stats.png";
    std::string error;
    EXPECT_TRUE(saveScreenshot(*t.engine, png, error)) << error;
    Picture p(png);
    int lit = 0;
    for (int y = 924; y < 1024; ++y)
      for (int x = 0; x < 150; ++x) lit += p.at(x, y).r > 200;
    return lit;
  };
  EXPECT_GT(litInCorner(true), 50);
  EXPECT_EQ(litInCorner(false), 0);
}

TEST(Render, NegativeScaleMirrorsThePicture) {
  TestEngine t;
  // Left half red, right half blue.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 100, 100, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_Rect left{0, 0, 50, 100}, right{50, 0, 50, 100};
  SDL_FillRect(s, &left, SDL_MapRGBA(s->format, 255, 0, 0, 255));
  SDL_FillRect(s, &right, SDL_MapRGBA(s->format, 0, 0, 255, 255));
  IMG_SavePNG(s, (t.dir.path() / "halves.png").c_str());
  SDL_FreeSurface(s);
  Layer* layer = t.runScene();
  addSprite(layer, "halves.png", {200, 512});
  // A scale of -1 flips about the centre anchor, so the sprite still covers x 450 to 550 with its
  // halves swapped. Drawing it must not treat the negative width as nothing to draw.
  addSprite(layer, "halves.png", {500, 512})->setScaleX(-1);
  // Half a turn also swaps left and right, here around output y 1024 - 200 = 824.
  addSprite(layer, "halves.png", {200, 200})->setRotation(180);
  auto png = t.dir.path() / "mirror.png";
  std::string error;
  ASSERT_TRUE(saveScreenshot(*t.engine, png, error)) << error;
  Picture p(png);
  expectPixels(p, {{"as drawn, left", 170, 512, kRed},
                   {"as drawn, right", 230, 512, kBlue},
                   {"mirrored, left", 470, 512, kBlue},
                   {"mirrored, right", 530, 512, kRed},
                   {"half a turn, left", 170, 824, kBlue},
                   {"half a turn, right", 230, 824, kRed}});
}

// A clip rectangle cuts a node's subtree at its edges: a child half out shows its inside
// half, clips inside clips meet, the clip moves with its node, and the clip of one subtree
// leaves its siblings whole.
TEST(Render, AClipRectangleCutsASubtreeAtItsEdges) {
  TestEngine t;
  auto red = writePng(t.dir.path(), "red.png", 100, 100, kRed);
  auto blue = writePng(t.dir.path(), "blue.png", 100, 100, kBlue);
  Layer* layer = t.runScene();
  // A window from (100, 600) to (300, 700) in the layer; its child straddles its top.
  Node* window = layer->addChild(Node::create());
  window->setPosition(100, 600);
  // The rectangle is in the node's own coordinates, which is why it starts at (0, 0) and moves
  // along with the node.
  window->setClipRect(Rect(0, 0, 200, 100));
  addSprite(window, red, {100, 100});  // 50 to 150 in y: its upper half lies outside
  // A window inside a window moved by (400, 0): only where both hold, and the sprite beside
  // it is not cut at all.
  Node* outer = layer->addChild(Node::create());
  outer->setPosition(400, 200);
  outer->setClipRect(Rect(0, 0, 100, 100));
  Node* inner = outer->addChild(Node::create());
  inner->setPosition(50, 0);
  // In the layer the outer clip spans x 400 to 500 and the inner one 450 to 550, so only 450 to
  // 500 may show. The sprite covers 350 to 550, so black at 430 and 530 is the work of the clips.
  inner->setClipRect(Rect(0, 0, 100, 100));
  addSprite(inner, blue, {0, 50})->setScale(2, 1);  // 350 to 550 in x
  addSprite(layer, red, {650, 250});
  // An empty clip hides everything under it.
  Node* shut = layer->addChild(Node::create());
  // An empty rectangle is a clip that lets nothing through, unlike std::nullopt, which means no
  // clip at all.
  shut->setClipRect(Rect(0, 0, 0, 0));
  addSprite(shut, blue, {384, 900});

  auto png = t.dir.path() / "clip.png";
  std::string error;
  ASSERT_TRUE(saveScreenshot(*t.engine, png, error)) << error;
  Picture p(png);
  // Output y is 1024 minus the layer's y.
  expectPixels(p, {
                      {"the child inside the window", 200, 1024 - 660, kRed},
                      {"the child just inside the window's top", 200, 1024 - 698, kRed},
                      {"the child just above the window's top", 200, 1024 - 702, kBlack},
                      {"the child's top, outside", 200, 1024 - 740, kBlack},
                      {"both clips hold", 470, 1024 - 250, kBlue},
                      {"inside the inner clip only", 530, 1024 - 250, kBlack},
                      {"inside the outer clip only", 430, 1024 - 250, kBlack},
                      {"a sibling is drawn whole", 650, 1024 - 250, kRed},
                      {"an empty clip", 384, 1024 - 900, kBlack},
                  });

  // Moved, the clip goes along; taken off, the child shows whole.
  window->setPosition(100, 550);
  // The window now spans y 550 to 650 and the child 600 to 700: 640 is inside both, while 652 is
  // still on the child but above the clip.
  ASSERT_TRUE(saveScreenshot(*t.engine, png, error)) << error;
  expectPixels(Picture(png), {{"moved: the child's top now inside", 200, 1024 - 640, kRed},
                              {"moved: above the new top", 200, 1024 - 652, kBlack}});
  // Without the clip the child shows up to y 700, so 690, cut off a moment ago, must now be red.
  window->setClipRect(std::nullopt);
  ASSERT_TRUE(saveScreenshot(*t.engine, png, error)) << error;
  expectPixels(Picture(png), {{"no clip: the child's top", 200, 1024 - 690, kRed}});
}
