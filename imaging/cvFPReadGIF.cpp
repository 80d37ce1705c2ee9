/*
 * Decodes GIF pictures frame by frame into 32-bit bitmaps. ReadImageData reads the header, the
 * global colour table and the first frame and finds out whether the picture is animated;
 * ReadNextGifFrame and SkipNextGifFrame continue from the stream position it leaves. A decoded
 * frame passes from its extension blocks and descriptor through PrepareFrame to the LZW decoder,
 * which fills Indices, and to WriteRows, which maps them through CurrentPalette. The reader object
 * carries the state between these steps, including a palette entry made transparent for the
 * current frame, which has to be restored before another frame is set up.
 */
#include "imaging/cvFPReadGIF.h"

#include <algorithm>
#include <cstring>

#include "core/cvLog.h"
#include "core/cvStream.h"
#include "core/cxExceptions.h"
#include "imaging/cvImage.h"
#include "imaging/cvPictureInput.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"cvFPReadGIF";
constexpr int kUnknownTypeLine = 306;
constexpr int kClearCodeLine = 702;
constexpr int32_t kMaxCodeBits = 12;
constexpr int32_t kPaletteGrowFirst = 16;
constexpr uint8_t kPlainTextLabel = 0x01;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint8_t kApplicationLabel = 0xFF;
constexpr char kNetscapeId[] = "NETSCAPE2.0";
constexpr int32_t kNetscapeIdSize = 11;
constexpr int32_t kLoopBlockSize = 3;
constexpr uint8_t kLoopSubBlockId = 1;
constexpr int32_t kPercent = 100;

const std::u16string kOutOfData = u"GIFWarning: OutOfData! ";
const std::u16string kTooFewBits = u"GIFWarning: DecodeTooFewBits! ";

