// Inside the device: the draw of a primitive run and the clear of
// rectangles. Vertices are transformed, assembled, culled and clipped at the
// near and far planes, then rasterised with pixel centres at integer
// coordinates and the top-left fill rule, in tiles spread over the threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "winport/d3d9/draw_state.h"

namespace winport::d3d9 {

// The vertices of a primitive type needed for count primitives.
uint64_t VerticesFor(D3DPRIMITIVETYPE type, uint64_t count);

// Draws count primitives from the vertex at start; vertices holds
// vertexCount vertices of the state's layout (checked by the caller).
void DrawPrimitives(const DrawState& state, D3DPRIMITIVETYPE type, const uint8_t* vertices, uint32_t start,
                    uint32_t count);

// Fills the rectangle (clipped to the image) with a colour in 0..1.
void FillRect(Image& image, const RECT& rect, const float rgba[4]);

// Draws and fills of one render target, set up when they are made and
// rasterised later all together: every band of rows takes them in order,
// so that no draw waits for the threads to finish the one before, and the
// rows stay at hand from one to the next. The pixels come out as the same
// draws and fills one by one give them.
class DrawQueue {
 public:
  DrawQueue();
  ~DrawQueue();
  DrawQueue(const DrawQueue&) = delete;
  DrawQueue& operator=(const DrawQueue&) = delete;

  // DrawPrimitives, waiting for Run: the vertices are read now, the state
  // is copied with the shader constants it points to, and the images it
  // names must stay until Run. Points and lines are drawn at once, after
  // what waits.
  void Draw(const DrawState& state, D3DPRIMITIVETYPE type, const uint8_t* vertices, uint32_t start, uint32_t count);
  // FillRect, waiting for Run.
  void Fill(Image& image, const RECT& rect, const float rgba[4]);
  bool Empty() const { return items_.empty(); }
  size_t Size() const { return items_.size(); }
  // Rasterises what waits, and forgets it.
  void Run();

 private:
  struct Item;
  static void MarkHidden(const std::vector<std::unique_ptr<Item>>& items);
  std::vector<std::unique_ptr<Item>> items_;
};

}  // namespace winport::d3d9
