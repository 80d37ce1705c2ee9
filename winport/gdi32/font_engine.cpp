/*
 * Turns a LOGFONTW into a RealizedFont: a FreeType face picked by fontconfig, sized to the
 * requested height, with its Windows text metrics worked out in advance. RealizeFont answers from
 * a small cache or matches a file, maps it, opens a face and runs Init. Glyph boxes, shaped runs,
 * coverage bitmaps and outline records then come from that face, with LoadGlyphOutline as the one
 * place that applies simulated italic and bold. A single process-wide lock guards the library, the
 * faces, the cache and the file mappings. It is not recursive, so code that already holds it must
 * call the Locked variants.
 */
#include "winport/internal/font_engine.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <numbers>
#include <optional>

#include "winport/internal/utf.h"

namespace winport::gdi {

namespace {

// Windows faces that the system names, matched to the metric-compatible
// families; every other name goes through fontconfig's own substitution.
struct FaceAlias {
  // Compared without regard to ASCII case.
  const char16_t* windowsName;
  const char* family;
};
constexpr FaceAlias kFaceAliases[] = {
    {u"Arial", "Liberation Sans"},
    {u"Times New Roman", "Liberation Serif"},
    {u"Courier New", "Liberation Mono"},
};
// Used for an empty face name, and as the second attempt in OpenFace.
constexpr const char* kFallbackFamily = "sans-serif";

// A cell height of 0 asks for the default size.
constexpr LONG kDefaultCellHeight = 16;
// Larger requests are realised at this height, so one glyph's coverage
// stays a few megabytes.
constexpr LONG kMaxPixelHeight = 4096;
// The version FreeType reports when a font has no OS/2 table.
constexpr int kOs2Missing = 0xFFFF;
// The default and break characters, the cap height and the x-height exist in the OS/2 table from
// this version on.
constexpr int kMinOs2VersionWithCapHeight = 2;
constexpr LONG kDigitizedAspect = 96;
// The shear of a simulated italic, 16.16: about 12 degrees.
constexpr FT_Fixed kObliqueShear = 0x366A;
// Simulated bold thickens the strokes by an em/24, at least one pixel.
constexpr double kEmboldenPerEm = 1.0 / 24;
// RealizeFont drops the least recently used font when a 65th is added.
constexpr int kMaxCachedFonts = 64;
constexpr BYTE kStyleSet = 1;

// Bits of the OS/2 fsSelection field, which otmfsSelection shares.
constexpr UINT kSelectionItalic = 0x0001;
constexpr UINT kSelectionUnderscore = 0x0002;
constexpr UINT kSelectionStrikeout = 0x0010;
constexpr UINT kSelectionBold = 0x0020;
constexpr UINT kSelectionRegular = 0x0040;
constexpr FT_ULong kCodePageLatin1 = 1u << 0;
constexpr FT_ULong kCodePageSymbol = 1u << 31;

// PANOSE values: the first byte gives the family kind, and for Latin text the second byte tells
// sans serif styles from serif ones.
constexpr BYTE kPanoseLatinText = 2;
constexpr BYTE kPanoseLatinScript = 3;
constexpr BYTE kPanoseLatinDecorative = 4;
constexpr BYTE kPanoseFirstSansSerif = 11;
constexpr BYTE kPanoseLastSansSerif = 13;
// Class numbers from the high byte of sFamilyClass, consulted when PANOSE does not decide.
constexpr int kFamilyClassSans = 8;
constexpr int kFamilyClassScript = 10;
constexpr int kFamilyClassSymbolic = 12;

// Converts font units to whole pixels; halves round away from zero.
LONG Scaled(double value, double scale) { return static_cast<LONG>(std::lround(value * scale)); }

constexpr FT_ULong kLastBmpChar = 0xFFFF;

// Saturates instead of wrapping: a transformed advance of 40000 becomes 32767.
short ClampShort(double value) {
  return static_cast<short>(std::clamp<double>(std::lround(value), std::numeric_limits<short>::min(),
                                                std::numeric_limits<short>::max()));
}

// A point of the outline in pixels after the transform.
struct OutlinePoint {
  double x, y;
};

OutlinePoint Midpoint(OutlinePoint a, OutlinePoint b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// Splits a 16.16 number into a signed whole part and an unsigned fraction. 1.5 gives value 1 and
// fraction 0x8000; -0.25 gives value -1 and fraction 0xC000, that is -1 + 0.75.
FIXED ToFixed(double value) {
  // Clamped while still a double, because converting an out-of-range double to an integer is
  // undefined.
  const double scaled = std::clamp<double>(std::nearbyint(value * 65536.0), std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::max());
  const auto bits = static_cast<uint32_t>(static_cast<int32_t>(scaled));
  return {static_cast<WORD>(bits & 0xFFFF), static_cast<short>(static_cast<int16_t>(bits >> 16))};
}

// Writes the contours of a FreeType outline as GetGlyphOutlineW's records.
// Each contour starts on its first on-curve point (or, when it has none,
// on the implied one between its last and first control); runs of lines
// and of cubic segments share one record, and every on-curve point that
// ends a run of quadratic controls ends a QSPLINE record, so the controls
// inside one record imply the on-curve points between them as TrueType
// does. The closing line back to the start is left implied.
class OutlineWriter {
 public:
  explicit OutlineWriter(const OutlineMatrix& matrix) : matrix_(matrix) {}

  void Write(const FT_Outline& outline) {
    int first = 0;
    for (int contour = 0; contour < outline.n_contours; ++contour) {
      // FreeType stores the index of a contour's last point, so the next contour starts one after
      // it. A range that does not fit the outline is passed over.
      const int last = outline.contours[contour];
      if (last >= first && last < outline.n_points) WriteContour(outline, first, last);
      first = last + 1;
    }
  }

  bool HasPoints() const { return hasPoints_; }

  // Rounds the extent outwards to whole pixels, with y pointing up. For x from 0.25 to 7.5 and y
  // from -1.5 to 9.2 the box is 8 wide and 12 high, with its origin at (0, 10).
  void FillBox(GLYPHMETRICS& metrics) const {
    const double left = std::floor(minX_), right = std::ceil(maxX_);
    const double bottom = std::floor(minY_), top = std::ceil(maxY_);
    metrics.gmBlackBoxX = static_cast<UINT>(std::max(1.0, right - left));
    metrics.gmBlackBoxY = static_cast<UINT>(std::max(1.0, top - bottom));
    metrics.gmptGlyphOrigin = {static_cast<LONG>(left), static_cast<LONG>(top)};
  }

  // Empties the writer, so it comes last.
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  // FreeType's coordinates are in 1/64 pixel. The point is multiplied as a row vector, so m12
  // carries x into y.
  OutlinePoint Point(const FT_Outline& outline, int i) {
    const double x = outline.points[i].x / 64.0, y = outline.points[i].y / 64.0;
    return {x * matrix_.m11 + y * matrix_.m21, x * matrix_.m12 + y * matrix_.m22};
  }

  // Walks the contour once around from the start point and holds back control points until an
  // on-curve point tells which kind of segment they belong to.
  void WriteContour(const FT_Outline& outline, int first, int last) {
    const int n = last - first + 1;
    // A single point encloses no area and gets no polygon header.
    if (n < 2) return;
    int startIndex = -1;
    for (int i = first; i <= last; ++i)
      if (FT_CURVE_TAG(outline.tags[i]) == FT_CURVE_TAG_ON) {
        startIndex = i;
        break;
      }
    OutlinePoint start;
    int from;
    if (startIndex >= 0) {
      start = Point(outline, startIndex);
      from = startIndex - first + 1;
    } else {
      start = Midpoint(Point(outline, last), Point(outline, first));
      from = 0;
    }
    BeginContour(start);
    std::vector<OutlinePoint> controls;
    char controlTag = FT_CURVE_TAG_ON;
    // Ends the pending segment at p: no controls make a line, two cubic ones a CSPLINE, and
    // quadratic ones a closed QSPLINE. A lone cubic control is kept as a corner.
    auto onCurve = [&](OutlinePoint p) {
      if (controls.empty()) {
        Add(TT_PRIM_LINE, {p});
      } else if (controlTag == FT_CURVE_TAG_CUBIC && controls.size() == 2) {
        Add(TT_PRIM_CSPLINE, {controls[0], controls[1], p});
      } else if (controlTag == FT_CURVE_TAG_CONIC) {
        controls.push_back(p);
        Add(TT_PRIM_QSPLINE, controls, true);
      } else {
        controls.push_back(p);
        Add(TT_PRIM_LINE, controls);
      }
      controls.clear();
      controlTag = FT_CURVE_TAG_ON;
    };
    // Controls that a valid outline never has in a row (a third cubic one,
    // or quadratic and cubic ones mixed) are kept as corners.
    auto flushAsCorners = [&] {
      Add(TT_PRIM_LINE, controls);
      controls.clear();
      controlTag = FT_CURVE_TAG_ON;
    };
    // An on-curve start point is not visited again. With four points from index 0 and the start at
    // 1, k runs from 2 to 4 and visits points 2, 3 and 0. With an implied start all n points are
    // still to come.
    const int end = startIndex >= 0 ? from + n - 1 : n;
    for (int k = from; k < end; ++k) {
      const int i = first + k % n;
      const char tag = static_cast<char>(FT_CURVE_TAG(outline.tags[i]));
      const OutlinePoint p = Point(outline, i);
      if (tag == FT_CURVE_TAG_ON) {
        onCurve(p);
        continue;
      }
      if (!controls.empty() && (tag != controlTag || (tag == FT_CURVE_TAG_CUBIC && controls.size() == 2)))
        flushAsCorners();
      controls.push_back(p);
      controlTag = tag;
    }
    // Controls left at the end belong to a curve back to the start, which must be written out;
    // only a straight closing line may stay implied.
    if (!controls.empty()) onCurve(start);
    EndContour();
  }

  // Writes the header with a length of 0, which EndContour fills in once the records are known.
  // Forgetting the open record keeps a contour from adding to the one before it.
  void BeginContour(OutlinePoint start) {
    contourStart_ = bytes_.size();
    bytes_.resize(contourStart_ + sizeof(TTPOLYGONHEADER));
    TTPOLYGONHEADER header{0, TT_POLYGON_TYPE, {ToFixed(start.x), ToFixed(start.y)}};
    std::memcpy(bytes_.data() + contourStart_, &header, sizeof header);
    Extend(start);
    record_ = kNoRecord;
  }

  // The length is the first field of the header and counts the header itself as well as its
  // records.
  void EndContour() {
    const auto cb = static_cast<DWORD>(bytes_.size() - contourStart_);
    std::memcpy(bytes_.data() + contourStart_, &cb, sizeof cb);
  }

  // A QSPLINE run ends its record; lines and cubic segments join the
  // record before them when it is of their type.
  void Add(WORD type, const std::vector<OutlinePoint>& points, bool closesRecord = false) {
    // The point count of a record is a WORD, so a long run is split before the count would
    // overflow.
    if (record_ == kNoRecord || recordType_ != type || recordClosed_ ||
        RecordCount() + points.size() > std::numeric_limits<WORD>::max()) {
      record_ = bytes_.size();
      // A record opens with two WORDs, its type and its point count, and the points follow.
      bytes_.resize(record_ + 2 * sizeof(WORD));
      std::memcpy(bytes_.data() + record_, &type, sizeof type);
      recordType_ = type;
      SetRecordCount(0);
    }
    for (const OutlinePoint& p : points) {
      POINTFX fx{ToFixed(p.x), ToFixed(p.y)};
      const size_t at = bytes_.size();
      bytes_.resize(at + sizeof fx);
      std::memcpy(bytes_.data() + at, &fx, sizeof fx);
      Extend(p);
    }
    SetRecordCount(RecordCount() + points.size());
    recordClosed_ = closesRecord;
  }

  // The count lives only in the bytes. It is copied out and in with memcpy, so the record needs no
  // particular alignment.
  size_t RecordCount() const {
    WORD count;
    std::memcpy(&count, bytes_.data() + record_ + sizeof(WORD), sizeof count);
    return count;
  }

  void SetRecordCount(size_t count) {
    const auto value = static_cast<WORD>(count);
    std::memcpy(bytes_.data() + record_ + sizeof(WORD), &value, sizeof value);
  }

  // Control points count as well, so the box can be larger than the visible curve but not smaller.
  void Extend(OutlinePoint p) {
    if (!hasPoints_) {
      minX_ = maxX_ = p.x;
      minY_ = maxY_ = p.y;
      hasPoints_ = true;
      return;
    }
    minX_ = std::min(minX_, p.x);
    maxX_ = std::max(maxX_, p.x);
    minY_ = std::min(minY_, p.y);
    maxY_ = std::max(maxY_, p.y);
  }

  static constexpr size_t kNoRecord = std::numeric_limits<size_t>::max();

  OutlineMatrix matrix_;
  std::vector<uint8_t> bytes_;
  // Offsets rather than pointers, because bytes_ may move whenever it grows.
  size_t contourStart_ = 0;
  size_t record_ = kNoRecord;
  WORD recordType_ = 0;
  bool recordClosed_ = false;
  bool hasPoints_ = false;
  double minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0;
};

// Initialised once. A failure is remembered as null, and OpenFace then returns no face.
FT_Library Library() {
  static FT_Library library = [] {
    FT_Library made = nullptr;
    return FT_Init_FreeType(&made) == 0 ? made : nullptr;
  }();
  return library;
}

// Folds only A to Z; other letters must match exactly.
bool SameFaceName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

std::string FamilyToMatch(const std::u16string& face) {
  if (face.empty()) return kFallbackFamily;
  for (const auto& alias : kFaceAliases)
    if (SameFaceName(face, alias.windowsName)) return alias.family;
  return ToUtf8(face);
}

// The index selects a face within a file that holds several, such as a font collection.
struct FaceFile {
  std::string path;
  int index;
};

// Caller holds the engine lock.
std::optional<FaceFile> MatchFace(const std::string& family, int weight, bool italic) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return std::nullopt;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // Fontconfig has its own weight scale, where an OpenType 400 is 80.
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
  std::optional<FaceFile> found;
  // Both substitutions must run before FcFontMatch, which expects a completed pattern.
  if (FcConfigSubstitute(nullptr, pattern, FcMatchPattern)) {
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // The match is the nearest font, not necessarily one of the requested family or an outline
    // font; OpenFace still checks that it can be scaled.
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        // The path is copied here because file belongs to match, which is destroyed next.
        found = FaceFile{reinterpret_cast<const char*>(file), index};
      }
      FcPatternDestroy(match);
    }
  }
  FcPatternDestroy(pattern);
  return found;
}