struct Pass {
  int32_t Start, Step;
};
constexpr Pass kInterlacePasses[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

int32_t PercentOf(TStream* stream) {
  int64_t size = stream->GetSize();
  return size > 0 ? static_cast<int32_t>(stream->GetPosition() * kPercent / size) : kPercent;
}

void Report(TFPReaderGif* reader, TFPProgressStage stage, int32_t percent, const TRect& rect) {
  bool go = true;
  reader->DoProgress(stage, percent, false, rect, u"", go);
}

bool ReadByte(TStream* stream, uint8_t& value) { return stream->ReadBytes(&value, 1) == 1; }

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Walks data sub-blocks to their zero-length end, or the stream's.
void SkipSubBlocks(TStream* stream) {
  uint8_t length;
  while (ReadByte(stream, length) && length != 0) {
    // A length that runs past the stream stops at its end, where the next ReadByte fails and ends
    // the loop.
    int64_t next = std::min(stream->GetPosition() + length, stream->GetSize());
    stream->SetPosition(next);
  }
}

// Entries of 3 bytes (red, green, blue) into opaque colours; the array is
// kept at 256 entries so that any index finds a colour, transparent black
// past the table.
void ReadColorTable(TStream* stream, TFPPalette* palette, int32_t entries) {
  palette->Clear();
  // Zero-filled first, so entries that a short stream does not supply become opaque black.
  std::vector<uint8_t> rgb(size_t(entries) * 3, 0);
  stream->ReadBytes(rgb.data(), static_cast<int32_t>(rgb.size()));
  for (int32_t i = 0; i < entries; ++i) {
    const uint8_t* c = &rgb[size_t(i) * 3];
    palette->Add(0xFF000000u | (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | c[2]);
  }
  // SetCount also changes Count, so the real number of entries is put back: a 4-entry table keeps
  // Count 4 with the full array behind it.
  int32_t count = palette->Count;
  palette->SetCount(kGifPaletteEntries);
  palette->Count = count;
}

// The low three bits hold the size exponent less one: 1 means 4 entries, 7 means 256.
int32_t TableEntries(uint8_t flags) { return 1 << ((flags & 7) + 1); }

// Codes least significant bit first from a chain of sub-blocks, read a
// window at a time: the bytes in hand are kept with at least
// kCodeReadSlack zero bytes behind them, so that a code is one unaligned
// 64-bit load.
constexpr size_t kCodeReadSlack = 8;
constexpr size_t kCodeWindowBytes = 4096;
constexpr size_t kSubBlockMax = 255;

// Construction already consumes input. Fill takes sub-blocks whole, so until the chain has ended
// the stream stands at a length byte, which is what lets SkipRest go on with SkipSubBlocks.
class TCodeReader {
 public:
  explicit TCodeReader(TStream* stream) : stream_(stream) { Fill(); }

  // -1 when the data ends before the code does.
  int32_t Read(int32_t bits, uint32_t mask) {
    if ((bitPos_ >> 3) + kCodeReadSlack > filled_ && !ended_) Fill();
    if (bitPos_ + uint64_t(bits) > uint64_t(filled_) * 8) {
      GetCurrentLog()->AddLine(kTooFewBits);
      return -1;
    }
    // The load assumes a little-endian host, where the first byte lands in the low bits. After a
    // shift of up to 7 at least 57 bits remain, far more than a code needs.
    uint64_t window;
    std::memcpy(&window, bytes_ + (bitPos_ >> 3), 8);
    const auto code = static_cast<int32_t>((window >> (bitPos_ & 7)) & mask);
    bitPos_ += uint64_t(bits);
    return code;
  }

  // Leaves the stream after the zero-length sub-block (or at its end).
  void SkipRest() {
    if (!ended_) SkipSubBlocks(stream_);
    ended_ = true;
  }

 private:
  // Keeps the bytes not yet fully read and appends sub-blocks while a whole
  // one fits.
  void Fill() {
    size_t keep = bitPos_ >> 3;
    // Moves the unread bytes, including one partly used, to the front; bitPos_ then keeps just the
    // bit offset within the first byte.
    std::memmove(bytes_, bytes_ + keep, filled_ - keep);
    filled_ -= keep;
    bitPos_ &= 7;
    // Room for the largest sub-block is required before its length is read, so a block is not
    // split between two fills.
    while (!ended_ && filled_ + kSubBlockMax <= kCodeWindowBytes) {
      uint8_t length;
      if (!ReadByte(stream_, length) || length == 0) {
        ended_ = true;
        break;
      }
      int64_t remaining = stream_->GetRemaining();
      if (length > remaining) GetCurrentLog()->AddLine(kOutOfData);
      int32_t want = static_cast<int32_t>(std::min<int64_t>(length, remaining));
      int32_t got = want > 0 ? stream_->ReadBytes(bytes_ + filled_, want) : 0;
      filled_ += size_t(std::max(got, 0));
      if (got < length) ended_ = true;
    }
    std::memset(bytes_ + filled_, 0, kCodeReadSlack);
  }

  TStream* stream_;
  uint8_t bytes_[kCodeWindowBytes + kCodeReadSlack];
  size_t filled_ = 0;
  uint64_t bitPos_ = 0;
  bool ended_ = false;
};

// Copies count bytes from an earlier part of the output; the source ends at
// or before the destination starts, and room allows whole 8-byte moves.
inline void CopyEarlier(uint8_t* to, const uint8_t* from, size_t count) {
  // May write up to 7 bytes beyond count; later output overwrites them, or they lie past the last
  // pixel.
  for (size_t done = 0; done < count; done += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, from + done, 8);
    std::memcpy(to + done, &chunk, 8);
  }
}

}  // namespace

void TFPCustomImageReader::DoProgress(TFPProgressStage stage, int32_t percent, bool redraw, const TRect& rect,
                                      const std::u16string& message, bool& continueReading) {
  if (OnProgress) OnProgress(OnProgressData, this, stage, percent, redraw, rect, message, continueReading);
}

void TFPPalette::Clear() {
  Colors.clear();
  Count = 0;
}

void TFPPalette::Add(uint32_t color) {
  if (size_t(Count) >= Colors.size()) Colors.resize(Colors.empty() ? kPaletteGrowFirst : Colors.size() * 2);
  Colors[size_t(Count++)] = color;
}

// Grows Colors with transparent black but does not shrink it, so lowering Count leaves the colours
// in place.
void TFPPalette::SetCount(int32_t count) {
  count = std::max(count, 0);
  if (size_t(count) > Colors.size()) Colors.resize(size_t(count), 0);
  Count = count;
}

