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
constexpr int kCodeTooLargeLine = 745;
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
const std::u16string kCircular = u"GIF Warning: DecodeCircular! ";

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
    int64_t next = std::min(stream->GetPosition() + length, stream->GetSize());
    stream->SetPosition(next);
  }
}

// Entries of 3 bytes (red, green, blue) into opaque colours; the array is
// kept at 256 entries so that any index finds a colour, transparent black
// past the table.
void ReadColorTable(TStream* stream, TFPPalette* palette, int32_t entries) {
  palette->Clear();
  std::vector<uint8_t> rgb(size_t(entries) * 3, 0);
  stream->ReadBytes(rgb.data(), static_cast<int32_t>(rgb.size()));
  for (int32_t i = 0; i < entries; ++i) {
    const uint8_t* c = &rgb[size_t(i) * 3];
    palette->Add(0xFF000000u | (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | c[2]);
  }
  int32_t count = palette->Count;
  palette->SetCount(kGifPaletteEntries);
  palette->Count = count;
}

int32_t TableEntries(uint8_t flags) { return 1 << ((flags & 7) + 1); }

// Codes least significant bit first from the chain of sub-blocks.
class TLzwBits {
 public:
  explicit TLzwBits(TStream* stream) : stream_(stream) {}

  // -1 when the data ends before the code does.
  int32_t Read(int32_t bits) {
    while (count_ < bits) {
      if (offset_ >= block_.size() && !NextBlock()) {
        GetCurrentLog()->AddLine(kTooFewBits);
        return -1;
      }
      buffer_ |= uint32_t(block_[offset_++]) << count_;
      count_ += 8;
    }
    int32_t code = static_cast<int32_t>(buffer_ & ((1u << bits) - 1));
    buffer_ >>= bits;
    count_ -= bits;
    return code;
  }

  bool EndSeen() const { return endSeen_; }
  void SkipRest() {
    if (!endSeen_) SkipSubBlocks(stream_);
    endSeen_ = true;
  }

 private:
  bool NextBlock() {
    if (endSeen_) return false;
    uint8_t length;
    if (!ReadByte(stream_, length) || length == 0) {
      endSeen_ = true;
      return false;
    }
    int64_t remaining = stream_->GetRemaining();
    if (length > remaining) GetCurrentLog()->AddLine(kOutOfData);
    block_.resize(std::min<int64_t>(length, remaining));
    block_.resize(size_t(stream_->ReadBytes(block_.data(), static_cast<int32_t>(block_.size()))));
    offset_ = 0;
    if (block_.empty()) {
      endSeen_ = true;
      return false;
    }
    return true;
  }

  TStream* stream_;
  std::vector<uint8_t> block_;
  size_t offset_ = 0;
  uint32_t buffer_ = 0;
  int32_t count_ = 0;
  bool endSeen_ = false;
};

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
  CheckPicturePixels(FrameWidth, int64_t(FrameHeight) + 1);
  Indices.assign(size_t(FrameWidth) * size_t(FrameHeight + 1), 0);
  if (Transparent) {
    uint32_t& entry = CurrentPalette->Colors[TransparentIndex];
    SavedColor = entry;
    entry &= 0x00FFFFFFu;
  }
}

TDirectBitmap* TFPReaderGif::CreateFrameBitmap() { return New<TDirectBitmap>(FrameWidth, FrameHeight, A8R8G8B8); }

void TFPReaderGif::RestoreSavedColor() {
  if (Transparent && CurrentPalette && size_t(TransparentIndex) < CurrentPalette->Colors.size())
    CurrentPalette->Colors[TransparentIndex] = SavedColor;
  Transparent = false;
}

