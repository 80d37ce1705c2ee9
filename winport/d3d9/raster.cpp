#include "winport/d3d9/raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "winport/d3d9/d3d9_testing.h"
#include "winport/d3d9/pixel.h"
#include "winport/d3d9/sampler.h"
#include "winport/d3d9/workers.h"

namespace winport::d3d9 {

namespace {

// Vertex positions are snapped to 1/256 pixel before the edge tests.
constexpr int kSubpixelBits = 8;
constexpr int64_t kSubpixelOne = int64_t(1) << kSubpixelBits;
// Triangles are clipped to this many pixels around the viewport, which keeps
// the fixed-point edge arithmetic far from overflow.
constexpr double kGuardBandPixels = 1 << 18;
constexpr double kMinW = 1e-7;
// Rows are shaded in spans that start on these columns (from the clip
// rectangle's left edge), whichever thread draws them.
constexpr int kTileWidth = 128;
static_assert(kTileWidth <= kSpanWidth);
// The rows of one item of work.
constexpr int kBandHeight = 16;
constexpr int kMinBandHeight = 4;
// A draw is cut into at least this many bands per thread where its bands
// can be low enough.
constexpr int kBandsPerThread = 8;
constexpr int kTileHeight = 32;
// Draws covering fewer pixels run on the calling thread alone.
constexpr int64_t kParallelPixels = 16384;
constexpr int kMaxClipVertices = 16;

// The height of the bands that cut rows rows: lower for fewer rows, so
// that the threads that are done first wait less for the last band.
int BandHeight(int rows) {
  return std::clamp(rows / (kBandsPerThread * int(RasterThreadCount())), kMinBandHeight, kBandHeight);
}

struct Vertex {
  double x, y, z, w;
  float attr[kAttrCount];
};

struct Triangle {
  int64_t X[3], Y[3];
  int64_t edgeDx[3], edgeDy[3];
  int64_t threshold[3];
  // For an edge that is not horizontal, its bound on a row is
  // floor((k - threshold) / divisor) (k as in RasterRect), and k grows by
  // stepQuotient * divisor + stepRemainder from one row to the next.
  int64_t divisor[3], stepQuotient[3], stepRemainder[3];
  int minX, maxX, minY, maxY;
  PixelSetup setup;
};

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

float ReadFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

void ReadColor(const uint8_t* p, float* out) {
  D3DCOLOR c;
  std::memcpy(&c, p, 4);
  ColorToFloat(c, out);
}

Vertex FetchVertex(const DrawState& s, const uint8_t* base, uint32_t index) {
  const VertexLayout& l = s.layout;
  const uint8_t* p = base + size_t(index) * l.stride;
  double in[3] = {ReadFloat(p), ReadFloat(p + 4), ReadFloat(p + 8)};
  Vertex v;
  double out[4];
  for (int c = 0; c < 4; ++c)
    out[c] = in[0] * s.transform[0][c] + in[1] * s.transform[1][c] + in[2] * s.transform[2][c] + s.transform[3][c];
  v.x = out[0];
  v.y = out[1];
  v.z = out[2];
  v.w = out[3];
  std::fill(v.attr, v.attr + kAttrCount, 0.0f);
  if (l.diffuseOffset >= 0)
    ReadColor(p + l.diffuseOffset, v.attr + kAttrDiffuse);
  else
    std::fill(v.attr + kAttrDiffuse, v.attr + kAttrDiffuse + 4, 1.0f);
  if (l.specularOffset >= 0) ReadColor(p + l.specularOffset, v.attr + kAttrSpecular);
  if (s.lighting) {
    // No light is ever set, and the material follows the vertex colour, so
    // a lit vertex is black with its own alpha.
    std::fill(v.attr + kAttrDiffuse, v.attr + kAttrDiffuse + 3, 0.0f);
    std::fill(v.attr + kAttrSpecular, v.attr + kAttrSpecular + 4, 0.0f);
  }
  for (int t = 0; t < l.texCoordSets; ++t) {
    v.attr[kAttrTexCoord + 2 * t] = ReadFloat(p + l.texCoordOffset[t]);
    v.attr[kAttrTexCoord + 2 * t + 1] = ReadFloat(p + l.texCoordOffset[t] + 4);
  }
  return v;
}

// The clip planes as a * (x, y, z, w) + offset >= 0.
struct ClipPlane {
  double a[4];
  double offset;
};

int MakePlanes(const DrawState& s, ClipPlane* planes) {
  double g = kGuardBandPixels / std::max({double(s.viewportWidth), double(s.viewportHeight), 1.0});
  ClipPlane list[] = {
      {{0, 0, 1, 0}, 0},  {{0, 0, -1, 1}, 0}, {{0, 0, 0, 1}, -kMinW}, {{1, 0, 0, g}, 0},
      {{-1, 0, 0, g}, 0}, {{0, 1, 0, g}, 0},  {{0, -1, 0, g}, 0},
  };
  std::copy(std::begin(list), std::end(list), planes);
  return int(std::size(list));
}

double Distance(const ClipPlane& p, const Vertex& v) {
  return p.a[0] * v.x + p.a[1] * v.y + p.a[2] * v.z + p.a[3] * v.w + p.offset;
}

Vertex Lerp(const Vertex& a, const Vertex& b, double t) {
  Vertex r;
  r.x = a.x + (b.x - a.x) * t;
  r.y = a.y + (b.y - a.y) * t;
  r.z = a.z + (b.z - a.z) * t;
  r.w = a.w + (b.w - a.w) * t;
  auto ft = float(t);
  for (int i = 0; i < kAttrCount; ++i) r.attr[i] = a.attr[i] + (b.attr[i] - a.attr[i]) * ft;
  return r;
}

// Sutherland-Hodgman against every plane; answers the vertex count.
int ClipPolygon(const ClipPlane* planes, int planeCount, Vertex* poly, int count) {
  Vertex buffer[kMaxClipVertices];
  for (int p = 0; p < planeCount && count > 0; ++p) {
    int out = 0;
    for (int i = 0; i < count; ++i) {
      const Vertex& a = poly[i];
      const Vertex& b = poly[(i + 1) % count];
      double da = Distance(planes[p], a), db = Distance(planes[p], b);
      if (da >= 0) buffer[out++] = a;
      if ((da >= 0) != (db >= 0) && out < kMaxClipVertices) buffer[out++] = Lerp(a, b, da / (da - db));
    }
    std::copy(buffer, buffer + out, poly);
    count = out;
  }
  return count;
}

struct Screen {
  double x, y, rhw;
  float attr[kAttrCount];
};

Screen Project(const DrawState& s, const Vertex& v) {
  Screen r;
  r.rhw = 1.0 / v.w;
  r.x = s.viewportX + (1.0 + v.x * r.rhw) * s.viewportWidth * 0.5;
  r.y = s.viewportY + (1.0 - v.y * r.rhw) * s.viewportHeight * 0.5;
  std::memcpy(r.attr, v.attr, sizeof(r.attr));
  return r;
}

Plane MakePlane(double a0, double a1, double a2, double x10, double y10, double x20, double y20, double det) {
  Plane p;
  p.a0 = float(a0);
  p.dx = float(((a1 - a0) * y20 - (a2 - a0) * y10) / det);
  p.dy = float(((a2 - a0) * x10 - (a1 - a0) * x20) / det);
  return p;
}

class Rasterizer {
 public:
  explicit Rasterizer(const DrawState& state) : s_(state) { planeCount_ = MakePlanes(state, planes_); }

