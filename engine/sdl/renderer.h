#pragma once

#include <memory>

struct SDL_Renderer;

namespace engine {

class Director;
class Node;
class Resources;

/// What the last drawn frame cost.
struct FrameStats {
  int drawCalls = 0;
  int nodesDrawn = 0;
  double drawSeconds = 0;  ///< CPU time spent issuing the frame, usually well under 1/60
};

/// Draws the Director's scene through an SDL_Renderer exactly as the node tree says: the
/// design area is stretched over the view's frame (exact fit), which is the whole output
/// unless the view stands it inside a larger one; around it the scene's backdrop. Textures of
/// pictures are cached per image, those of labels per label revision. The renderer must
/// outlive nothing it caches: make one per SDL_Renderer, and drop it before the Resources.
class SceneRenderer {
 public:
  explicit SceneRenderer(SDL_Renderer* renderer);
  ~SceneRenderer();
  SceneRenderer(const SceneRenderer&) = delete;
  SceneRenderer& operator=(const SceneRenderer&) = delete;

  /// Clears and draws one frame: the running scene (or, in the first half of a fade, the
  /// outgoing one), the fade's darkness, and the statistics overlay when the Director shows
  /// it. Does not present.
  void drawFrame(Director& director, Resources& resources);
  /// Draws one tree (and its children) as if root were the scene, with no clearing.
  void drawTree(Node& root, const Director& director, Resources& resources);

  const FrameStats& lastFrame() const;

  /// Lets go of every cached texture (pictures, labels' text, the particle dot), so each is
  /// made again from its image or text when next drawn: for a renderer whose device lost
  /// them, or before the renderer is replaced.
  void dropTextures();
  /// Draws through another renderer from now on. Call dropTextures() while the old one
  /// still exists: nothing made by it is kept.
  void setRenderer(SDL_Renderer* renderer);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
