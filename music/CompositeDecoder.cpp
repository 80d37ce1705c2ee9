/*
 * Plays a composite: a name holding INI text that places several files on one time line, mixed
 * here into 16-bit stereo. LoadFromName turns the name into items with volume envelopes, and the
 * converter's Open prepares those envelopes and queues the items by start time. Seek sorts the
 * items into lists by their state at the new position. Each ConvertStep then mixes one block,
 * applies the main volume, clips to 16 bits and opens items that start soon. Positions inside the
 * converter are bytes of the mixed output, while the descriptions hold milliseconds. A static
 * object registers the composite's hooks as the program starts.
 */
#include "music/CompositeDecoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>

#include "core/cvIni.h"
#include "core/cvUTF8.h"
#include "core/cxExceptions.h"
#include "core/cxFileUtils.h"
#include "media/MusicClasses.h"
#include "media/MusicTypes.h"

namespace cv {

namespace {

constexpr char16_t kMainSection[] = u"Main";
constexpr char16_t kDurationKey[] = u"Duration";
constexpr char16_t kFileNameKey[] = u"FileName";
constexpr char16_t kTimeLineKey[] = u"TimeLine";
constexpr char16_t kBeginTimeKey[] = u"BeginTime";
constexpr char16_t kFadeCountKey[] = u"FadeCount";
constexpr char16_t kMasterSection[] = u"MainVolume";
constexpr char16_t kPointPrefix[] = u"Vol_";
constexpr char16_t kPointTimeKey[] = u"0";
constexpr char16_t kPointValueKey[] = u"1";
// Point values are stored in thousandths, so 1000 is a gain of 1.0 and 500 is half.
constexpr int32_t kUnityValue = 1000;
// A gain between these bounds is treated as 1, so that such samples are added without a
// multiplication.
constexpr double kUnityLow = 0.99;
constexpr double kUnityHigh = 1.01;
// A gain this large can only come from accumulated error: the envelopes
// are placed again.
constexpr double kRunawayGain = 10.0;
constexpr double kItemSilentGain = 0.00001;
constexpr double kMasterSilentGain = 0.001;
constexpr int64_t kStandardBytesPerSecond = 176400;
constexpr int64_t kFrameBytes = 4;
// An item without a length counts as sounding this long past its file.
constexpr int64_t kOpenEndedSlackMs = 10000;
// The envelopes of the master list are kept under this item key.
constexpr int64_t kMasterKey = -1;

int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The sum is formed in 64 bits and then limited, so a loud mix sticks at the end of the range
// instead of wrapping to the other sign.
int32_t SaturatingAdd(int32_t a, int64_t b) { return ClampToInt32(int64_t{a} + b); }

// Compares instead of subtracting, because the difference of two far-apart 32-bit times could
// overflow and turn the order round.
int32_t CompareTimeLine(void* a, void* b) {
  int32_t x = static_cast<TCompositeItem*>(a)->TimeLine;
  int32_t y = static_cast<TCompositeItem*>(b)->TimeLine;
  return x < y ? -1 : x > y ? 1 : 0;
}

std::u16string Decimal(int64_t value) {
  std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

// Point 3 of envelope 0 of item 2 lives in section "Vol_2_0_3"; HighestEnvelopes takes the same
// pattern apart, so the two must change together.
std::u16string PointSection(const std::u16string& owner, int32_t envelope, int32_t point) {
  return kPointPrefix + owner + u"_" + Decimal(envelope) + u"_" + Decimal(point);
}

// A decimal number of the whole text, or nothing.
bool ParseDecimal(std::u16string_view text, int64_t& value) {
  // At most 18 characters, sign included, keep the value below the 64-bit limit, so the
  // multiplication below cannot overflow.
  if (text.empty() || text.size() > 18) return false;
  bool negative = text[0] == u'-';
  size_t i = negative ? 1 : 0;
  if (i == text.size()) return false;
  value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    value = value * 10 + (text[i] - u'0');
  }
  if (negative) value = -value;
  return true;
}

// The highest envelope index that has point sections, per item (and the
// master list), so that a large "FadeCount" costs nothing beyond the
// sections the text holds.
std::map<int64_t, int32_t> HighestEnvelopes(TIniFile* tree) {
  std::map<int64_t, int32_t> highest;
  const std::u16string_view prefix = kPointPrefix;
  for (int32_t s = 0; s < tree->Sections()->GetCount(); ++s) {
    std::u16string name = tree->Sections()->GetSection(s)->GetName();
    std::u16string_view rest(name);
    if (rest.substr(0, prefix.size()) != prefix) continue;
    rest.remove_prefix(prefix.size());
    // For "Vol_2_0_3" the rest is "2_0_3": the two underscores split it into owner 2, envelope 0
    // and point 3. Sections that do not split this way are passed over.
    size_t first = rest.find(u'_');
    if (first == std::u16string_view::npos) continue;
    size_t second = rest.find(u'_', first + 1);
    if (second == std::u16string_view::npos) continue;
    int64_t owner = 0, envelope = 0, point = 0;
    std::u16string_view ownerText = rest.substr(0, first);
    if (ownerText == kMasterSection) {
      owner = kMasterKey;
    } else if (!ParseDecimal(ownerText, owner) || owner < 0) {
      continue;
    }
    if (!ParseDecimal(rest.substr(first + 1, second - first - 1), envelope) || envelope < 0 ||
        envelope >= kMaxFadeCount || !ParseDecimal(rest.substr(second + 1), point))
      continue;
    auto [at, added] = highest.emplace(owner, static_cast<int32_t>(envelope));
    // Sections may come in any order, so the largest index seen is kept for each owner.
    if (!added) at->second = std::max(at->second, static_cast<int32_t>(envelope));
  }
  return highest;
}

// Reads points from 0 upwards and ends an envelope at the first gap, so points after a missing
// number are not found. An envelope without points is still added; it plays at gain 1 and counts
// as ended.
void ReadEnvelopes(TIniFile* tree, const std::u16string& owner, int32_t count, TVolumeParamsList* list) {
  for (int32_t k = 0; k < count; ++k) {
    TVolumeParams* envelope = list->AddEnvelope();
    for (int32_t j = 0;; ++j) {
      TIniSection* point = tree->FindSection(PointSection(owner, k, j));
      TIniItem* value = point ? point->FindItem(kPointValueKey) : nullptr;
      if (!value) break;
      int32_t v = GetInteger(value, -1);
      // A negative value ends the envelope just as a missing section does.
      if (v < 0) break;
      envelope->AddPoint(GetInteger(point->FindItem(kPointTimeKey), 0), v);
    }
  }
}

void WriteEnvelopes(TIniFile* tree, const std::u16string& section, const std::u16string& owner,
                    TVolumeParamsList* list) {
  int32_t written = 0;
  for (int32_t k = 0; k < list->Count(); ++k) {
    TVolumeParams* envelope = list->Envelope(k);
    // Generated fades are left out since Prepare makes them anew. Numbering by the count written,
    // not by k, leaves no gap where one was skipped.
    if (envelope->Generated()) continue;
    int32_t j = 0;
    for (const TVolumeItem& point : envelope->Points()) {
      std::u16string name = PointSection(owner, written, j++);
      IniWriteInteger(tree, name, kPointTimeKey, point.Time);
      IniWriteInteger(tree, name, kPointValueKey, point.Value);
    }
    ++written;
  }
  IniWriteInteger(tree, section, kFadeCountKey, written);
}

int32_t NonGeneratedCount(TVolumeParamsList* list) {
  int32_t n = 0;
  for (int32_t k = 0; k < list->Count(); ++k) n += list->Envelope(k)->Generated() ? 0 : 1;
  return n;
}

struct InstallCompositeHooks {
  // Runs during static initialisation, so the hooks are in place without a call from elsewhere.
  InstallCompositeHooks() {
    SetVirtualStreamNameHook(&IsCompositeName);
    SetChannelInfoHook(&CompositeChannelInfo);
    SetStreamlessConverterHook(&CreateCompositeConverter);
  }
} installCompositeHooks;

}  // namespace

// Dividing by 4000 before multiplying by 4 rounds down to whole frames, so a position never falls
// inside a sample pair. 10 ms give 441 frames or 1764 bytes; 1 ms gives 44 frames or 176 bytes.
int64_t CompositeBytes(int64_t ms) { return (kStandardBytesPerSecond * ms) / 4000 * kFrameBytes; }

// Envelopes

void TVolumeParams::AddPoint(int32_t time, int32_t value) { points_.push_back({time, value}); }

void TVolumeParams::SetGain(double gain) {
  gain_ = gain;
  unity_ = gain > kUnityLow && gain < kUnityHigh;
}

// Turns the points, in milliseconds, into segments that end at byte positions and carry a gain
// step per frame. The points themselves stay unchanged, so it can run again with another length.
// The last value in the list is repeated at lengthMs, which holds the curve up to the end.
void TVolumeParams::Prepare(int32_t lengthMs) {
  std::vector<TVolumeItem> sorted = points_;
  if (!sorted.empty()) sorted.push_back({lengthMs, sorted.back().Value});
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TVolumeItem& a, const TVolumeItem& b) { return a.Time < b.Time; });
  // Of two points at one time the later in the list wins.
  std::vector<TVolumeItem> kept;
  for (const TVolumeItem& point : sorted) {
    if (!kept.empty() && kept.back().Time == point.Time) {
      kept.back() = point;
    } else {
      kept.push_back(point);
    }
  }
  segments_.clear();
  // Starting from the first point's own value makes the stretch before that point flat: a curve
  // whose first point is 500 at 2000 ms plays at 0.5 from the start.
  double a = kept.empty() ? kUnityValue : kept.front().Value;
  int64_t b = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    TVolumeItem2 segment{};
    segment.End = CompositeBytes(kept[i].Time);
    // A point at time 0 gives a segment of no length; it is marked flat, which avoids a division
    // by zero below.
    if (segment.End == b) {
      segment.Flat = true;
    } else {
      // The slope is gain per frame. A rise from 0 to 1000 over 1000 ms spans 176400 bytes, or
      // 44100 frames, so each frame adds 1/44100.
      segment.Slope = (kept[i].Value - a) / (kUnityValue * static_cast<double>(segment.End - b) / kFrameBytes);
      segment.Flat = kept[i].Value == a;
    }
    segment.EndGain = kept[i].Value / static_cast<double>(kUnityValue);
    segment.Last = i + 1 == kept.size();
    segments_.push_back(segment);
    a = kept[i].Value;
    b = segment.End;
  }
  SeekGain(0);
}

