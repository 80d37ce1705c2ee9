// The show's sound as the music player plays it, read once before the show
// plays: the music play list of the whole show and, per slide, its span and
// at most one voice comment, both made by the timeline converter from the
// project. The player never reads the project itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvLists.h"

namespace cv {

class TOrvSource;
class TIniFile;

struct TPlayListItem {
  std::u16string Name;
  double Start;
  double Offset;
  double Duration;
};

class TPlayList : public TRefObject {
 public:
  void AddItem(const TPlayListItem& item);
  // Starts at the current Total.
  void AddFile(const std::u16string& name, double duration);
  // Past the end the list plays again, each pass Total later; an empty list
  // gives an empty item. A negative index fails an assertion.
  TPlayListItem GetItem(int32_t index) const;

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  double Total() const { return total_; }
  bool Repeat() const { return repeat_; }
  void SetRepeat(bool repeat) { repeat_ = repeat; }
  size_t Capacity() const { return items_.capacity(); }

 private:
  std::vector<TPlayListItem> items_;
  double total_;
  bool repeat_;
};

class TSlideMusicInfo : public TRefObject {
 public:
  double Start;
  double End;
  double InTransition;
  double NextTransition;
  int32_t NextSlide;
  std::u16string CommentName;
  double CommentOffset;
  double CommentLength;
};

class TOrvMusicSource : public TRefObject {
 public:
  // Reads the project under the tree's read scope; the show is required.
  explicit TOrvMusicSource(TOrvSource* show);

  int32_t GetSlideInfoCount() const { return slideInfos_->Count(); }
  // A slide whose node the project lacks has its span and no comment.
  TSlideMusicInfo* GetSlideInfo(int32_t index) const {
    return static_cast<TSlideMusicInfo*>(slideInfos_->GetItem(index));
  }
  double GetShowLength() const;

  TOrvSource* Show() const { return show_; }
  bool Enabled() const { return enabled_; }
  bool SyncMode() const { return syncMode_; }
  bool Repeat() const { return repeat_; }
  bool CutComments() const { return cutComments_; }
  bool NoRandom() const { return noRandom_; }
  TPlayList* PlayList() const { return playList_; }

 protected:
  void Dispose() override;

 private:
  void BuildSlideInfos(class TMusicOptionsReader* reader);
  double CommentLimit(int32_t slide) const;

  TOrvSource* show_;
  TIniFile* tree_;
  bool enabled_;
  bool syncMode_;
  bool repeat_;
  bool cutComments_;
  bool noRandom_;
  TList* slideInfos_;
  TPlayList* playList_;
};

}  // namespace cv