TFPReaderGif::TFPReaderGif() {
  LoopCount = 1;
  LocalPalette = New<TFPPalette>();
  GlobalPalette = New<TFPPalette>();
  for (TFPPalette* palette : {LocalPalette, GlobalPalette}) palette->SetCount(kGifPaletteEntries);
  LocalPalette->Count = GlobalPalette->Count = 0;
  // A borrowed pointer: Dispose releases the two palettes, not this one.
  CurrentPalette = GlobalPalette;
}

void TFPReaderGif::Dispose() {
  ReleaseAndNil(LocalPalette);
  ReleaseAndNil(GlobalPalette);
  TFPCustomImageReader::Dispose();
}

bool TFPReaderGif::CheckContents(TStream* stream) {
  int64_t p0 = stream->GetPosition();
  uint8_t b[kGifHeaderSize];
  int32_t n = stream->ReadBytes(b, kGifHeaderSize);
  stream->SetPosition(p0);
  return n == kGifHeaderSize && std::memcmp(b, "GIF", 3) == 0 &&
         (std::memcmp(b + 3, "87a", 3) == 0 || std::memcmp(b + 3, "89a", 3) == 0);
}

bool TFPReaderGif::ReadDescriptorAndTable(TStream* stream) {
  uint8_t d[kGifDescriptorSize];
  if (stream->ReadBytes(d, kGifDescriptorSize) != kGifDescriptorSize) return false;
  Descriptor = {Le16(d), Le16(d + 2), Le16(d + 4), Le16(d + 6), d[8]};
  FrameWidth = Descriptor.Width;
  FrameHeight = Descriptor.Height;
  Interlaced = (Descriptor.Flags & kGifInterlaceFlag) != 0;
  if (Descriptor.Flags & kGifColorTableFlag) {
    ReadColorTable(stream, LocalPalette, TableEntries(Descriptor.Flags));
    CurrentPalette = LocalPalette;
  } else {
    // Selected again for each frame without its own table, since CurrentPalette may still point at
    // the previous frame's local one.
    CurrentPalette = GlobalPalette;
  }
  return true;
}

void TFPReaderGif::PrepareFrame() {
  if (std::memcmp(Header.Signature, "GIF", 3) != 0 ||
      (std::memcmp(Header.Version, "87a", 3) != 0 && std::memcmp(Header.Version, "89a", 3) != 0))
    AssertFailure(u"Unknown/Unsupported GIF image type", kUnit, kUnknownTypeLine);
  // Only a graphic-control block makes a colour transparent: the background
  // index alone is an opaque colour of the picture.
  Transparent = GraphicControlSeen && (GraphicControl.Flags & kGifTransparentFlag) != 0;
  TransparentIndex = GraphicControl.TransparentIndex;
  // The size is checked before the allocation. The buffer gets one row more than the picture,
  // which gives the 8-byte copies of DecodeIndices room to overrun.
  CheckPicturePixels(FrameWidth, int64_t(FrameHeight) + 1);
  Indices.assign(size_t(FrameWidth) * size_t(FrameHeight + 1), 0);
  if (Transparent) {
    // Clearing the alpha in the palette itself lets WriteRows stay a plain lookup. The change
    // outlives the frame, so the old value is kept for RestoreSavedColor: 0xFF102030 is 0x00102030
    // until then.
    uint32_t& entry = CurrentPalette->Colors[TransparentIndex];
    SavedColor = entry;
    entry &= 0x00FFFFFFu;
  }
}

TDirectBitmap* TFPReaderGif::CreateFrameBitmap() { return New<TDirectBitmap>(FrameWidth, FrameHeight, A8R8G8B8); }

void TFPReaderGif::RestoreSavedColor() {
  if (Transparent && CurrentPalette && size_t(TransparentIndex) < CurrentPalette->Colors.size())
    CurrentPalette->Colors[TransparentIndex] = SavedColor;
  // With the flag cleared, a second call does nothing and cannot write a stale colour.
  Transparent = false;
}