// Works back from the segment's end: the end gain less the slope for each frame still to go.
// Halfway through a one-second rise from 0 to 1, 22050 frames remain and the gain is 0.5.
// segmentIndex_ must already name the segment that holds the position.
void TVolumeParams::PlaceAt(int64_t position) {
  const TVolumeItem2& segment = segments_[static_cast<size_t>(segmentIndex_)];
  SetGain(segment.EndGain - static_cast<double>(segment.End - position) * segment.Slope / kFrameBytes);
}

// Takes the first segment that ends after the position, and clears the ended state, so a finished
// envelope can be used again. Past the last segment the gain is 0 and the envelope is ended.
void TVolumeParams::SeekGain(int64_t position) {
  ended_ = false;
  // Without points the envelope leaves the sound as it is, but reports itself ended so that it
  // cannot keep an item playing.
  if (segments_.empty()) {
    SetGain(1.0);
    ended_ = true;
    return;
  }
  SetGain(0);
  for (size_t i = 0; i < segments_.size(); ++i) {
    if (segments_[i].End > position) {
      segmentIndex_ = static_cast<int32_t>(i);
      PlaceAt(position);
      return;
    }
  }
  ended_ = true;
}

// Steps the gain to the given position. Inside a segment it adds the slope just once, so calls
// must come one frame apart, after a SeekGain that set the start. It returns false once the last
// segment is over, and the gain then stays 0 until the next SeekGain.
bool TVolumeParams::Advance(int64_t position) {
  if (ended_) return false;
  size_t index = static_cast<size_t>(segmentIndex_);
  if (segments_[index].End > position) {
    if (!segments_[index].Flat) SetGain(gain_ + segments_[index].Slope);
    return true;
  }
  while (index < segments_.size() && segments_[index].End <= position) ++index;
  if (index == segments_.size()) {
    SetGain(0);
    ended_ = true;
    return false;
  }
  // A new segment begins: placed exactly, so that no error is carried on.
  segmentIndex_ = static_cast<int32_t>(index);
  PlaceAt(position);
  return true;
}

