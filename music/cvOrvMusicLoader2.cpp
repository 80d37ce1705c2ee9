/*
 * A loader thread creates and releases the show's music channels. RequestChannel and
 * ReleaseChannel wrap a channel in a container and queue it; the thread's Step has the queue
 * dispatched to HandleEvent, which opens the sound and reports to the player's queue, or releases
 * the channel. Channels that still sound wait in a list, checked each round, until they have
 * faded. Starting is separate: Start queues a channel with its operator, and StartAll plays the
 * batch.
 */
#include "music/cvOrvMusicLoader2.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/SysLock.h"
#include "core/cvIni.h"
#include "core/cvUTF8.h"
#include "core/cxExceptions.h"
#include "core/cxFileStream.h"
#include "media/MusicClasses.h"
#include "music/MusicConverterUnit.h"
#include "show/cvOrvFileAccessor2.h"
#include "show/cvProjectTreeLock.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_sync.h"

namespace cv {

namespace {

constexpr char16_t kUnit[] = u"cvOrvMusicLoader2";
constexpr int kNoAccessorLine = 290;
constexpr char16_t kMainSection[] = u"Main";
constexpr char16_t kWmaPathKey[] = u"opt_wmapath";
constexpr char16_t kOggPathKey[] = u"opt_oggpath";
constexpr uint32_t kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::u16string Ms(uint32_t ms) { return Utf8ToUtf16(std::to_string(ms)); }

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The path inside the show's folder that a disk name stands for: a
// relative path as it is, anything else (absolute, with a drive, or
// climbing out with "..") by its last part only.
std::u16string InsideShowFolder(const std::u16string& folder, const std::u16string& name) {
  std::vector<std::u16string> parts;
  // A leading separator, a drive colon or a ".." part makes the name escape: "sub\a.mp3" stays
  // "sub/a.mp3", while "..\x\a.mp3" becomes "a.mp3". The folder is joined without a separator, so
  // it must end with one.
  bool escapes = name.empty() || IsSeparator(name[0]) || (name.size() >= 2 && name[1] == u':');
  std::u16string part;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || IsSeparator(name[i])) {
      if (part == u"..") escapes = true;
      if (!part.empty() && part != u".") parts.push_back(part);
      part.clear();
    } else {
      part += name[i];
    }
  }
  if (parts.empty()) return std::u16string();
  if (escapes) return folder + parts.back();
  std::u16string path = folder;
  for (size_t i = 0; i < parts.size(); ++i) path += (i ? u"/" : u"") + parts[i];
  return path;
}

void RefuseShowPlugin(TIniSection* main, TFileAccessor* accessor, const char16_t* key, const char16_t* label) {
  const std::u16string name = GetValue(main ? main->FindItem(key) : nullptr);
  if (name.empty()) return;
  // Opens the file only to learn whether the show contains it; a missing one is passed over
  // without a log line.
  TStream* stream = accessor ? accessor->OpenStream(name) : nullptr;
  if (!stream) return;
  stream->Free();
  AudioTraceLog()->AddLine(std::u16string(label) + u" INITIALIZE FAILED: the show's plug-in \"" + name +
                           u"\" is not loaded (plug-ins load only from the player's folder); its files play "
                           u"through the other decoders or not at all");
}

}  // namespace

// Channels

void TOrvChannel::Start() {
  // Only marks and queues the channel; the sound begins in the operator's StartAll. A channel that
  // is not ready or is already started is left alone.
  if (!Ready || Playing) return;
  Playing = true;
  if (Operator) Operator->Add(this);
}

void TOrvChannel::Stop() {
  if (!Playing) return;
  Playing = false;
  // A channel still in the operator's list has not been played since Start, so taking it out is
  // enough.
  if (Operator && Operator->Remove(this) >= 0) return;
  const uint32_t begin = ReadMsClock();
  if (Music) Music->Stop(kChannelFadeMs);
  StopIssued = true;
  AudioTraceLog()->AddLine(u"+++++++++++++++++++ Channel " + Name + u" Stop Time " + Ms(ReadMsClock() - begin));
}

void TOrvChannel::Dispose() {
  const uint32_t begin = ReadMsClock();
  if (Music) {
    if (Playing && !StopIssued) Music->Stop(kChannelFadeMs);
    cv::Free(std::exchange(Music, nullptr));
    AudioTraceLog()->AddLine(u"+++++++++++++++++++ Destroy Channel " + Name + u" Time " + Ms(ReadMsClock() - begin));
  }
  TRefObject::Dispose();
}

