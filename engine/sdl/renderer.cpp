/*
 * Walks a node tree depth first and issues SDL draw calls for its sprites, labels and particle
 * systems. Each frame begins in beginFrame, which derives the design-to-output transform and
 * resets clip and statistics; visit then multiplies transforms down the tree and hands each
 * drawable to its draw method. Textures are made on first use and cached, pictures by image
 * address and text by label address, so later frames mostly copy. The clip member and SDL's clip
 * rectangle have to change together, because nested clips are cut against the member. Cached
 * textures belong to one SDL_Renderer and must be dropped while it still exists.
 */
#include "engine/sdl/renderer.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/core/director.h"
#include "engine/core/label.h"
#include "engine/core/layer.h"
#include "engine/core/particles.h"
#include "engine/core/resources.h"
#include "engine/core/sprite.h"

namespace engine {

namespace {

// Label textures not drawn for this many frames are let go.
constexpr std::uint64_t kLabelIdleFrames = 120;
constexpr int kDotSize = 64;

// Remembers the colour, alpha and blend last given to SDL, so unchanged values cost no call. The
// defaults match a new texture's white modulation and the blend mode set right after creation; a
// texture changed behind this record would be drawn with stale state.
struct TextureState {
  SDL_Texture* texture = nullptr;
  SDL_Color mod{255, 255, 255, 255};
  SDL_BlendMode blend = SDL_BLENDMODE_BLEND;
  bool opaque = false;  ///< every pixel has full alpha
};

// Reads alpha as the fourth byte, which holds for RGBA32 on either byte order. Other formats
// answer false, which costs only speed: the picture is blended instead of copied.
bool fullyOpaque(const SDL_Surface* s) {
  if (s->format->format != SDL_PIXELFORMAT_RGBA32) return false;
  for (int y = 0; y < s->h; ++y) {
    // Rows are stepped by pitch, as SDL may pad them beyond w * 4 bytes.
    const auto* row = static_cast<const std::uint8_t*>(s->pixels) + y * s->pitch;
    for (int x = 0; x < s->w; ++x)
      if (row[x * 4 + 3] != 255) return false;
  }
  return true;
}

// The texture stays null for an empty line or one that could not be rendered; the slot is kept so
// that indices still match the layout's lines.
struct LineTexture {
  TextureState tex;
  int width = 0, height = 0;
};

// The rendered lines of one label with the values they were made from. The map's key is a bare
// address, which a later label may take over, so owner is compared too before the lines are
// reused.
struct LabelEntry {
  NodeRef<Node> owner;
  unsigned revision = 0;
  unsigned fontsRevision = 0;
  int pixelSize = 0;
  std::vector<LineTexture> lines;
  std::uint64_t lastUsed = 0;
};

// One NaN or infinite entry would spread to every descendant through multiplication, so visit uses
// this to drop the node with its whole subtree.
bool finite(const Affine& m) {
  return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
         std::isfinite(m.tx) && std::isfinite(m.ty);
}

// A 3 × 5 pixel font for the statistics overlay, so it needs no font file.
const char* glyph(char c) {
  // Fifteen cells, row by row from the top: index i is column i % 3 and row i / 3, and a '1' is
  // filled.
  switch (c) {
    case '0':
      return "111101101101111";
    case '1':
      return "010110010010111";
    case '2':
      return "111001111100111";
    case '3':
      return "111001111001111";
    case '4':
      return "101101111001001";
    case '5':
      return "111100111001111";
    case '6':
      return "111100111101111";
    case '7':
      return "111001010010010";
    case '8':
      return "111101111101111";
    case '9':
      return "111101111001111";
    case '.':
      return "000000000000010";
    case 'A':
      return "010101111101101";
    case 'D':
      return "110101101101110";
    case 'F':
      return "111100110100100";
    case 'M':
      return "101111111101101";
    case 'N':
      return "111101101101101";
    case 'P':
      return "111101111100100";
    case 'R':
      return "110101110101101";
    case 'S':
      return "111100111001111";
    case 'W':
      return "101101111111101";
    // Characters without a shape, the space among them, come out blank but still take their width
    // in drawStats.
    default:
      return "000000000000000";
  }
}

}  // namespace

struct SceneRenderer::Impl {
  SDL_Renderer* renderer;
  // Entries stay until dropTextures() or setRenderer(). The map keeps its elements in place when
  // it grows, so a TextureState pointer stays good while more images are added.
  std::unordered_map<const Image*, TextureState> images;
  std::unordered_map<const Label*, LabelEntry> labels;
  TextureState dot;
  FrameStats stats;
  // Advanced by beginFrame, hence by drawTree as well as drawFrame; label ages are measured in it.
  std::uint64_t frame = 0;
  double smoothedFps = 0;
  // A zero time point means that no frame has been drawn by drawFrame yet.
  std::chrono::steady_clock::time_point lastFrameStart{};

