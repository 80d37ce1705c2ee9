/*
 * Implements bitmaps that hold their pixels in rows typed by pixel size, with clipped copies,
 * fills and reads between them. Copies between equal formats go straight from row to row, others
 * through a pixel converter and a one-row buffer. Rows of big bitmaps are drawn from a store per
 * row type and go back to it in the destructor, and the byte count answered on the way out must be
 * handed back unchanged for the store's totals to hold. The store guards its state with a mutex;
 * the bitmaps themselves take no lock.
 */
#include "imaging/cvBitmap.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/cxExceptions.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvBitmap";

void Fail(TBitmap* bitmap, const char16_t* text, int line) { AssertFailure(bitmap->ClassName() + text, kUnit, line); }

// The rows of big bitmaps that went, for the next bitmap of about their
// size: made row by row on the heap, a big bitmap's rows would be fresh
// pages for each picture, once the C library has handed the last ones back
// to the kernel. They come back zero-filled, as fresh rows are. They never
// make the process hold more than big bitmaps' rows took at their most.
template <class Row>
class TKeptRows {
 public:
  using Element = typename Row::value_type;

  // height rows of width zero elements, from a kept set when one fits;
  // answers the bytes counted in use.
  size_t Make(std::vector<Row>& rows, size_t height, size_t width) {
    // Small bitmaps bypass the store. The answer 0 records that, and the destructor then leaves
    // their rows to the ordinary cleanup. Callers pass rows empty, since emptiness later tells
    // that no kept set was found.
    const size_t bytes = height * width * sizeof(Element);
    if (bytes < kKeptRowsMinBytes) {
      rows.assign(height, Row(width));
      return 0;
    }
    // Filled under the lock but emptied after it, so that other threads do not wait while big
    // blocks are freed.
    std::vector<TSet> dropped;
    size_t counted = bytes;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // The smallest set that fits and is not far too big.
      auto best = sets_.end();
      // A set qualifies when it has enough rows, its narrowest row is wide enough, and it holds at
      // most about twice the bytes asked for. A request for 10 MB may thus take a 20 MB set, but
      // not one of 30 MB.
      for (auto it = sets_.begin(); it != sets_.end(); ++it)
        if (it->Rows.size() >= height && it->Width >= width && it->Bytes / 2 <= bytes &&
            (best == sets_.end() || it->Bytes < best->Bytes))
          best = it;
      if (best != sets_.end()) {
        rows.swap(best->Rows);
        // The whole set leaves the kept total, while only the rows that will be used are counted
        // below; surplus rows are freed by the resize.
        kept_ -= best->Bytes;
        sets_.erase(best);
        counted = 0;
        // Counts capacity rather than width, because a reused row may be longer than needed and
        // still occupies all its memory.
        for (size_t i = 0; i < height; ++i) counted += rows[i].capacity() * sizeof(Element);
      } else {
        // Kept rows beside new ones must not make the process hold more
        // than it did.
        peak_ = std::max(peak_, used_ + bytes);
        while (!sets_.empty() && used_ + bytes + kept_ > peak_) dropped.push_back(TakeLargest());
      }
      // Booked before the allocation, so that other threads already see the bytes as used; a
      // failed allocation takes them off again.
      used_ += counted;
    }
    // The dropped sets are freed before the new rows are allocated, so the two do not exist side
    // by side.
    dropped.clear();
    if (rows.empty()) {
      try {
        rows.assign(height, Row(width));
      } catch (...) {
        std::lock_guard<std::mutex> guard(lock_);
        used_ -= counted;
        throw;
      }
      return counted;
    }
    // Within each row's capacity: the memory stays where it is.
    rows.resize(height);
    // The fit test ensured enough capacity, so assign only overwrites with zeros and does not
    // reallocate.
    for (Row& row : rows) row.assign(width, Element{});
    return counted;
  }

  // Takes back the rows of a bitmap that goes. counted must be the number Make answered for them.
  // Rows that are not kept stay with the caller and are freed there.
  void Keep(std::vector<Row>& rows, size_t counted) {
    size_t width = SIZE_MAX, bytes = 0;
    for (const Row& row : rows) {
      width = std::min(width, row.capacity());
      bytes += row.capacity() * sizeof(Element);
    }
    // Declared before the guard and so destroyed after it: the dropped sets are freed once the
    // lock is released.
    std::vector<TSet> dropped;
    std::lock_guard<std::mutex> guard(lock_);
    // The bytes stop counting as used even when the rows are refused below.
    used_ -= counted;
    if (bytes > kKeptRowBytes) return;
    // Makes room under three limits: the number of sets, the bytes kept, and the peak. The largest
    // set goes first, which frees the most with the fewest drops.
    while (!sets_.empty() && (sets_.size() >= kKeptRowSets || kept_ + bytes > kKeptRowBytes ||
                              used_ + kept_ + bytes > peak_))
      dropped.push_back(TakeLargest());
    // With no sets left to drop, the rows can still exceed the peak; then they are not kept.
    if (used_ + kept_ + bytes > peak_) return;
    kept_ += bytes;
    // An empty set is added first and the rows are swapped into it, so no pixel data is copied.
    sets_.push_back({{}, width, bytes});
    sets_.back().Rows.swap(rows);
  }

  TKeptRowsCount Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return {sets_.size(), kept_, used_, peak_};
  }

 private:
  struct TSet {
    // May hold more rows than the next bitmap needs; Make cuts the surplus.
    std::vector<Row> Rows;
    // The least capacity of its rows.
    size_t Width;
    // Sum of the rows' capacities, in bytes.
    size_t Bytes;
  };

  // The caller holds lock_ and has checked that sets_ is not empty. The caller also decides where
  // the set is destroyed, which keeps the freeing outside the lock.
  TSet TakeLargest() {
    auto largest =
        std::max_element(sets_.begin(), sets_.end(), [](const TSet& a, const TSet& b) { return a.Bytes < b.Bytes; });
    TSet set = std::move(*largest);
    sets_.erase(largest);
    kept_ -= set.Bytes;
    return set;
  }

  std::mutex lock_;
  std::vector<TSet> sets_;
  // Bytes in sets_; changes together with it.
  size_t kept_ = 0;
  // Bytes of big rows now in bitmaps, as Make counted them.
  size_t used_ = 0;
  // The highest use seen when new rows were allocated; it never falls, and it caps used and kept
  // bytes together.
  size_t peak_ = 0;
};