bool TFPReaderGif::DecodeIndices(TStream* stream) {
  uint8_t minimum;
  if (!ReadByte(stream, minimum)) return false;
  const int32_t clear = 1 << std::min<int32_t>(minimum, kMaxCodeBits + 1);
  if (clear >= kGifMaxCodes) AssertFailure(u"ClearCode too large", kUnit, kClearCodeLine);
  const int32_t end = clear + 1;
  std::vector<uint16_t> prefix(kGifMaxCodes), stack(kGifMaxCodes + 1);
  std::vector<uint8_t> suffix(kGifMaxCodes);
  for (int32_t i = 0; i < clear; ++i) suffix[size_t(i)] = static_cast<uint8_t>(i);
  TLzwBits bits(stream);
  int32_t codeSize = minimum + 1, limit = 1 << codeSize, next = end + 1, old = -1;
  uint8_t first = 0;
  const size_t total = size_t(FrameWidth) * size_t(FrameHeight);
  size_t out = 0;
  bool started = false;
  while (out < total) {
    int32_t code = bits.Read(codeSize);
    if (code < 0) return false;
    if (!started || code == clear) {
      started = true;
      codeSize = minimum + 1;
      limit = 1 << codeSize;
      next = end + 1;
      old = -1;
      continue;
    }
    if (code == end) {
      bits.SkipRest();
      return false;
    }
    int32_t walk = code;
    size_t depth = 0;
    if (old >= 0 && code >= next) {
      stack[depth++] = first;
      walk = old;
    } else if (old < 0 && code >= next) {
      return false;
    }
    while (walk > end) {
      if (walk >= kGifMaxCodes) AssertFailure(u"Code too large", kUnit, kCodeTooLargeLine);
      if (prefix[size_t(walk)] == walk || depth >= kGifMaxCodes) {
        GetCurrentLog()->AddLine(kCircular);
        return false;
      }
      stack[depth++] = suffix[size_t(walk)];
      walk = prefix[size_t(walk)];
    }
    if (walk == clear || walk == end) return false;
    first = suffix[size_t(walk)];
    stack[depth++] = first;
    while (depth > 0 && out < total) Indices[out++] = static_cast<uint8_t>(stack[--depth]);
    if (old >= 0 && next < kGifMaxCodes) {
      prefix[size_t(next)] = static_cast<uint16_t>(old);
      suffix[size_t(next)] = first;
      ++next;
      if (next >= limit && limit < kGifMaxCodes) {
        ++codeSize;
        limit <<= 1;
      }
    }
    old = code;
  }
  bits.SkipRest();
  if (bits.EndSeen()) Report(this, psRunning, PercentOf(stream), {0, 0, FrameWidth, FrameHeight});
  return true;
}

void TFPReaderGif::WriteRows(TDirectBitmap* bitmap) {
  auto writeRow = [&](int32_t y, size_t source) {
    auto* row = reinterpret_cast<uint32_t*>(bitmap->RowAddress(y));
    for (int32_t x = 0; x < FrameWidth; ++x) row[x] = CurrentPalette->Colors[Indices[source + size_t(x)]];
  };
  size_t source = 0;
  if (!Interlaced) {
    for (int32_t y = 0; y < FrameHeight; ++y, source += size_t(FrameWidth)) writeRow(y, source);
    return;
  }
  for (const Pass& pass : kInterlacePasses)
    for (int32_t y = pass.Start; y < FrameHeight; y += pass.Step, source += size_t(FrameWidth)) writeRow(y, source);
}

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
    firstControl = GraphicControl;
    firstControlSeen = GraphicControlSeen;
    if (Animated) break;
  }
  if (haveFrame) Report(this, psEnding, kPercent, {0, 0, FrameWidth, FrameHeight});
}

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
  reader->RestoreSavedColor();
  reader->GraphicControlSeen = false;
  uint8_t introducer;
  do {
    introducer = ReadGifExtensions(reader, stream);
  } while (introducer != kGifImageIntroducer && introducer != kGifTrailer);
  if (introducer == kGifTrailer || !reader->ReadDescriptorAndTable(stream)) return;
  reader->PrepareFrame();
  bitmap = reader->CreateFrameBitmap();
  if (reader->DecodeIndices(stream)) reader->WriteRows(bitmap);
}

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
  while (reader->SkipReadByte(stream, position, length)) {
    ++position;
    if (length == 0) break;
    position += length;
  }
  stream->SetPosition(std::min(position, stream->GetSize()));
  return true;
}

}  // namespace cv
