/*
 * Plays a GIF as a video source by composing whole-screen pictures on demand. Load walks the
 * stream once for frame positions, delays and disposals, once more for rectangles, and draws the
 * first frame. Seeking merely stores the request; rendering turns it into a time, the time into a
 * GIF frame, and lets Compose build that picture from the canvas, a stored key picture or a chain
 * of redrawn frames. Drawing moves the one stream and reader that the source holds, so calls on a
 * source must not overlap.
 */
#include "media/GifVideoSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/cvLog.h"
#include "core/cxExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvPictureInput.h"
#include "imaging/cvPixelFormat.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"GifVideoSource";
constexpr int kNoKeyPictureLine = 377;
constexpr int32_t kFirstShortestMs = 1000;
// Stands for a GIF that repeats without end: at 100 ms a request this lasts 100000 seconds, more
// than 27 hours.
constexpr int32_t kEndlessFrameCount = 1000000;

// Pictures are shared between the canvas, the key pictures and the bases;
// none is changed once composed.
TDirectBitmap* Share(TDirectBitmap* b) {
  // The caller gets a reference of its own and has to free it, however many other holders the
  // picture has.
  cv::AddRef(b);
  return b;
}

// Gives a picture that may be drawn on. DrawFrame and BaseAfter change such a copy, since the
// original may also be a key picture or a base.
TDirectBitmap* CopyOf(TDirectBitmap* b) {
  auto* copy = New<TDirectBitmap>(b->Width, b->Height, A8R8G8B8);
  copy->Rows32 = b->Rows32;
  return copy;
}

uint8_t* TargetRow(TBitmap* bitmap, int32_t y) {
  if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap))
    return static_cast<size_t>(y) < sys->ScanLines.size() ? sys->ScanLines[static_cast<size_t>(y)] : nullptr;
  if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) return direct->RowAddress(y);
  return nullptr;
}

// Copies a composed picture into a 32-bit or 24-bit target.
bool CopyPicture(TDirectBitmap* picture, TBitmap* target) {
  int32_t bpp = target->GetBytesPerPixel();
  if (bpp != 4 && bpp != 3) return false;
  // The smaller size wins; target pixels outside the picture keep their old content.
  int32_t w = std::min(picture->Width, target->Width);
  int32_t h = std::min(picture->Height, target->Height);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = TargetRow(target, y);
    if (!row) return false;
    const TFColorA* src = picture->Rows32[static_cast<size_t>(y)].data();
    if (bpp == 4) {
      std::memcpy(row, src, size_t(w) * 4);
    } else {
      for (int32_t x = 0; x < w; ++x) {
        // The 24-bit target takes blue, green, red and loses alpha, so a pixel cleared to zeros
        // comes out black.
        row[3 * x] = src[x].B;
        row[3 * x + 1] = src[x].G;
        row[3 * x + 2] = src[x].R;
      }
    }
  }
  return true;
}

}  // namespace

void TGifFrameData::Dispose() {
  cv::Free(std::exchange(KeyPicture, nullptr));
  cv::Free(std::exchange(KeyBase, nullptr));
  TRefObject::Dispose();
}

TGifVideoSource::TGifVideoSource(TStream* stream, bool ownsStream, const std::u16string& name)
    : stream_(stream), ownsStream_(ownsStream), canvasFrame_(-1), name_(name) {
  reader_ = New<TFPReaderGif>();
  // isGif_ and loaded_ are kept apart: a file can have the right signature and still fail in Load.
  isGif_ = stream_ && reader_->CheckContents(stream_);
  if (isGif_) {
    try {
      loaded_ = Load();
    } catch (const std::exception&) {
      // A damaged file or a screen beyond the picture limit: no source.
      loaded_ = false;
    }
  }
}

void TGifVideoSource::Dispose() {
  if (ownsStream_) cv::Free(std::exchange(stream_, nullptr));
  cv::Free(std::exchange(reader_, nullptr));
  cv::Free(std::exchange(canvas_, nullptr));
  cv::Free(std::exchange(canvasBase_, nullptr));
  for (TGifFrameData* f : frames_) cv::Free(f);
  frames_.clear();
  TFrameSource::Dispose();
}