// Expands the LZW codes into Indices, which PrepareFrame must have sized. False means that the
// data ran out, hit an end code or began with an undefined code before the picture was full;
// callers then skip WriteRows. Example with minimum 2: clear is 4, end is 5, and codes start at 3
// bits with 6 as the first free one. Codes 1, 6, 7 write one, two and three bytes of index 1;
// recording entry 7 brings next to 8, and codes become 4 bits long.
bool TFPReaderGif::DecodeIndices(TStream* stream) {
  uint8_t minimum;
  if (!ReadByte(stream, minimum)) return false;
  // Capping the shift keeps it defined for a garbage byte: 200 is shifted as 13.
  const int32_t clear = 1 << std::min<int32_t>(minimum, kMaxCodeBits + 1);
  if (clear >= kGifMaxCodes) AssertFailure(u"ClearCode too large", kUnit, kClearCodeLine);
  const int32_t end = clear + 1;
  TCodeReader codes(stream);
  // A string of the table is a run of the output already written: where it
  // starts and how long it is, so that a code is one copy, not a walk.
  std::vector<size_t> start(kGifMaxCodes);
  std::vector<uint16_t> length(kGifMaxCodes);
  const size_t total = size_t(FrameWidth) * size_t(FrameHeight);
  uint8_t* const out0 = Indices.data();
  // Whole 8-byte moves stay inside the buffer below this point.
  const size_t fastLimit = Indices.size() >= 8 ? Indices.size() - 8 : 0;
  int32_t codeSize = minimum + 1, next = end + 1;
  uint32_t mask = (1u << codeSize) - 1, limit = 1u << codeSize;
  size_t out = 0, oldStart = 0, oldLength = 0;
  bool haveOld = false;
  while (out < total) {
    const int32_t code = codes.Read(codeSize, mask);
    if (code < 0) return false;
    // Image data need not begin with a clear code: the table starts out
    // cleared, and a clear code anywhere clears it again.
    if (code == clear) {
      codeSize = minimum + 1;
      mask = (1u << codeSize) - 1;
      limit = 1u << codeSize;
      next = end + 1;
      haveOld = false;
      continue;
    }
    if (code == end) {
      codes.SkipRest();
      return false;
    }
    const size_t at = out;
    size_t run;
    if (code < clear) {
      out0[out++] = static_cast<uint8_t>(code);
      run = 1;
    } else if (code < next) {
      // Entries from end + 1 up to next have been filled in since the table was last cleared, so
      // start and length are valid here.
      run = length[size_t(code)];
      size_t room = std::min(run, total - out);
      // The test uses the whole run, not room: the fast copy may pass total into the spare row
      // while out advances by room alone.
      if (out + run <= fastLimit)
        CopyEarlier(out0 + out, out0 + start[size_t(code)], run);
      else
        std::memmove(out0 + out, out0 + start[size_t(code)], room);
      out += room;
    } else {
      // A code not yet in the table is the previous string and its own
      // first byte (codes past the next free one are taken the same way).
      if (!haveOld) return false;
      run = oldLength + 1;
      size_t room = std::min(oldLength, total - out);
      std::memmove(out0 + out, out0 + oldStart, room);
      out += room;
      if (out < total) out0[out++] = out0[at];
    }
    // The new entry is the previous string plus the first byte of the current one. That byte lies
    // right behind the previous string in the output, so a start and a length describe it. Right
    // after a clear code there is no previous string and nothing is added.
    if (haveOld && next < kGifMaxCodes) {
      start[size_t(next)] = oldStart;
      length[size_t(next)] = static_cast<uint16_t>(oldLength + 1);
      ++next;
      // Once the table is full the code width stays put, and decoding goes on with the existing
      // entries until a clear code.
      if (uint32_t(next) >= limit && limit < uint32_t(kGifMaxCodes)) {
        ++codeSize;
        mask = (1u << codeSize) - 1;
        limit <<= 1;
      }
    }
    haveOld = true;
    oldStart = at;
    oldLength = run;
  }
  // The picture can be full before its end code is read; the rest of the chain is skipped so that
  // the stream stands at the next block.
  codes.SkipRest();
  Report(this, psRunning, PercentOf(stream), {0, 0, FrameWidth, FrameHeight});
  return true;
}

