// The show's music and each voice comment reach the audio player as one
// sound each: a composite description (a marker and an escaped INI text,
// carried as a file name) lists sound files on one timeline with their
// file positions, lengths and volume envelopes, and the composite converter
// opens them just in time, applies the envelopes per frame and mixes them
// into 16-bit stereo at 44100 Hz, block by block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/cvLists.h"
#include "media/LocalBuffer.h"
#include "media/MediaInfo.h"
#include "media/WavConverter.h"
#include "media/cxMusic3.h"
#include "music/ChannelList.h"

namespace cv {

class TIniFile;

// The composite description begins with this marker.
inline constexpr char16_t kCompositeMarker[] = u"9213AB40-17BB-458F-9C4C-1806F44BEB65";
// The format code of a composite sound in its media information.
constexpr uint8_t kFormatComposite = 9;
// Envelopes of one item; a larger "FadeCount" ends the item list.
constexpr int32_t kMaxFadeCount = 1000000;
// One mixing block: 2500 frames of the standard format.
constexpr uint32_t kMixBlockBytes = 10000;
constexpr uint32_t kMixBlockFrames = kMixBlockBytes / 4;
// Items are opened this long before they start.
constexpr int32_t kLookAheadMs = 5000;
// The fade every item starts and ends with.
constexpr int32_t kDefaultFadeMs = 10;
// Time and value of the volume curve text: samples at 44100 Hz and gains
// with 16 fraction bits.
constexpr double kCurveSampleRate = 44100.0;
constexpr double kCurveUnityGain = 65536.0;

// The byte of a time in the standard format, always on a whole frame.
int64_t CompositeBytes(int64_t ms);

// A point of an envelope: ms from the item's start, value in thousandths.
struct TVolumeItem {
  int32_t Time;
  int32_t Value;
};

// A prepared segment, ending at a byte position.
struct TVolumeItem2 {
  int64_t End;
  // Gain change per frame.
  double Slope;
  bool Last;
  double EndGain;
  bool Flat;
};

// One volume envelope. An envelope without points has no segments: it is
// unity gain and never holds its item back from ending.
class TVolumeParams : public TRefObject {
 public:
  void AddPoint(int32_t time, int32_t value);
  void Prepare(int32_t lengthMs);
  void SeekGain(int64_t position);
  // One frame on, to the position; false once the envelope has ended.
  bool Advance(int64_t position);

  const std::vector<TVolumeItem>& Points() const { return points_; }
  const std::vector<TVolumeItem2>& Segments() const { return segments_; }
  double Gain() const { return gain_; }
  bool Generated() const { return generated_; }
  void SetGenerated(bool generated) { generated_ = generated; }
  bool Unity() const { return unity_; }
  bool Ended() const { return ended_; }

 private:
  void SetGain(double gain);
  void PlaceAt(int64_t position);

  std::vector<TVolumeItem> points_;
  std::vector<TVolumeItem2> segments_;
  double gain_;
  bool generated_;
  int32_t segmentIndex_;
  bool unity_;
  bool ended_;
};

class TVolumeParamsList : public TRefObject {
 public:
  TVolumeParamsList();

  TVolumeParams* AddEnvelope();
  // Drops the generated envelopes, prepares every envelope for the length
  // and, with DefaultFades, adds the 10 ms fades at both ends.
  void Prepare(int32_t lengthMs);
  void SeekGain(int64_t position);
  // False when every envelope has ended.
  bool Advance(int64_t position);
  // The product of the gains that are not unity.
  double Gain() const;
  bool AllUnity() const;
  bool Ended() const;

  int32_t Count() const { return envelopes_->Count(); }
  TVolumeParams* Envelope(int32_t index) const { return static_cast<TVolumeParams*>(envelopes_->GetItem(index)); }
  bool DefaultFades() const { return defaultFades_; }
  void SetDefaultFades(bool on) { defaultFades_ = on; }

 protected:
  void Dispose() override;

 private:
  TList* envelopes_;
  bool defaultFades_;
};

class TCompositeItem : public TRefObject {
 public:
  TCompositeItem();

