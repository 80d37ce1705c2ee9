// MPEG audio (".mp3", ".mp2", ".mp1" and MPEG inside RIFF) decoded with
// libmpg123, which reads the stream through our own reader callbacks; the
// converter that the factory makes for it. Output is signed 16-bit PCM at
// the stream's own rate and channel count.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvStream.h"
#include "media/LocalBuffer.h"
#include "media/WavConverter.h"

struct mpg123_handle_struct;

namespace cv {

// One libmpg123 handle on one stream. Every failure is logged to the audio
// trace log and answers false.
class TMP3Decoder : public TRefObject {
 public:
  TMP3Decoder();

  // Closes any previous handle, then opens the stream from position 0,
  // scans it for its exact length and fixes the output format.
  bool Open(TStream* stream, const std::u16string& name);
  // Decodes up to one output block; true also for the empty block at the end.
  bool ReadBlock();
  // The same into out, which has room for OutBlockBytes(): the bytes come
  // to out instead of Output().
  bool ReadBlockInto(uint8_t* out);
  uint32_t OutBlockBytes() const { return outBlockBytes_; }
  bool SeekSamples(int64_t sample);
  void SeekMs(uint32_t ms);
  void Close();

  double DurationMs() const { return durationMs_; }
  int64_t LengthSamples() const { return lengthSamples_; }
  int32_t Channels() const { return channels_; }
  int32_t SampleRate() const { return sampleRate_; }
  int32_t BitrateKbps() const { return bitrateKbps_; }
  int32_t BytesPerSample() const { return bytesPerSample_; }
  // The bytes the last ReadBlock produced, at Output().
  const uint8_t* Output() const { return reinterpret_cast<const uint8_t*>(buffer_.data()); }
  uint32_t BytesProduced() const { return bytesProduced_; }
  bool EndOfStream() const { return endOfStream_; }
  int64_t PositionSamples() const { return positionSamples_; }

  struct TReader;

 protected:
  void Dispose() override;

 private:
  TStream* stream_;
  std::unique_ptr<TReader> reader_;
  mpg123_handle_struct* handle_;
  bool initFailed_;
  double durationMs_;
  int64_t lengthSamples_;
  int32_t channels_;
  int32_t sampleRate_;
  int32_t bitrateKbps_;
  int32_t bytesPerSample_;
  int32_t encoding_;
  uint32_t outBlockBytes_;
  std::vector<uint32_t> buffer_;
  uint32_t bytesProduced_;
  bool endOfStream_;
  int64_t positionSamples_;
};

class TMPG123Convertor2 : public TWavConverter {
 public:
  explicit TMPG123Convertor2(const std::u16string& fileName);

  void Seek(uint32_t ms) override;
  bool ConvertStep(TLocalBuffer* input) override;
  // The decoder reads the stream itself.
  bool Fill() override { return true; }
  bool Open(const TMediaInfo& info) override;

  TMP3Decoder* Decoder() const { return decoder_; }
  TLocalBuffer* DecodedBuffer() const { return decoded_; }

 protected:
  void Dispose() override;

 private:
  std::u16string fileName_;
  TMP3Decoder* decoder_;
  TLocalBuffer* decoded_;
};

}  // namespace cv