// The bytes of a font file, mapped once for every face that reads it: a
// face that opened the file itself would map it anew, and the pages of each
// mapping count again in the process's resident size (a text of a few sizes
// and styles over the fallback chain holds dozens of faces of a few files).
class FontFileBytes {
 public:
  // A copy would unmap the same range a second time.
  FontFileBytes(const FontFileBytes&) = delete;
  FontFileBytes& operator=(const FontFileBytes&) = delete;
  ~FontFileBytes() { munmap(bytes_, size_); }

  // The mapping of the file, shared while faces hold it; nil when the file
  // cannot be read. Caller holds the engine lock.
  static std::shared_ptr<const FontFileBytes> Of(const std::string& path) {
    // Weak entries let a mapping end with its last face, while a later request for the same path
    // can still share a live one.
    static auto* mapped = new std::map<std::string, std::weak_ptr<const FontFileBytes>>();
    // Removes entries whose mapping is gone, so the map does not grow with files no longer in use.
    std::erase_if(*mapped, [](const auto& entry) { return entry.second.expired(); });
    if (auto it = mapped->find(path); it != mapped->end())
      if (auto bytes = it->second.lock()) return bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info{};
    void* bytes = MAP_FAILED;
    // An empty file is left out because mmap rejects a length of zero.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
      bytes = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    if (bytes == MAP_FAILED) return nullptr;
    // The constructor is private, so make_shared could not call it.
    std::shared_ptr<const FontFileBytes> made(new FontFileBytes(bytes, size_t(info.st_size)));
    (*mapped)[path] = made;
    return made;
  }