  void AddTriangle(const Vertex& a, const Vertex& b, const Vertex& c) {
    Vertex poly[kMaxClipVertices] = {a, b, c};
    int count = 3;
    bool inside = true;
    for (int p = 0; p < planeCount_ && inside; ++p)
      for (int i = 0; i < 3; ++i)
        if (Distance(planes_[p], poly[i]) < 0) inside = false;
    if (!inside) count = ClipPolygon(planes_, planeCount_, poly, count);
    if (count < 3) return;
    Screen screen[kMaxClipVertices];
    for (int i = 0; i < count; ++i) screen[i] = Project(s_, poly[i]);
    // Every piece of a clipped triangle takes the flat colour of the
    // triangle's first vertex.
    for (int i = 1; i + 1 < count; ++i) Setup(screen[0], screen[i], screen[i + 1], a);
  }

  void AddLine(const Vertex& a, const Vertex& b) {
    double t0 = 0, t1 = 1;
    for (int p = 0; p < planeCount_; ++p) {
      double da = Distance(planes_[p], a), db = Distance(planes_[p], b);
      if (da < 0 && db < 0) return;
      if (da < 0) t0 = std::max(t0, da / (da - db));
      if (db < 0) t1 = std::min(t1, da / (da - db));
    }
    if (t0 >= t1) return;
    lines_.push_back({Project(s_, Lerp(a, b, t0)), Project(s_, Lerp(a, b, t1))});
  }