void TFPReaderGif::WriteRows(TDirectBitmap* bitmap) {
  const uint32_t* colors = CurrentPalette->Colors.data();
  const uint8_t* indices = Indices.data();
  const size_t width = size_t(FrameWidth);
  auto writeRow = [&](int32_t y, size_t source) {
    auto* row = reinterpret_cast<uint32_t*>(bitmap->RowAddress(y));
    const uint8_t* from = indices + source;
    for (size_t x = 0; x < width; ++x) row[x] = colors[from[x]];
  };
  size_t source = 0;
  if (!Interlaced) {
    for (int32_t y = 0; y < FrameHeight; ++y, source += width) writeRow(y, source);
    return;
  }
  // Indices are in file order, so source runs straight on while y jumps: a height of 10 gives rows
  // 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
  for (const Pass& pass : kInterlacePasses)
    for (int32_t y = pass.Start; y < FrameHeight; y += pass.Step, source += width) writeRow(y, source);
}

// Serves single bytes from a window of the stream and refills it, moving the stream, when position
// falls outside. The window survives between calls and is keyed by position alone, so it holds for
// one stream.
bool TFPReaderGif::SkipReadByte(TStream* stream, int64_t position, uint8_t& value) {
  if (position < SkipStart || position >= SkipStart + SkipLength) {
    if (position < 0 || position >= stream->GetSize()) return false;
    stream->SetPosition(position);
    SkipStart = position;
    SkipLength = stream->ReadBytes(SkipBuffer.data(), kGifSkipBufferSize);
    if (SkipLength <= 0) return false;
  }
  value = SkipBuffer[size_t(position - SkipStart)];
  return true;
}

void TFPReaderGif::ReadImageData(TStream* stream, TDirectBitmap*& bitmap) {
  bitmap = nullptr;
  Animated = false;
  LoopCount = 1;
  LocalPalette->Clear();
  GlobalPalette->Clear();
  for (TFPPalette* palette : {LocalPalette, GlobalPalette}) palette->SetCount(kGifPaletteEntries);
  LocalPalette->Count = GlobalPalette->Count = 0;
  Report(this, psStarting, 0, {});
  stream->SetPosition(0);
  uint8_t h[kGifHeaderSize];
  if (stream->ReadBytes(h, kGifHeaderSize) != kGifHeaderSize) return;
  std::memcpy(Header.Signature, h, 3);
  std::memcpy(Header.Version, h + 3, 3);
  Header.ScreenWidth = Le16(h + 6);
  Header.ScreenHeight = Le16(h + 8);
  Header.Flags = h[10];
  Header.Background = h[11];
  Header.Aspect = h[12];
  GlobalTableBits = static_cast<uint8_t>((Header.Flags & 7) + 1);
  ColorResolution = static_cast<uint8_t>(((Header.Flags >> 4) & 7) + 1);
  TransparentIndex = Header.Background;
  Report(this, psRunning, PercentOf(stream), {});
  if (Header.Flags & kGifColorTableFlag) ReadColorTable(stream, GlobalPalette, TableEntries(Header.Flags));
  bool haveFrame = false;
  int64_t afterFirst = 0;
  TGifGraphicControl firstControl{};
  bool firstControlSeen = false;
  for (;;) {
    uint8_t introducer = ReadGifExtensions(this, stream);
    if (introducer == kGifTrailer) {
      // Steps back over the trailer just read, so that a later ReadNextGifFrame meets it again and
      // gives nil.
      if (stream->GetPosition() > 0) stream->SetPosition(stream->GetPosition() - 1);
      break;
    }
    if (introducer != kGifImageIntroducer) continue;
    if (haveFrame) {
      // The blocks read after the first frame belong to the second: they are
      // read again with it, and the first frame keeps its own control.
      Animated = true;
      stream->SetPosition(afterFirst);
      GraphicControl = firstControl;
      GraphicControlSeen = firstControlSeen;
      break;
    }
    if (!ReadDescriptorAndTable(stream)) return;
    PrepareFrame();
    bitmap = CreateFrameBitmap();
    if (!DecodeIndices(stream)) return;
    WriteRows(bitmap);
    haveFrame = true;
    afterFirst = stream->GetPosition();
    // Kept because the search for a second frame may read that frame's graphic control over this
    // one.
    firstControl = GraphicControl;
    firstControlSeen = GraphicControlSeen;
    // A loop block before the frame has already shown the picture to be animated, so no second
    // frame is searched for.
    if (Animated) break;
  }
  if (haveFrame) Report(this, psEnding, kPercent, {0, 0, FrameWidth, FrameHeight});
}