bool TGifVideoSource::Load() {
  TDirectBitmap* first = nullptr;
  // Read for the screen size, the flags and the loop count, which the reader keeps. The decoded
  // image itself merely proves that a first frame exists.
  reader_->ReadImageData(stream_, first);
  TRef<TDirectBitmap> firstFrame = TRef<TDirectBitmap>::Adopt(first);
  if (!firstFrame) return false;
  screenWidth_ = reader_->Header.ScreenWidth;
  screenHeight_ = reader_->Header.ScreenHeight;
  if (screenWidth_ <= 0 || screenHeight_ <= 0) return false;
  // Checked before a whole-screen picture is allocated below.
  CheckPicturePixels(screenWidth_, screenHeight_);
  loopCount_ = reader_->LoopCount;

  // Frame records: the first frame as decoded, the rest only skipped.
  stream_->SetPosition(0);
  uint8_t header[kGifHeaderSize];
  if (stream_->ReadBytes(header, kGifHeaderSize) != kGifHeaderSize) return false;
  // A global colour table follows the header and must be stepped over. It holds 2 to the power of
  // n + 1 colours of three bytes, n being the low three flag bits: n = 7 skips 768 bytes, n = 0
  // skips 6.
  if (reader_->Header.Flags & kGifColorTableFlag)
    stream_->SetPosition(stream_->GetPosition() + 3 * (int64_t(1) << ((reader_->Header.Flags & 7) + 1)));
  // The search for the shortest delay starts at 1000 ms, so the source runs at no less than one
  // frame a second even if the GIF's frames last longer.
  shortestMs_ = kFirstShortestMs;
  uint8_t previousDisposal = gd_None;
  TRect previousRect{0, 0, 0, 0};
  int32_t lastBackground = -1;
  for (;;) {
    int64_t position = stream_->GetPosition();
    // Cleared for each frame, or one without a control block would take over the delay and
    // disposal of the frame before.
    reader_->GraphicControl = {};
    if (!SkipNextGifFrame(reader_, stream_)) break;
    auto* f = New<TGifFrameData>();
    // The skip read the descriptor; the rectangle is read again from it.
    int64_t after = stream_->GetPosition();
    f->Position = position;
    f->NextPosition = after;
    f->Delay = reader_->GraphicControlSeen ? reader_->GraphicControl.Delay : 0;
    // The disposal method sits in bits 2 to 4: flags of 0x08 give 2.
    f->Disposal = reader_->GraphicControlSeen ? static_cast<uint8_t>((reader_->GraphicControl.Flags >> 2) & 7) : 0;
    f->Transparent = reader_->GraphicControlSeen && (reader_->GraphicControl.Flags & kGifTransparentFlag);
    f->PreviousDisposal = previousDisposal;
    f->PreviousRect = previousRect;
    f->LastBackgroundFrame = lastBackground;
    frames_.push_back(f);
    // A skip that did not move the stream would repeat forever, so the walk ends here. The record
    // stays in the list, but its duration is not added to the total.
    if (after <= position) break;
    totalMs_ += f->DurationMs();
    shortestMs_ = std::min(shortestMs_, f->DurationMs());
    previousDisposal = f->Disposal;
    if (f->Disposal == gd_Background) lastBackground = static_cast<int32_t>(frames_.size()) - 1;
  }
  if (frames_.empty()) return false;
  // Rectangles come from reading each descriptor once more.
  for (size_t i = 0; i < frames_.size(); ++i) {
    // Starts from the saved position and passes the extensions in front of the image until its
    // descriptor is reached.
    stream_->SetPosition(frames_[i]->Position);
    uint8_t introducer;
    do {
      introducer = ReadGifExtensions(reader_, stream_);
    } while (introducer != kGifImageIntroducer && introducer != kGifTrailer);
    // Zeros stand in for a descriptor that cannot be read in full; its empty rectangle then clears
    // nothing in BaseAfter.
    uint8_t d[kGifDescriptorSize] = {};
    if (introducer == kGifImageIntroducer && stream_->ReadBytes(d, kGifDescriptorSize) == kGifDescriptorSize) {
      // GIF stores 16-bit numbers low byte first: bytes 0x2C and 0x01 make 300.
      frames_[i]->Left = static_cast<uint16_t>(d[0] | d[1] << 8);
      frames_[i]->Top = static_cast<uint16_t>(d[2] | d[3] << 8);
      frames_[i]->Width = static_cast<uint16_t>(d[4] | d[5] << 8);
      frames_[i]->Height = static_cast<uint16_t>(d[6] | d[7] << 8);
    }
    if (i + 1 < frames_.size())
      frames_[i + 1]->PreviousRect = {frames_[i]->Left, frames_[i]->Top, frames_[i]->Left + frames_[i]->Width,
                                      frames_[i]->Top + frames_[i]->Height};
  }
  // Key pictures are whole screens: spread them so that together they stay
  // within the budget however many frames a file has.
  const int64_t pictureBytes = int64_t(screenWidth_) * screenHeight_ * 4;
  // Doubles the distance until the key pictures fit the budget or the distance reaches the frame
  // count. With 100 frames, a distance of 10 counts as 11 pictures and 20 as 6. One 640 x 480
  // picture takes 1228800 bytes.
  keyInterval_ = kGifKeyInterval;
  while ((int64_t(frames_.size()) / keyInterval_ + 1) * pictureBytes > kGifKeyPictureBudget &&
         keyInterval_ < static_cast<int32_t>(frames_.size()))
    keyInterval_ *= 2;
  // Starts at 0, so the first frame is a key frame whatever the distance. Compose relies on this
  // when it searches backwards.
  for (size_t i = 0; i < frames_.size(); i += static_cast<size_t>(keyInterval_)) frames_[i]->KeyFrame = true;

  TRef<TDirectBitmap> empty = TRef<TDirectBitmap>::Adopt(New<TDirectBitmap>(screenWidth_, screenHeight_, A8R8G8B8));
  TDirectBitmap* picture = DrawFrame(0, empty.Get());
  if (!picture) return false;
  // The reference returned by DrawFrame passes to the record here; SetCanvas below takes another
  // one for the canvas.
  frames_[0]->KeyPicture = picture;
  // The base is worth keeping only if this frame's disposal brings it back; in the other cases
  // BaseAfter works from the picture itself.
  if (frames_[0]->Disposal == gd_Previous) frames_[0]->KeyBase = Share(empty.Get());
  SetCanvas(0, picture, empty.Get());

  params_.Width = screenWidth_;
  params_.Height = screenHeight_;
  // One request lasts as long as the shortest GIF frame, so a shortest delay of 40 ms gives 25 a
  // second and longer frames are repeated over several requests.
  params_.FrameRate = 1000.0 / shortestMs_;
  params_.RateNum = 1000;
  params_.RateDen = shortestMs_;
  params_.HasTransparency = 1;
  // The length of one pass. The frame count below covers the passes together: three of 500 ms with
  // a shortest delay of 100 ms make 15 requests.
  params_.TotalDuration = totalMs_;
  // A GIF that loops N times plays N passes, then rests on its last picture.
  params_.FrameCount =
      loopCount_ > 0
          ? static_cast<int32_t>(std::min<int64_t>(std::llround(double(totalMs_) * loopCount_ / shortestMs_), INT32_MAX))
          : kEndlessFrameCount;
  params_.CodecName = u"GIF";
  return true;
}