  const FT_Byte* Data() const { return static_cast<const FT_Byte*>(bytes_); }
  FT_Long Size() const { return FT_Long(size_); }

 private:
  FontFileBytes(void* bytes, size_t size) : bytes_(bytes), size_(size) {}
  void* bytes_;
  size_t size_;
};

// A face and the file bytes it reads, which must outlive it.
struct OpenedFace {
  // Not released by this struct: whoever receives it must close the face, and do so before letting
  // go of bytes.
  FT_Face face = nullptr;
  std::shared_ptr<const void> bytes;
};

// A scalable face for the family, else one of the fallback family; no face
// when neither opens. Caller holds the engine lock.
OpenedFace OpenFace(const std::string& family, int weight, bool italic) {
  FT_Library library = Library();
  if (!library) return {};
  // A failure at any step for the requested family moves on to the fallback family.
  for (const std::string& name : {family, std::string(kFallbackFamily)}) {
    auto file = MatchFace(name, weight, italic);
    if (!file) continue;
    auto bytes = FontFileBytes::Of(file->path);
    if (!bytes) continue;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, bytes->Data(), bytes->Size(), file->index, &face) != 0) continue;
    // Init divides by units_per_EM, so a face without it is no use.
    if (FT_IS_SCALABLE(face) && face->units_per_EM > 0) return {face, std::move(bytes)};
    FT_Done_Face(face);
  }
  return {};
}

// The name may fill the whole array without a terminator, so the scan is bounded by LF_FACESIZE.
std::u16string FaceNameOf(const LOGFONTW& logFont) {
  size_t length = 0;
  while (length < static_cast<size_t>(LF_FACESIZE) && logFont.lfFaceName[length]) ++length;
  return std::u16string(logFont.lfFaceName, length);
}