  void AddPoint(const Vertex& v) {
    for (int p = 0; p < planeCount_; ++p)
      if (Distance(planes_[p], v) < 0) return;
    points_.push_back(Project(s_, v));
  }

  bool OnlyTriangles() const { return lines_.empty() && points_.empty(); }
  int64_t Pixels() const { return pixels_; }

  // The first and last rows the triangles reach within the clip rectangle;
  // false when there are none.
  bool Rows(int& first, int& last) const {
    first = s_.clipBottom;
    last = s_.clipTop - 1;
    for (const Triangle& t : triangles_) {
      first = std::min(first, t.minY);
      last = std::max(last, t.maxY);
    }
    first = std::max(first, s_.clipTop);
    last = std::min(last, s_.clipBottom - 1);
    return first <= last && s_.clipLeft < s_.clipRight;
  }

  // The triangles' pixels on rows y0 .. y1 - 1, in the spans RunTriangles
  // cuts.
  void RunRows(int y0, int y1) {
    int top = std::max(y0, s_.clipTop), bottom = std::min(y1, s_.clipBottom);
    if (triangles_.empty() || s_.clipRight <= s_.clipLeft || bottom <= top) return;
    RasterRect(s_.clipLeft, top, s_.clipRight, bottom, pixels_ >= kParallelPixels);
  }

  void Run() {
    RunTriangles();
    for (const auto& line : lines_) DrawLine(line.first, line.second);
    for (const auto& point : points_) {
      int px = int(std::ceil(point.x - 0.5)), py = int(std::ceil(point.y - 0.5));
      ShadePixel(px, py, point.attr);
    }
  }

 private:
  void Setup(const Screen& v0, const Screen& v1, const Screen& v2, const Vertex& provoking) {
    Triangle t;
    const Screen* v[3] = {&v0, &v1, &v2};
    for (int i = 0; i < 3; ++i) {
      t.X[i] = std::llround(v[i]->x * double(kSubpixelOne));
      t.Y[i] = std::llround(v[i]->y * double(kSubpixelOne));
    }
    int64_t area = (t.X[1] - t.X[0]) * (t.Y[2] - t.Y[0]) - (t.Y[1] - t.Y[0]) * (t.X[2] - t.X[0]);
    if (area == 0) return;
    // Positive area is clockwise on the screen (y grows downwards).
    if (s_.cullMode == D3DCULL_CCW && area < 0) return;
    if (s_.cullMode == D3DCULL_CW && area > 0) return;
    if (area < 0) {
      std::swap(v[1], v[2]);
      std::swap(t.X[1], t.X[2]);
      std::swap(t.Y[1], t.Y[2]);
      area = -area;
    }
    for (int e = 0; e < 3; ++e) {
      int a = e, b = (e + 1) % 3;
      t.edgeDx[e] = t.X[b] - t.X[a];
      t.edgeDy[e] = t.Y[b] - t.Y[a];
      bool topLeft = t.edgeDy[e] < 0 || (t.edgeDy[e] == 0 && t.edgeDx[e] > 0);
      t.threshold[e] = topLeft ? 0 : 1;
      t.divisor[e] = (t.edgeDy[e] < 0 ? -t.edgeDy[e] : t.edgeDy[e]) * kSubpixelOne;
      t.stepQuotient[e] = t.stepRemainder[e] = 0;
      if (t.edgeDy[e] != 0) {
        t.stepQuotient[e] = FloorDiv(t.edgeDx[e] * kSubpixelOne, t.divisor[e]);
        t.stepRemainder[e] = t.edgeDx[e] * kSubpixelOne - t.stepQuotient[e] * t.divisor[e];
      }
    }
    int64_t minX = std::min({t.X[0], t.X[1], t.X[2]}), maxX = std::max({t.X[0], t.X[1], t.X[2]});
    int64_t minY = std::min({t.Y[0], t.Y[1], t.Y[2]}), maxY = std::max({t.Y[0], t.Y[1], t.Y[2]});
    t.minX = int(std::max<int64_t>(CeilDiv(minX, kSubpixelOne), s_.clipLeft));
    t.maxX = int(std::min<int64_t>(FloorDiv(maxX, kSubpixelOne), s_.clipRight - 1));
    t.minY = int(std::max<int64_t>(CeilDiv(minY, kSubpixelOne), s_.clipTop));
    t.maxY = int(std::min<int64_t>(FloorDiv(maxY, kSubpixelOne), s_.clipBottom - 1));
    if (t.minX > t.maxX || t.minY > t.maxY) return;

    double fx[3], fy[3];
    for (int i = 0; i < 3; ++i) {
      fx[i] = double(t.X[i]) / double(kSubpixelOne);
      fy[i] = double(t.Y[i]) / double(kSubpixelOne);
    }
    double x10 = fx[1] - fx[0], y10 = fy[1] - fy[0], x20 = fx[2] - fx[0], y20 = fy[2] - fy[0];
    double det = x10 * y20 - x20 * y10;
    PixelSetup& ps = t.setup;
    ps.ox = float(fx[0]);
    ps.oy = float(fy[0]);
    ps.perspective = !(v[0]->rhw == v[1]->rhw && v[1]->rhw == v[2]->rhw);
    ps.q = MakePlane(v[0]->rhw, v[1]->rhw, v[2]->rhw, x10, y10, x20, y20, det);
    for (int k = 0; k < kAttrCount; ++k) {
      if (!((s_.attrMask >> k) & 1)) continue;
      double a[3];
      bool flat = s_.flatShading && k < kAttrTexCoord;
      for (int i = 0; i < 3; ++i) {
        double value = flat ? provoking.attr[k] : v[i]->attr[k];
        a[i] = ps.perspective ? value * v[i]->rhw : value;
      }
      ps.attr[k] = MakePlane(a[0], a[1], a[2], x10, y10, x20, y20, det);
    }
    pixels_ += int64_t(t.maxX - t.minX + 1) * (t.maxY - t.minY + 1);
    triangles_.push_back(t);
  }

