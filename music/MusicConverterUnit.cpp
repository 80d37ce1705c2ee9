/*
 * Flattens a project tree into two composite descriptions and keeps their names and lengths. The
 * constructor first fills the slide tables, which LinkedStartOf needs to tie items to slides.
 * ConvertMusic then walks the music object, builds the comment on the way, orders shuffled tracks
 * and lays the items on a running time. CollectVideoSounds is called separately, and its result is
 * passed to ConvertMusic to join the comment. The constructor and CollectVideoSounds open their
 * own tree scopes, while ConvertMusic reads the nodes without opening one.
 */
#include "music/MusicConverterUnit.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/cvCaseFolding.h"
#include "core/cvIni.h"
#include "core/cvSharedRandom.h"
#include "core/cvUTF8.h"
#include "core/cxFileUtils.h"
#include "effects/OrvEffManager.h"
#include "media/MusicTypes.h"
#include "music/CompositeDecoder.h"
#include "show/cvOrvFileAccessor2.h"
#include "show/cvOrvProjectUtils.h"
#include "show/cvOrvSlideRandom.h"
#include "show/cvProjectTreeLock.h"

namespace cv {

namespace {

constexpr char16_t kTimesSection[] = u"Times";
constexpr char16_t kMainSection[] = u"Main";
constexpr char16_t kTracksSection[] = u"Tracks";
constexpr char16_t kSlideCountKey[] = u"opt_slidescount";
constexpr char16_t kSynchPosKey[] = u"opt_synchpos";
constexpr char16_t kRepeatKey[] = u"opt_repeat";
constexpr char16_t kRepeatValue[] = u"repeat";
constexpr char16_t kLinkedAudioKey[] = u"LinkedAudio";
constexpr char16_t kTrackType[] = u"TMusicTrack";
constexpr char16_t kItemType[] = u"TMusicItem";
constexpr char16_t kOptionsType[] = u"TMusicOptions";
constexpr char16_t kVideoType[] = u"Video";
constexpr char16_t kIsMuteKey[] = u"IsMute";
constexpr char16_t kIsRandomKey[] = u"IsRandom";
constexpr char16_t kIsRepeatKey[] = u"IsRepeat";
constexpr char16_t kStartTimeKey[] = u"StartTime";
constexpr char16_t kDurationKey[] = u"Duration";
constexpr char16_t kCrossModeKey[] = u"CrossMode";
constexpr char16_t kCrossKey[] = u"Cross";
constexpr char16_t kPauseKey[] = u"Pause";
constexpr char16_t kFadeInKey[] = u"FadeIn";
constexpr char16_t kFadeOutKey[] = u"FadeOut";
constexpr char16_t kVolumeKey[] = u"Volume";
constexpr char16_t kVolumeParamsKey[] = u"VolumeParams";
constexpr char16_t kGuidKey[] = u"GUID";
constexpr char16_t kClipGuidKey[] = u"ClipGUID";
constexpr char16_t kMuteKey[] = u"Mute";
constexpr char16_t kFpsKey[] = u"FPSMultiplier";
constexpr char16_t kStartOrvTimeKey[] = u"StartORVTime";
constexpr char16_t kStartVideoTimeKey[] = u"StartVideoTime";
constexpr char16_t kLoadFromDiskKey[] = u"LoadFromDisk";
constexpr char16_t kErrorFileName[] = u"error";
constexpr char16_t kGifExtension[] = u".gif";
constexpr int32_t kCrossFade = 0;
constexpr int32_t kPauseBefore = 1;
constexpr int32_t kUnityValue = 1000;
constexpr int32_t kFullVolume = 100;

// Saturates instead of wrapping: times are summed in 64 bits, so a total past the 32-bit range
// lands on its edge.
int32_t Clamp32(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

int32_t ReadInt(TIniList* node, const char16_t* key, int32_t defaultValue) {
  return GetInteger(node ? node->FindItem(key) : nullptr, defaultValue);
}

double ReadDouble(TIniList* node, const char16_t* key, double defaultValue) {
  return GetFloat(node ? node->FindItem(key) : nullptr, defaultValue);
}

std::u16string ReadText(TIniList* node, const char16_t* key) {
  return GetValue(node ? node->FindItem(key) : nullptr);
}

bool IsType(TIniObject* node, const char16_t* typeName) { return SameTextFolded(GetValue(node), typeName); }

int32_t RoundMs(double value) { return Clamp32(RoundToInt64(value)); }

// The fade and volume envelope of an item or comment of that length.
void AddFadeEnvelope(TCompositeItem* item, int32_t fadeIn, int32_t fadeOut, int32_t volume, int32_t length) {
  // Points are ms from the item's start with values in thousandths. With fadeIn 500, fadeOut 1000,
  // volume 800 and length 10000 they become 0:0, 500:800, 9000:800 and 10000:0, so the fades
  // already carry the volume.
  if (!(fadeIn > 0 || fadeOut > 0 || volume != kUnityValue)) return;
  TVolumeParams* envelope = item->AddEnvelope();
  if (fadeIn > 0) {
    envelope->AddPoint(0, 0);
    envelope->AddPoint(fadeIn, volume);
  }
  if (fadeOut > 0) {
    envelope->AddPoint(Clamp32(int64_t{length} - fadeOut), volume);
    envelope->AddPoint(length, 0);
  }
  if (volume != kUnityValue && envelope->Points().empty()) {
    envelope->AddPoint(0, volume);
    envelope->AddPoint(length, volume);
  }
}

struct TSortItem {
  TIniObject* Node;
  int32_t Key;
};

}  // namespace

TIniObject* FindObjectByType(TIniList* node, const std::u16string& typeName) {
  if (!node) return nullptr;
  for (TIniObject* child = node->FirstObject(); child; child = node->NextObject(child))
    if (SameTextFolded(GetValue(child), typeName)) return child;
  return nullptr;
}

bool ReadMusicBool(TIniList* node, const std::u16string& key) {
  return node && GetValue(node->FindItem(key)) == u"1";
}

bool IsCommentFileName(const std::u16string& name) { return !name.empty() && !SameTextFolded(name, kErrorFileName); }

TMusicOptionsReader::TMusicOptionsReader(TIniFile* project) {
  if (!project) return;
  bool hasTimes;
  {
    // The check closes its read scope before the write scope below opens, and a tree that already
    // has the section is not locked for writing here.
    TProjectTreeRead scope(project);
    hasTimes = FindSection(project, kTimesSection) != nullptr;
  }
  if (!hasTimes) {
    TProjectTreeWrite scope(project);
    FindOrAddSection(project, kTimesSection);
  }
  TProjectTreeRead scope(project);
  TIniSection* times = FindSection(project, kTimesSection);
  SlideCount = std::clamp(ReadInt(times, kSlideCountKey, 0), 0, kMaxMusicSlideCount);
  SlideStarts.assign(static_cast<size_t>(std::max(SlideCount, 1)), 0);
  int32_t largest = 0;
  for (int32_t n = 1; n < SlideCount; ++n) {
    // The running maximum keeps the starts from going backwards: stored positions 4000, 3000 and
    // 9000 give 4000, 4000 and 9000.
    largest = std::max(largest, GetInteger(times ? times->FindItemNumbered(kSynchPosKey, n) : nullptr, 0));
    SlideStarts[static_cast<size_t>(n)] = largest;
  }
  for (int32_t i = 0; i < SlideCount; ++i) {
    const std::u16string text = ReadText(GetSlideNode(project, i), kLinkedAudioKey);
    size_t at = 0;
    // Splits "{A}{B}" into "{A}" and "{B}", braces kept. Reading stops at the first character
    // outside a group, and a group without its closing brace takes the rest of the text.
    while (at < text.size() && text[at] == u'{') {
      size_t close = text.find(u'}', at);
      size_t end = close == std::u16string::npos ? text.size() : close + 1;
      // A group listed on several slides stays with the first of them, since emplace leaves an
      // existing entry alone.
      LinkedSlides.emplace(Utf16ToUtf8(std::u16string_view(text).substr(at, end - at)), i);
      at = end;
    }
  }
}

// 0 marks a key not drawn yet, which is why 1 is added to the drawn number. Drawn keys are kept
// and ConvertMusic sets the count back to 0, so converting unchanged tracks again gives the same
// order; past 256 items the keys repeat.
int32_t TMusicOptionsReader::NextRandomKey() {
  int32_t& key = RandomKeys[RandomCount % kRandomKeyCount];
  if (key == 0) key = RandomInt(kRandomKeyRange) + 1;
  ++RandomCount;
  return key;
}

int32_t TMusicOptionsReader::LinkedStartOf(TIniObject* item) const {
  const std::u16string guid = ReadText(item, kGuidKey);
  if (guid.empty()) return -1;
  auto found = LinkedSlides.find(Utf16ToUtf8(guid));
  if (found == LinkedSlides.end() && guid.front() != u'{') found = LinkedSlides.find(Utf16ToUtf8(u"{" + guid + u"}"));
  if (found == LinkedSlides.end()) return -1;
  const int32_t slide = found->second;
  if (slide < 0 || static_cast<size_t>(slide) >= SlideStarts.size()) return -1;
  const int64_t start = SlideStarts[static_cast<size_t>(slide)];
  // The cross or pause is worked into the result: for a slide starting at 10000, a cross of 2000
  // gives 8000 and a pause of 500 gives 10500.
  switch (ReadInt(item, kCrossModeKey, 0)) {
    case kCrossFade:
      return Clamp32(std::max<int64_t>(start - std::max(ReadInt(item, kCrossKey, 0), 0), 0));
    case kPauseBefore:
      return Clamp32(start + std::max(ReadInt(item, kPauseKey, 0), 0));
    default:
      return Clamp32(start);
  }
}

// A muted track is skipped with everything below it, its options and comments included. Repeat and
// the comment are overwritten by each later node of their kind, so the last one found counts.
void TMusicOptionsReader::Collect(TIniObject* music, std::vector<TEntry>& entries, bool& commentFound,
                                  const TVideoSounds& sounds, int32_t highVideoIndex, int32_t depth) {
  for (TIniObject* child = music->FirstObject(); child; child = music->NextObject(child)) {
    if (IsType(child, kItemType)) {
      entries.push_back({child, false});
    } else if (IsType(child, kOptionsType)) {
      Repeat = ReadMusicBool(child, kIsRepeatKey);
    } else if (IsType(child, kSoundCommentType)) {
      BuildComment(child, sounds, highVideoIndex);
      commentFound = true;
    } else if (IsType(child, kTrackType) && !ReadMusicBool(child, kIsMuteKey)) {
      entries.push_back({child, true});
      Collect(child, entries, commentFound, sounds, highVideoIndex, depth + 1);
    }
  }
}

void TMusicOptionsReader::ConvertMusic(TIniObject* music, const TVideoSounds& videoSounds, int32_t highVideoIndex,
                                       bool noRandom) {
  RandomCount = 0;
  CommentName.clear();
  CommentLength = 0;
  IsRandom = false;
  Repeat = false;
  const int32_t high = std::min<int32_t>(highVideoIndex, static_cast<int32_t>(videoSounds.size()) - 1);
  std::vector<TEntry> entries;
  if (music) {
    bool commentFound = false;
    Collect(music, entries, commentFound, videoSounds, high, 0);
    // The comment is built even without a comment node, because the video sounds need its
    // timeline.
    if (!commentFound) BuildComment(nullptr, videoSounds, high);
  } else {
    BuildComment(nullptr, videoSounds, high);
  }

  // Track markers become the nil entries that part the tracks; a shuffled
  // track's items are put in the order of their random keys.
  std::vector<TIniObject*> list;
  for (size_t i = 0; i < entries.size();) {
    if (!entries[i].Marker) {
      list.push_back(entries[i++].Node);
      continue;
    }
    IsRandom = ReadMusicBool(entries[i].Node, kIsRandomKey);
    list.push_back(nullptr);
    size_t end = ++i;
    while (end < entries.size() && !entries[end].Marker) ++end;
    if (IsRandom && !noRandom) {
      std::vector<TSortItem> sorted;
      for (size_t j = i; j < end; ++j) sorted.push_back({entries[j].Node, NextRandomKey()});
      std::stable_sort(sorted.begin(), sorted.end(), [](const TSortItem& a, const TSortItem& b) { return a.Key < b.Key; });
      for (const TSortItem& item : sorted) list.push_back(item.Node);
    } else {
      for (size_t j = i; j < end; ++j) list.push_back(entries[j].Node);
    }
    i = end;
  }
  // A nil entry is kept only behind an item, and a trailing one is dropped, so tracks without
  // items leave nothing: nil, nil, A, nil, nil, B, nil becomes A, nil, B.
  std::vector<TIniObject*> reduced;
  for (TIniObject* node : list)
    if (node || (!reduced.empty() && reduced.back())) reduced.push_back(node);
  if (!reduced.empty() && !reduced.back()) reduced.pop_back();

  TRef<TCompositeParams> params = TRef<TCompositeParams>::Adopt(New<TCompositeParams>());
  LinkedStart.assign(reduced.size(), -1);
  EndLimit.assign(reduced.size(), kNoEndLimit);
  int64_t longest = 0, t = 0;
  size_t trackBegin = 0;
  for (size_t i = 0; i < reduced.size(); ++i) {
    // Tracks play on top of each other, so each starts again at 0 and the longest decides the
    // total.
    if (i == 0 || !reduced[i - 1]) {
      longest = std::max(longest, t);
      t = 0;
      trackBegin = i;
      for (size_t j = i; j < reduced.size() && reduced[j]; ++j) {
        LinkedStart[j] = LinkedStartOf(reduced[j]);
        if (LinkedStart[j] < 0) continue;
        // A linked item cuts off everything before it in its track. With A unlinked, B linked at
        // 8000 and C at 20000, A must end by 8000 and B by 20000.
        for (size_t k = trackBegin; k < j; ++k) EndLimit[k] = std::min(EndLimit[k], LinkedStart[j]);
      }
    }
    TIniObject* node = reduced[i];
    if (!node) continue;
    const bool first = t == 0;
    int32_t crossMode = ReadInt(node, kCrossModeKey, 0);
    int32_t cross = ReadInt(node, kCrossKey, 0);
    int32_t pause = ReadInt(node, kPauseKey, 0);
    int32_t duration = ReadInt(node, kDurationKey, 0);
    if (LinkedStart[i] >= 0) {
      t = LinkedStart[i];
      // LinkedStartOf has already counted the cross or pause, so both are cleared here; a cross of
      // 0 neither moves the item nor fades it in.
      crossMode = kCrossFade;
      cross = 0;
      pause = 0;
    }
    int64_t p = crossMode == kCrossFade    ? t - std::max(cross, 0)
                : crossMode == kPauseBefore ? t + std::max(pause, 0)
                                            : t;
    // p is the start with the cross or pause applied. With t 10000, cross 2000, duration 9000 and
    // a limit of 15000, p is 8000 and the duration shrinks to 7000.
    if (p + duration > EndLimit[i]) duration = Clamp32(std::max<int64_t>(EndLimit[i] - p, 0));
    if (crossMode == kPauseBefore && pause > 0) t += pause;
    TCompositeItem* item = params->AddItem(ReadText(node, kFileNameKey), Clamp32(t));
    item->BeginTime = static_cast<uint32_t>(std::max(ReadInt(node, kStartTimeKey, 0), 0));
    item->Duration = duration;
    const int32_t volume = Clamp32(int64_t{ReadInt(node, kVolumeKey, kFullVolume)} * 10);
    AddFadeEnvelope(item, ReadInt(node, kFadeInKey, 0), ReadInt(node, kFadeOutKey, 0), volume, duration);
    TVolumeParams* crossEnvelope = nullptr;
    if (crossMode == kCrossFade && cross >= 1) {
      // The cross gets its own envelope because the gains of an item's envelopes multiply: halfway
      // through the fade-in, an item at volume 800 plays at 0.4.
      crossEnvelope = item->AddEnvelope();
      crossEnvelope->AddPoint(0, 0);
      crossEnvelope->AddPoint(cross, kUnityValue);
      // At time 0 there is nothing to overlap, so the item fades in without moving back. A later
      // one slides under the end of the item before it: at t 10000 a cross of 2000 starts it at
      // 8000.
      if (!first) {
        t -= cross;
        item->TimeLine = std::max(item->TimeLine - cross, 0);
      }
    }
    TIniObject* next = i + 1 < reduced.size() ? reduced[i + 1] : nullptr;
    // The fade-out is set by the next item of the same track; a nil entry means there is none. For
    // a duration of 7000 and a cross of 2000 it runs from 5000 to 7000. A linked next item brings
    // no fade-out, as its own cross is cleared when its turn comes.
    if (next && LinkedStart[i + 1] < 0 && ReadInt(next, kCrossModeKey, 0) == kCrossFade) {
      const int32_t h = ReadInt(next, kCrossKey, 0);
      if (h > 0) {
        if (!crossEnvelope) crossEnvelope = item->AddEnvelope();
        crossEnvelope->AddPoint(Clamp32(int64_t{duration} - h), kUnityValue);
        crossEnvelope->AddPoint(duration, 0);
      }
    }
    ParseVolumeParams(item, ReadText(node, kVolumeParamsKey), static_cast<int32_t>(item->BeginTime));
    t += duration;
    // A silent item goes only after t has moved past it, so the items behind it keep their places.
    if (volume == 0) params->RemoveItem(item);
  }
  longest = std::max(longest, t);
  params->Duration = Clamp32(longest);
  MusicName = params->SaveToName();
  MusicLength = params->Duration;
}

void TMusicOptionsReader::BuildComment(TIniObject* comment, const TVideoSounds& sounds, int32_t highVideoIndex) {
  TRef<TCompositeParams> params = TRef<TCompositeParams>::Adopt(New<TCompositeParams>());
  int64_t length = 0;
  const std::u16string fileName = ReadText(comment, kFileNameKey);
  if (comment && IsCommentFileName(fileName)) {
    const int32_t pause = std::max(ReadInt(comment, kPauseKey, 0), 0);
    const int32_t duration = ReadInt(comment, kDurationKey, 0);
    length = int64_t{pause} + duration;
    // With pause 1000, duration 5000 and a limit of 4000, length becomes 4000 and the comment
    // itself gets 3000.
    if (MaxCommentLength > 0 && length > MaxCommentLength) length = MaxCommentLength;
    // The comment's own part of the timeline: after its pause, up to the
    // limit.
    const int32_t own = Clamp32(std::max<int64_t>(length - pause, 0));
    if (own > 0) {
      TCompositeItem* item = params->AddItem(fileName, pause);
      item->BeginTime = static_cast<uint32_t>(std::max(ReadInt(comment, kStartTimeKey, 0), 0));
      item->Duration = own;
      const int32_t volume = Clamp32(int64_t{ReadInt(comment, kVolumeKey, kFullVolume)} * 10);
      AddFadeEnvelope(item, ReadInt(comment, kFadeInKey, 0), ReadInt(comment, kFadeOutKey, 0), volume, own);
      ParseVolumeParams(item, ReadText(comment, kVolumeParamsKey), static_cast<int32_t>(item->BeginTime));
    } else {
      length = 0;
    }
  }
  // The highest index is inclusive. Video sounds are not held to MaxCommentLength and can stretch
  // the description past it.
  for (int32_t i = 0; i <= highVideoIndex; ++i) {
    const TVideoSoundRecord& sound = sounds[static_cast<size_t>(i)];
    TCompositeItem* item = params->AddItem(sound.Name, sound.Start);
    item->BeginTime = static_cast<uint32_t>(std::max(sound.Offset, 0));
    item->Duration = sound.Duration;
    if (sound.Gain != 1.0f) {
      TVolumeParams* envelope = item->AddEnvelope();
      const int32_t value = RoundMs(sound.Gain * 1000.0);
      envelope->AddPoint(0, value);
      envelope->AddPoint(sound.Duration, value);
    }
    length = std::max(length, int64_t{sound.Start} + sound.Duration);
  }
  params->Duration = Clamp32(length);
  CommentName = params->SaveToName();
  CommentLength = params->Duration;
}

TVideoSounds CollectVideoSounds(TIniFile* project, TORVEffectManager* transitions, TIniList* slideNode) {
  TVideoSounds sounds;
  if (!project || !slideNode) return sounds;
  TProjectTreeRead scope(project);
  const std::u16string name = slideNode->GetName();
  int64_t number = 0;
  // The number begins after the first five characters, which are not checked, and has one to nine
  // digits, few enough that the sum cannot overflow.
  bool valid = name.size() > 5 && name.size() <= 14;
  for (size_t i = 5; valid && i < name.size(); ++i) {
    if (name[i] < u'0' || name[i] > u'9') valid = false;
    else number = number * 10 + (name[i] - u'0');
  }
  valid = valid && number >= 1 && number <= kMaxMusicSlideCount;
  double a = 0, b = 0;
  if (valid) {
    const auto n = static_cast<int32_t>(number);
    TIniSection* times = FindSection(project, kTimesSection);
    a = n == 1 ? 0 : GetFloat(times ? times->FindItemNumbered(kSynchPosKey, n - 1) : nullptr, 0);
    double transition = 0;
    // Taken as an index from 0, n is the slide after this one. The last slide has none, and in a
    // repeating show it uses the transition of slide 0 instead.
    if (transitions && n < transitions->GetSlideCount()) {
      transition = transitions->GetTransitionTime(n);
    } else if (transitions && SameTextFolded(ReadText(FindSection(project, kMainSection), kRepeatKey), kRepeatValue)) {
      transition = transitions->GetTransitionTime(0);
    }
    // b is how long this slide's sound may last: its own length plus the transition that follows.
    // With a 10000, the next start 15000 and a transition of 2000 it is 7000.
    b = transition + GetInteger(times ? times->FindItemNumbered(kSynchPosKey, n) : nullptr, kNoEndLimit) - a;
  }
  TIniSection* tracks = FindSection(project, kTracksSection);
  std::vector<std::u16string> clipsTaken;
  // The object tree is walked without recursion: its depth comes from the
  // show file.
  std::vector<TIniList*> pending{slideNode};
  while (!pending.empty()) {
    TIniList* node = pending.back();
    pending.pop_back();
    std::vector<TIniList*> children;
    for (TIniObject* child = node->FirstObject(); child; child = node->NextObject(child)) {
      children.push_back(child);
      if (!IsType(child, kVideoType)) continue;
      const std::u16string guid = ReadText(child, kClipGuidKey);
      TIniObject* clip = tracks && !guid.empty() ? FindVideoClipNode(tracks, guid) : nullptr;
      TIniList* source = clip ? static_cast<TIniList*>(clip) : child;
      bool muted = ReadMusicBool(source, kMuteKey) || ReadDouble(source, kFpsKey, 1.0) != 1.0;
      TVideoSoundRecord record{};
      record.Start = RoundMs(ReadDouble(source, kStartOrvTimeKey, 0));
      record.Offset = RoundMs(ReadDouble(source, kStartVideoTimeKey, 0));
      record.Gain = 1.0f;
      if (clip) {
        for (const std::u16string& taken : clipsTaken) muted = muted || SameTextFolded(taken, guid);
        muted = muted || a > FindSlideTimeOfNode(project, guid);
        record.Duration = RoundMs(ReadDouble(source, kDurationKey, 0));
      } else {
        // A video without a clip is cut at b: a start of 3000 with a duration of 6000 and b 7000
        // leaves 4000.
        record.Duration = RoundMs(std::min(ReadDouble(source, kDurationKey, 0), b - ReadDouble(source, kStartOrvTimeKey, 0)));
      }
      std::u16string fileName = ReadText(source, kFileNameKey);
      if (FileExistsExpanded(fileName)) fileName = ApplyPathModifiers(fileName);
      if (!muted && !SameTextFolded(ExtractExtension(fileName), kGifExtension)) {
        // The prefix tells OpenShowSoundStream to look in the show's folder on disk instead of
        // asking the accessor.
        record.Name = ReadMusicBool(source, kLoadFromDiskKey) ? kLoadFromDiskPrefix + fileName : fileName;
        sounds.push_back(record);
      }
      if (clip) clipsTaken.push_back(guid);
    }
    // Pushed in reverse, so the stack hands back the first child first and its subtree is finished
    // before the second one.
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
  }
  return sounds;
}

}  // namespace cv