TVolumeParamsList::TVolumeParamsList() { envelopes_ = New<TList>(); }

void TVolumeParamsList::Dispose() {
  if (envelopes_) envelopes_->FreeItems();
  cv::Free(std::exchange(envelopes_, nullptr));
  TRefObject::Dispose();
}

TVolumeParams* TVolumeParamsList::AddEnvelope() {
  auto* envelope = New<TVolumeParams>();
  envelopes_->Add(envelope);
  return envelope;
}

// Fades from an earlier call are removed first; otherwise each new call would multiply one more
// fade into the gain.
void TVolumeParamsList::Prepare(int32_t lengthMs) {
  // Counting down keeps the indices still to be visited valid while entries are deleted.
  for (int32_t k = envelopes_->Count() - 1; k >= 0; --k) {
    if (Envelope(k)->Generated()) {
      Envelope(k)->Free();
      envelopes_->Delete(k);
    }
  }
  for (int32_t k = 0; k < envelopes_->Count(); ++k) Envelope(k)->Prepare(lengthMs);
  if (!defaultFades_) return;
  // The default fade is an envelope of its own, rising from silence at the start and falling to
  // silence at lengthMs. It multiplies with the item's other envelopes rather than replacing them.
  TVolumeParams* fades = AddEnvelope();
  fades->SetGenerated(true);
  fades->AddPoint(0, 0);
  fades->AddPoint(kDefaultFadeMs, kUnityValue);
  fades->AddPoint(lengthMs - kDefaultFadeMs, kUnityValue);
  fades->AddPoint(lengthMs, 0);
  fades->Prepare(lengthMs);
}

void TVolumeParamsList::SeekGain(int64_t position) {
  for (int32_t k = 0; k < envelopes_->Count(); ++k) Envelope(k)->SeekGain(position);
}

bool TVolumeParamsList::Advance(int64_t position) {
  bool any = false;
  // Advance stands before the "or" on purpose: with the operands swapped, the first envelope still
  // running would keep the later ones from being stepped.
  for (int32_t k = 0; k < envelopes_->Count(); ++k) any = Envelope(k)->Advance(position) || any;
  return any;
}

// Envelopes multiply, so two at 0.5 give 0.25. Those near unity count as exactly 1, and an empty
// list gives 1.
double TVolumeParamsList::Gain() const {
  double gain = 1.0;
  for (int32_t k = 0; k < envelopes_->Count(); ++k)
    if (!Envelope(k)->Unity()) gain *= Envelope(k)->Gain();
  return gain;
}

bool TVolumeParamsList::AllUnity() const {
  for (int32_t k = 0; k < envelopes_->Count(); ++k)
    if (!Envelope(k)->Unity()) return false;
  return true;
}