  void RunTriangles() {
    if (triangles_.empty()) return;
    int left = s_.clipLeft, top = s_.clipTop, right = s_.clipRight, bottom = s_.clipBottom;
    if (right <= left || bottom <= top) return;
    if (pixels_ < kParallelPixels) {
      RasterRect(left, top, right, bottom, false);
      return;
    }
    // The threads take bands of whole rows, so that each streams through
    // rows of its own; the rows are cut into spans on the columns of tiles,
    // as wide as a span, whatever the bands. The bands cover the rows the
    // triangles reach, and a small draw has lower ones, so that the threads
    // that are done first wait less for the last band.
    int first, last;
    if (!Rows(first, last)) return;
    int height = BandHeight(last - first + 1);
    int bands = (last - first + height) / height;
    ParallelFor(bands, [&](int band) {
      int y0 = first + band * height;
      RasterRect(left, y0, right, std::min(y0 + height, last + 1), true);
    });
  }

  // Each row's span between the edges: a pixel centre is inside when
  // dx * (py - Ya) - dy * (px - Xa) >= threshold for every edge. For an edge
  // that is not horizontal this bounds px by a floor division, which is
  // done once per band and then carried from row to row as a quotient and
  // a remainder, exactly.
  void RasterRect(int x0, int y0, int x1, int y1, bool columns) {
    for (const Triangle& t : triangles_) {
      if (t.maxX < x0 || t.minX >= x1 || t.maxY < y0 || t.minY >= y1) continue;
      int yStart = std::max(t.minY, y0), yEnd = std::min(t.maxY, y1 - 1);
      int64_t quotient[3] = {}, remainder[3] = {};
      int64_t pyStart = int64_t(yStart) * kSubpixelOne;
      for (int e = 0; e < 3; ++e) {
        if (t.edgeDy[e] == 0) continue;
        int64_t n = t.edgeDx[e] * (pyStart - t.Y[e]) + t.edgeDy[e] * t.X[e] - t.threshold[e];
        quotient[e] = FloorDiv(n, t.divisor[e]);
        remainder[e] = n - quotient[e] * t.divisor[e];
      }
      for (int y = yStart; y <= yEnd; ++y) {
        int64_t lo = std::max(t.minX, x0), hi = std::min(t.maxX, x1 - 1);
        int64_t py = int64_t(y) * kSubpixelOne;
        for (int e = 0; e < 3; ++e) {
          int64_t dy = t.edgeDy[e];
          if (dy < 0) {
            lo = std::max(lo, -quotient[e]);
          } else if (dy > 0) {
            hi = std::min(hi, quotient[e]);
          } else if (t.edgeDx[e] * (py - t.Y[e]) < t.threshold[e]) {
            hi = lo - 1;
          }
          if (dy != 0) {
            quotient[e] += t.stepQuotient[e];
            remainder[e] += t.stepRemainder[e];
            if (remainder[e] >= t.divisor[e]) {
              remainder[e] -= t.divisor[e];
              ++quotient[e];
            }
          }
        }
        for (int64_t x = lo; x <= hi;) {
          int64_t end = columns ? x0 + ((x - x0) / kTileWidth + 1) * kTileWidth : x + kSpanWidth;
          end = std::min(end, hi + 1);
          ShadeSpan(s_, t.setup, y, int(x), int(end - x));
          x = end;
        }
      }
    }
  }

