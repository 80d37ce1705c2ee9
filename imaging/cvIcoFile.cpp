/*
 * Reads the directory of an icon or cursor from a stream and decodes single entries on demand. The
 * constructor reads only the directory; GetImage later seeks in the same stream, which must
 * therefore outlive the object's use. SelectImage picks an entry, decodes it through GetImage and
 * can pass the result to Reduce.
 */
#include "imaging/cvIcoFile.h"

#include "core/cvStream.h"
#include "core/cxExceptions.h"
#include "imaging/cvBitmapLoader.h"
#include "imaging/cvImage.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvIcoFile";

// A byte ends at 255, so the format stores the largest side as 0.
int32_t Side(uint8_t stored) { return stored == 0 ? kIconLargestSide : stored; }

// Mip levels of the decoded image while they stay at least twice the
// request; the image lives on as a tag of the new one.
TImage* Reduce(TImage* image, int32_t width, int32_t height) {
  TBitmap* level = nullptr;
  TSize size = image->Params.Size;
  // If levels halve, 256x256 with a request of 48x48 goes to 128, then to 64, and stops as 64 is
  // below 96.
  for (int32_t n = 1; size.cx >= 2 * width && size.cy >= 2 * height; ++n) {
    level = image->Store->GetBitmap(n, nullptr, nullptr);
    if (!level) break;
    size = {level->Width, level->Height};
  }
  if (!level || !BitmapToImage) return image;
  TImage* reduced = BitmapToImage(level, false, u"");
  reduced->Store->AddTag(image);
  return reduced;
}

}  // namespace

TIcoFile::TIcoFile(TStream* stream, bool ownsStream, const std::u16string& name) {
  if (!stream) AssertFailure(u"", kUnit, __LINE__);
  Name = name;
  Stream = stream;
  OwnsStream = ownsStream;
  // Entry offsets count from the start of the icon data, which need not be the start of the
  // stream.
  Base = stream->GetPosition();
  uint16_t reserved = stream->ReadWord();
  uint16_t type = stream->ReadWord();
  uint16_t count = stream->ReadWord();
  // A rejected header leaves Entries empty.
  if (reserved != 0 || (type != kIconType && type != kCursorType) || count == 0) return;
  IsCursor = type == kCursorType;
  for (uint16_t i = 0; i < count; ++i) {
    TIconDirEntry e;
    e.Width = stream->ReadByte();
    e.Height = stream->ReadByte();
    e.ColorCount = stream->ReadByte();
    e.Reserved = stream->ReadByte();
    e.Planes = stream->ReadWord();
    e.BitCount = stream->ReadWord();
    e.Size = stream->ReadDWord();
    e.Offset = stream->ReadDWord();
    Entries.push_back(e);
  }
  Count = count;
}

void TIcoFile::Dispose() {
  if (OwnsStream) ReleaseAndNil(Stream);
  TRefObject::Dispose();
}

TImage* TIcoFile::GetImage(int32_t index) {
  if (index < 0 || index >= Count) return nullptr;
  // The 64-bit sum cannot wrap for a large stored offset.
  int64_t at = Base + Entries[size_t(index)].Offset;
  if (at > Stream->GetSize()) return nullptr;
  Stream->SetPosition(at);
  bool png = HasPngSignature(Stream);
  // Rewinds after the signature check so that either decoder starts at the entry's first byte.
  Stream->SetPosition(at);
  if (png) return LoadImageFromStream(Stream, u".png", false);
  TDirectBitmap* bitmap = nullptr;
  try {
    bitmap = ReadIconDibBitmap(Stream);
  } catch (const Exception&) {
    return nullptr;
  }
  if (!bitmap || !BitmapToImage) {
    ReleaseAndNil(bitmap);
    return nullptr;
  }
  return BitmapToImage(bitmap, true, u"");
}

TImage* TIcoFile::SelectImage(int32_t width, int32_t height, bool reduce) {
  int32_t smaller = -1, larger = -1;
  for (int32_t i = 0; i < Count; ++i) {
    const TIconDirEntry& e = Entries[size_t(i)];
    int32_t w = Side(e.Width), h = Side(e.Height);
    // Only an entry below the request on both sides counts as smaller, and it is used only if no
    // other kind exists. For 32x32 and entries of 16, 48 and 32 at equal depth, 16 goes to
    // smaller, 48 to larger, and 32 then replaces 48.
    if (w < width && h < height) {
      const TIconDirEntry* best = smaller < 0 ? nullptr : &Entries[size_t(smaller)];
      if (!best || w > Side(best->Width) || h > Side(best->Height) || e.BitCount > best->BitCount) smaller = i;
    } else {
      const TIconDirEntry* best = larger < 0 ? nullptr : &Entries[size_t(larger)];
      if (!best || w < Side(best->Width) || h < Side(best->Height) || e.BitCount > best->BitCount) larger = i;
    }
  }
  int32_t chosen = larger >= 0 ? larger : smaller;
  if (chosen < 0) return nullptr;
  TImage* image = GetImage(chosen);
  return image && reduce ? Reduce(image, width, height) : image;
}

}  // namespace cv