  // Per frame: design → output pixels; the frame's box in output pixels (y down) and the
  // whole output in design units.
  Affine device;
  Rect frameBox;
  Rect visible;
  float renderScale = 1;
  // Members rather than locals so their capacity is reused from one particle system to the next.
  std::vector<SDL_Vertex> vertices;
  std::vector<int> indices;
  // The clip in force while a subtree with a clip rectangle is drawn, in output pixels.
  std::optional<SDL_Rect> clip;

  explicit Impl(SDL_Renderer* r) : renderer(r) {}

  // Destroys textures, so the SDL_Renderer must still exist here unless the caches were emptied
  // before.
  ~Impl() { dropTextures(); }

  void dropTextures() {
    for (auto& [image, tex] : images) SDL_DestroyTexture(tex.texture);
    images.clear();
    for (auto& [label, entry] : labels) freeLines(entry);
    labels.clear();
    if (dot.texture) SDL_DestroyTexture(dot.texture);
    dot = {};
  }

  // Leaves the entry's other fields alone; labelTextures overwrites them when it rebuilds.
  static void freeLines(LabelEntry& entry) {
    for (auto& line : entry.lines) SDL_DestroyTexture(line.tex.texture);
    entry.lines.clear();
  }

  // Colour and alpha are separate SDL settings, so a label that merely fades costs one call, not
  // two.
  void setMod(TextureState& t, SDL_Color c) {
    if (c.r != t.mod.r || c.g != t.mod.g || c.b != t.mod.b) SDL_SetTextureColorMod(t.texture, c.r, c.g, c.b);
    if (c.a != t.mod.a) SDL_SetTextureAlphaMod(t.texture, c.a);
    t.mod = c;
  }

  void setBlend(TextureState& t, SDL_BlendMode mode) {
    if (mode != t.blend) SDL_SetTextureBlendMode(t.texture, mode);
    t.blend = mode;
  }

  void beginFrame(const Director& director) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    // A design size of zero would divide by zero below, so one design unit then equals one output
    // pixel.
    Size design = director.winSize();
    if (design.width <= 0 || design.height <= 0) design = {float(w), float(h)};
    // The view's frame where the view describes this output; else (a screenshot at the
    // frame's size) the frame is the whole output.
    frameBox = {0, 0, float(w), float(h)};
    const View* view = director.view();
    bool placed =
        view && std::lround(view->outputSize().width) == w && std::lround(view->outputSize().height) == h;
    // Sizes are compared after rounding, so a view of 639.8 units still matches an output 640
    // pixels wide.
    if (placed)
      frameBox = {view->frameOrigin().x, view->frameOrigin().y, view->frameSize().width,
                  view->frameSize().height};
    // With a 320 × 480 design in a 640 × 960 frame at the origin both scales are 2, and y maps to
    // 960 - 2y: design y 0 lands on the bottom edge, 480 on the top.
    float sx = frameBox.size.width / design.width, sy = frameBox.size.height / design.height;
    // GL design units (y up) to output pixels (y down), each axis stretched over the frame.
    device = {sx, 0, 0, -sy, frameBox.origin.x, frameBox.origin.y + frameBox.size.height};
    visible = placed ? view->visibleRect() : Rect{0, 0, design.width, design.height};
    // The larger scale sets the pixel size of label text, so it is not enlarged on the more
    // stretched axis.
    renderScale = std::max(sx, sy);
    clip.reset();
    SDL_RenderSetClipRect(renderer, nullptr);
    stats = {};
    ++frame;
  }