  void ShadePixel(int x, int y, const float* attr) {
    if (x < s_.clipLeft || x >= s_.clipRight || y < s_.clipTop || y >= s_.clipBottom) return;
    PixelSetup ps;
    ps.ox = float(x);
    ps.oy = float(y);
    for (int k = 0; k < kAttrCount; ++k) ps.attr[k].a0 = attr[k];
    ShadeSpan(s_, ps, y, x, 1);
  }

  // Lines step along their major axis; a pixel is drawn when its centre
  // lies in the half-open extent of the line on that axis, so joined lines
  // share no pixel.
  void DrawLine(const Screen& a, const Screen& b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    bool xMajor = std::fabs(dx) >= std::fabs(dy);
    double from = xMajor ? a.x : a.y, to = xMajor ? b.x : b.y;
    double length = to - from;
    if (length == 0) return;
    double step = length > 0 ? 1 : -1;
    double first = length > 0 ? std::ceil(from) : std::floor(from);
    double end = length > 0 ? std::ceil(to) : std::floor(to);
    for (double m = first; m != end; m += step) {
      double t = (m - from) / length;
      double minor = xMajor ? a.y + dy * t : a.x + dx * t;
      int pm = int(m), pn = int(std::floor(minor + 0.5));
      double rhw = a.rhw + (b.rhw - a.rhw) * t;
      float attr[kAttrCount];
      for (int k = 0; k < kAttrCount; ++k)
        attr[k] = float((a.attr[k] * a.rhw + (b.attr[k] * b.rhw - a.attr[k] * a.rhw) * t) / rhw);
      if (xMajor)
        ShadePixel(pm, pn, attr);
      else
        ShadePixel(pn, pm, attr);
    }
  }