// Zero and negative weights mean normal, 400; larger ones are capped at 1000.
int RequestedWeight(const LOGFONTW& logFont) {
  return logFont.lfWeight <= FW_DONTCARE ? FW_NORMAL : std::min<LONG>(logFont.lfWeight, 1000);
}

// Fixed pitch decides first, then PANOSE, then the family class: 0x0801 has the high byte 8 and
// gives FF_SWISS. Classes 1 to 7 count as roman.
BYTE FamilyBits(const TT_OS2* os2, bool fixedPitch) {
  if (fixedPitch) return FF_MODERN;
  if (!os2) return FF_DONTCARE;
  switch (os2->panose[0]) {
    case kPanoseLatinText:
      return os2->panose[1] >= kPanoseFirstSansSerif && os2->panose[1] <= kPanoseLastSansSerif ? FF_SWISS : FF_ROMAN;
    case kPanoseLatinScript: return FF_SCRIPT;
    case kPanoseLatinDecorative: return FF_DECORATIVE;
    default: break;
  }
  int familyClass = os2->sFamilyClass >> 8;
  if (familyClass == kFamilyClassSans) return FF_SWISS;
  if (familyClass >= 1 && familyClass <= 7) return FF_ROMAN;
  if (familyClass == kFamilyClassScript) return FF_SCRIPT;
  if (familyClass == kFamilyClassSymbolic) return FF_DECORATIVE;
  return FF_DONTCARE;
}

// TEXTMETRICA holds characters in one byte, so a code such as 0x2122 is reported as 0xFF.
BYTE CharCode(FT_UShort value) { return static_cast<BYTE>(std::min<FT_UShort>(value, 0xFF)); }

// FreeType may give a null name, which becomes an empty string.
std::u16string Latin(const char* text) { return text ? ToUtf16(text) : std::u16string(); }

// The LOGFONTW fields that affect the realised font. Requests that differ only in other fields,
// such as lfWidth, share one font, so a field that starts to matter in Init must be added here.
struct CacheKey {
  LONG height;
  int weight;
  BYTE italic, underline, strikeOut;
  std::u16string face;
  bool operator==(const CacheKey&) const = default;
};

// The most recently used realised fonts; older ones live on while a
// logical font still holds them.
std::list<std::pair<CacheKey, std::shared_ptr<RealizedFont>>>& FontCache() {
  // Ordered from the most to the least recently used. The list is not destroyed at exit, so no
  // font teardown runs from it then.
  static auto* cache = new std::list<std::pair<CacheKey, std::shared_ptr<RealizedFont>>>();
  return *cache;
}

}  // namespace

// Allocated and not freed, so that a font destroyed during process exit can still lock it.
std::mutex& RealizedFont::EngineLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

// Takes the engine lock, so the last reference to a font must not be dropped by a thread that
// holds it. Without a face there is nothing to release and the lock is left alone.
RealizedFont::~RealizedFont() {
  if (!face_) return;
  std::lock_guard<std::mutex> guard(EngineLock());
  // The shaper holds its own reference to the face, so both must be released. The mapped bytes are
  // a member and go after this body, when the face is closed.
  if (shaper_) hb_font_destroy(shaper_);
  FT_Done_Face(face_);
}

// Copies the narrow metrics except for the four characters, which come from wideChars_ because the
// narrow ones were cut to a byte.
TEXTMETRICW RealizedFont::WideTextMetrics() const {
  const TEXTMETRICA& a = text_;
  TEXTMETRICW w{};
  w.tmHeight = a.tmHeight;
  w.tmAscent = a.tmAscent;
  w.tmDescent = a.tmDescent;
  w.tmInternalLeading = a.tmInternalLeading;
  w.tmExternalLeading = a.tmExternalLeading;
  w.tmAveCharWidth = a.tmAveCharWidth;
  w.tmMaxCharWidth = a.tmMaxCharWidth;
  w.tmWeight = a.tmWeight;
  w.tmOverhang = a.tmOverhang;
  w.tmDigitizedAspectX = a.tmDigitizedAspectX;
  w.tmDigitizedAspectY = a.tmDigitizedAspectY;
  w.tmFirstChar = wideChars_[0];
  w.tmLastChar = wideChars_[1];
  w.tmDefaultChar = wideChars_[2];
  w.tmBreakChar = wideChars_[3];
  w.tmItalic = a.tmItalic;
  w.tmUnderlined = a.tmUnderlined;
  w.tmStruckOut = a.tmStruckOut;
  w.tmPitchAndFamily = a.tmPitchAndFamily;
  w.tmCharSet = a.tmCharSet;
  return w;
}

// Shapes one run of a text and returns its glyphs in the order HarfBuzz lays them out, left to
// right. Clusters are indices into the whole text, not into the run. An empty run, or one that
// does not fit the text, gives no glyphs.
std::vector<ShapedGlyph> RealizedFont::Shape(const ShapeRequest& request) {
  std::vector<ShapedGlyph> out;
  if (request.count <= 0 || request.start < 0 || request.start + request.count > request.length) return out;
  std::lock_guard<std::mutex> guard(EngineLock());
  // Made at the first shaping, when Init has already set the face's size, from which the shaper
  // takes its scale.
  if (!shaper_) {
    shaper_ = hb_ft_font_create_referenced(face_);
    if (!shaper_) return out;
  }
  hb_buffer_t* buffer = hb_buffer_create();
  // HarfBuzz gets the whole text with the run marked in it, so that letters at the edges of the
  // run can join according to their neighbours.
  hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(request.text), request.length,
                      static_cast<unsigned>(request.start), request.count);
  hb_buffer_set_direction(buffer, request.rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  if (request.script) hb_buffer_set_script(buffer, static_cast<hb_script_t>(request.script));
  // Fills in only what is still unset: the language, and the script when the request names none.
  hb_buffer_guess_segment_properties(buffer);
  // Without ligatures only the ones the script requires are formed.
  hb_feature_t features[2];
  unsigned featureCount = 0;
  if (!request.ligatures) {
    hb_feature_from_string("-liga", -1, &features[featureCount++]);
    hb_feature_from_string("-clig", -1, &features[featureCount++]);
  }
  hb_shape(shaper_, buffer, features, featureCount);
  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
  out.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    const uint32_t glyph = infos[i].codepoint;
    // A zero advance, as for a combining mark, is kept. Otherwise the whole-pixel advance from the
    // glyph box is used, simulated bold included, so shaped text is as wide as the sum of its
    // glyph boxes; adjustments such as kerning do not show in it.
    const int advance = positions[i].x_advance == 0 ? 0 : GlyphIndexLocked(glyph).advance;
    out.push_back({glyph, infos[i].cluster, advance});
  }
  hb_buffer_destroy(buffer);
  return out;
}

