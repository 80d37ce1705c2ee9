/*
 * Reads the sound of a project into two results: one play list for the whole show and one
 * information record per slide. The constructor converts the main section's music first, then
 * BuildSlideInfos runs the same converter object over the slides. Because that reader carries its
 * results in fields, they are copied out after each ConvertMusic before the next call.
 * CommentLimit supplies the time by which a slide's comment has to end, which depends on the
 * cutComments_ flag, so the flag is set before the slides are built.
 */
#include "music/cvOrvMusicSource2.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/cvCaseFolding.h"
#include "core/cvIni.h"
#include "core/cvUTF8.h"
#include "core/cxExceptions.h"
#include "media/MusicTypes.h"
#include "music/MusicConverterUnit.h"
#include "show/cvOrvSlideRandom.h"
#include "show/cvProjectTreeLock.h"
#include "slides/cvOrvSource2.h"

namespace cv {

namespace {

constexpr char16_t kUnit[] = u"cvOrvMusicSource2";
constexpr int kNoShowLine = 283;
constexpr int kNegativeIndexLine = 254;
constexpr int kIncorrectTimeLine = 442;
constexpr char16_t kMusicDisableKey[] = u"music_disable";
constexpr char16_t kSyncModeKey[] = u"opt_syncmode";
constexpr char16_t kFullyPlaySoundKey[] = u"opt_fullyplaysound";
// A repeating play list in sync mode needs this much room in the show.
constexpr double kSyncRepeatMarginMs = 200;

// Whether the slide's music object holds a comment with a file.
bool HasComment(TIniList* slideNode) {
  TIniObject* music = FindObjectByType(slideNode, kMusicObjectType);
  if (!music) return false;
  for (TIniObject* child = music->FirstObject(); child; child = music->NextObject(child))
    if (SameTextFolded(GetValue(child), kSoundCommentType) && !GetValue(child->FindItem(kFileNameKey)).empty())
      return true;
  return false;
}

}  // namespace

void TPlayList::AddItem(const TPlayListItem& item) {
  // The array grows from 0 to 1, from 1 to 8 and then doubles.
  if (items_.size() == items_.capacity()) items_.reserve(items_.empty() ? 1 : items_.size() == 1 ? 8 : items_.size() * 2);
  items_.push_back(item);
  // The total is the latest end of an item, not the sum of durations. With a total of 5000, an
  // item starting at 1000 and lasting 2000 leaves it at 5000.
  total_ = std::max(total_, item.Start + item.Duration);
}

void TPlayList::AddFile(const std::u16string& name, double duration) { AddItem({name, total_, 0, duration}); }

TPlayListItem TPlayList::GetItem(int32_t index) const {
  if (index < 0) AssertFailure(u"", kUnit, kNegativeIndexLine);
  if (items_.empty()) return TPlayListItem{};
  const auto count = static_cast<int32_t>(items_.size());
  // With 3 items and a total of 9000, index 7 picks item 1 (7 % 3) and adds 2 * 9000 to its start,
  // because two full passes come before it.
  TPlayListItem item = items_[static_cast<size_t>(index % count)];
  item.Start += (index / count) * total_;
  return item;
}

TOrvMusicSource::TOrvMusicSource(TOrvSource* show) {
  if (!show) AssertFailure(u"", kUnit, kNoShowLine);
  show_ = show;
  tree_ = show->GetTree();
  slideInfos_ = New<TList>();
  playList_ = New<TPlayList>();
  // The reader may add "Times" to the tree, which it does under the write
  // scope, before this thread reads.
  TRef<TMusicOptionsReader> reader = TRef<TMusicOptionsReader>::Adopt(New<TMusicOptionsReader>(tree_));
  // The scope lasts to the end of the constructor, so it also covers the slide nodes read in
  // BuildSlideInfos.
  TProjectTreeRead scope(tree_);
  TIniSection* main = show->GetMainSection();
  TIniObject* music = FindObjectByType(main, kMusicObjectType);
  // Disabled music ends the work here, leaving both lists empty, slide comments included. A
  // missing music object does not disable anything; ConvertMusic then gets null.
  if (music && ReadMusicBool(music, kMusicDisableKey)) return;
  enabled_ = true;
  noRandom_ = true;
  reader->ConvertMusic(music, {}, -1, noRandom_);
  if (reader->MusicLength > 0) playList_->AddFile(reader->MusicName, reader->MusicLength);
  repeat_ = reader->Repeat;
  playList_->SetRepeat(repeat_);
  syncMode_ = ReadMusicBool(main, kSyncModeKey);
  cutComments_ = !ReadMusicBool(main, kFullyPlaySoundKey);
  BuildSlideInfos(reader.Get());
  // A list of 60000 needs a show of at least 60200 to keep repeating; a show of 60150 plays it
  // once.
  if (syncMode_ && repeat_ && show->GetShowLength() < playList_->Total() + kSyncRepeatMarginMs) {
    repeat_ = false;
    playList_->SetRepeat(false);
  }
}

void TOrvMusicSource::Dispose() {
  // The records are released before the list that holds them. The show and the tree are borrowed
  // and stay untouched.
  if (slideInfos_) slideInfos_->FreeItems();
  cv::Free(std::exchange(slideInfos_, nullptr));
  cv::Free(std::exchange(playList_, nullptr));
  TRefObject::Dispose();
}

double TOrvMusicSource::GetShowLength() const { return show_->GetShowLength(); }

double TOrvMusicSource::CommentLimit(int32_t slide) const {
  TSlideSpan span{};
  show_->GetSlideSpan(slide, span);
  // When comments are not cut, one may run on over the following slides until a slide with its own
  // comment begins. With comments on slides 0 and 3, the limit for slide 0 is the end of slide 2;
  // with no later comment it is the end of the last slide.
  if (cutComments_) return span.End;
  const int32_t count = show_->GetSlideCount();
  for (int32_t next = slide + 1; next < count; ++next) {
    TIniSection* node = GetSlideNode(tree_, next);
    if (!node) {
      AudioTraceLog()->AddLine(u"Slide not Found: slide " + Utf8ToUtf16(std::to_string(next + 1)) +
                               u" has no node; its comment is not looked for");
      continue;
    }
    if (!HasComment(node)) continue;
    show_->GetSlideSpan(next - 1, span);
    return span.End;
  }
  show_->GetSlideSpan(count - 1, span);
  return span.End;
}

void TOrvMusicSource::BuildSlideInfos(TMusicOptionsReader* reader) {
  const int32_t count = show_->GetSlideCount();
  for (int32_t s = 1; s <= count; ++s) {
    auto* info = New<TSlideMusicInfo>();
    // The record is added before the node is looked up, so record indexes match slide indexes even
    // where a node is missing.
    slideInfos_->Add(info);
    TSlideSpan span{};
    show_->GetSlideSpan(s - 1, span);
    info->Start = span.Start;
    info->End = span.End;
    info->InTransition = span.InTransition;
    info->NextTransition = span.NextTransition;
    // s counts from 1, so it is also the zero-based index of the following slide. Three slides
    // give 1, 2 and 0, the last one pointing back to the start.
    info->NextSlide = s < count ? s : 0;
    TIniSection* node = GetSlideNode(tree_, s - 1);
    if (!node) {
      // The show plays on: the slide only has no sound of its own.
      AudioTraceLog()->AddLine(u"Slide not Found: slide " + Utf8ToUtf16(std::to_string(s)) +
                               u" has no node and no music information");
      continue;
    }
    TIniObject* music = FindObjectByType(node, kMusicObjectType);
    TVideoSounds videos = CollectVideoSounds(tree_, show_->GetEffectManager(), node);
    if (!music && videos.empty()) continue;
    // The limit is a time in the show, the length counts from the slide's start: a limit of 12000
    // and a start of 4500 leave 7500. Clamping comes before the narrowing cast, so a huge value
    // cannot wrap.
    reader->MaxCommentLength = static_cast<int32_t>(std::clamp<int64_t>(
        RoundToInt64(CommentLimit(s - 1) - info->Start), INT32_MIN, INT32_MAX));
    reader->ConvertMusic(music, videos, static_cast<int32_t>(videos.size()) - 1, noRandom_);
    // Zero is a valid result and means no comment; a negative length fails the assertion.
    if (reader->CommentLength < 0) AssertFailure(u"Incorrect music time", kUnit, kIncorrectTimeLine);
    if (reader->CommentLength > 0) {
      info->CommentName = reader->CommentName;
      info->CommentOffset = 0;
      info->CommentLength = reader->CommentLength;
    }
  }
}

}  // namespace cv