  /// From here on nothing is drawn beyond the frame (when it is smaller than the output).
  void clipToFrame() {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    SDL_Rect box{static_cast<int>(std::lround(frameBox.minX())),
                 static_cast<int>(std::lround(frameBox.minY())),
                 static_cast<int>(std::lround(frameBox.size.width)),
                 static_cast<int>(std::lround(frameBox.size.height))};
    // A frame that covers the output needs no clip. The member then stays empty, and visit has
    // nothing to lift for nodes that draw beyond the frame.
    if (box.x <= 0 && box.y <= 0 && box.x + box.w >= w && box.y + box.h >= h) return;
    clip = box;
    SDL_RenderSetClipRect(renderer, &box);
  }

  void unclip() {
    clip.reset();
    SDL_RenderSetClipRect(renderer, nullptr);
  }

  // A failed creation is cached as a null texture too, so it is not tried again each frame;
  // dropTextures() gives it another chance.
  TextureState* imageTexture(const Image* image) {
    auto it = images.find(image);
    if (it != images.end()) return it->second.texture ? &it->second : nullptr;
    TextureState state;
    state.texture = SDL_CreateTextureFromSurface(renderer, image->surface);
    if (state.texture) SDL_SetTextureBlendMode(state.texture, SDL_BLENDMODE_BLEND);
    // Opaque pictures drawn at full opacity are copied without blending (much cheaper in software).
    state.opaque = fullyOpaque(image->surface);
    auto& slot = images.emplace(image, state).first->second;
    return slot.texture ? &slot : nullptr;
  }

  // Made on first need. If creation fails the returned state has a null texture, which the caller
  // must check, and the next call tries again.
  TextureState& dotTexture() {
    if (dot.texture) return dot;
    // A white dot whose alpha falls off smoothly from the centre.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, kDotSize, kDotSize, 32, SDL_PIXELFORMAT_RGBA32);
    auto* px = static_cast<std::uint8_t*>(s->pixels);
    for (int y = 0; y < kDotSize; ++y) {
      for (int x = 0; x < kDotSize; ++x) {
        // Samples at pixel centres, scaled to -1..1: x 0 gives about -0.98 and x 63 about 0.98, so
        // the dot is symmetric.
        float dx = (x + 0.5f) / kDotSize * 2 - 1, dy = (y + 0.5f) / kDotSize * 2 - 1;
        float r = std::sqrt(dx * dx + dy * dy);
        // With t = 1 - r this is t²(3 - 2t): 1 at the centre, 0.5 at half the radius (alpha 128),
        // and 0 from the rim out to the corners.
        float a = r >= 1 ? 0 : (1 - r) * (1 - r) * (3 - 2 * (1 - r));
        std::uint8_t* p = px + y * s->pitch + x * 4;
        // White even where alpha is 0, so filtered edges do not pick up a dark fringe.
        p[0] = p[1] = p[2] = 255;
        p[3] = static_cast<std::uint8_t>(std::lround(std::clamp(a, 0.0f, 1.0f) * 255));
      }
    }
    dot.texture = SDL_CreateTextureFromSurface(renderer, s);
    SDL_FreeSurface(s);
    if (dot.texture) SDL_SetTextureBlendMode(dot.texture, SDL_BLENDMODE_BLEND);
    return dot;
  }