// One store for each row type, so rows return only to bitmaps with the same element type.
template <class Row>
TKeptRows<Row>& KeptRows() {
  // Never destroyed: bitmaps of static objects may go after it.
  static auto* kept = new TKeptRows<Row>;
  return *kept;
}

// The typed reads share their checks; only the element type and the texts
// differ.
template <class Row, class Element>
void ReadTyped(TDirectBitmap* bitmap, const std::vector<Row>& rows, int32_t bytesPerPixel, std::span<Element> buffer,
               int32_t offset, int32_t x, int32_t y, int32_t count, const char16_t* sizeText,
               const char16_t* boundsText, int line) {
  if (bitmap->GetBytesPerPixel() != bytesPerPixel) AssertFailure(u"", kUnit, line);
  // The sum is made in 64 bits so that a huge count cannot wrap. Unlike GetPixels, nothing is
  // clipped: with Width 10, x = 8 and count 3 fail. The checks also run for a count of 0, so a bad
  // position still raises.
  if (x < 0 || y < 0 || int64_t(x) + count > bitmap->Width || y >= bitmap->Height) Fail(bitmap, sizeText, line);
  if (offset < 0 || int64_t(offset) + count > static_cast<int64_t>(buffer.size())) Fail(bitmap, boundsText, line);
  if (count <= 0) return;
  // Lets 32-bit pixels be read as uint32_t from rows of TFColorA by a plain byte copy.
  static_assert(sizeof(Element) == sizeof(Row().front()));
  std::memmove(buffer.data() + offset, rows[static_cast<size_t>(y)].data() + x,
               static_cast<size_t>(count) * sizeof(Element));
}

