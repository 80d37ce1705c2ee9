// Animated GIF files on slides played as video clips: frames read with the
// GIF reader and composed into whole pictures by their rectangles,
// transparency and disposal, with a key picture every few frames so a seek
// back decodes only a few frames. Its opener takes ".gif" names in front of
// the FFmpeg opener.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/cvBitmap.h"
#include "imaging/cvFPReadGIF.h"
#include "media/cvVideoSource.h"

namespace cv {

// The memory that key pictures of one source may take together; past it the
// key frames are spread further apart.
constexpr int64_t kGifKeyPictureBudget = int64_t(256) * 1024 * 1024;
constexpr int32_t kGifKeyInterval = 10;

enum TGifDisposal : uint8_t { gd_None = 0, gd_Leave = 1, gd_Background = 2, gd_Previous = 3 };

class TGifFrameData : public TRefObject {
 public:
  TDirectBitmap* KeyPicture;
  // The picture the frame was drawn onto, kept with a key picture when the
  // frame restores to the previous picture.
  TDirectBitmap* KeyBase;
  uint16_t Left, Top, Width, Height;
  bool Transparent;
  uint16_t Delay;
  uint8_t Disposal;
  bool KeyFrame;
  uint8_t PreviousDisposal;
  TRect PreviousRect;
  int32_t LastBackgroundFrame;
  // Where the frame's blocks begin (after the previous frame).
  int64_t Position;
  int64_t NextPosition;

  int32_t DurationMs() const { return Delay == 0 ? 50 : Delay * 10; }

 protected:
  void Dispose() override;
};

class TGifVideoSource : public TFrameSource {
 public:
  TGifVideoSource(TStream* stream, bool ownsStream, const std::u16string& name);

  bool IsGif() const { return isGif_; }
  bool Loaded() const { return loaded_; }
  void SetOwnsStream(bool owns) { ownsStream_ = owns; }

  bool SeekToFrame(int32_t frame) override;
  bool RenderToYuv(TYUVImage* target) override;
  bool RenderToBitmap(TBitmap* bitmap) override;

  int32_t FrameCountInFile() const { return static_cast<int32_t>(frames_.size()); }
  int32_t FrameAtTime(int32_t ms) const;
  // The frame shown for the requested index, after the loop rule.
  int32_t FrameForRequest(int32_t index) const;
  int32_t LoopCount() const { return loopCount_; }
  int32_t KeyInterval() const { return keyInterval_; }
  // The composed picture of a frame; nil when it cannot be read.
  TDirectBitmap* Compose(int32_t index);

 protected:
  void Dispose() override;

 private:
  bool Load();
  // Draws frame index over its base, keeping the base under transparent pixels.
  TDirectBitmap* DrawFrame(int32_t index, TDirectBitmap* base);
  // The picture the next frame is drawn onto, after this frame's disposal.
  TDirectBitmap* BaseAfter(int32_t index, TDirectBitmap* picture, TDirectBitmap* before);
  void SetCanvas(int32_t index, TDirectBitmap* picture, TDirectBitmap* base);

  TStream* stream_;
  bool ownsStream_;
  TFPReaderGif* reader_;
  bool isGif_;
  bool loaded_;
  int32_t screenWidth_, screenHeight_;
  std::vector<TGifFrameData*> frames_;
  int32_t totalMs_;
  int32_t shortestMs_;
  int32_t loopCount_;
  int32_t keyInterval_;
  // The picture of canvasFrame_ and the one it was drawn onto.
  TDirectBitmap* canvas_;
  TDirectBitmap* canvasBase_;
  int32_t canvasFrame_;
  std::u16string name_;
  int32_t requested_;
};

}  // namespace cv
