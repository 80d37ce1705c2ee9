// The music loader: a worker thread that makes and destroys the audio
// player's channels at the show music player's request, so that opening,
// decoding ahead and waiting for fade-outs never hold up the player's 5 ms
// steps. Also the channel record both threads share, the container that
// carries it between them, the list of channels started at the end of a
// player step, the stream opener through which all show sound is read,
// and the handling of the decoder plug-ins a show carries.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/cvEventList.h"
#include "core/cvLists.h"
#include "core/cvOrvThreads.h"
#include "media/MusicTypes.h"
#include "media/cxMusic3.h"

namespace cv {

class TFileAccessor;
class TIniFile;
class TChannelOperator;

// Loader events and the player's answer.
constexpr uint32_t kLoaderCreateEvent = 1;
constexpr uint32_t kPlayerChannelReadyEvent = 2;
constexpr uint32_t kLoaderReleaseEvent = 3;
// The fade of every start and stop, ms.
constexpr int32_t kChannelFadeMs = 10;
constexpr uint32_t kLoaderStepMs = 10;
// Sent by the player when it stops: answered once every release posted
// before it has run.
constexpr uint32_t kLoaderFlushEvent = 4;

class TOrvChannel : public TRefObject {
 public:
  // Player thread: queued in the Operator, played at the end of the step.
  void Start();
  void Stop();

  TChannelOperator* Operator;
  // Made on the loader thread before the channel is handed back.
  TChannel* Music;
  bool StopIssued;
  // -1 tells the loader not to make the channel.
  std::atomic<int32_t> OwnerId;
  bool Ready;
  bool Playing;
  std::u16string Name;
  int64_t StartOffset;
  double StartTime;
  double EndTime;
  // Where the sound of the music channel ends, in the same time as
  // EndTime: written by the loader with Music, applied by the player when
  // the channel comes back (HasFileEnd).
  double FileEndTime;
  bool HasFileEnd;

 protected:
  // With the last reference, on the loader thread: a playing channel is
  // faded out, and the music channel freed after its fading instances.
  void Dispose() override;
};

// The payload of the events between player and loader.
class TChannelContainer : public TRefObject {
 public:
  explicit TChannelContainer(TOrvChannel* channel);
  TOrvChannel* Channel() const { return channel_; }
  // Gives up the container's reference.
  void ReleaseChannel();

 protected:
  void Dispose() override;

 private:
  TOrvChannel* channel_;
};

// The channels started during the current player step.
class TChannelOperator : public TList {
 public:
  void StartAll();
};

class TMusicLoader : public TOrvThread {
 public:
  // The accessor is required; with an audio player the loader's stream
  // opener and closer are installed into it.
  TMusicLoader(TFileAccessor* accessor, TMusicPlayer* audioPlayer, TPostEventList* playerEvents);

  // Stops the thread, then frees the fading channels once they were heard.
  void Stop() override;
  // Also wakes a step that waits for work.
  void Terminate() override;

  // Player side.
  void RequestChannel(TOrvChannel* channel);
  // Releases the caller's reference.
  void ReleaseChannel(TOrvChannel* channel);

  // The work of one step without its pause, for a caller that drives the
  // loader instead of its thread.
  void RunEvents();
  // Returns once the releases posted so far have run (at once when the
  // thread does not run).
  void Flush();
  // Released channels whose sound is still fading out.
  int32_t DyingCount() const { return dying_ ? dying_->Count() : 0; }

  TFileAccessor* FileAccessor() const { return accessor_; }

 protected:
  TRefObject* HandleEvent(TRefObject* sender, uint32_t id, TRefObject* data) override;
  void Step() override;
  // The fading channels are freed here, after they were heard out.
  void ReleaseThreadObjects() override;

 private:
  void CreateChannel(TOrvChannel* channel);
  void Release(TChannelContainer* container);
  void ReleaseFaded();
  void FreeDying();

  // Containers of released channels whose music channel still sounds: the
  // channel is freed once it has faded out, so that a disposal never waits
  // on the loader's thread while channels are to be made.
  TList* dying_;

  TMusicPlayer* audioPlayer_;
  TPostEventList* playerEvents_;
  TFileAccessor* accessor_;
  // Set when a request is queued or the thread is told to end: with no
  // channel fading out, a step waits on it instead of polling.
  TRef<TEvent> wake_;
};

// The stream of a show sound name: "LoadFromDisk:" names a file on disk
// inside the show's own folder, every other name a file of the show. The
// caller owns the stream; nil when nothing is found.
TStream* OpenShowSoundStream(TFileAccessor* accessor, const std::u16string& name);

// A show's own decoder plug-ins ("opt_wmapath", "opt_oggpath") are never
// extracted or loaded: nothing a show carries runs as code. Logs that the
// show plays without them.
void LoadShowPlugins(TFileAccessor* accessor, TIniFile* project);

}  // namespace cv