  // Draws the local rectangle (x0, y0)–(x1, y1) of a node whose output transform is m,
  // showing the whole texture; y1 is the top edge in GL orientation.
  void drawQuad(TextureState& tex, const Affine& m, float x0, float y0, float x1, float y1, SDL_Color color) {
    // Label textures are not marked opaque, so text is blended even at full opacity.
    setBlend(tex, tex.opaque && color.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    if (std::fabs(m.b) < 1e-6f && std::fabs(m.c) < 1e-6f) {
      // Axis-aligned (the usual case): a plain copy, mirrored for negative scales.
      setMod(tex, color);
      float ax = m.a * x0 + m.tx, bx = m.a * x1 + m.tx;
      // m.d is normally negative because the device transform turns y over, which puts the top
      // edge y1 at the smaller output y.
      float ay = m.d * y1 + m.ty, by = m.d * y0 + m.ty;
      // Sizes straight from the scale, so an unscaled picture keeps its exact pixel size.
      SDL_FRect dst{std::min(ax, bx), std::min(ay, by), std::fabs(m.a * (x1 - x0)),
                    std::fabs(m.d * (y1 - y0))};
      // The signs differ for the same reason: an upright node has m.d < 0, so a positive m.d means
      // it is mirrored vertically. At device scale 2, a node scaled by -1 in y has m.d = 2 and is
      // flipped.
      int flip = (m.a < 0 ? SDL_FLIP_HORIZONTAL : 0) | (m.d > 0 ? SDL_FLIP_VERTICAL : 0);
      if (flip == 0)
        SDL_RenderCopyF(renderer, tex.texture, nullptr, &dst);
      else
        SDL_RenderCopyExF(renderer, tex.texture, nullptr, &dst, 0, nullptr, SDL_RendererFlip(flip));
      ++stats.drawCalls;
      return;
    }
    // Turned or sheared: two textured triangles.
    setMod(tex, {255, 255, 255, 255});
    // Colour travels in the vertices here. The corners run top left, top right, bottom right,
    // bottom left, in step with uv, whose v is 0 at the picture's top row.
    Vec2 corners[4] = {m.apply({x0, y1}), m.apply({x1, y1}), m.apply({x1, y0}), m.apply({x0, y0})};
    const SDL_FPoint uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    SDL_Vertex v[4];
    for (int i = 0; i < 4; ++i) v[i] = {{corners[i].x, corners[i].y}, color, uv[i]};
    static const int quad[6] = {0, 1, 2, 0, 2, 3};
    SDL_RenderGeometry(renderer, tex.texture, v, 4, quad, 6);
    ++stats.drawCalls;
  }

  // The picture is stretched over the node's content size, whatever its own pixel size. A fully
  // transparent sprite returns before its texture is even created.
  void drawSprite(Sprite& sprite, const Affine& m) {
    const Image* image = sprite.image();
    if (!image || sprite.opacity() == 0) return;
    TextureState* tex = imageTexture(image);
    if (!tex) return;
    Color3B c = sprite.color();
    Size size = sprite.contentSize();
    drawQuad(*tex, m, 0, 0, size.width, size.height, {c.r, c.g, c.b, sprite.opacity()});
  }

  // Returns the label's line textures, rebuilding all of them when the owner, text revision, pixel
  // size or fonts revision differs from what the entry records.
  LabelEntry* labelTextures(Label& label, Resources& resources) {
    const TextLayout& layout = label.layout();
    int designPx = static_cast<int>(std::lround(std::fmax(label.fontSize(), 1.0f)));
    // Glyphs are rendered at output resolution: size 24 at scale 2 gives 48 pixels. Size 600 would
    // give 1200 and is held to 1024; drawLabel's factor makes up the difference.
    int pixelSize = std::clamp(static_cast<int>(std::lround(designPx * renderScale)), 1, 1024);
    auto& entry = labels[&label];
    // Stamped before the cache check, so reused and rebuilt entries alike count as drawn this
    // frame.
    entry.lastUsed = frame;
    if (entry.owner.get() == &label && entry.revision == label.revision() && entry.pixelSize == pixelSize &&
        entry.fontsRevision == resources.fontsRevision())
      return &entry;
    freeLines(entry);
    entry.owner = label.ref();
    entry.revision = label.revision();
    entry.pixelSize = pixelSize;
    entry.fontsRevision = resources.fontsRevision();
    for (const auto& text : layout.lines) {
      LineTexture line;
      if (!text.empty()) {
        // White glyphs; the label's colour and opacity are applied when drawing.
        if (SDL_Surface* s = resources.renderLine(text, label.fontFile(), pixelSize, label.bold())) {
          line.tex.texture = SDL_CreateTextureFromSurface(renderer, s);
          line.width = s->w;
          line.height = s->h;
          SDL_FreeSurface(s);
          if (line.tex.texture) SDL_SetTextureBlendMode(line.tex.texture, SDL_BLENDMODE_BLEND);
        }
      }
      entry.lines.push_back(line);
    }
    return &entry;
  }

  void drawLabel(Label& label, const Affine& m, Resources& resources) {
    const TextLayout& layout = label.layout();
    if (layout.lines.empty() || label.opacity() == 0 || !std::isfinite(label.fontSize())) return;
    LabelEntry* entry = labelTextures(label, resources);
    if (!entry || entry->lines.empty()) return;
    float designPx = std::fmax(std::round(label.fontSize()), 1.0f);
    // Output texture pixels back to design units, at the share of its size a fitted label has.
    float k = designPx / entry->pixelSize * layout.scale;
    Color3B c = label.color();
    SDL_Color color{c.r, c.g, c.b, label.opacity()};
    float boxWidth = label.contentSize().width, top = label.contentSize().height;
    for (std::size_t i = 0; i < entry->lines.size() && i < layout.lines.size(); ++i) {
      LineTexture& line = entry->lines[i];
      // Lines stack downwards from the top of the content box. With top 60 and line height 30 they
      // start at 60 and 30; a line without a texture is skipped but keeps its space.
      float lineTop = top - layout.lineHeight * static_cast<float>(i);
      if (!line.tex.texture) continue;
      float w = line.width * k, h = line.height * k;
      float x = 0;
      if (label.alignment() == TextAlign::Center) x = (boxWidth - w) / 2;
      if (label.alignment() == TextAlign::Right) x = boxWidth - w;
      drawQuad(line.tex, m, x, lineTop - h, x + w, lineTop, color);
    }
  }

  // Gathers the whole system into one geometry call, with position, rotation and colour worked out
  // per particle on the CPU.
  void drawParticles(ParticleSystem& system, const Affine& m) {
    const auto& particles = system.particles();
    if (particles.empty() || system.opacity() == 0) return;
    TextureState* tex = nullptr;
    if (system.texture()) tex = imageTexture(system.texture());
    // The soft dot stands in both for a system without a picture and for a picture whose texture
    // could not be made.
    if (!tex) tex = &dotTexture();
    if (!tex->texture) return;
    setMod(*tex, {255, 255, 255, 255});
    SDL_BlendMode previous = tex->blend;
    setBlend(*tex, system.config().additive ? SDL_BLENDMODE_ADD : SDL_BLENDMODE_BLEND);

    vertices.clear();
    indices.clear();
    float opacity = system.opacity() / 255.0f;
    for (const Particle& p : particles) {
      float half = p.size / 2;
      if (half <= 0) continue;
      // Particle rotation is clockwise, like node rotation.
      float r = -p.rotation * float(M_PI) / 180.0f;
      float cs = std::cos(r) * half, sn = std::sin(r) * half;
      // Corners of a square turned about its centre, in the order of uv; cs and sn already include
      // the half size. For size 10 and rotation 90, cs is 0 and sn is -5, so the top left corner
      // moves to (5, 5), the top right: clockwise.
      Vec2 local[4] = {{-cs - sn, -sn + cs}, {cs - sn, sn + cs}, {cs + sn, sn - cs}, {-cs + sn, -sn - cs}};
      auto channel = [](float v) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
      };
      SDL_Color color{channel(p.color[0]), channel(p.color[1]), channel(p.color[2]),
                      channel(p.color[3] * opacity)};
      const SDL_FPoint uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      int base = static_cast<int>(vertices.size());
      bool ok = true;
      for (int i = 0; i < 4; ++i) {
        Vec2 out = m.apply(p.position + local[i]);
        ok = ok && std::isfinite(out.x) && std::isfinite(out.y);
        vertices.push_back({{out.x, out.y}, color, uv[i]});
      }
      // Takes back this particle's four vertices. Its indices are not added yet, so the rest of
      // the batch stays consistent.
      if (!ok) {
        vertices.resize(base);
        continue;
      }
      // Indices count from the particle's first vertex: the second one kept has base 4 and adds 4,
      // 5, 6, 4, 6, 7.
      for (int i : {0, 1, 2, 0, 2, 3}) indices.push_back(base + i);
    }
    if (!indices.empty()) {
      SDL_RenderGeometry(renderer, tex->texture, vertices.data(), int(vertices.size()), indices.data(),
                         int(indices.size()));
      ++stats.drawCalls;
    }
    setBlend(*tex, previous);
  }