bool TVolumeParamsList::Ended() const {
  for (int32_t k = 0; k < envelopes_->Count(); ++k)
    if (!Envelope(k)->Ended()) return false;
  return true;
}

// Items

TCompositeItem::TCompositeItem() {
  Envelopes = New<TVolumeParamsList>();
  // Items fade in and out by default; MasterList makes the main volume's list without this call.
  Envelopes->SetDefaultFades(true);
}

void TCompositeItem::Dispose() {
  cv::Free(std::exchange(Envelopes, nullptr));
  TRefObject::Dispose();
}

// Opens the stream, probes its format and builds a converter for it. Any failure, exceptions
// included, ends in false with the item closed again, so that one bad file does not stop the whole
// composite. An item that is already open returns at once, with its position untouched.
bool TCompositeItem2::Open() {
  if (Opened) return true;
  const TStreamOpenHandler& opener = Opener;
  const std::u16string stripped = StripQuerySuffix(FileName);
  try {
    // Close leaves Info as it is, so a later opening can meet values from an earlier one.
    if (Info.WrappedMpeg && Info.FormatCode == kFormatMpeg && Info.DataOffset != 0) {
      Stream = DecoderStreamWrapper()->OpenShiftedStream(this, stripped, opener, Info.DataOffset);
      // The offset has gone to the opener and is cleared, so that the probe below does not receive
      // it a second time through Info.
      Info.DataOffset = 0;
    } else {
      Stream = DecoderStreamWrapper()->OpenStream(this, stripped, opener);
    }
    if (!Stream) return false;
    Opened = true;
    TRef<TMediaInfoExtractor> extractor = TRef<TMediaInfoExtractor>::Adopt(New<TMediaInfoExtractor>());
    if (!extractor->GetMediaInfo(Stream, ExtractExtension(stripped), Info) || Info.FormatCode == kFormatUnknown) {
      Close();
      return false;
    }
    // The probe gets the same stream, so it is set back to the start before the converter takes
    // it.
    DecoderStreamWrapper()->Seek(Stream, 0, TStreamWrapperClass::kOriginStart);
    TConverterFactoryHook factory = GetConverterFactoryHook();
    Converter = factory ? factory(Stream, FileName, Info) : nullptr;
    if (!Converter) {
      Close();
      return false;
    }
    Converter->SetStream(Stream);
    if (!Converter->Open(Info)) {
      Close();
      return false;
    }
    return true;
  } catch (const Exception& e) {
    AudioTraceLog()->AddLine(u"TCompositeItem2.Open: " + FileName + u": " + e.Message());
    Close();
    return false;
  }
}

// The converter goes first because it was given the stream, which must outlive it. Also used by
// Open to clean up an item that is only partly open.
void TCompositeItem2::Close() {
  cv::Free(std::exchange(Converter, nullptr));
  if (TStream* stream = std::exchange(Stream, nullptr)) {
    DecoderStreamWrapper()->CloseStream(this, stream, Closer);
  }
  Opened = false;
}

// The sum is made in 64 bits so that a late start plus a long length cannot overflow. Without a
// length, an item at 5000 ms whose file lasts 60000 ms ends at 75000 ms.
int64_t TCompositeItem2::EndMs() const {
  if (Duration > 0) return int64_t{TimeLine} + Duration;
  return int64_t{TimeLine} + Info.DurationMs + kOpenEndedSlackMs;
}

void TCompositeItem2::Dispose() {
  Close();
  TCompositeItem::Dispose();
}

// Descriptions

TCompositeParams::TCompositeParams() { Items = New<TList>(); }

void TCompositeParams::Dispose() {
  if (Items) Items->FreeItems();
  cv::Free(std::exchange(Items, nullptr));
  cv::Free(std::exchange(Master, nullptr));
  TRefObject::Dispose();
}

// The list owns the new item, and the caller only borrows the pointer. The converter casts the
// items of its own description to TCompositeItem2, so NewItem there has to make that type.
TCompositeItem* TCompositeParams::AddItem(const std::u16string& fileName, int32_t timeLine) {
  TCompositeItem* item = NewItem();
  item->FileName = fileName;
  item->TimeLine = timeLine;
  Items->Add(item);
  return item;
}

void TCompositeParams::RemoveItem(TCompositeItem* item) {
  // Freed only if it was in the list, since an item held elsewhere belongs to that holder.
  if (Items->Remove(item) >= 0) item->Free();
}

// Created on first use, so a null Master means that no main volume was described.
TVolumeParamsList* TCompositeParams::MasterList() {
  if (!Master) Master = New<TVolumeParamsList>();
  return Master;
}