// Owns the face from the first line on, so the destructor closes it even when Init fails. Runs
// under the engine lock, and must run before any other use of the font.
bool RealizedFont::Init(FT_FaceRec_* face, const LOGFONTW& logFont, int weight, bool italic) {
  face_ = face;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 && os2->version == kOs2Missing) os2 = nullptr;
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
  const auto* head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
  const double upem = face->units_per_EM;

  // Ascent and descent come from the OS/2 table, else from hhea, else from the face. The latter
  // two store the descent as a negative number, hence the change of sign.
  double winAscent = os2 ? os2->usWinAscent : hhea ? hhea->Ascender : face->ascender;
  double winDescent = os2 ? os2->usWinDescent : hhea ? -hhea->Descender : -face->descender;
  // Keeps the division for the scale below from meeting a zero or negative cell height.
  if (winAscent + winDescent <= 0) {
    winAscent = 0.8 * upem;
    winDescent = 0.2 * upem;
  }

  // A negative height is the em in pixels, a positive one the cell.
  LONG ascent, descent, height;
  double scale, ppem;
  // With 2048 units per em, an ascent of 1854 and a descent of 434, a height of -16 makes the em
  // 16 pixels and the cell 14 + 3 = 17. A height of 16 makes the cell 16, which leaves an em of
  // about 14.3 pixels, an ascent of 13 and a descent of 3.
  if (logFont.lfHeight < 0) {
    ppem = static_cast<double>(std::min<LONG>(-static_cast<int64_t>(logFont.lfHeight), kMaxPixelHeight));
    scale = ppem / upem;
    ascent = Scaled(winAscent, scale);
    descent = Scaled(winDescent, scale);
    height = ascent + descent;
  } else {
    height = logFont.lfHeight == 0 ? kDefaultCellHeight : std::min(logFont.lfHeight, kMaxPixelHeight);
    scale = height / (winAscent + winDescent);
    ppem = upem * scale;
    ascent = Scaled(winAscent, scale);
    // The descent takes the remainder, so that rounding both parts cannot miss the requested
    // height.
    descent = height - ascent;
  }
  // The size is in 1/64 point; at 72 dpi a point is a pixel, so fractional em sizes are kept.
  if (FT_Set_Char_Size(face, 0, std::max<FT_F26Dot6>(1, std::lround(ppem * 64)), 72, 72) != 0) return false;

  // Bold is simulated only when at least semibold is asked for and the face is lighter than that.
  // An em of 48 pixels is thickened by 2, one of 10 by the minimum of 1. This must be settled
  // before any glyph is measured, as advances include it.
  int faceWeight = os2 ? os2->usWeightClass : (face->style_flags & FT_STYLE_FLAG_BOLD) ? FW_BOLD : FW_NORMAL;
  if (weight >= FW_SEMIBOLD && faceWeight < FW_SEMIBOLD)
    emboldenPixels_ = std::max(1, static_cast<int>(std::lround(ppem * kEmboldenPerEm)));
  oblique_ = italic && !(face->style_flags & FT_STYLE_FLAG_ITALIC);
  bool fixedPitch = FT_IS_FIXED_WIDTH(face);

  TEXTMETRICA& tm = text_;
  tm.tmHeight = height;
  tm.tmAscent = ascent;
  tm.tmDescent = descent;
  // The part of the cell beyond the em: 17 - 16 = 1 for the height of -16 above.
  tm.tmInternalLeading = height - static_cast<LONG>(std::lround(ppem));
  if (hhea) {
    // The part of the hhea line gap that the Windows cell does not already cover. A gap of 67
    // units with equal cell heights stays 67; a cell 100 units taller than hhea's leaves nothing.
    double gap = hhea->Line_Gap - ((winAscent + winDescent) - (hhea->Ascender - hhea->Descender));
    tm.tmExternalLeading = Scaled(std::max(0.0, gap), scale);
  }
  if (os2) {
    tm.tmAveCharWidth = Scaled(os2->xAvgCharWidth, scale);
  } else {
    int total = 0;
    // Without an OS/2 table the average is taken over a to z. GlyphLocked is needed because
    // RealizeFont holds the lock here.
    for (char32_t c = U'a'; c <= U'z'; ++c) total += GlyphLocked(c).advance;
    tm.tmAveCharWidth = static_cast<LONG>(std::lround(total / 26.0));
  }
  tm.tmMaxCharWidth = Scaled(hhea ? hhea->advance_Width_Max : face->max_advance_width, scale) + emboldenPixels_;
  // Simulated bold is reported as 700, whatever weight was requested.
  tm.tmWeight = emboldenPixels_ > 0 ? FW_BOLD : faceWeight;
  tm.tmDigitizedAspectX = kDigitizedAspect;
  tm.tmDigitizedAspectY = kDigitizedAspect;
  tm.tmFirstChar = os2 ? CharCode(os2->usFirstCharIndex) : 0;
  tm.tmLastChar = os2 ? CharCode(os2->usLastCharIndex) : 0xFF;
  tm.tmDefaultChar = os2 && os2->version >= kMinOs2VersionWithCapHeight ? CharCode(os2->usDefaultChar) : 0;
  tm.tmBreakChar = os2 && os2->version >= kMinOs2VersionWithCapHeight ? CharCode(os2->usBreakChar) : ' ';
  if (os2) {
    wideChars_[0] = static_cast<char16_t>(os2->usFirstCharIndex);
    wideChars_[1] = static_cast<char16_t>(os2->usLastCharIndex);
  } else {
    wideChars_[1] = 0xFF;
  }
  const bool hasCharFields = os2 && os2->version >= kMinOs2VersionWithCapHeight;
  wideChars_[2] = hasCharFields ? static_cast<char16_t>(os2->usDefaultChar) : 0;
  wideChars_[3] = hasCharFields ? static_cast<char16_t>(os2->usBreakChar) : u' ';
  tm.tmItalic = italic ? kStyleSet : 0;
  tm.tmUnderlined = logFont.lfUnderline ? kStyleSet : 0;
  tm.tmStruckOut = logFont.lfStrikeOut ? kStyleSet : 0;
  // TMPF_FIXED_PITCH works against its name in Windows: the bit is set for variable pitch, so a
  // fixed-pitch face leaves it clear.
  tm.tmPitchAndFamily =
      static_cast<BYTE>((fixedPitch ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE | FamilyBits(os2, fixedPitch));
  // A font that covers Latin 1 as well as symbols is reported as ANSI.
  bool symbolOnly = os2 && (os2->ulCodePageRange1 & kCodePageSymbol) && !(os2->ulCodePageRange1 & kCodePageLatin1);
  tm.tmCharSet = symbolOnly ? SYMBOL_CHARSET : ANSI_CHARSET;

  OUTLINETEXTMETRICA& otm = outline_;
  otm.otmSize = sizeof(OUTLINETEXTMETRICA);
  otm.otmTextMetrics = tm;
  if (os2) {
    std::memcpy(&otm.otmPanoseNumber, os2->panose, sizeof(PANOSE));
    // The file's style bits are replaced by those of the font as realised, simulated styles
    // included. Regular is set only when neither italic nor bold is; underline and strikeout do
    // not prevent it.
    UINT selection = os2->fsSelection & ~(kSelectionItalic | kSelectionUnderscore | kSelectionStrikeout |
                                          kSelectionBold | kSelectionRegular);
    if (italic) selection |= kSelectionItalic;
    if (logFont.lfUnderline) selection |= kSelectionUnderscore;
    if (logFont.lfStrikeOut) selection |= kSelectionStrikeout;
    if (tm.tmWeight >= FW_BOLD) selection |= kSelectionBold;
    if (!(selection & (kSelectionItalic | kSelectionBold))) selection |= kSelectionRegular;
    otm.otmfsSelection = selection;
    otm.otmfsType = os2->fsType;
    otm.otmAscent = Scaled(os2->sTypoAscender, scale);
    otm.otmDescent = Scaled(os2->sTypoDescender, scale);
    // The field is unsigned, so a negative gap is raised to 0 before the conversion.
    otm.otmLineGap = static_cast<UINT>(Scaled(std::max<FT_Short>(0, os2->sTypoLineGap), scale));
    if (os2->version >= kMinOs2VersionWithCapHeight) {
      otm.otmsCapEmHeight = static_cast<UINT>(Scaled(std::max<FT_Short>(0, os2->sCapHeight), scale));
      otm.otmsXHeight = static_cast<UINT>(Scaled(std::max<FT_Short>(0, os2->sxHeight), scale));
    }
    otm.otmptSubscriptSize = {Scaled(os2->ySubscriptXSize, scale), Scaled(os2->ySubscriptYSize, scale)};
    otm.otmptSubscriptOffset = {Scaled(os2->ySubscriptXOffset, scale), Scaled(os2->ySubscriptYOffset, scale)};
    otm.otmptSuperscriptSize = {Scaled(os2->ySuperscriptXSize, scale), Scaled(os2->ySuperscriptYSize, scale)};
    otm.otmptSuperscriptOffset = {Scaled(os2->ySuperscriptXOffset, scale), Scaled(os2->ySuperscriptYOffset, scale)};
    // At least one pixel, so that the line does not vanish at small sizes.
    otm.otmsStrikeoutSize = static_cast<UINT>(std::max<LONG>(1, Scaled(os2->yStrikeoutSize, scale)));
    otm.otmsStrikeoutPosition = Scaled(os2->yStrikeoutPosition, scale);
  } else {
    otm.otmsStrikeoutSize = 1;
    otm.otmsStrikeoutPosition = Scaled(winAscent / 3, scale);
  }
  if (hhea) {
    otm.otmsCharSlopeRise = hhea->caret_Slope_Rise;
    otm.otmsCharSlopeRun = hhea->caret_Slope_Run;
    otm.otmMacAscent = Scaled(hhea->Ascender, scale);
    otm.otmMacDescent = Scaled(hhea->Descender, scale);
    otm.otmMacLineGap = static_cast<UINT>(Scaled(std::max<FT_Short>(0, hhea->Line_Gap), scale));
  }
  if (post) {
    // From 16.16 degrees to tenths of a degree: -12.0 becomes -120.
    otm.otmItalicAngle = static_cast<int>(std::lround(post->italicAngle / 65536.0 * 10));
    otm.otmsUnderscoreSize = std::max<LONG>(1, Scaled(post->underlineThickness, scale));
    otm.otmsUnderscorePosition = Scaled(post->underlinePosition, scale);
  } else {
    // Without a post table the underline is one pixel thick and lies half the descent below the
    // baseline; negative positions are below it.
    otm.otmsUnderscoreSize = 1;
    otm.otmsUnderscorePosition = -std::max<LONG>(1, descent / 2);
  }
  // Comes after the hhea and post blocks, because it replaces the upright slope and angle they
  // report.
  if (oblique_) {
    otm.otmsCharSlopeRun = static_cast<int>(std::lround(kObliqueShear / 65536.0 * otm.otmsCharSlopeRise));
    // The shear is about 0.2126, whose arc tangent is 12 degrees, so this gives -120; the minus
    // sign stands for leaning to the right.
    otm.otmItalicAngle = -static_cast<int>(std::lround(std::atan(kObliqueShear / 65536.0) * 1800 / std::numbers::pi));
  }
  otm.otmEMSquare = face->units_per_EM;
  if (head) {
    // The order is left, top, right, bottom with y pointing up, so yMax comes before yMin.
    otm.otmrcFontBox = {Scaled(head->xMin, scale), Scaled(head->yMax, scale), Scaled(head->xMax, scale),
                        Scaled(head->yMin, scale)};
    otm.otmusMinimumPPEM = head->Lowest_Rec_PPEM;
  }

  family_ = Latin(face->family_name);
  style_ = Latin(face->style_name);
  // "Liberation Sans" with the style "Bold" becomes "Liberation Sans Bold", while "Regular" adds
  // nothing.
  fullName_ = style_.empty() || style_ == u"Regular" ? family_ : family_ + u" " + style_;
  return true;
}