  /// The output pixels a node's clip rectangle covers, cut to the clip in force; false when
  /// nothing of it is left.
  bool clipBox(const Rect& local, const Affine& m, SDL_Rect& out) const {
    Extent e = m.applyToExtent(local);
    // Whole pixels whose centres lie inside, so two lists that touch share no row.
    int left = static_cast<int>(std::lround(e.minX)), right = static_cast<int>(std::lround(e.maxX));
    // Right and bottom are exclusive. Two boxes meeting at y 100.4 both round to 100: the upper
    // ends with row 99 and the lower starts at row 100.
    int top = static_cast<int>(std::lround(e.minY)), bottom = static_cast<int>(std::lround(e.maxY));
    if (clip) {
      left = std::max(left, clip->x);
      top = std::max(top, clip->y);
      right = std::min(right, clip->x + clip->w);
      bottom = std::min(bottom, clip->y + clip->h);
    }
    // Boxes that do not overlap give a zero or negative size, reported as false.
    out = {left, top, right - left, bottom - top};
    return out.w > 0 && out.h > 0;
  }

  // Draws a node and its descendants under the parent's transform. An invisible node hides its
  // whole subtree.
  void visit(Node& node, const Affine& parent, Resources& resources) {
    if (!node.visible()) return;
    Affine m = parent * node.nodeToParentTransform();
    if (!finite(m)) return;
    // Lifts every clip in force, those of clipping ancestors included, for this subtree, then puts
    // the outer one back for the siblings that follow.
    if (node.drawsBeyondFrame() && clip) {
      std::optional<SDL_Rect> outer = clip;
      clip.reset();
      SDL_RenderSetClipRect(renderer, nullptr);
      visitClipped(node, m, resources);
      clip = outer;
      SDL_RenderSetClipRect(renderer, &*outer);
      return;
    }
    visitClipped(node, m, resources);
  }