// Writes what LoadFromName reads back: the items as sections "0", "1" and so on, without gaps,
// since the reader stops at the first missing number. The result is empty if saving fails.
std::u16string TCompositeParams::SaveToName() {
  try {
    TRef<TIniFile> tree = TRef<TIniFile>::Adopt(New<TIniFile>());
    IniWriteInteger(tree.Get(), kMainSection, kDurationKey, Duration);
    for (int32_t i = 0; i < Items->Count(); ++i) {
      TCompositeItem* item = Item(i);
      const std::u16string section = Decimal(i);
      IniWriteString(tree.Get(), section, kFileNameKey, item->FileName);
      IniWriteInteger(tree.Get(), section, kTimeLineKey, item->TimeLine);
      // Written as 64 bits because the unsigned 32-bit start can exceed the signed integer range.
      SetInt64(tree->FindOrAddSection(section)->FindOrAddItem(kBeginTimeKey), item->BeginTime);
      IniWriteInteger(tree.Get(), section, kDurationKey, item->Duration);
      WriteEnvelopes(tree.Get(), section, section, item->Envelopes);
    }
    if (Master && NonGeneratedCount(Master) > 0) WriteEnvelopes(tree.Get(), kMasterSection, kMasterSection, Master);
    TByteString value;
    if (!tree->SaveToValue(value)) return std::u16string();
    return kCompositeMarker + Utf8ToUtf16(value.View());
  } catch (const Exception& e) {
    AudioTraceLog()->AddLine(u"TCompositeParams.SaveToName: " + e.Message());
    return std::u16string();
  }
}

// Replaces the whole description. A name can hold several marked parts, which play one after
// another: with parts of 30000 and 20000 ms, an item at 1000 ms in the second lands at 31000 ms,
// and the total is 50000 ms. Text before the first marker is ignored, and a part that does not
// parse adds no items and no time.
bool TCompositeParams::LoadFromName(const std::u16string& name) {
  Items->FreeItems();
  Items->Clear();
  cv::Free(std::exchange(Master, nullptr));
  Duration = 0;
  const std::u16string_view marker = kCompositeMarker;
  int64_t shift = 0;
  size_t at = name.find(marker);
  while (at != std::u16string::npos) {
    size_t from = at + marker.size();
    size_t next = name.find(marker, from);
    std::u16string_view part = std::u16string_view(name).substr(from, next == std::u16string::npos ? next : next - from);
    TRef<TIniFile> tree = TRef<TIniFile>::Adopt(New<TIniFile>());
    if (tree->LoadFromValue(TByteString(Utf16ToUtf8(part)))) {
      LoadPart(tree.Get(), shift);
      shift += IniReadInteger(tree.Get(), kMainSection, kDurationKey, 0);
    }
    at = next;
  }
  Duration = ClampToInt32(shift);
  // False means no playable length or no items; whatever was loaded stays in place even then.
  return Duration >= 1 && Items->Count() > 0;
}

void TCompositeParams::LoadPart(TIniFile* tree, int64_t shift) {
  const std::map<int64_t, int32_t> highest = HighestEnvelopes(tree);
  auto envelopesOf = [&](int64_t owner, int32_t fadeCount) {
    auto found = highest.find(owner);
    // The stated count is limited to what the sections hold: with a FadeCount of 5 but points only
    // for envelopes 0 and 1, two envelopes are read.
    return found == highest.end() ? 0 : std::min(fadeCount, found->second + 1);
  };
  for (int32_t i = 0;; ++i) {
    const std::u16string sectionName = Decimal(i);
    TIniSection* section = tree->FindSection(sectionName);
    if (!section) break;
    const std::u16string fileName = GetValue(section->FindItem(kFileNameKey));
    const int32_t fadeCount = GetInteger(section->FindItem(kFadeCountKey), 0);
    // An item without a file name, or with a count out of range, ends the item list; the items
    // read before it are kept.
    if (fileName.empty() || fadeCount < 0 || fadeCount > kMaxFadeCount) break;
    TCompositeItem* item = AddItem(fileName, ClampToInt32(GetInteger(section->FindItem(kTimeLineKey), 0) + shift));
    item->BeginTime = static_cast<uint32_t>(
        std::clamp<int64_t>(GetInt64(section->FindItem(kBeginTimeKey), 0), 0, UINT32_MAX));
    item->Duration = GetInteger(section->FindItem(kDurationKey), 0);
    ReadEnvelopes(tree, sectionName, envelopesOf(i, fadeCount), item->Envelopes);
  }
  if (TIniSection* master = tree->FindSection(kMasterSection)) {
    const int32_t fadeCount = GetInteger(master->FindItem(kFadeCountKey), 0);
    // A later part that has its own main volume section replaces the one from an earlier part.
    cv::Free(std::exchange(Master, nullptr));
    if (fadeCount >= 0 && fadeCount <= kMaxFadeCount)
      ReadEnvelopes(tree, kMasterSection, envelopesOf(kMasterKey, fadeCount), MasterList());
  }
}