TBitmap* MakeDirectBitmap(int32_t width, int32_t height, TPixelFormat* format, TBitmapClass bitmapClass,
                          TBitmap* source, TProgressHook progress) {
  // The test runs from TDirectBitmap upwards, so a request for TBitmap or TRefObject also gets a
  // direct bitmap; any other class, or none, gets nil.
  if (!bitmapClass || !InheritsFrom(&TDirectBitmap::ClassInfo, bitmapClass)) return nullptr;
  auto* bitmap = New<TDirectBitmap>(width, height, format);
  bitmap->Progress = progress;
  if (source) bitmap->CopyFrom(source);
  return bitmap;
}

// The 16-bit formats take the colour through their own converter, so that
// every 16-bit layout gets red, green and blue where it keeps them.
uint16_t Convert16(TPixelFormat* format, uint32_t color) {
  uint16_t value = 0;
  uint8_t bytes[4];
  // In memory the colour's bytes run blue, green, red, alpha on a little-endian machine, which is
  // one A8R8G8B8 pixel for the converter.
  std::memcpy(bytes, &color, sizeof bytes);
  RequirePixelConverter(format, A8R8G8B8)->Convert16(&value, bytes, 0, 0, 1);
  return value;
}

__attribute__((init_priority(210))) TBitmapMakerLink cvBitmapMaker(MakeDirectBitmap);

}  // namespace

// The parent links form the chain that InheritsFrom walks: TDirectBitmap, TBitmap, TRefObject.
const TBitmapClassInfo RefObjectClassInfo = {u"TRefObject", nullptr};
const TBitmapClassInfo TBitmap::ClassInfo = {u"TBitmap", &RefObjectClassInfo};
const TBitmapClassInfo TDirectBitmap::ClassInfo = {u"TDirectBitmap", &TBitmap::ClassInfo};

TBitmapMakerFunc BitmapMaker;

// A class counts as its own ancestor; a nil class has none.
bool InheritsFrom(TBitmapClass cls, TBitmapClass ancestor) {
  for (; cls; cls = cls->Parent)
    if (cls == ancestor) return true;
  return false;
}

// The empty hook makes CreateBitmapFrom take over this bitmap's own progress hook.
TBitmap* TBitmap::Clone() { return CreateBitmapFrom(this, PixelFormat, ClassType(), TProgressHook{}); }

TDirectBitmap::TDirectBitmap(int32_t width, int32_t height, TPixelFormat* format) {
  if (width < 1 || height < 1 || !format) AssertFailure(u"", kUnit, __LINE__);
  Width = width;
  Height = height;
  PixelFormat = format;
  auto rows = static_cast<size_t>(height);
  auto w = static_cast<size_t>(width);
  // Remembered apart from PixelFormat, so that the destructor picks the same row type and store
  // whatever the format is by then.
  rowBytesPerPixel_ = format->BytesPerPixel;
  switch (format->BytesPerPixel) {
    case 2: bigRowBytes_ = KeptRows<std::vector<uint16_t>>().Make(Rows16, rows, w); break;
    case 3: bigRowBytes_ = KeptRows<TFColorLine>().Make(Rows24, rows, w); break;
    case 4: bigRowBytes_ = KeptRows<TFColorALine>().Make(Rows32, rows, w); break;
    default:
      // Pixels of other sizes lie in byte rows of width times pixel size: 100 pixels of 8 bytes
      // make a row of 800.
      bigRowBytes_ = KeptRows<std::vector<uint8_t>>().Make(Rows8, rows, w * static_cast<size_t>(format->BytesPerPixel));
      break;
  }
}