  const DrawState& s_;
  ClipPlane planes_[8];
  int planeCount_ = 0;
  std::vector<Triangle> triangles_;
  std::vector<std::pair<Screen, Screen>> lines_;
  std::vector<Screen> points_;
  int64_t pixels_ = 0;
};

}  // namespace

uint64_t VerticesFor(D3DPRIMITIVETYPE type, uint64_t count) {
  if (count == 0) return 0;
  switch (type) {
    case D3DPT_POINTLIST:
      return count;
    case D3DPT_LINELIST:
      return count * 2;
    case D3DPT_LINESTRIP:
      return count + 1;
    case D3DPT_TRIANGLELIST:
      return count * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
      return count + 2;
    default:
      return 0;
  }
}

namespace {

void AddPrimitives(Rasterizer& raster, const DrawState& state, D3DPRIMITIVETYPE type, const uint8_t* vertices,
                   uint32_t start, uint32_t count) {
  uint64_t needed = VerticesFor(type, count);
  std::vector<Vertex> v(needed);
  for (uint64_t i = 0; i < needed; ++i) v[i] = FetchVertex(state, vertices, start + uint32_t(i));
  for (uint32_t p = 0; p < count; ++p) {
    switch (type) {
      case D3DPT_POINTLIST:
        raster.AddPoint(v[p]);
        break;
      case D3DPT_LINELIST:
        raster.AddLine(v[2 * p], v[2 * p + 1]);
        break;
      case D3DPT_LINESTRIP:
        raster.AddLine(v[p], v[p + 1]);
        break;
      case D3DPT_TRIANGLELIST:
        raster.AddTriangle(v[3 * p], v[3 * p + 1], v[3 * p + 2]);
        break;
      case D3DPT_TRIANGLESTRIP:
        // Odd triangles of a strip are wound the other way round; swapping
        // the last two keeps the first vertex as the provoking one.
        if (p % 2 == 0)
          raster.AddTriangle(v[p], v[p + 1], v[p + 2]);
        else
          raster.AddTriangle(v[p], v[p + 2], v[p + 1]);
        break;
      case D3DPT_TRIANGLEFAN:
        raster.AddTriangle(v[p + 1], v[p + 2], v[0]);
        break;
      default:
        return;
    }
  }
}

// The rows y0 .. y1 - 1 of the rectangle left .. right - 1 set to one texel.
void FillRows(Image& image, int left, int right, int y0, int y1, const uint8_t* texel) {
  uint32_t bpp = BytesPerTexel(image.format);
  for (int y = y0; y < y1; ++y) {
    uint8_t* p = image.Row(uint32_t(y)) + size_t(left) * bpp;
    if (bpp == 4) {
      uint32_t value;
      std::memcpy(&value, texel, 4);
      std::fill_n(reinterpret_cast<uint32_t*>(p), right - left, value);
      continue;
    }
    for (int x = left; x < right; ++x, p += bpp) std::memcpy(p, texel, bpp);
  }
}

}  // namespace

void DrawPrimitives(const DrawState& state, D3DPRIMITIVETYPE type, const uint8_t* vertices, uint32_t start,
                    uint32_t count) {
  Rasterizer raster(state);
  AddPrimitives(raster, state, type, vertices, start, count);
  raster.Run();
}

void FillRect(Image& image, const RECT& rect, const float rgba[4]) {
  int left = std::max<int>(rect.left, 0), top = std::max<int>(rect.top, 0);
  int right = std::min<int>(rect.right, int(image.width)), bottom = std::min<int>(rect.bottom, int(image.height));
  if (left >= right || top >= bottom) return;
  uint8_t texel[8];
  StoreTexel(image.format, texel, rgba);
  auto rows = [&](int band) {
    int y0 = top + band * kTileHeight;
    FillRows(image, left, right, y0, std::min(bottom, y0 + kTileHeight), texel);
  };
  int bands = (bottom - top + kTileHeight - 1) / kTileHeight;
  if (int64_t(right - left) * (bottom - top) < kParallelPixels) {
    for (int b = 0; b < bands; ++b) rows(b);
    return;
  }
  ParallelFor(bands, rows);
}

// A draw with its own copy of the state, or a fill.
struct DrawQueue::Item {
  DrawState state;
  float constants[kShaderConstantCount][4];
  std::unique_ptr<Rasterizer> raster;
  Image* image = nullptr;
  int left = 0, top = 0, right = 0, bottom = 0;
  uint8_t texel[8] = {};
  // The rows it reaches and the pixels it covers.
  int first = 0, last = -1;
  int64_t pixels = 0;
  // A later fill overwrites the columns hiddenLeft .. hiddenRight - 1 of
  // the rows hiddenTop .. hiddenBottom - 1 before anything reads them: a
  // draw leaves those rows out (the columns then hold all it may write), a
  // fill keeps only the columns either side.
  int hiddenTop = 0, hiddenBottom = 0, hiddenLeft = 0, hiddenRight = 0;

  Image* Target() const { return raster ? state.target : image; }
  // The columns it may write.
  int Left() const { return raster ? state.clipLeft : left; }
  int Right() const { return raster ? state.clipRight : right; }
  bool Samples(const Image* target) const {
    if (!raster) return false;
    for (const SamplerUnit& unit : state.samplers)
      for (const Image* level : unit.levels)
        if (level == target) return true;
    return false;
  }