// Reads "sample:gain" pairs separated by commas and turns them into one envelope, with times
// counted from fileStartMs. Pairs that do not parse are skipped, and if none parses no envelope is
// added. The first pair at or past the item's length closes the curve, and the rest of the text is
// not read.
void ParseVolumeParams(TCompositeItem* item, const std::u16string& text, int32_t fileStartMs) {
  TVolumeParams* curve = nullptr;
  bool havePrevious = false, haveTime = false;
  int64_t previousTime = 0, r0 = 0, v0 = 0;
  size_t from = 0;
  while (from <= text.size()) {
    size_t comma = text.find(u',', from);
    std::u16string_view pair =
        std::u16string_view(text).substr(from, comma == std::u16string::npos ? std::u16string::npos : comma - from);
    from = comma == std::u16string::npos ? text.size() + 1 : comma + 1;
    size_t colon = pair.find(u':');
    int64_t sample = 0, gain = 0;
    if (colon == std::u16string_view::npos || !ParseDecimal(pair.substr(0, colon), sample) ||
        !ParseDecimal(pair.substr(colon + 1), gain))
      continue;
    int64_t time = RoundToInt64(static_cast<double>(sample) / kCurveSampleRate * 1000.0);
    // Times that repeat or run backwards are moved to 1 ms after the previous one, so the points
    // stay in rising order and none replaces another in Prepare.
    if (haveTime && time <= previousTime) time = previousTime + 1;
    previousTime = time;
    haveTime = true;
    const int64_t r = time - fileStartMs;
    const int64_t value = RoundToInt64(static_cast<double>(gain) / kCurveUnityGain * 1000.0);
    if (!curve) curve = item->AddEnvelope();
    if (r < item->Duration) {
      curve->AddPoint(ClampToInt32(r), ClampToInt32(value));
      havePrevious = true;
      r0 = r;
      v0 = value;
      continue;
    }
    int64_t last = value;
    // The curve is cut at the item's end by interpolation. With a length of 1000, a point 1000 at
    // 800 ms and the next 0 at 1200 ms, the closing value is 1000 - 1000 * 200 / 400 = 500.
    if (havePrevious && r != r0)
      last = v0 + RoundToInt64(static_cast<double>(value - v0) * static_cast<double>(item->Duration - r0) /
                               static_cast<double>(r - r0));
    curve->AddPoint(item->Duration, ClampToInt32(last));
    break;
  }
}

// The converter

TCompositeConverter::TCompositeConverter(TMusicPlayer* player, const std::u16string& name)
    : name_(name), player_(player) {
  // An item moves from pending_ (waiting) to ready_ (opened, not yet started), then playing_ and
  // finished_. It sits in one list at a time, which is what lets Dispose free the items of all
  // four.
  pending_ = New<TChannelList>();
  ready_ = New<TChannelList>();
  playing_ = New<TChannelList>();
  finished_ = New<TChannelList>();
  params_ = New<TCompositeParams2>();
  mixBuffer_ = New<TLocalBuffer>();
}

void TCompositeConverter::Dispose() {
  for (TChannelList* list : {pending_, ready_, playing_, finished_}) {
    if (list) list->FreeItems();
    cv::Free(list);
  }
  pending_ = ready_ = playing_ = finished_ = nullptr;
  cv::Free(std::exchange(params_, nullptr));
  cv::Free(std::exchange(master_, nullptr));
  cv::Free(std::exchange(mixBuffer_, nullptr));
  accumulator_.clear();
  TWavConverter::Dispose();
}

// Loads the description, prepares the envelopes for the length each item can really sound, and
// hands the items over from params_ to pending_. No item file is opened here; that is left to Seek
// and LookAhead.
bool TCompositeConverter::Open(const TMediaInfo& info) {
  InBuffer()->SetFormat(StandardWaveFormat);
  mixBuffer_->SetFormat(StandardWaveFormat);
  SetTargetFormat(StandardWaveFormat);
  params_->LoadFromName(name_);
  const int32_t duration = params_->Duration;
  for (int32_t i = 0; i < params_->Count(); ++i) {
    auto* item = static_cast<TCompositeItem2*>(params_->Item(i));
    item->Player = player_;
    if (player_) {
      item->Opener = player_->GetStreamOpener();
      item->Closer = player_->GetStreamCloser();
    }
    // -1 means that no start inside a block is due; ConvertStep sets a real offset when the item
    // begins.
    item->StartOffset = -1;
    const int64_t rest = int64_t{duration} - item->TimeLine;
    // An item without a length plays to the composite's end.
    const int64_t length = item->Duration > 0 ? std::min<int64_t>(item->Duration, rest) : rest;
    item->Envelopes->Prepare(ClampToInt32(length));
    pending_->Append(item);
  }
  // The lists own the items from here on.
  params_->Items->Clear();
  // Ownership moves to the converter. params_ itself lives on because ConvertStep still reads its
  // Duration.
  master_ = std::exchange(params_->Master, nullptr);
  if (master_) master_->Prepare(duration);
  // Seek and LookAhead stop at the first item that lies too far ahead, so pending_ has to be in
  // order of start time.
  pending_->SortBy(&CompareTimeLine);
  return TWavConverter::Open(info);
}

// Makes the item ready to deliver samples from fileMs in the mix format. An item that is still
// open from before is only repositioned. On failure the item is closed, and the caller decides
// which list it stays in.
bool TCompositeConverter::OpenAhead(TCompositeItem2* item, uint32_t fileMs) {
  if (!item->Open()) return false;
  try {
    item->Converter->SetTargetFormat(StandardWaveFormat);
    item->Converter->Seek(fileMs);
  } catch (const Exception& e) {
    // A position the file does not have: the item cannot play from there.
    AudioTraceLog()->AddLine(u"TCompositeConverter.Seek: " + item->FileName + u": " + e.Message());
    item->Close();
    return false;
  }
  return true;
}