  void visitClipped(Node& node, const Affine& m, Resources& resources) {
    if (const std::optional<Rect>& local = node.clipRect()) {
      SDL_Rect box;
      // Nothing of the clip is left, so the children are skipped too and no empty rectangle
      // reaches SDL.
      if (local->empty() || !clipBox(*local, m, box)) return;
      std::optional<SDL_Rect> outer = clip;
      clip = box;
      SDL_RenderSetClipRect(renderer, &box);
      visitInside(node, m, resources);
      clip = outer;
      // A null rectangle switches SDL's clipping off, which is right when no outer clip was in
      // force.
      SDL_RenderSetClipRect(renderer, outer ? &*outer : nullptr);
      return;
    }
    visitInside(node, m, resources);
  }

  void visitInside(Node& node, const Affine& m, Resources& resources) {
    const auto& children = node.children();
    std::size_t i = 0;
    // Relies on children being sorted by zOrder: the loop stops at the first that is not negative,
    // and those from there on are drawn over the node itself.
    for (; i < children.size() && children[i]->zOrder() < 0; ++i) visit(*children[i], m, resources);
    // Counts each node reached, including plain containers and fully transparent ones that issue
    // no draw call.
    ++stats.nodesDrawn;
    if (auto* sprite = dynamic_cast<Sprite*>(&node))
      drawSprite(*sprite, m);
    else if (auto* label = dynamic_cast<Label*>(&node))
      drawLabel(*label, m, resources);
    else if (auto* particles = dynamic_cast<ParticleSystem*>(&node))
      drawParticles(*particles, m);
    for (; i < children.size(); ++i) visit(*children[i], m, resources);
  }

  void sweepLabels() {
    // Looks once in 120 frames, so with drawFrame alone an idle label's textures live 121 to 240
    // frames past their last use.
    if (frame % kLabelIdleFrames != 0) return;
    for (auto it = labels.begin(); it != labels.end();) {
      if (frame - it->second.lastUsed > kLabelIdleFrames || !it->second.owner) {
        freeLines(it->second);
        it = labels.erase(it);
      } else {
        ++it;
      }
    }
  }

  void drawStats(const Director& director) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    char lines[3][32];
    std::snprintf(lines[0], sizeof lines[0], "FPS %.1f", smoothedFps);
    std::snprintf(lines[1], sizeof lines[1], "MS %.2f", stats.drawSeconds * 1000);
    std::snprintf(lines[2], sizeof lines[2], "DRAWS %d", stats.drawCalls);
    // Size of one font pixel: 3 at an output height of 1200, and 1 below 800.
    int dot = std::max(1, h / 400);
    // Five glyph rows and one of spacing make a line; likewise three columns and one of spacing
    // make the 4 * dot advance below.
    int lineHeight = 6 * dot, left = 2 * dot;
    int top = h - 3 * lineHeight - 2 * dot;
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 160);
    // Wide enough for 12 characters. At height 1200, top is 1140 and the panel runs from 1137 for
    // 63 pixels, ending flush with the bottom edge.
    SDL_Rect panel{0, top - dot, 4 * dot * 12 + 2 * left, 3 * lineHeight + 3 * dot};
    SDL_RenderFillRect(renderer, &panel);
    SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    // Collected first so that all the text goes out in one fill call; the overlay's own calls are
    // not added to the count it shows.
    std::vector<SDL_Rect> pixels;
    for (int l = 0; l < 3; ++l) {
      int x = left;
      for (const char* c = lines[l]; *c; ++c, x += 4 * dot) {
        const char* g = glyph(*c);
        for (int i = 0; i < 15; ++i)
          if (g[i] == '1')
            pixels.push_back({x + (i % 3) * dot, top + l * lineHeight + (i / 3) * dot, dot, dot});
      }
    }
    SDL_RenderFillRects(renderer, pixels.data(), int(pixels.size()));
  }
};