TDirectBitmap::~TDirectBitmap() {
  // Zero marks rows that did not come through the store.
  if (!bigRowBytes_) return;
  switch (rowBytesPerPixel_) {
    case 2: KeptRows<std::vector<uint16_t>>().Keep(Rows16, bigRowBytes_); break;
    case 3: KeptRows<TFColorLine>().Keep(Rows24, bigRowBytes_); break;
    case 4: KeptRows<TFColorALine>().Keep(Rows32, bigRowBytes_); break;
    default: KeptRows<std::vector<uint8_t>>().Keep(Rows8, bigRowBytes_); break;
  }
}

TKeptRowsCount CountKeptRows(int32_t bytesPerPixel) {
  switch (bytesPerPixel) {
    case 2: return KeptRows<std::vector<uint16_t>>().Count();
    case 3: return KeptRows<TFColorLine>().Count();
    case 4: return KeptRows<TFColorALine>().Count();
    default: return KeptRows<std::vector<uint8_t>>().Count();
  }
}

// y is not checked here; the caller must have done so.
uint8_t* TDirectBitmap::RowAddress(int32_t y) {
  auto row = static_cast<size_t>(y);
  switch (GetBytesPerPixel()) {
    case 2: return reinterpret_cast<uint8_t*>(Rows16[row].data());
    case 3: return reinterpret_cast<uint8_t*>(Rows24[row].data());
    case 4: return reinterpret_cast<uint8_t*>(Rows32[row].data());
    default: return Rows8[row].data();
  }
}

int32_t TDirectBitmap::GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  if (x < 0 || y < 0 || x >= Width || y >= Height) Fail(this, u".GetPixels (X,Y) out of Bitmap.Size", __LINE__);
  if (offset < 0) Fail(this, u".GetPixels - Offset out of Bounds", __LINE__);
  // Clips at the right edge: with Width 10, x = 8 and count 5, two pixels are read, and at 3 bytes
  // each the answer is 6.
  int32_t n = std::min(count, Width - x);
  if (n < 1) return 0;
  int32_t bpp = GetBytesPerPixel();
  int64_t bytes = int64_t(n) * bpp;
  if (static_cast<int64_t>(buffer.size()) - offset < bytes)
    Fail(this, u".GetPixels - Not Enought Pixel Buffer Space", __LINE__);
  uint8_t* out = buffer.data() + offset;
  if (bpp == 2) {
    const uint16_t* row = Rows16[static_cast<size_t>(y)].data() + x;
    // Writes the low byte first whatever the machine's byte order, so 0xF81F becomes 0x1F, 0xF8.
    for (int32_t i = 0; i < n; ++i) {
      out[2 * i] = static_cast<uint8_t>(row[i]);
      out[2 * i + 1] = static_cast<uint8_t>(row[i] >> 8);
    }
  } else {
    std::memmove(out, RowAddress(y) + int64_t(x) * bpp, static_cast<size_t>(bytes));
  }
  return static_cast<int32_t>(bytes);
}

void TDirectBitmap::GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  ReadTyped(this, Rows8, 1, buffer, offset, x, y, count, u".GetPixels8 out of Bitmap.Size",
            u".GetPixels8 - Out of Pixel Buffer Bounds", __LINE__);
}

void TDirectBitmap::GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  ReadTyped(this, Rows16, 2, buffer, offset, x, y, count, u".GetPixels16 out of Bitmap.Size",
            u".GetPixels16 - Out of Pixel Buffer Bounds", __LINE__);
}

void TDirectBitmap::GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  ReadTyped(this, Rows24, 3, buffer, offset, x, y, count, u".GetPixels24 out of Bitmap.Size",
            u".GetPixels24 - Out of Pixel Buffer Bounds", __LINE__);
}

void TDirectBitmap::GetPixels32(std::span<uint32_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  ReadTyped(this, Rows32, 4, buffer, offset, x, y, count, u".GetPixels32 out of Bitmap.Size",
            u".GetPixels32 - Out of Pixel Buffer Bounds", __LINE__);
}