  TVolumeParams* AddEnvelope() { return Envelopes->AddEnvelope(); }

  std::u16string FileName;
  int32_t TimeLine;
  uint32_t BeginTime;
  // 0: until the file ends.
  int32_t Duration;
  TVolumeParamsList* Envelopes;

 protected:
  void Dispose() override;
};

// The playing form of an item.
class TCompositeItem2 : public TCompositeItem {
 public:
  // Opens the stream and the converter once; false, with everything
  // closed again, when the file does not open or has no usable format.
  bool Open();
  void Close();
  // The bytes of the standard format on the composite timeline.
  int64_t StartByte() const { return CompositeBytes(TimeLine); }
  // Where a seek counts the item as over.
  int64_t EndMs() const;

  // Set by the converter that plays the item; its opener and closer are
  // copied then, so that closing never reaches back into the player.
  TMusicPlayer* Player;
  TStreamOpenHandler Opener;
  TStreamCloseHandler Closer;
  TWavConverter* Converter;
  TMediaInfo Info;
  bool Opened;
  TStream* Stream;
  int64_t StartOffset;

 protected:
  void Dispose() override;
};

class TCompositeParams : public TRefObject {
 public:
  TCompositeParams();

  TCompositeItem* AddItem(const std::u16string& fileName, int32_t timeLine);
  void RemoveItem(TCompositeItem* item);
  // Empty when saving fails.
  std::u16string SaveToName();
  // True when the merged Duration is at least 1 and an item was read.
  bool LoadFromName(const std::u16string& name);
  // The master envelopes, made on first use.
  TVolumeParamsList* MasterList();

  int32_t Count() const { return Items->Count(); }
  TCompositeItem* Item(int32_t index) const { return static_cast<TCompositeItem*>(Items->GetItem(index)); }

  TList* Items;
  int32_t Duration;
  TVolumeParamsList* Master;

 protected:
  // The item class of the list.
  virtual TCompositeItem* NewItem() { return New<TCompositeItem>(); }
  void Dispose() override;

 private:
  void LoadPart(TIniFile* tree, int64_t shift);
};

class TCompositeParams2 : public TCompositeParams {
 protected:
  TCompositeItem* NewItem() override { return New<TCompositeItem2>(); }
};

// The curve text of an item: its pairs of absolute sample and 16.16 gain,
// from fileStartMs on, become one envelope up to the item's Duration.
void ParseVolumeParams(TCompositeItem* item, const std::u16string& text, int32_t fileStartMs);

class TCompositeConverter : public TWavConverter {
 public:
  TCompositeConverter(TMusicPlayer* player, const std::u16string& name);

  void Seek(uint32_t ms) override;
  bool ConvertStep(TLocalBuffer* input) override;
  bool Fill() override { return true; }
  bool Open(const TMediaInfo& info) override;

  const std::u16string& Name() const { return name_; }
  int64_t Position() const { return position_; }
  TChannelList* Pending() const { return pending_; }
  TChannelList* ReadyItems() const { return ready_; }
  TChannelList* Playing() const { return playing_; }
  TChannelList* Finished() const { return finished_; }

 protected:
  void Dispose() override;

 private:
  bool OpenAhead(TCompositeItem2* item, uint32_t fileMs);
  void MixItem(TCompositeItem2* item);
  void ApplyMaster();
  void LookAhead();

  TChannelList* pending_;
  TChannelList* ready_;
  TChannelList* playing_;
  TChannelList* finished_;
  std::u16string name_;
  TCompositeParams2* params_;
  TMusicPlayer* player_;
  TLocalBuffer* mixBuffer_;
  int64_t position_;
  std::vector<int32_t> accumulator_;
  TVolumeParamsList* master_;
  bool seeked_;
};

// The hooks this unit installs into the channel classes when it starts.
bool IsCompositeName(const std::u16string& name);
bool CompositeChannelInfo(const std::u16string& name, TMediaInfo& info);
TWavConverter* CreateCompositeConverter(TMusicPlayer* player, const std::u16string& name);

}  // namespace cv