// Handles at most one extension block per call and returns the introducer it met, so callers loop
// until an image or the trailer. Zero bytes between blocks are passed over. The end of the stream
// is reported as a trailer, which ends those loops on truncated files.
uint8_t ReadGifExtensions(TFPReaderGif* reader, TStream* stream) {
  uint8_t introducer = 0;
  do {
    if (!ReadByte(stream, introducer)) return kGifTrailer;
  } while (introducer == 0);
  if (introducer != kGifExtensionIntroducer) return introducer;
  uint8_t label;
  if (!ReadByte(stream, label)) return kGifTrailer;
  switch (label) {
    case kGraphicControlLabel: {
      // Read in one piece, from the block's size byte to its terminator; a short read leaves
      // zeros.
      uint8_t g[kGifGraphicControlSize] = {};
      stream->ReadBytes(g, kGifGraphicControlSize);
      reader->GraphicControl = {g[0], g[1], Le16(g + 2), g[4], g[5]};
      reader->GraphicControlSeen = true;
      break;
    }
    case kApplicationLabel: {
      uint8_t length;
      bool netscape = false;
      while (ReadByte(stream, length) && length != 0) {
        std::vector<uint8_t> block(length);
        int32_t got = stream->ReadBytes(block.data(), length);
        if (got == kNetscapeIdSize && std::memcmp(block.data(), kNetscapeId, kNetscapeIdSize) == 0) {
          netscape = true;
          reader->HasNetscapeBlock = true;
        } else if (netscape && got == kLoopBlockSize && block[0] == kLoopSubBlockId) {
          reader->Animated = true;
          uint16_t loops = Le16(block.data() + 1);
          reader->LoopCount = loops == kGifLoopForever ? 0 : loops;
        }
        if (got < length) break;
      }
      break;
    }
    // Plain text skips its first block with the data; comments and unknown
    // labels are chains of sub-blocks too, skipped so their bytes are never
    // taken for introducers.
    case kPlainTextLabel:
    case kCommentLabel:
    default:
      SkipSubBlocks(stream);
      break;
  }
  return kGifExtensionIntroducer;
}

void ReadNextGifFrame(TFPReaderGif* reader, TStream* stream, TDirectBitmap*& bitmap) {
  bitmap = nullptr;
  reader->Indices.clear();
  // Done while CurrentPalette still points at the palette that was changed; the next descriptor
  // may switch it or overwrite the local table.
  reader->RestoreSavedColor();
  reader->GraphicControlSeen = false;
  uint8_t introducer;
  do {
    introducer = ReadGifExtensions(reader, stream);
  } while (introducer != kGifImageIntroducer && introducer != kGifTrailer);
  if (introducer == kGifTrailer || !reader->ReadDescriptorAndTable(stream)) return;
  reader->PrepareFrame();
  bitmap = reader->CreateFrameBitmap();
  // When decoding fails the bitmap is still handed back, without rows written to it.
  if (reader->DecodeIndices(stream)) reader->WriteRows(bitmap);
}

// Passes a frame by its block lengths without decoding. Palettes, Indices and the saved colour
// stay untouched, so ReadNextGifFrame can still restore the entry of the last decoded frame. False
// at the trailer or a cut-off descriptor.
bool SkipNextGifFrame(TFPReaderGif* reader, TStream* stream) {
  reader->GraphicControlSeen = false;
  uint8_t introducer;
  do {
    introducer = ReadGifExtensions(reader, stream);
  } while (introducer != kGifImageIntroducer && introducer != kGifTrailer);
  if (introducer == kGifTrailer) return false;
  uint8_t d[kGifDescriptorSize];
  if (stream->ReadBytes(d, kGifDescriptorSize) != kGifDescriptorSize) return false;
  int64_t position = stream->GetPosition();
  if (d[8] & kGifColorTableFlag) position += int64_t(TableEntries(d[8])) * 3;
  ++position;  // the minimum code size
  uint8_t length;
  // Hops from length byte to length byte: a block of 200 whose length is at position 1000 puts the
  // next length at 1201.
  while (reader->SkipReadByte(stream, position, length)) {
    ++position;
    if (length == 0) break;
    position += length;
  }
  // The buffered reads have moved the stream, so it is set explicitly, and no further than its end
  // when the last block is cut off.
  stream->SetPosition(std::min(position, stream->GetSize()));
  return true;
}

}  // namespace cv