// A character the font lacks maps to glyph 0, the font's missing-glyph shape, and is loaded like
// any other.
bool RealizedFont::LoadOutline(char32_t c, int& advance) {
  return LoadGlyphOutline(FT_Get_Char_Index(face_, c), advance);
}

// Leaves the styled outline in the face's only glyph slot, which the next load overwrites, so the
// caller must keep the lock until it has read it. False with a non-zero advance is normal for a
// blank glyph such as a space.
bool RealizedFont::LoadGlyphOutline(uint32_t glyph, int& advance) {
  FT_GlyphSlot slot = face_->glyph;
  advance = 0;
  if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
  // The linear advance is in 16.16 pixels: 9.56 rounds to 10, and one pixel of simulated bold
  // makes it 11.
  advance = static_cast<int>(std::lround(slot->linearHoriAdvance / 65536.0)) + emboldenPixels_;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return false;
  if (oblique_) {
    // Moves x by about 0.21 of y, so the baseline stays where it is and the top leans right.
    FT_Matrix shear = {0x10000, kObliqueShear, 0, 0x10000};
    FT_Outline_Transform(&slot->outline, &shear);
  }
  // Thickens horizontally only, so the glyph keeps its height; the strength is in 1/64 pixel.
  if (emboldenPixels_ > 0) FT_Outline_EmboldenXY(&slot->outline, emboldenPixels_ * 64, 0);
  return true;
}

