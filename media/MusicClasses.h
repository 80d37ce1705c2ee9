// The audio player of the show on the sound output: one device, its
// channels and master volume, the stream opener and closer of the music
// loader, and the timer channel behind its clock; and the channel that
// plays one file through a list of playback instances, never seeking one
// that sounds.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/SysLock.h"
#include "core/cvLists.h"
#include "media/MediaInfo.h"
#include "media/WavConverter.h"
#include "media/WaveOutDevice.h"
#include "media/cxMusic3.h"

namespace cv {

class TMusicChannel;
class TMusicPlayerClass;

// Fills the media information of a name itself (a composite sound); true
// when it did.
using TChannelInfoHook = bool (*)(const std::u16string& fileName, TMediaInfo& info);
TChannelInfoHook GetChannelInfoHook();
void SetChannelInfoHook(TChannelInfoHook hook);

// The converter of a name for which no stream was opened.
using TStreamlessConverterHook = TWavConverter* (*)(TMusicPlayer* player, const std::u16string& fileName);
TStreamlessConverterHook GetStreamlessConverterHook();
void SetStreamlessConverterHook(TStreamlessConverterHook hook);

class TCustomChannel : public TChannel {
 public:
  TCustomChannel(TMusicPlayerClass* player, const std::u16string& fileName, const TStreamOpenHandler& opener,
                 const TStreamCloseHandler& closer);

  TMusicPlayer* GetPlayer() override;
  std::u16string GetFileName() override { return fileName_; }
  int32_t GetLength() override { return info_.DurationMs; }

  bool Opened() const { return opened_; }
  const TMediaInfo& Info() const { return info_; }
  TMusicPlayerClass* Player();
  // The player clears itself before it goes.
  void ClearPlayer();

 protected:
  void Dispose() override;

  bool opened_;
  TMediaInfo info_;
  TSafeCriticalSection* lock_;
  std::atomic<TMusicPlayerClass*> player_;
  std::u16string fileName_;
};

class TChannelMusic : public TCustomChannel {
 public:
  static constexpr int32_t kSeekFadeMs = 10;
  static constexpr uint32_t kDisposeStepMs = 10;
  static constexpr uint32_t kDisposeStepsReported = 300;

  TChannelMusic(TMusicPlayerClass* player, const std::u16string& fileName, const TStreamOpenHandler& opener,
                const TStreamCloseHandler& closer);

  float GetGain() override;
  void SetGain(float gain) override;
  int32_t GetPosition() override;
  void SetPosition(int32_t ms) override;
  void SetVolume(float volume) override;
  bool Play(int32_t fadeMs) override;
  bool Stop(int32_t fadeMs) override;
  bool IsPlaying() override;

  // From the channel killer: the instance has been heard to its end.
  void InstanceFinished(TMusicChannel* instance);
  int32_t InstanceCount();
  // Instances that have started and were not handed back yet.
  int32_t SoundingInstanceCount();

 protected:
  void Dispose() override;

 private:
  // Under the lock. A new current instance, unless it cannot open.
  void NewInstance();
  TMusicChannel* Current() const;

  TList* instances_;
  int32_t storedPosition_;
  float gain_;
};

class TMusicPlayerClass : public TMusicPlayer {
 public:
  TMusicPlayerClass();

  bool IsReady() override;
  float GetVolume() override;
  void SetVolume(float volume) override;
  void SetStreamCloser(const TStreamCloseHandler& closer) override;
  void SetStreamOpener(const TStreamOpenHandler& opener) override;
  TStreamOpenHandler GetStreamOpener() override;
  TStreamCloseHandler GetStreamCloser() override;
  double GetClockTime() override;
  TChannel* CreateMusicChannel(const std::u16string& fileName, uint32_t startMs) override;

  // From a channel's disposal.
  void RemoveChannel(TChannelMusic* channel);
  TWaveOutDevice* Device() const { return device_; }
  TTimerChannel* TimerChannel() const { return timerChannel_; }

 protected:
  // The channels stay their owners'; they only lose their player.
  void Dispose() override;

 private:
  TList* channels_;
  TSafeCriticalSection* lock_;
  float masterVolume_;
  TWaveOutDevice* device_;
  TTimerChannel* timerChannel_;
  // The stream handlers have a lock of their own: instances read them
  // under their channel's lock, while the player's lock is held when it
  // walks its channels.
  TCriticalSection* handlerLock_;
  TStreamOpenHandler streamOpener_;
  TStreamCloseHandler streamCloser_;
};

// The factory: a player whose device could make a timer channel, else nil.
TMusicPlayer* CreateMusicPlayer();

}  // namespace cv