TChannelContainer::TChannelContainer(TOrvChannel* channel) : channel_(channel) { cv::AddRef(channel_); }

void TChannelContainer::ReleaseChannel() { cv::Free(std::exchange(channel_, nullptr)); }

void TChannelContainer::Dispose() {
  ReleaseChannel();
  TRefObject::Dispose();
}

void TChannelOperator::StartAll() {
  for (int32_t i = 0; i < Count(); ++i) {
    auto* channel = static_cast<TOrvChannel*>(GetItem(i));
    if (!channel->Music) continue;
    const uint32_t begin = ReadMsClock();
    channel->Music->Play(kChannelFadeMs);
    channel->StopIssued = false;
    AudioTraceLog()->AddLine(u"+++++++++++++++++++ Play Channel " + channel->Name + u" Time " +
                             Ms(ReadMsClock() - begin));
  }
  // Emptying the list makes a later Stop miss the channel there and go on to fade its music.
  Clear();
}

// The loader

TMusicLoader::TMusicLoader(TFileAccessor* accessor, TMusicPlayer* audioPlayer, TPostEventList* playerEvents) {
  if (!accessor) AssertFailure(u"", kUnit, kNoAccessorLine);
  accessor_ = accessor;
  cv::AddRef(accessor_);
  audioPlayer_ = audioPlayer;
  playerEvents_ = playerEvents;
  dying_ = New<TList>();
  wake_ = TRef<TEvent>::Adopt(New<TEvent>());
  Events()->SetWakeEvent(wake_.Get());
  if (!audioPlayer_) return;
  // The opener holds its own reference, so it stays usable after the loader has dropped accessor_.
  TRef<TFileAccessor> held(accessor_);
  audioPlayer_->SetStreamOpener(
      [held](TRefObject*, const std::u16string& name) { return OpenShowSoundStream(held.Get(), name); });
  audioPlayer_->SetStreamCloser([](TRefObject*, TStream* stream) { cv::Free(stream); });
}

void TMusicLoader::FreeDying() {
  if (!dying_) return;
  while (dying_->Count() > 0) static_cast<TChannelContainer*>(dying_->Extract(dying_->Count() - 1))->Free();
}

void TMusicLoader::Stop() {
  // The base class stops first, because the thread's Step works on the same list without a lock.
  // Channels that still fade are then released without waiting for them.
  TOrvThread::Stop();
  FreeDying();
}

void TMusicLoader::Terminate() {
  TOrvThread::Terminate();
  // The thread may be waiting without a time limit, so it is woken after the flag is set and finds
  // it in Step.
  if (wake_) wake_->Signal();
}

void TMusicLoader::ReleaseThreadObjects() {
  FreeDying();
  cv::Free(std::exchange(dying_, nullptr));
  cv::Free(std::exchange(accessor_, nullptr));
  TOrvThread::ReleaseThreadObjects();
}

void TMusicLoader::RequestChannel(TOrvChannel* channel) {
  Events()->Post(kLoaderCreateEvent, New<TChannelContainer>(channel));
}

void TMusicLoader::ReleaseChannel(TOrvChannel* channel) {
  if (!channel) return;
  // Takes over the caller's reference. The container must add its own before that one is dropped,
  // or the channel could be destroyed here instead of in the loader.
  auto* container = New<TChannelContainer>(channel);
  channel->Free();
  Events()->Post(kLoaderReleaseEvent, container);
}

void TMusicLoader::RunEvents() {
  if (TThreadEventList* events = Events()) events->DispatchMessages();
  ReleaseFaded();
}

void TMusicLoader::Flush() {
  if (Running() && Events()) Events()->Send(kLoaderFlushEvent, nullptr);
}

namespace {

// Whether the music channel has instances that are still heard.
bool StillSounds(TChannel* music) {
  auto* channel = dynamic_cast<TChannelMusic*>(music);
  return channel && channel->SoundingInstanceCount() > 0;
}

}  // namespace