GlyphBox RealizedFont::Glyph(char32_t c) {
  std::lock_guard<std::mutex> guard(EngineLock());
  return GlyphLocked(c);
}

GlyphBox RealizedFont::GlyphLocked(char32_t c) { return GlyphIndexLocked(FT_Get_Char_Index(face_, c)); }

// Measures a glyph once and keeps the box for the life of the font, which holds because size and
// simulated styles do not change after Init.
GlyphBox RealizedFont::GlyphIndexLocked(uint32_t glyph) {
  if (auto it = glyphs_.find(glyph); it != glyphs_.end()) return it->second;
  GlyphBox box{};
  if (LoadGlyphOutline(glyph, box.advance)) {
    FT_BBox cbox;
    FT_Outline_Get_CBox(&face_->glyph->outline, &cbox);
    // Rounds outwards so the box covers all the ink. An extent from 40 to 500 in 1/64 pixel with
    // an advance of 9 gives left 0 and right 8, so A = 0, B = 8 and C = 1. The three add up to the
    // advance.
    int left = static_cast<int>(std::floor(cbox.xMin / 64.0));
    int right = static_cast<int>(std::ceil(cbox.xMax / 64.0));
    box.abc = {left, static_cast<UINT>(std::max(0, right - left)), box.advance - right};
  } else {
    // A blank glyph reports its whole advance as its width, with no side bearings.
    box.abc = {0, static_cast<UINT>(std::max(0, box.advance)), 0};
  }
  glyphs_.emplace(glyph, box);
  return box;
}

// The range is checked first, so an index the face does not have is not cached as a blank glyph.
bool RealizedFont::GlyphByIndex(uint32_t glyph, GlyphBox& box) {
  std::lock_guard<std::mutex> guard(EngineLock());
  if (glyph >= static_cast<uint32_t>(face_->num_glyphs)) return false;
  box = GlyphIndexLocked(glyph);
  return true;
}

// Gives 0 for a character the font lacks.
uint32_t RealizedFont::GlyphIndex(char32_t c) {
  std::lock_guard<std::mutex> guard(EngineLock());
  return FT_Get_Char_Index(face_, c);
}

uint32_t RealizedFont::GlyphCount() {
  std::lock_guard<std::mutex> guard(EngineLock());
  return static_cast<uint32_t>(face_->num_glyphs);
}

// Fills the cell increments for blank glyphs as well, so a caller can advance past a space
// although it gets no records.
OutlineStatus RealizedFont::Outline(uint32_t glyph, const OutlineMatrix& matrix, GLYPHMETRICS& metrics,
                                    std::vector<uint8_t>& records) {
  std::lock_guard<std::mutex> guard(EngineLock());
  records.clear();
  metrics = {};
  if (glyph >= static_cast<uint32_t>(face_->num_glyphs)) return OutlineStatus::kBadGlyph;
  int advance = 0;
  bool hasOutline = LoadGlyphOutline(glyph, advance);
  // The advance lies along x, so the matrix turns it into (advance × m11, advance × m12).
  metrics.gmCellIncX = ClampShort(advance * matrix.m11);
  metrics.gmCellIncY = ClampShort(advance * matrix.m12);
  OutlineWriter writer(matrix);
  if (hasOutline) writer.Write(face_->glyph->outline);
  if (!writer.HasPoints()) {
    metrics.gmBlackBoxX = 1;
    metrics.gmBlackBoxY = 1;
    return OutlineStatus::kNoOutline;
  }
  writer.FillBox(metrics);
  records = writer.Take();
  return OutlineStatus::kOutline;
}