// Gathers all items in pending_ again and deals them out by the new time: past ones to finished_,
// those starting soon to ready_, those already sounding to playing_. Items that fail to open stay
// in pending_, and LookAhead retires them once their start has passed.
void TCompositeConverter::Seek(uint32_t ms) {
  seeked_ = true;
  for (TChannelList* list : {ready_, playing_, finished_}) {
    for (int32_t i = 0; i < list->Count(); ++i) {
      auto* item = static_cast<TCompositeItem2*>(list->GetItem(i));
      item->StartOffset = -1;
      pending_->Append(item);
    }
    list->Clear();
  }
  pending_->SortBy(&CompareTimeLine);
  position_ = CompositeBytes(ms);
  // The index moves on only if the item stays, because Extract brings the next one to the same
  // place.
  for (int32_t i = 0; i < pending_->Count();) {
    auto* item = static_cast<TCompositeItem2*>(pending_->GetItem(i));
    const int64_t at = ms;
    if (at >= item->EndMs()) {
      finished_->Append(pending_->Extract(i));
    } else if (int64_t{item->TimeLine} - kLookAheadMs <= at && at <= item->TimeLine) {
      item->Envelopes->SeekGain(CompositeBytes(at - item->TimeLine));
      if (OpenAhead(item, item->BeginTime)) {
        ready_->Append(pending_->Extract(i));
      } else {
        ++i;
      }
    } else if (at > item->TimeLine) {
      item->Envelopes->SeekGain(CompositeBytes(at - item->TimeLine));
      // An item at 10000 ms that begins 2000 ms into its file, sought at 15000, continues at 7000
      // ms of the file.
      const int64_t fileMs = int64_t{item->BeginTime} + at - item->TimeLine;
      if (OpenAhead(item, static_cast<uint32_t>(std::min<int64_t>(fileMs, UINT32_MAX)))) {
        playing_->Append(pending_->Extract(i));
      } else {
        ++i;
      }
    } else {
      // The list is sorted, so the items after this one start no earlier and need no look.
      break;
    }
  }
  // Sound left over from the old position is dropped; otherwise it would be heard before the new
  // one.
  InBuffer()->Clear();
  OutBuffer()->Clear();
  mixBuffer_->Clear();
  SetTimeMs(ms);
}

// Adds one block of the item to the accumulator, scaled by its envelopes. When its source or its
// envelopes end, it moves itself from playing_ to finished_, so the caller's loop must expect the
// list to shrink. The item is not closed then, and a Seek back finds it still open.
void TCompositeConverter::MixItem(TCompositeItem2* item) {
  uint32_t bytes = kMixBlockBytes;
  uint32_t frames = kMixBlockFrames;
  uint32_t firstFrame = 0;
  int64_t base = item->StartByte();
  if (item->StartOffset >= 0) {
    // The first block is a partial one: with an offset of 400 bytes the item skips 100 frames and
    // fills only the rest. The envelopes count from zero at its first sample, and later blocks
    // count from StartByte, which continues the same curve.
    bytes = kMixBlockBytes - static_cast<uint32_t>(item->StartOffset);
    frames = bytes / kFrameBytes;
    firstFrame = static_cast<uint32_t>(item->StartOffset) / kFrameBytes;
    base = position_;
    item->StartOffset = -1;
  }
  TWavConverter* converter = item->Converter;
  bool sourceEnded = false;
  try {
    sourceEnded = !converter->Read(bytes);
  } catch (const Exception& e) {
    // A file that breaks while it plays ends there; the others go on.
    AudioTraceLog()->AddLine(u"TCompositeConverter.ConvertStep: " + item->FileName + u": " + e.Message());
    playing_->Remove(item);
    finished_->Append(item);
    return;
  }
  TVolumeParamsList* envelopes = item->Envelopes;
  // Placing the envelopes exactly at each block keeps the rounding errors of the per-frame steps
  // from building up.
  envelopes->SeekGain(position_ - base);
  const auto* samples = reinterpret_cast<const int16_t*>(converter->OutBuffer()->Data());
  int32_t* out = accumulator_.data() + size_t{firstFrame} * 2;
  bool envelopesEnded = false;
  for (uint32_t o = 0; o < frames; ++o) {
    // No envelope is running any more, so the item adds nothing to the remaining frames of the
    // block.
    if (!envelopes->Advance(position_ + (o + 1) * kFrameBytes - base)) {
      envelopesEnded = true;
      break;
    }
    double gain = envelopes->Gain();
    if (gain > kRunawayGain) {
      envelopes->SeekGain(position_ - base);
      envelopes->Advance(position_ - base);
      gain = envelopes->Gain();
    }
    const bool unity = envelopes->AllUnity() || (gain >= kUnityLow && gain < kUnityHigh);
    // Too quiet to matter; the frame is skipped, but the envelopes have already been stepped for
    // it.
    if (!unity && gain <= kItemSilentGain) continue;
    for (uint32_t c = 0; c < 2; ++c) {
      const int16_t s = samples[o * 2 + c];
      int32_t& acc = out[o * 2 + c];
      acc = SaturatingAdd(acc, unity ? int64_t{s} : RoundToInt64(s * gain));
    }
  }
  if (envelopesEnded || sourceEnded) {
    playing_->Remove(item);
    finished_->Append(item);
  }
  // Removes the samples just mixed, so that the next block starts at the front of the converter's
  // buffer.
  converter->OutBuffer()->Consume(bytes);
}

