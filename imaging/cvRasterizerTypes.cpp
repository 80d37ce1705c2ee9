/*
 * Appends points to a path and builds rectangles, frames and rounded rectangles out of them. The
 * builders go through AddPoint, which takes the next free slot from AllocPoint, so shapes
 * accumulate as further contours of the same path.
 */
#include "imaging/cvRasterizerTypes.h"

namespace cv {

namespace {

constexpr int32_t kFirstCapacity = 16;

}  // namespace

// Returns the index of the next free slot. Capacity runs 0, 16, 32, 64, so the 17th point doubles
// 16 to 32. Growth can move the array, so pointers into Points do not survive a call.
int32_t TPath::AllocPoint() {
  if (Count >= static_cast<int32_t>(Points.size()))
    Points.resize(Points.empty() ? kFirstCapacity : Points.size() * 2);
  return Count++;
}

void TPath::AddPoint(float x, float y, int32_t kind) { Points[static_cast<size_t>(AllocPoint())] = {x, y, kind}; }

void TPath::AddRect(float x, float y, float w, float h) {
  AddPoint(x, y, kPathMove);
  AddPoint(x + w, y, kPathLine);
  AddPoint(x + w, y + h, kPathLine);
  AddPoint(x, y + h, kPathLine);
  AddPoint(x, y, kPathLine);
}

// The band is centred on the rectangle's edge and 2t thick: x = 10, w = 20, t = 1 gives an outer
// contour from 9 to 31 and an inner one from 11 to 29.
void TPath::AddFrame(float x, float y, float w, float h, float t) {
  AddPoint(x - t, y - t, kPathMove);
  AddPoint(x + w + t, y - t, kPathLine);
  AddPoint(x + w + t, y + h + t, kPathLine);
  AddPoint(x - t, y + h + t, kPathLine);
  AddPoint(x - t, y - t, kPathLine);
  AddPoint(x + t, y + t, kPathMove);
  AddPoint(x + t, y + h - t, kPathLine);
  AddPoint(x + w - t, y + h - t, kPathLine);
  AddPoint(x + w - t, y + t, kPathLine);
  AddPoint(x + t, y + t, kPathLine);
}

void TPath::AddRoundRect(float x, float y, float w, float h, float r) {
  AddPoint(x + r, y, kPathMove);
  AddPoint(x + w - r, y, kPathLine);
  AddPoint(x + w, y, kPathQuadratic);
  AddPoint(x + w, y + r, kPathQuadratic);
  AddPoint(x + w, y + h - r, kPathLine);
  AddPoint(x + w, y + h, kPathQuadratic);
  AddPoint(x + w - r, y + h, kPathQuadratic);
  AddPoint(x + r, y + h, kPathLine);
  AddPoint(x, y + h, kPathQuadratic);
  AddPoint(x, y + h - r, kPathQuadratic);
  AddPoint(x, y + r, kPathLine);
  AddPoint(x, y, kPathQuadratic);
  AddPoint(x + r, y, kPathQuadratic);
}

}  // namespace cv