void TMusicLoader::Release(TChannelContainer* container) {
  TOrvChannel* channel = container->Channel();
  // A silent channel goes at once; one still heard is told to fade and parked in dying_ until
  // ReleaseFaded finds it silent.
  if (!StillSounds(channel->Music)) {
    container->ReleaseChannel();
    return;
  }
  if (channel->Playing && !channel->StopIssued) {
    channel->Music->Stop(kChannelFadeMs);
    channel->StopIssued = true;
  }
  // The list frees its containers itself, so it needs a reference beside the one that belongs to
  // the event.
  cv::AddRef(container);
  dying_->Add(container);
}

void TMusicLoader::ReleaseFaded() {
  // Goes backwards, so deleting an entry does not shift those still to be checked.
  for (int32_t i = dying_->Count() - 1; i >= 0; --i) {
    auto* container = static_cast<TChannelContainer*>(dying_->GetItem(i));
    if (StillSounds(container->Channel()->Music)) continue;
    dying_->Delete(i);
    container->Free();
  }
}

void TMusicLoader::Step() {
  // Reset before the queue is read: a request queued from here on finds the
  // wait below signalled.
  wake_->Reset();
  RunEvents();
  // Checked after the events and before the wait, so a terminated thread does not settle into
  // another wait.
  if (Terminated()) return;
  // Only a fading channel needs the rounds; requests wake the thread.
  if (dying_->Count() > 0)
    SleepMs(kLoaderStepMs);
  else
    wake_->WaitFor(INFINITE);
}

void TMusicLoader::CreateChannel(TOrvChannel* channel) {
  if (channel->OwnerId.load() >= 0 && audioPlayer_) {
    const auto start = static_cast<uint32_t>(std::clamp<int64_t>(channel->StartOffset, 0, UINT32_MAX - 1));
    try {
      channel->Music = audioPlayer_->CreateMusicChannel(channel->Name, start);
    } catch (const Exception& e) {
      // A sound that breaks while it opens must not end the loader.
      AudioTraceLog()->AddLine(u"TMusicLoader.CreateChannel: " + channel->Name + u": " + e.Message());
      channel->Music = nullptr;
    }
    if (!channel->Music) {
      AudioTraceLog()->AddLine(u"+++++++++++++++++++ Channel Create ERROR");
    } else {
      // A channel ends with its file.
      channel->FileEndTime =
          channel->Music->GetLength() - static_cast<double>(channel->StartOffset) + channel->StartTime;
      // With a length of 180000, StartOffset 30000 and StartTime 5000, FileEndTime is 155000; the
      // flag marks it as set.
      channel->HasFileEnd = true;
    }
  }
  // Reported on failure too; the channel then arrives with a null Music.
  if (playerEvents_) playerEvents_->Post(kPlayerChannelReadyEvent, New<TChannelContainer>(channel));
}

TRefObject* TMusicLoader::HandleEvent(TRefObject*, uint32_t id, TRefObject* data) {
  auto* container = dynamic_cast<TChannelContainer*>(data);
  if (!container || !container->Channel()) return data;
  switch (id) {
    case kLoaderCreateEvent:
      CreateChannel(container->Channel());
      break;
    case kLoaderReleaseEvent:
      Release(container);
      break;
    default:
      break;
  }
  return data;
}

// Streams and plug-ins

TStream* OpenShowSoundStream(TFileAccessor* accessor, const std::u16string& name) {
  if (!accessor) return nullptr;
  const std::u16string_view prefix = kLoadFromDiskPrefix;
  // Names without the prefix go to the accessor. For the others InsideShowFolder turns the disk
  // path into a place in the show's folder: with folder "D:/show/", "LoadFromDisk:clips/a.avi"
  // opens "D:/show/clips/a.avi".
  if (name.compare(0, prefix.size(), prefix) != 0) return accessor->OpenStream(name);
  if (accessor->Folder.empty()) return nullptr;
  const std::u16string path = InsideShowFolder(accessor->Folder, name.substr(prefix.size()));
  if (path.empty()) return nullptr;
  try {
    return New<TFileStream>(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  } catch (const Exception&) {
    return nullptr;
  }
}

void LoadShowPlugins(TFileAccessor* accessor, TIniFile* project) {
  if (!project) return;
  // Loads nothing: each plug-in path is only looked up and, if its file opens, logged as refused.
  TProjectTreeRead scope(project);
  TIniSection* main = FindSection(project, kMainSection);
  RefuseShowPlugin(main, accessor, kWmaPathKey, u"WMA");
  RefuseShowPlugin(main, accessor, kOggPathKey, u"OGG");
}

}  // namespace cv