std::vector<CharRun> RealizedFont::BmpRuns() {
  std::lock_guard<std::mutex> guard(EngineLock());
  std::vector<CharRun> runs;
  FT_UInt glyph = 0;
  // FreeType walks the characters in ascending order and ends with glyph 0. The walk stops at
  // 0xFFFF because a run starts with a 16-bit character.
  for (FT_ULong c = FT_Get_First_Char(face_, &glyph); glyph != 0 && c <= kLastBmpChar;
       c = FT_Get_Next_Char(face_, c, &glyph)) {
    // Extends the last run while codes follow one another: A, B, C and E give a run of 3 from A
    // and a run of 1 from E.
    if (!runs.empty() && runs.back().first + FT_ULong{runs.back().count} == c)
      ++runs.back().count;
    else
      runs.push_back({static_cast<char16_t>(c), 1});
  }
  return runs;
}

// False also means that there is nothing to draw, as for a space; the result is then left cleared.
bool RealizedFont::Render(char32_t c, GlyphCoverage& out) {
  std::lock_guard<std::mutex> guard(EngineLock());
  int advance = 0;
  out = {};
  if (!LoadOutline(c, advance)) return false;
  FT_GlyphSlot slot = face_->glyph;
  // Replaces the outline in the slot with a bitmap, so the outline can no longer be read
  // afterwards.
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
  const FT_Bitmap& bitmap = slot->bitmap;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width == 0 || bitmap.rows == 0) return false;
  out.left = slot->bitmap_left;
  out.top = slot->bitmap_top;
  out.width = static_cast<int>(bitmap.width);
  out.height = static_cast<int>(bitmap.rows);
  out.alpha.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
  int maxLevel = bitmap.num_grays > 1 ? bitmap.num_grays - 1 : 255;
  for (int y = 0; y < out.height; ++y) {
    // Rows in FreeType's bitmap are pitch bytes apart and may be padded; in alpha they are packed
    // to the width.
    const unsigned char* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
    uint8_t* to = out.alpha.data() + static_cast<size_t>(y) * static_cast<size_t>(out.width);
    // Rescales to 0 to 255, rounding to nearest. With 5 grey levels maxLevel is 4, and level 2
    // becomes (510 + 2) / 4 = 128.
    for (int x = 0; x < out.width; ++x) to[x] = static_cast<uint8_t>((row[x] * 255 + maxLevel / 2) / maxLevel);
  }
  return true;
}

// Gives null when no face opens or Init fails. The lock is held from lookup to insertion, so two
// threads asking for the same font do not build it twice.
std::shared_ptr<RealizedFont> RealizeFont(const LOGFONTW& logFont) {
  CacheKey key{logFont.lfHeight, RequestedWeight(logFont), BYTE(logFont.lfItalic != 0),
               BYTE(logFont.lfUnderline != 0), BYTE(logFont.lfStrikeOut != 0), FaceNameOf(logFont)};
  // Lets "Arial" and "ARIAL" share an entry; the matching below still gets the name as the caller
  // wrote it.
  for (auto& c : key.face)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  // Fonts dropped here are released after the lock, as their teardown
  // takes it.
  std::shared_ptr<RealizedFont> dropped;
  // Must stay below dropped: locals are destroyed in reverse order, so the lock is released before
  // the dropped font is.
  std::lock_guard<std::mutex> guard(RealizedFont::EngineLock());
  auto& cache = FontCache();
  for (auto it = cache.begin(); it != cache.end(); ++it)
    if (it->first == key) {
      // Moves the entry to the front without copying it, which keeps the list in order of use.
      cache.splice(cache.begin(), cache, it);
      return cache.front().second;
    }
  OpenedFace opened = OpenFace(FamilyToMatch(FaceNameOf(logFont)), key.weight, key.italic);
  if (!opened.face) return nullptr;
  std::shared_ptr<RealizedFont> font(new RealizedFont());
  // Handed over before Init, so that the bytes outlive the face even when Init fails.
  font->faceBytes_ = std::move(opened.bytes);
  if (!font->Init(opened.face, logFont, key.weight, key.italic)) {
    dropped = std::move(font);
    return nullptr;
  }
  cache.emplace_front(key, font);
  if (cache.size() > static_cast<size_t>(kMaxCachedFonts)) {
    dropped = std::move(cache.back().second);
    cache.pop_back();
  }
  return font;
}

// Names the family that a request really ends up with after aliases, substitution and fallback,
// tried upright at normal weight. Empty when no face opens.
std::u16string MatchFamilyName(const std::u16string& face) {
  std::lock_guard<std::mutex> guard(RealizedFont::EngineLock());
  OpenedFace opened = OpenFace(FamilyToMatch(face), FW_NORMAL, false);
  if (!opened.face) return {};
  // Copied before the face is closed, as the name belongs to it.
  std::u16string family = Latin(opened.face->family_name);
  FT_Done_Face(opened.face);
  return family;
}

std::vector<std::u16string> InstalledFamilies() {
  std::vector<std::u16string> families;
  std::lock_guard<std::mutex> guard(RealizedFont::EngineLock());
  // An empty pattern matches all the fonts fontconfig knows.
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_SCALABLE, nullptr);
  FcFontSet* set = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcBool scalable = FcFalse;
      FcChar8* family = nullptr;
      if (FcPatternGetBool(set->fonts[i], FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) continue;
      // The first name is the family's own; the others are translations.
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch || !family) continue;
      std::u16string name = ToUtf16(reinterpret_cast<const char*>(family));
      // Fontconfig lists the styles of a family separately, so names repeat. The first appearance
      // sets the order.
      if (std::find(families.begin(), families.end(), name) == families.end()) families.push_back(std::move(name));
    }
    FcFontSetDestroy(set);
  }
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  return families;
}

}  // namespace winport::gdi

// Debian's fontconfig leaves a few blocks of its configuration parse
// unreachable once it has loaded its configuration. The leak checker of
// sanitized builds sees only the first frame inside the library there, so
// it is told to pass over blocks that the library allocated; every pattern
// this unit makes is destroyed where it is made.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