// Decodes one frame and lays it over a copy of the base, which stays unchanged. The caller owns
// the result; null means that the frame could not be decoded.
TDirectBitmap* TGifVideoSource::DrawFrame(int32_t index, TDirectBitmap* base) {
  TGifFrameData* f = frames_[static_cast<size_t>(index)];
  stream_->SetPosition(f->Position);
  TDirectBitmap* raw = nullptr;
  ReadNextGifFrame(reader_, stream_, raw);
  TRef<TDirectBitmap> frame = TRef<TDirectBitmap>::Adopt(raw);
  if (!frame) return nullptr;
  TDirectBitmap* result = CopyOf(base);
  // The descriptor belongs to the frame read last, so it is taken after the read.
  const int32_t left = reader_->Descriptor.Left, top = reader_->Descriptor.Top;
  for (int32_t y = 0; y < frame->Height; ++y) {
    int32_t ty = top + y;
    // A frame may reach beyond the screen; such rows, and such columns below, are dropped.
    if (ty < 0 || ty >= screenHeight_) continue;
    const TFColorA* src = frame->Rows32[static_cast<size_t>(y)].data();
    TFColorA* dst = result->Rows32[static_cast<size_t>(ty)].data();
    for (int32_t x = 0; x < frame->Width; ++x) {
      int32_t tx = left + x;
      if (tx < 0 || tx >= screenWidth_) continue;
      // A transparent pixel lets the base show through instead of erasing it.
      if (src[x].A != 0) dst[tx] = src[x];
    }
  }
  return result;
}

