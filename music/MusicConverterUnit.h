// The music timeline converter: a show's sound as its project describes it
// (tracks of music items with cross-fades, pauses, fades, volumes and
// volume curves, items tied to slides, a voice comment per slide and the
// sound of video clips) flattened into composite descriptions, one for the
// music and one for a slide's comment, that play like single sound files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/SysObj.h"

namespace cv {

class TIniFile;
class TIniList;
class TIniObject;
class TORVEffectManager;
class TCompositeParams;

// The names a project gives its sound objects and keys.
inline constexpr char16_t kMusicObjectType[] = u"Music";
inline constexpr char16_t kSoundCommentType[] = u"TSoundComment";
inline constexpr char16_t kFileNameKey[] = u"FileName";
// A path on disk rather than a file of the show.
inline constexpr char16_t kLoadFromDiskPrefix[] = u"LoadFromDisk:";

// Slides past this count name no slide.
constexpr int32_t kMaxMusicSlideCount = 100000;
// The random keys drawn for shuffled tracks, and their range.
constexpr int32_t kRandomKeyCount = 256;
constexpr int32_t kRandomKeyRange = 16776960;
constexpr int32_t kNoEndLimit = 2147483647;

// The sound of a video clip on a slide's comment timeline.
struct TVideoSoundRecord {
  std::u16string Name;
  int32_t Start;
  int32_t Offset;
  int32_t Duration;
  float Gain;
};
using TVideoSounds = std::vector<TVideoSoundRecord>;

// The first nested object of that type (compared without regard to case).
TIniObject* FindObjectByType(TIniList* node, const std::u16string& typeName);
// "1" and nothing else is true.
bool ReadMusicBool(TIniList* node, const std::u16string& key);
// A comment file name that names a file ("error" in any case does not).
bool IsCommentFileName(const std::u16string& name);

class TMusicOptionsReader : public TRefObject {
 public:
  // Reads "Times" and the slides' "LinkedAudio"; a nil project leaves the
  // slide tables empty. Call it while this thread holds no read scope of
  // the tree: a missing "Times" section is added under the write scope.
  explicit TMusicOptionsReader(TIniFile* project);

  void ConvertMusic(TIniObject* music, const TVideoSounds& videoSounds, int32_t highVideoIndex, bool noRandom);

  // The linked start of an item node, -1 when it is linked to no slide.
  int32_t LinkedStartOf(TIniObject* item) const;

  int32_t RandomCount;
  int32_t RandomKeys[kRandomKeyCount];
  std::u16string MusicName;
  int32_t MusicLength;
  bool Repeat;
  bool IsRandom;
  std::u16string CommentName;
  int32_t CommentLength;
  int32_t SlideCount;
  std::vector<int32_t> SlideStarts;
  // Braced groups of "LinkedAudio", as UTF-8, to 0-based slide indexes.
  std::map<std::string, int32_t> LinkedSlides;
  // 0: no limit.
  int32_t MaxCommentLength;
  std::vector<int32_t> LinkedStart;
  std::vector<int32_t> EndLimit;

 private:
  struct TEntry {
    TIniObject* Node;
    // A track marker while collecting; nil entries part the tracks.
    bool Marker;
  };

  void Collect(TIniObject* music, std::vector<TEntry>& entries, bool& commentFound, const TVideoSounds& sounds,
               int32_t highVideoIndex, int32_t depth);
  void BuildComment(TIniObject* comment, const TVideoSounds& sounds, int32_t highVideoIndex);
  int32_t NextRandomKey();
};

// The sounds of the video clips on a slide.
TVideoSounds CollectVideoSounds(TIniFile* project, TORVEffectManager* transitions, TIniList* slideNode);

}  // namespace cv
