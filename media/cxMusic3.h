// The audio player service as the show sees it: a player that makes
// channels for sound files and gives the clock of the audio device, and the
// channel that plays, stops, seeks and fades one sound.
#pragma once

#include <cstdint>
#include <string>

#include "core/SysObj.h"
#include "core/cvMethod.h"
#include "media/MusicTypes.h"

namespace cv {

class TChannel;

// A channel's file position that means "leave it where it is".
constexpr uint32_t kNoStartPosition = UINT32_MAX;

class TMusicPlayer : public TRefObject {
 public:
  virtual bool IsReady() = 0;
  virtual float GetVolume() { return volume_; }
  virtual void SetVolume(float volume) { volume_ = volume; }
  virtual void SetStreamCloser(const TStreamCloseHandler& closer) = 0;
  virtual void SetStreamOpener(const TStreamOpenHandler& opener) = 0;
  virtual TStreamOpenHandler GetStreamOpener() = 0;
  virtual TStreamCloseHandler GetStreamCloser() = 0;
  // Milliseconds of the audio device's clock.
  virtual double GetClockTime() = 0;
  // A channel positioned at startMs (kNoStartPosition leaves it at 0), or
  // nil when the sound cannot play.
  virtual TChannel* CreateMusicChannel(const std::u16string& fileName, uint32_t startMs) = 0;

 protected:
  float volume_;
};

using TChannelEndMethod = TMethod<void(TChannel* channel)>;

class TChannel : public TRefObject {
 public:
  // Called when a playback instance ends because its file ended.
  TChannelEndMethod OnEnd;

  virtual TMusicPlayer* GetPlayer() = 0;
  virtual std::u16string GetFileName() = 0;
  virtual float GetGain() = 0;
  virtual void SetGain(float gain) = 0;
  virtual int32_t GetLength() = 0;
  virtual int32_t GetPosition() = 0;
  virtual void SetPosition(int32_t ms) = 0;
  virtual float GetVolume() { return volume_; }
  // Re-applies gain x volume.
  virtual void SetVolume(float volume) {
    volume_ = volume;
    SetGain(GetGain());
  }
  virtual bool Play(int32_t fadeMs) = 0;
  virtual bool Stop(int32_t fadeMs) = 0;
  virtual bool IsPlaying() = 0;

 protected:
  float volume_;
};

// Returns a new audio player; CreateMusicPlayer once the players' unit has
// started.
using TMusicPlayerFactoryHook = TMusicPlayer* (*)();
TMusicPlayerFactoryHook GetMusicPlayerFactoryHook();
void SetMusicPlayerFactoryHook(TMusicPlayerFactoryHook hook);

}  // namespace cv