// Applies the disposal of a shown frame and returns what the next one is drawn on. Restoring the
// previous picture gives the base from before, keeping gives the picture, and clearing gives a
// changed copy. In each case the caller owns one reference.
TDirectBitmap* TGifVideoSource::BaseAfter(int32_t index, TDirectBitmap* picture, TDirectBitmap* before) {
  TGifFrameData* f = frames_[static_cast<size_t>(index)];
  if (f->Disposal == gd_Previous && before) return Share(before);
  if (f->Disposal != gd_Background) return Share(picture);
  // Restore to background: the frame's rectangle becomes transparent.
  TDirectBitmap* base = CopyOf(picture);
  // The rectangle is clipped to the screen, as the rows of the picture end there.
  int32_t x0 = std::max<int32_t>(f->Left, 0), y0 = std::max<int32_t>(f->Top, 0);
  int32_t x1 = std::min<int32_t>(f->Left + f->Width, screenWidth_);
  int32_t y1 = std::min<int32_t>(f->Top + f->Height, screenHeight_);
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) base->Rows32[static_cast<size_t>(y)][static_cast<size_t>(x)] = {0, 0, 0, 0};
  return base;
}

void TGifVideoSource::SetCanvas(int32_t index, TDirectBitmap* picture, TDirectBitmap* base) {
  // New references are taken before the old ones are released: if the same picture is passed in
  // again, freeing first could destroy it.
  TDirectBitmap* p = Share(picture);
  TDirectBitmap* b = Share(base);
  cv::Free(std::exchange(canvas_, p));
  cv::Free(std::exchange(canvasBase_, b));
  canvasFrame_ = index;
}

// Tries the cheapest way first: the canvas as it stands, a stored key picture, one step on from
// the canvas, then a rebuild. The result is borrowed from canvas_ and holds until the canvas is
// next replaced, so callers must not free it.
TDirectBitmap* TGifVideoSource::Compose(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(frames_.size())) return nullptr;
  TGifFrameData* f = frames_[static_cast<size_t>(index)];
  if (index == canvasFrame_) return canvas_;
  if (f->KeyFrame && f->KeyPicture) {
    // Without a KeyBase the frame does not restore its base, so the picture can fill that place.
    SetCanvas(index, f->KeyPicture, f->KeyBase ? f->KeyBase : f->KeyPicture);
    return canvas_;
  }
  // Ordinary playback comes this way and decodes a single frame. After a canvas frame that
  // restores the previous picture, the rebuild below is used instead.
  if (canvas_ && index == canvasFrame_ + 1 && frames_[static_cast<size_t>(canvasFrame_)]->Disposal != gd_Previous) {
    TRef<TDirectBitmap> base = TRef<TDirectBitmap>::Adopt(BaseAfter(canvasFrame_, canvas_, canvasBase_));
    TDirectBitmap* picture = DrawFrame(index, base.Get());
    if (!picture) return nullptr;
    // Key pictures are filled in as playback passes them, and Load sets just the first.
    if (f->KeyFrame) {
      f->KeyPicture = Share(picture);
      if (f->Disposal == gd_Previous) f->KeyBase = Share(base.Get());
    }
    SetCanvas(index, picture, base.Get());
    // SetCanvas holds its own reference by now, so the one from DrawFrame is given up.
    picture->Free();
    return canvas_;
  }
  // From the nearest earlier key frame that has its picture.
  int32_t start = index;
  // Frame 0 got its picture in Load, so for a loaded source the search ends there at the latest.
  while (start >= 0 && !(frames_[static_cast<size_t>(start)]->KeyFrame && frames_[static_cast<size_t>(start)]->KeyPicture))
    --start;
  if (start < 0) AssertFailure(u"", kUnit, kNoKeyPictureLine);
  TGifFrameData* key = frames_[static_cast<size_t>(start)];
  TRef<TDirectBitmap> picture(key->KeyPicture);
  TRef<TDirectBitmap> base(key->KeyBase ? key->KeyBase : key->KeyPicture);
  // Replays the frames after the key frame: from key frame 10, a request for 12 draws 11 and then
  // 12. If one cannot be drawn, the old canvas stays in place.
  for (int32_t j = start + 1; j <= index; ++j) {
    TRef<TDirectBitmap> next = TRef<TDirectBitmap>::Adopt(BaseAfter(j - 1, picture.Get(), base.Get()));
    TDirectBitmap* drawn = DrawFrame(j, next.Get());
    if (!drawn) return nullptr;
    // Keeps what frame j was drawn on, because the next round needs it if j restores the previous
    // picture.
    base = next;
    picture = TRef<TDirectBitmap>::Adopt(drawn);
    TGifFrameData* g = frames_[static_cast<size_t>(j)];
    if (g->KeyFrame) {
      if (g->KeyPicture) {
        std::string n = std::to_string(j);
        GetCurrentLog()->AddLine(u"Twice Extracting KeyFrame#" + std::u16string(n.begin(), n.end()) + u" at " + name_);
        cv::Free(std::exchange(g->KeyPicture, nullptr));
        cv::Free(std::exchange(g->KeyBase, nullptr));
      }
      // Stored on the way, so that a later jump into this stretch has a nearer start.
      g->KeyPicture = Share(picture.Get());
      if (g->Disposal == gd_Previous) g->KeyBase = Share(base.Get());
    }
  }
  SetCanvas(index, picture.Get(), base.Get());
  return canvas_;
}