void TDirectBitmap::CopyRect(const TRect& destRect, TBitmap* source, TPoint sourcePoint) {
  int32_t dx = destRect.Left, dy = destRect.Top;
  int32_t w = destRect.Right - destRect.Left, h = destRect.Bottom - destRect.Top;
  int32_t sx = sourcePoint.X, sy = sourcePoint.Y;
  // From here on the rectangle lies within both bitmaps, so the unclipped typed reads below do not
  // fail on their bounds.
  if (!ClipCopyRect(dx, dy, w, h, sx, sy, {Width, Height}, {source->Width, source->Height})) return;
  int32_t bpp = GetBytesPerPixel();
  if (source->PixelFormat == PixelFormat && bpp >= 1 && bpp <= 4) {
    for (int32_t i = 0; i < h; ++i) {
      auto row = static_cast<size_t>(dy + i);
      switch (bpp) {
        case 1: source->GetPixels8(Rows8[row], dx, sx, sy + i, w); break;
        case 2: source->GetPixels16(Rows16[row], dx, sx, sy + i, w); break;
        case 3: source->GetPixels24(Rows24[row], dx, sx, sy + i, w); break;
        // Only 4-byte pixels arrive here. The row is viewed as uint32_t because GetPixels32 fills
        // that type.
        default:
          source->GetPixels32(std::span<uint32_t>(reinterpret_cast<uint32_t*>(Rows32[row].data()), Rows32[row].size()),
                              dx, sx, sy + i, w);
          break;
      }
    }
    return;
  }
  TPixelConverter* converter = RequirePixelConverter(PixelFormat, source->PixelFormat);
  // Holds one source row and is reused for each; w is already clipped, so GetPixels delivers it in
  // full.
  std::vector<uint8_t> buffer(static_cast<size_t>(w) * static_cast<size_t>(source->GetBytesPerPixel()));
  for (int32_t i = 0; i < h; ++i) {
    source->GetPixels(buffer, 0, sx, sy + i, w);
    auto row = static_cast<size_t>(dy + i);
    switch (bpp) {
      case 2: converter->Convert16(Rows16[row].data(), buffer.data(), dx, 0, w); break;
      case 3: converter->Convert24(Rows24[row].data(), buffer.data(), dx, 0, w); break;
      case 4: converter->Convert32(Rows32[row].data(), buffer.data(), dx, 0, w); break;
      // Byte rows are indexed in bytes, so the pixel offset is scaled; the typed rows take dx as
      // it is.
      default: converter->Convert8(Rows8[row].data(), buffer.data(), dx * bpp, 0, w); break;
    }
  }
}

// A smaller source covers only the top left part, and the rest keeps its pixels.
void TDirectBitmap::CopyFrom(TBitmap* source) { CopyRect({0, 0, Width, Height}, source, {0, 0}); }

void TDirectBitmap::FillRect(const TRect& rect, uint32_t color) {
  TRect r;
  if (!IntersectRect(r, rect, {0, 0, Width, Height})) return;
  // The colour is 0xAARRGGBB. 0xFF204060 gives red 32, green 64 and blue 96; an 8-bit bitmap
  // stores their mean, 64, and a 24-bit one drops the alpha.
  uint8_t red = static_cast<uint8_t>(color >> 16), green = static_cast<uint8_t>(color >> 8),
          blue = static_cast<uint8_t>(color);
  // Converted once here rather than for each row.
  uint16_t word = GetBytesPerPixel() == 2 ? Convert16(PixelFormat, color) : 0;
  for (int32_t y = r.Top; y < r.Bottom; ++y) {
    auto row = static_cast<size_t>(y);
    auto from = static_cast<size_t>(r.Left), to = static_cast<size_t>(r.Right);
    switch (GetBytesPerPixel()) {
      case 1:
        std::fill(Rows8[row].begin() + from, Rows8[row].begin() + to, static_cast<uint8_t>((red + green + blue) / 3));
        break;
      case 2: std::fill(Rows16[row].begin() + from, Rows16[row].begin() + to, word); break;
      case 3: std::fill(Rows24[row].begin() + from, Rows24[row].begin() + to, TFColor{blue, green, red}); break;
      case 4:
        std::fill(Rows32[row].begin() + from, Rows32[row].begin() + to,
                  TFColorA{blue, green, red, static_cast<uint8_t>(color >> 24)});
        break;
      // Bitmaps with other pixel sizes are left unfilled.
      default: return;
    }
  }
}