  void RunRows(int y0, int y1) {
    int h0 = std::max(y0, hiddenTop), h1 = std::min(y1, hiddenBottom);
    if (h0 >= h1) return RunAllRows(y0, y1);
    if (y0 < h0) RunAllRows(y0, h0);
    if (!raster) {
      h0 = std::max(h0, top);
      h1 = std::min(h1, bottom);
      if (left < hiddenLeft && h0 < h1) FillRows(*image, left, hiddenLeft, h0, h1, texel);
      if (hiddenRight < right && h0 < h1) FillRows(*image, hiddenRight, right, h0, h1, texel);
    }
    if (h1 < y1) RunAllRows(h1, y1);
  }

 private:
  void RunAllRows(int y0, int y1) {
    if (raster) return raster->RunRows(y0, y1);
    y0 = std::max(y0, top);
    y1 = std::min(y1, bottom);
    if (y0 < y1) FillRows(*image, left, right, y0, y1, texel);
  }
};

// Marks in each item the largest part of what it writes that a later fill
// of the same target covers with nothing between them sampling that target.
// Blends in between read only the pixel they write, which the fill covers
// too, so the pixels everything else gives stay as they are.
void DrawQueue::MarkHidden(const std::vector<std::unique_ptr<Item>>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    Item& item = *items[i];
    Image* target = item.Target();
    int64_t best = 0;
    for (size_t j = i + 1; j < items.size(); ++j) {
      const Item& later = *items[j];
      if (later.Samples(target)) break;
      if (later.raster || later.image != target) continue;
      int top = std::max(item.first, later.top), bottom = std::min(item.last + 1, later.bottom);
      int left = std::max(item.Left(), later.left), right = std::min(item.Right(), later.right);
      if (item.raster && (later.left > item.Left() || later.right < item.Right())) continue;
      if (top >= bottom || left >= right) continue;
      int64_t area = int64_t(bottom - top) * (right - left);
      if (area <= best) continue;
      best = area;
      item.hiddenTop = top;
      item.hiddenBottom = bottom;
      item.hiddenLeft = left;
      item.hiddenRight = right;
    }
  }
}

DrawQueue::DrawQueue() = default;
DrawQueue::~DrawQueue() = default;

void DrawQueue::Draw(const DrawState& state, D3DPRIMITIVETYPE type, const uint8_t* vertices, uint32_t start,
                     uint32_t count) {
  auto item = std::make_unique<Item>();
  item->state = state;
  if (state.shaderConstants) {
    std::memcpy(item->constants, state.shaderConstants, sizeof(item->constants));
    item->state.shaderConstants = item->constants;
  }
  item->raster = std::make_unique<Rasterizer>(item->state);
  AddPrimitives(*item->raster, item->state, type, vertices, start, count);
  if (!item->raster->OnlyTriangles()) {
    Run();
    item->raster->Run();
    return;
  }
  if (!item->raster->Rows(item->first, item->last)) return;
  item->pixels = item->raster->Pixels();
  items_.push_back(std::move(item));
}

void DrawQueue::Fill(Image& image, const RECT& rect, const float rgba[4]) {
  auto item = std::make_unique<Item>();
  item->image = &image;
  item->left = std::max<int>(rect.left, 0);
  item->top = std::max<int>(rect.top, 0);
  item->right = std::min<int>(rect.right, int(image.width));
  item->bottom = std::min<int>(rect.bottom, int(image.height));
  if (item->left >= item->right || item->top >= item->bottom) return;
  StoreTexel(image.format, item->texel, rgba);
  item->first = item->top;
  item->last = item->bottom - 1;
  item->pixels = int64_t(item->right - item->left) * (item->bottom - item->top);
  items_.push_back(std::move(item));
}

void DrawQueue::Run() {
  if (items_.empty()) return;
  std::vector<std::unique_ptr<Item>> items = std::move(items_);
  items_.clear();
  int first = items[0]->first, last = items[0]->last;
  int64_t pixels = 0;
  for (const auto& item : items) {
    first = std::min(first, item->first);
    last = std::max(last, item->last);
    pixels += item->pixels;
  }
  MarkHidden(items);
  auto rows = [&](int y0, int y1) {
    for (const auto& item : items) item->RunRows(y0, y1);
  };
  if (pixels < kParallelPixels) return rows(first, last + 1);
  int height = BandHeight(last - first + 1);
  ParallelFor((last - first + height) / height, [&](int band) {
    int y0 = first + band * height;
    rows(y0, std::min(y0 + height, last + 1));
  });
}

}  // namespace winport::d3d9