SceneRenderer::SceneRenderer(SDL_Renderer* renderer) : impl_(std::make_unique<Impl>(renderer)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
SceneRenderer::~SceneRenderer() = default;

// Refers to the live counters, which the next drawFrame or drawTree resets.
const FrameStats& SceneRenderer::lastFrame() const {
  return impl_->stats;
}

void SceneRenderer::dropTextures() {
  impl_->dropTextures();
}

void SceneRenderer::setRenderer(SDL_Renderer* renderer) {
  // Whatever was not dropped belonged to the old renderer: forgotten, never destroyed here.
  impl_->images.clear();
  impl_->labels.clear();
  impl_->dot = {};
  impl_->renderer = renderer;
}

// Also resets the statistics and advances the frame count, but sets no frame clip, measures no
// time and sweeps no labels.
void SceneRenderer::drawTree(Node& root, const Director& director, Resources& resources) {
  impl_->beginFrame(director);
  impl_->visit(root, impl_->device, resources);
}

void SceneRenderer::drawFrame(Director& director, Resources& resources) {
  auto start = std::chrono::steady_clock::now();
  // Measured from start to start, so time spent outside this method counts towards the frame rate.
  if (impl_->lastFrameStart.time_since_epoch().count() != 0) {
    double seconds = std::chrono::duration<double>(start - impl_->lastFrameStart).count();
    if (seconds > 0) {
      double fps = 1.0 / seconds;
      // A moving average: at 60, one frame measured at 30 gives 60 * 0.9 + 30 * 0.1 = 57.
      impl_->smoothedFps = impl_->smoothedFps == 0 ? fps : impl_->smoothedFps * 0.9 + fps * 0.1;
    }
  } else {
    // The first frame has nothing to measure from and takes the Director's interval; the floor
    // avoids dividing by zero and caps the value at 1000.
    impl_->smoothedFps = 1.0 / std::max(director.frameInterval(), 1e-3f);
  }
  impl_->lastFrameStart = start;

  SDL_Renderer* r = impl_->renderer;
  Color3B clear = director.clearColor();
  SDL_SetRenderDrawColor(r, clear.r, clear.g, clear.b, 255);
  SDL_RenderClear(r);
  impl_->beginFrame(director);
  // The old scene darkens through the first half of a fade, the new one brightens after.
  Scene* scene = director.outgoingScene() ? director.outgoingScene() : director.runningScene();
  if (scene) {
    // The backdrop fills the output; the scene stays inside its frame, so nothing it keeps
    // beyond the design area (rows still to come) shows around it.
    if (Node* backdrop = scene->backdrop(impl_->visible)) impl_->visit(*backdrop, impl_->device, resources);
    impl_->clipToFrame();
    impl_->visit(*scene, impl_->device, resources);
    impl_->unclip();
  }

  float darkness = std::clamp(director.transitionDarkness(), 0.0f, 1.0f);
  if (darkness > 0) {
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(r, 0, 0, 0, static_cast<std::uint8_t>(std::lround(darkness * 255)));
    // A null rectangle means the whole output, backdrop included, which works because the frame
    // clip has already been lifted.
    SDL_RenderFillRect(r, nullptr);
    ++impl_->stats.drawCalls;
  }
  // Drawn after the darkness and without the frame clip, so a fade does not dim it.
  if (Node* overlay = director.overlay()) impl_->visit(*overlay, impl_->device, resources);
  // Taken before drawStats, which prints it, so the statistics overlay is left out of the time.
  impl_->stats.drawSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (director.displayStats()) impl_->drawStats(director);
  impl_->sweepLabels();
}

}  // namespace engine