// A frame covers the time from its start up to, but not including, its end. With durations 100,
// 200 and 100, time 99 is frame 0 and time 100 is frame 1; time 400 lies past the end and is held
// at frame 2.
int32_t TGifVideoSource::FrameAtTime(int32_t ms) const {
  int32_t sum = 0;
  int32_t index = 0;
  for (TGifFrameData* f : frames_) {
    sum += f->DurationMs();
    if (ms < sum) break;
    ++index;
  }
  return std::min(index, static_cast<int32_t>(frames_.size()) - 1);
}

int32_t TGifVideoSource::FrameForRequest(int32_t index) const {
  // Without any duration there is nothing to divide by, so the first frame is shown.
  if (totalMs_ <= 0) return 0;
  double t = index / params_.FrameRate * 1000.0;
  // At 25 requests a second, request 30 lies at 1200 ms. In a 500 ms GIF that plays endlessly this
  // becomes 200 ms into a pass; with two passes it is past the end, so the time is set to 500 and
  // FrameAtTime returns the last frame.
  if (loopCount_ > 0 && loopCount_ <= t / totalMs_) {
    t = totalMs_;
  } else {
    t = std::fmod(t, double(totalMs_));
  }
  return FrameAtTime(static_cast<int32_t>(t));
}

bool TGifVideoSource::SeekToFrame(int32_t frame) {
  // Decoding waits until a render call, so a damaged frame shows up there as false and not here.
  requested_ = frame;
  return true;
}

bool TGifVideoSource::RenderToYuv(TYUVImage* target) {
  if (!target) return false;
  TBitmap* plane = target->LockPlane(TYUVImage::kPlaneRgba);
  if (!plane) return false;
  TDirectBitmap* picture = Compose(FrameForRequest(requested_));
  bool ok = picture && CopyPicture(picture, plane);
  // Unlocked after a failed composition as well, so the plane is not left locked.
  target->UnlockPlane(TYUVImage::kPlaneRgba);
  return ok;
}

bool TGifVideoSource::RenderToBitmap(TBitmap* bitmap) {
  if (!bitmap) return false;
  TDirectBitmap* picture = Compose(FrameForRequest(requested_));
  return picture && CopyPicture(picture, bitmap);
}

namespace {

std::u16string LowerExtension(const std::u16string& name) {
  size_t dot = name.rfind(u'.');
  size_t slash = name.find_last_of(u"\\/");
  // A dot before the last slash belongs to a folder: "a.b/clip" has no extension, while
  // "a.b/Clip.GIF" gives ".gif".
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return {};
  std::u16string ext = name.substr(dot);
  for (char16_t& c : ext)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return ext;
}

// Declared ahead because the link needs the addresses of both functions and both functions use the
// link.
TFrameSource* OpenGifSource(TStream* stream, bool ownsStream, const std::u16string& name, bool multithreading,
                            bool hardware);
bool AcceptGif(const std::u16string& name);

// Asked before the FFmpeg opener, which would take GIF files too.
[[gnu::init_priority(kGifOpenerPriority)]] TVideoOpenerLink gifOpener(&OpenGifSource, &AcceptGif);

TFrameSource* OpenGifSource(TStream* stream, bool ownsStream, const std::u16string& name, bool multithreading,
                            bool hardware) {
  if (!stream) return nullptr;
  // The name alone decides. Other extensions go to the next opener, but a .gif file that fails to
  // load returns null below and is not handed on.
  if (LowerExtension(name) != u".gif") return gifOpener.HandOn(stream, ownsStream, name, multithreading, hardware);
  // The source takes the stream over only once it opened: after a failed
  // open the stream is still the caller's.
  auto* source = New<TGifVideoSource>(stream, false, name);
  if (!source->IsGif() || !source->Loaded()) {
    source->Free();
    return nullptr;
  }
  // From here on, freeing the source also frees the stream if the caller gave it away.
  source->SetOwnsStream(ownsStream);
  return source;
}

// Answers for .gif itself and leaves other names to the openers behind it.
bool AcceptGif(const std::u16string& name) {
  if (LowerExtension(name) == u".gif") return true;
  return gifOpener.HandOnAccept(name);
}

}  // namespace

}  // namespace cv
