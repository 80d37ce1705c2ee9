// The converter base: a channel asks it for bytes of PCM and takes them from
// its output buffer. By itself it plays uncompressed RIFF WAVE data; every
// decoder derives from it. Also the slot of the converter factory.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"
#include "core/cvStream.h"
#include "media/LocalBuffer.h"
#include "media/MediaInfo.h"
#include "media/PcmResampler.h"
#include "winport/mmreg.h"

namespace cv {

// The calling order of a channel: create, SetStream, Open; then Read(n),
// take n bytes from OutBuffer's data and Consume them, as often as needed;
// Seek at any time. The stream stays the channel's.
class TWavConverter : public TRefObject {
 public:
  static constexpr uint32_t kDefaultBlockSize = 4096;
  // For 24-bit sources, so that a block holds whole frames.
  static constexpr uint32_t kWideSampleBlockSize = 12288;

  TWavConverter();

  // Empties the buffers and moves the stream to the byte of ms, on a
  // block boundary; a source without block align or byte rate is only
  // emptied.
  virtual void Seek(uint32_t ms);
  // Moves the input's bytes to OutBuffer, resampled when a target format
  // is set and differs.
  virtual bool ConvertStep(TLocalBuffer* input);
  // Reads the next source bytes of the data chunk into InBuffer; false at
  // its end.
  virtual bool Fill();
  virtual bool Open(const TMediaInfo& info);
  // Makes OutBuffer hold at least count bytes, padding with silence at the
  // end of the source. False when the source has ended.
  virtual bool Read(uint32_t count);

  // Creates the resampler when missing; OutBuffer takes the format.
  void SetTargetFormat(const WAVEFORMATEX& format);

  TStream* Stream() const { return stream_; }
  void SetStream(TStream* stream) { stream_ = stream; }
  TLocalBuffer* InBuffer() const { return inBuffer_; }
  TLocalBuffer* OutBuffer() const { return outBuffer_; }
  const TMediaInfo& Info() const { return info_; }
  double TimeMs() const { return timeMs_; }
  uint32_t BlockSize() const { return blockSize_; }
  bool HasResampler() const { return resampler_ != nullptr; }
  const WAVEFORMATEX& TargetFormat() const { return targetFormat_; }

 protected:
  void Dispose() override;
  void SetTimeMs(double ms) { timeMs_ = ms; }
  void SetBlockSize(uint32_t size) { blockSize_ = size; }
  // Moves the stream through the decoder-stream wrapper.
  int64_t SeekStream(int64_t offset, uint32_t origin);

 private:
  TMediaInfo info_;
  TPcmResampler* resampler_;
  WAVEFORMATEX targetFormat_;
  double timeMs_;
  TStream* stream_;
  TLocalBuffer* inBuffer_;
  TLocalBuffer* outBuffer_;
  uint32_t blockSize_;
};

// The converter for a detected sound; the caller sets its stream and opens
// it. Installed by the converter factory unit; nil while none is.
using TConverterFactoryHook = TWavConverter* (*)(TStream* stream, const std::u16string& fileName,
                                                 const TMediaInfo& info);
TConverterFactoryHook GetConverterFactoryHook();
void SetConverterFactoryHook(TConverterFactoryHook hook);

}  // namespace cv
