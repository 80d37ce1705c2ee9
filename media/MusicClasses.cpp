/*
 * Plays music files through one output device: a player holds the list of channels, and a channel
 * holds a list of playback instances, the last of which is the current one. An instance that
 * sounds is not moved; it is faded out and a new one is put behind it, and the channel killer
 * later returns the old one through InstanceFinished. Player and channel have a lock each, and
 * this code takes the player's before the channel's where it holds both. A channel's disposal
 * waits for its started instances, so the killer must still be running then.
 */
#include "media/MusicClasses.h"

#include <atomic>

#include "core/cvLog.h"
#include "core/cxExceptions.h"
#include "core/cxFileUtils.h"
#include "media/MusicChannel.h"
#include "media/MusicTypes.h"
#include "winport/kernel32/kernel32_threads.h"

namespace cv {

namespace {

constexpr const char16_t* kUnitName = u"MusicClasses";
constexpr int kLineChannelMissing = 205;
constexpr int kLineDisposeWaits = 390;
constexpr int kLineInstanceMissing = 566;

std::atomic<TChannelInfoHook> channelInfoHook{nullptr};
std::atomic<TStreamlessConverterHook> streamlessConverterHook{nullptr};

// Registers CreateMusicPlayer during static initialisation, so that no setup call is needed.
const struct InstallMusicPlayerFactory {
  InstallMusicPlayerFactory() { SetMusicPlayerFactoryHook(&CreateMusicPlayer); }
} installMusicPlayerFactory;

}  // namespace

TChannelInfoHook GetChannelInfoHook() { return channelInfoHook.load(); }
void SetChannelInfoHook(TChannelInfoHook hook) { channelInfoHook.store(hook); }
TStreamlessConverterHook GetStreamlessConverterHook() { return streamlessConverterHook.load(); }
void SetStreamlessConverterHook(TStreamlessConverterHook hook) { streamlessConverterHook.store(hook); }

TMusicPlayer* CreateMusicPlayer() {
  auto* player = New<TMusicPlayerClass>();
  try {
    // A trial: the timer channel is freed at once, and an exception from the device rejects the
    // player. Without a device the trial is skipped and the player is returned with IsReady false.
    cv::Free(player->Device() ? player->Device()->CreateTimerChannel() : nullptr);
  } catch (const Exception& e) {
    AudioTraceLog()->AddLine(u"CreateMusicPlayer: " + e.Message());
    player->Free();
    return nullptr;
  }
  return player;
}

TCustomChannel::TCustomChannel(TMusicPlayerClass* player, const std::u16string& fileName,
                               const TStreamOpenHandler& opener, const TStreamCloseHandler& closer)
    : player_(player), fileName_(fileName) {
  lock_ = New<TSafeCriticalSection>();
  TChannelInfoHook infoHook = GetChannelInfoHook();
  // The hook has filled info_, so no stream is opened to detect the format.
  if (infoHook && infoHook(fileName, info_)) return;
  std::u16string stripped = StripQuerySuffix(fileName);
  TStream* stream = nullptr;
  try {
    stream = DecoderStreamWrapper()->OpenStream(this, stripped, opener);
    if (stream) {
      TMediaInfoExtractor* extractor = New<TMediaInfoExtractor>();
      extractor->GetMediaInfo(stream, ExtractExtension(stripped), info_);
      extractor->Free();
    }
  } catch (const Exception& e) {
    AudioTraceLog()->AddLine(u"TCustomChannel.Create: " + e.Message());
    // Drops what a failed detection may have filled in; the zero format code is kFormatUnknown,
    // which keeps the channel unopened.
    info_ = TMediaInfo{};
  }
  // Each playback instance opens a stream of its own; this one served the detection only.
  if (stream) DecoderStreamWrapper()->CloseStream(this, stream, closer);
}

TMusicPlayer* TCustomChannel::GetPlayer() { return player_.load(); }

TMusicPlayerClass* TCustomChannel::Player() { return player_.load(); }

void TCustomChannel::ClearPlayer() { player_.store(nullptr); }

void TCustomChannel::Dispose() {
  cv::Free(std::exchange(lock_, nullptr));
  TChannel::Dispose();
}

TChannelMusic::TChannelMusic(TMusicPlayerClass* player, const std::u16string& fileName,
                             const TStreamOpenHandler& opener, const TStreamCloseHandler& closer)
    : TCustomChannel(player, fileName, opener, closer) {
  gain_ = 1.0f;
  volume_ = 1.0f;
  AudioTraceLog()->AddLine(u"TChannelMusic.Create " + fileName);
  instances_ = New<TList>();
  storedPosition_ = 0;
  if (info_.FormatCode == kFormatUnknown) return;
  TLockScope<TSafeCriticalSection> guard(lock_);
  NewInstance();
  opened_ = instances_->Count() == 1;
}

// The newest instance; those before it in the list are fading out or waiting to be heard out.
// Callers treat null as no instance.
TMusicChannel* TChannelMusic::Current() const { return static_cast<TMusicChannel*>(instances_->Last()); }

// On failure the list stays as it was, which callers notice by comparing Current() before and
// after.
void TChannelMusic::NewInstance() {
  TMusicPlayerClass* player = Player();
  if (!player) return;
  auto* instance = New<TMusicChannel>(this, player->Device(), info_);
  if (!instance->Created() || !instance->Open(fileName_)) {
    instance->Free();
    return;
  }
  instance->SetVolume(gain_ * volume_);
  instances_->Add(instance);
}

float TChannelMusic::GetGain() {
  TLockScope<TSafeCriticalSection> guard(lock_);
  return gain_;
}

void TChannelMusic::SetGain(float gain) {
  TLockScope<TSafeCriticalSection> guard(lock_);
  gain_ = gain;
  if (TMusicChannel* current = Current()) current->SetVolume(gain_ * volume_);
}

void TChannelMusic::SetVolume(float volume) {
  TLockScope<TSafeCriticalSection> guard(lock_);
  volume_ = volume;
  // SetGain takes lock_ a second time on this thread, so the lock has to be reentrant.
  SetGain(gain_);
}

bool TChannelMusic::Play(int32_t fadeMs) {
  TLockScope<TSafeCriticalSection> guard(lock_);
  TMusicChannel* current = Current();
  if (current && current->FadeState() == TMusicChannel::kPlaying) return false;
  // An instance that has not started is used as it is, at the position SetPosition prepared or
  // else from 0. After a stop, a new one begins at the stored position while the old one may still
  // be fading.
  if (!current || current->FadeState() != TMusicChannel::kNotStarted) {
    NewInstance();
    TMusicChannel* made = Current();
    // Without a new instance there is nothing to fade in.
    if (made == current) return false;
    made->Prepare(static_cast<uint32_t>(storedPosition_));
  }
  Current()->StartFadeIn(fadeMs);
  return true;
}

bool TChannelMusic::Stop(int32_t fadeMs) {
  TLockScope<TSafeCriticalSection> guard(lock_);
  TMusicChannel* current = Current();
  if (!current || current->FadeState() != TMusicChannel::kPlaying) return false;
  storedPosition_ = current->GetPosition();
  current->StartFadeOut(fadeMs);
  return true;
}

// Three cases: an instance not yet started is prepared again at the new place; a playing one is
// cross-faded over 10 ms with a new one; otherwise a new one is prepared and waits for Play.
void TChannelMusic::SetPosition(int32_t ms) {
  TLockScope<TSafeCriticalSection> guard(lock_);
  auto start = static_cast<uint32_t>(ms);
  TMusicChannel* current = Current();
  if (current && current->FadeState() == TMusicChannel::kNotStarted) {
    current->Prepare(start);
    return;
  }
  bool crossFade = current && current->FadeState() == TMusicChannel::kPlaying;
  if (crossFade) current->StartFadeOut(kSeekFadeMs);
  NewInstance();
  TMusicChannel* made = Current();
  if (!made || made == current) return;
  made->Prepare(start);
  if (crossFade) made->StartFadeIn(kSeekFadeMs);
}

int32_t TChannelMusic::GetPosition() {
  TLockScope<TSafeCriticalSection> guard(lock_);
  // storedPosition_ keeps the last answer for the time when no instance is left.
  if (TMusicChannel* current = Current()) storedPosition_ = current->GetPosition();
  return storedPosition_;
}

bool TChannelMusic::IsPlaying() {
  TLockScope<TSafeCriticalSection> guard(lock_);
  TMusicChannel* current = Current();
  return current && current->FadeState() == TMusicChannel::kPlaying;
}

int32_t TChannelMusic::InstanceCount() {
  TLockScope<TSafeCriticalSection> guard(lock_);
  return instances_ ? instances_->Count() : 0;
}

int32_t TChannelMusic::SoundingInstanceCount() {
  TLockScope<TSafeCriticalSection> guard(lock_);
  int32_t sounding = 0;
  for (int32_t i = 0; instances_ && i < instances_->Count(); ++i)
    sounding += static_cast<TMusicChannel*>(instances_->GetItem(i))->FadeState() != TMusicChannel::kNotStarted;
  return sounding;
}

void TChannelMusic::InstanceFinished(TMusicChannel* instance) {
  bool ended = false;
  {
    TLockScope<TSafeCriticalSection> guard(lock_);
    int32_t index = instances_->IndexOf(instance);
    if (index < 0) AssertFailure(u"", kUnitName, kLineInstanceMissing);
    // Removed before OnEnd runs: a handler that calls Play must not find this instance as the
    // current one, since its state can still be kPlaying and Play would return false.
    instances_->Delete(index);
    // A stopped instance goes on counting while it waits to be heard out;
    // the position that Stop saved stays.
    if (instance->FadeState() != TMusicChannel::kStopping) storedPosition_ = instance->GetPosition();
    // A short file is decoded to its end before it starts, so the end of
    // the data counts only when it was heard: not for an instance stopped
    // before it got there.
    bool heardToEnd = instance->FadeState() != TMusicChannel::kStopping || instance->StopPosition() >= info_.DurationMs;
    // With a duration of 1000 ms, an instance stopped at 400 does not report the end, even if its
    // data were all decoded; one that ran out does.
    ended = instance->EndOfStream() && heardToEnd && OnEnd.Assigned();
    if (ended) OnEnd(this);
    // Still under the lock: the channel's disposal waits for it, and the
    // instance's teardown closes its stream through the channel's player.
    instance->Free();
  }
}

void TChannelMusic::Dispose() {
  if (instances_) {
    {
      TLockScope<TSafeCriticalSection> guard(lock_);
      // Backwards, because deleting an item moves the later ones down. Started instances stay in
      // the list until the killer returns them.
      for (int32_t i = instances_->Count() - 1; i >= 0; --i) {
        auto* instance = static_cast<TMusicChannel*>(instances_->GetItem(i));
        if (instance->FadeState() != TMusicChannel::kNotStarted) {
          instance->StartFadeOut(kSeekFadeMs);
        } else {
          instances_->Delete(i);
          instance->Free();
        }
      }
    }
    // Without the lock, so that the killer can hand the instances back.
    for (uint32_t steps = 0; InstanceCount() > 0; ++steps) {
      // 300 steps of 10 ms: after about 3 s the wait is logged once and goes on.
      if (steps == kDisposeStepsReported)
        AudioTraceLog()->AddLine(u"Assertion failed [MusicClasses, 390]: channel instances still wait");
      Sleep(kDisposeStepMs);
    }
    // This scope ends before RemoveChannel takes the player's lock and before
    // TCustomChannel::Dispose frees this one.
    TLockScope<TSafeCriticalSection> guard(lock_);
    cv::Free(std::exchange(instances_, nullptr));
  }
  if (TMusicPlayerClass* player = Player()) player->RemoveChannel(this);
  TCustomChannel::Dispose();
}

TMusicPlayerClass::TMusicPlayerClass() {
  channels_ = New<TList>();
  lock_ = New<TSafeCriticalSection>();
  handlerLock_ = New<TCriticalSection>();
  masterVolume_ = 1.0f;
  // Without a factory or a device the player still exists, but IsReady is false and
  // CreateMusicChannel gives null.
  if (TWaveOutDeviceFactoryHook factory = GetWaveOutDeviceFactoryHook()) device_ = factory();
}

bool TMusicPlayerClass::IsReady() { return device_ && device_->IsReady(); }

float TMusicPlayerClass::GetVolume() {
  TLockScope<TSafeCriticalSection> guard(lock_);
  return masterVolume_;
}

void TMusicPlayerClass::SetVolume(float volume) {
  TLockScope<TSafeCriticalSection> guard(lock_);
  masterVolume_ = volume;
  for (int32_t i = 0; i < channels_->Count(); ++i) static_cast<TChannel*>(channels_->GetItem(i))->SetVolume(volume);
}

void TMusicPlayerClass::SetStreamCloser(const TStreamCloseHandler& closer) {
  TLockScope<TCriticalSection> guard(handlerLock_);
  streamCloser_ = closer;
}

void TMusicPlayerClass::SetStreamOpener(const TStreamOpenHandler& opener) {
  TLockScope<TCriticalSection> guard(handlerLock_);
  streamOpener_ = opener;
}

TStreamOpenHandler TMusicPlayerClass::GetStreamOpener() {
  TLockScope<TCriticalSection> guard(handlerLock_);
  return streamOpener_;
}

TStreamCloseHandler TMusicPlayerClass::GetStreamCloser() {
  TLockScope<TCriticalSection> guard(handlerLock_);
  return streamCloser_;
}

double TMusicPlayerClass::GetClockTime() {
  TLockScope<TSafeCriticalSection> guard(lock_);
  // Made on the first request, and tried again at each call until the device delivers one; until
  // then the clock shows 0.0.
  if (!timerChannel_ && IsReady()) timerChannel_ = device_->CreateTimerChannel();
  if (!timerChannel_) return 0.0;
  if (!timerChannel_->IsPlaying()) timerChannel_->Play();
  return timerChannel_->GetTime();
}

TChannel* TMusicPlayerClass::CreateMusicChannel(const std::u16string& fileName, uint32_t startMs) {
  if (!IsReady()) return nullptr;
  // The file is opened before lock_ is taken, so that other callers do not wait for it.
  auto* channel = New<TChannelMusic>(this, fileName, GetStreamOpener(), GetStreamCloser());
  if (!channel->Opened()) {
    // This channel is not in channels_ yet; with the player cleared, its disposal skips
    // RemoveChannel, which would fail its assertion.
    channel->ClearPlayer();
    channel->Free();
    return nullptr;
  }
  TLockScope<TSafeCriticalSection> guard(lock_);
  if (masterVolume_ != 1.0f) channel->SetVolume(masterVolume_);
  // The first instance has not started, so this only prepares it; the decoding ahead is then done
  // before Play.
  if (startMs != kNoStartPosition) channel->SetPosition(static_cast<int32_t>(startMs));
  channels_->Add(channel);
  return channel;
}

void TMusicPlayerClass::RemoveChannel(TChannelMusic* channel) {
  if (!IsReady()) return;
  TLockScope<TSafeCriticalSection> guard(lock_);
  int32_t index = channels_->IndexOf(channel);
  if (index < 0) AssertFailure(u"", kUnitName, kLineChannelMissing);
  channels_->Delete(index);
}

void TMusicPlayerClass::Dispose() {
  {
    TLockScope<TSafeCriticalSection> guard(lock_);
    // A channel that outlives the player skips RemoveChannel and closes its streams with an empty
    // closer.
    for (int32_t i = 0; i < channels_->Count(); ++i)
      static_cast<TChannelMusic*>(channels_->GetItem(i))->ClearPlayer();
  }
  // The timer channel goes before the device that made it, which is freed last.
  cv::Free(std::exchange(timerChannel_, nullptr));
  cv::Free(std::exchange(channels_, nullptr));
  cv::Free(std::exchange(lock_, nullptr));
  cv::Free(std::exchange(handlerLock_, nullptr));
  cv::Free(std::exchange(device_, nullptr));
  TMusicPlayer::Dispose();
}

}  // namespace cv