// Scales the finished sum of all items in place, before it is clipped. The result of Advance is
// not needed: an envelope past its last point has gain 0, which silences the rest.
void TCompositeConverter::ApplyMaster() {
  master_->SeekGain(position_);
  for (uint32_t j = 0; j < kMixBlockFrames; ++j) {
    master_->Advance(position_ + j * kFrameBytes);
    if (master_->AllUnity()) continue;
    const double gain = master_->Gain();
    if (gain >= kUnityLow && gain < kUnityHigh) continue;
    for (uint32_t c = 0; c < 2; ++c) {
      int32_t& v = accumulator_[j * 2 + c];
      v = gain <= kMasterSilentGain ? 0 : ClampToInt32(RoundToInt64(v * gain));
    }
  }
}

// Opens items that start within kLookAheadMs, so that the slow work is done before their first
// block is due. It expects position_ to be at the next block already.
void TCompositeConverter::LookAhead() {
  const int64_t horizon = position_ + CompositeBytes(kLookAheadMs);
  for (int32_t i = 0; i < pending_->Count();) {
    auto* item = static_cast<TCompositeItem2*>(pending_->GetItem(i));
    const int64_t start = item->StartByte();
    if (start < position_) {
      // Its start went by while it could not be opened: it stays silent,
      // and the items after it are still prepared.
      finished_->Append(pending_->Extract(i));
      continue;
    }
    if (start > horizon) break;
    if (OpenAhead(item, item->BeginTime)) {
      ready_->Append(pending_->Extract(i));
    } else {
      // A failed item stays in pending_ and is tried again after each block until its start has
      // passed.
      ++i;
    }
  }
}

// Produces one block: start the due items, mix, apply the main volume, clip, advance, look ahead.
// The block goes to the base class as its input in place of the parameter, which is unused.
bool TCompositeConverter::ConvertStep(TLocalBuffer*) {
  // Without a Seek by the caller no item has been opened yet; seeking to 0 opens those at the
  // beginning.
  if (!seeked_) Seek(0);
  accumulator_.assign(size_t{kMixBlockFrames} * 2, 0);
  for (int32_t i = 0; i < ready_->Count();) {
    auto* item = static_cast<TCompositeItem2*>(ready_->GetItem(i));
    const int64_t start = item->StartByte();
    // Starts anything that begins before this block ends. A start already behind position_ gets
    // offset 0 and plays from the top of the block.
    if (start < position_ + kMixBlockBytes) {
      item->StartOffset = std::max<int64_t>(start - position_, 0);
      playing_->Append(ready_->Extract(i));
    } else {
      ++i;
    }
  }
  for (int32_t i = 0; i < playing_->Count();) {
    auto* item = static_cast<TCompositeItem2*>(playing_->GetItem(i));
    MixItem(item);
    // If MixItem removed the item, the next one has moved to index i and must not be skipped.
    if (playing_->GetItem(i) == item) ++i;
  }
  if (master_ && master_->Count() > 0) ApplyMaster();
  mixBuffer_->EnsureFree(kMixBlockBytes);
  auto* pcm = reinterpret_cast<int16_t*>(mixBuffer_->WritePointer());
  // Clipping comes last so that the main volume can still bring a loud sum back: 20000 + 20000 is
  // 40000, which at gain 0.5 fits again as 20000.
  for (size_t i = 0; i < accumulator_.size(); ++i)
    pcm[i] = static_cast<int16_t>(std::clamp<int32_t>(accumulator_[i], INT16_MIN, INT16_MAX));
  mixBuffer_->Commit(kMixBlockBytes);
  position_ += kMixBlockBytes;
  LookAhead();
  // position_ has already moved on, so the test uses this block's start. The block that contains
  // the end still returns true, and the first one starting at or after it returns false.
  const bool more = position_ - kMixBlockBytes < CompositeBytes(params_->Duration);
  TWavConverter::ConvertStep(mixBuffer_);
  return more;
}

// Hooks

bool IsCompositeName(const std::u16string& name) {
  // Only a marker at the very start counts, though LoadFromName would also find one further on.
  return !name.empty() && name.compare(0, std::char_traits<char16_t>::length(kCompositeMarker), kCompositeMarker) == 0;
}

// Answers from the description alone, without opening any item's file. info is left untouched when
// the result is false.
bool CompositeChannelInfo(const std::u16string& name, TMediaInfo& info) {
  if (!IsCompositeName(name)) return false;
  TRef<TCompositeParams> params = TRef<TCompositeParams>::Adopt(New<TCompositeParams>());
  if (!params->LoadFromName(name)) return false;
  info = TMediaInfo{};
  info.FormatCode = kFormatComposite;
  info.DurationMs = params->Duration;
  info.Format = StandardWaveFormat;
  return true;
}

// The player supplies the stream opener and closer that Open copies to the items; without a player
// they are not set.
TWavConverter* CreateCompositeConverter(TMusicPlayer* player, const std::u16string& name) {
  return New<TCompositeConverter>(player, name);
}

}  // namespace cv