TBitmap* CreateBitmapFrom(TBitmap* source, TPixelFormat* format, TBitmapClass bitmapClass, TProgressHook progress) {
  if (!source) AssertFailure(u"", kUnit, __LINE__);
  if (!format) format = source->PixelFormat;
  if (!progress.Callback) progress = source->Progress;
  return BitmapMaker(source->Width, source->Height, format, bitmapClass, source, progress);
}

// A nil format or class places no demand, so two nils match every bitmap.
bool BitmapMatches(TBitmap* bitmap, TPixelFormat* format, TBitmapClass bitmapClass) {
  return (!format || bitmap->PixelFormat == format) && (!bitmapClass || bitmap->IsInstanceOf(bitmapClass));
}

bool ReportProgress(TBitmap* bitmap, float fraction) {
  const TProgressHook& hook = bitmap->Progress;
  return hook.Callback ? hook.Callback(hook.UserData, fraction) : true;
}

// Cuts a copy down to what both bitmaps contain, moving both origins together. With dx = -10, w =
// 50 and sx = 0, a destination 100 wide gives dx = 0, w = 40, sx = 10; a source 30 wide then cuts
// w to 20. On a false result the arguments may already be changed.
bool ClipCopyRect(int32_t& dx, int32_t& dy, int32_t& w, int32_t& h, int32_t& sx, int32_t& sy, TSize destSize,
                  TSize sourceSize) {
  auto clip = [](int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t& ox, int32_t& oy, TSize size) {
    if (x >= size.cx || y >= size.cy || int64_t(x) + w <= 0 || int64_t(y) + h <= 0) return false;
    int32_t nx = std::max(x, 0), ny = std::max(y, 0);
    int32_t ex = static_cast<int32_t>(std::min<int64_t>(int64_t(x) + w, size.cx));
    int32_t ey = static_cast<int32_t>(std::min<int64_t>(int64_t(y) + h, size.cy));
    // What is cut off at the left or top moves the other bitmap's origin by the same amount, so
    // pixels stay paired.
    ox += nx - x;
    oy += ny - y;
    x = nx;
    y = ny;
    w = ex - nx;
    h = ey - ny;
    return true;
  };
  if (!clip(dx, dy, w, h, sx, sy, destSize)) return false;
  // The same step with the roles exchanged. It only moves the destination inwards and shrinks the
  // size, so the first clip still holds.
  if (!clip(sx, sy, w, h, dx, dy, sourceSize)) return false;
  // An empty or negative size can pass both clips when the origin lies inside, so it is caught
  // here.
  return w > 0 && h > 0;
}

// Scales the colour bytes by alpha and leaves alpha itself. The division truncates: alpha 254 and
// colour 255 give 64770 / 255 = 254. A second run over the same row would darken it again.
void PremultiplyRow255(uint8_t* pixels, int32_t count) {
  for (int32_t i = 0; i < count; ++i, pixels += 4) {
    uint32_t a = pixels[3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) pixels[c] = static_cast<uint8_t>(a * pixels[c] / 255);
  }
}

// The cheaper variant divides by 256, so results can be one lower: alpha 254 and colour 255 give
// 253.
void PremultiplyRow256(uint8_t* pixels, int32_t count) {
  for (int32_t i = 0; i < count; ++i, pixels += 4) {
    uint32_t a = pixels[3];
    // Needed for exactness here: 255 * 255 >> 8 is 254, so opaque pixels would lose brightness.
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) pixels[c] = static_cast<uint8_t>((a * pixels[c]) >> 8);
  }
}

}  // namespace cv
