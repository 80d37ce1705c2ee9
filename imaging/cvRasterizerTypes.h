// The vector path: a growable list of points, each with the kind that says
// how it continues the outline. Glyph outlines, SVG icons and the shape
// builders here fill it; the toolkit's rasterizer reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cv {

constexpr int32_t kPathMove = 0;
constexpr int32_t kPathLine = 1;
constexpr int32_t kPathQuadratic = 2;
constexpr int32_t kPathCubic = 3;
constexpr int32_t kPathClose = 9;

struct TPathItem {
  float X, Y;
  int32_t Kind;
};

// The length of Points is the capacity; Count points are in use.
struct TPath {
  std::vector<TPathItem> Points;
  int32_t Count = 0;

  int32_t AllocPoint();
  void AddPoint(float x, float y, int32_t kind);
  void AddRect(float x, float y, float w, float h);
  // The outer contour runs clockwise on the screen, the inner one against it.
  void AddFrame(float x, float y, float w, float h, float t);
  // Each corner is one quadratic segment whose control point is the corner.
  void AddRoundRect(float x, float y, float w, float h, float r);
};

}  // namespace cv
