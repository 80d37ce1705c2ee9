/*
 * Decides which converter plays a sound and keeps the loaded decoder plug-ins. Detection comes
 * first: MediaInfoByExtension asks the plug-in for the extension, then the FFmpeg probe, and
 * writes a format code, on which CreateConverter later switches. Both use one static unit object,
 * whose lock covers the plug-in slots, while the two FFmpeg hooks are atomics read without it. A
 * plug-in may be unloaded between the two steps, so the factory looks in the slot again and turns
 * to FFmpeg when it is empty.
 */
#include "media/ConfigMusic.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <utility>

#include "core/SysLock.h"
#include "core/cvCaseFolding.h"
#include "core/cxFileUtils.h"
#include "media/AdpcmConverter.h"
#include "media/DllConverter.h"
#include "media/MusicTypes.h"
#include "media/mpg123convertor.h"
#include "winport/kernel32/kernel32_modules.h"

namespace cv {

namespace {

constexpr const char16_t* kUnitName = u"ConfigMusic";
constexpr int kNoConverterLine = 81;
// FFmpeg guesses the container from this name and the extension.
constexpr const char16_t* kProbeBaseName = u"qwe";
constexpr double kMicrosecondsPerMs = 1000.0;
constexpr const char* kWindowsMediaLibraries[] = {"Wmasf.dll", "WmvCore.dll"};

// The values index ConfigMusicUnit::slots and ps_Count is its size, so a new slot goes before
// ps_Count.
enum TPluginSlot { ps_Ape, ps_Ogg, ps_Wma, ps_Aac, ps_Count };

struct PluginExtension {
  const char16_t* extension;
  TPluginSlot slot;
  uint8_t formatCode;
};

constexpr PluginExtension kPluginExtensions[] = {
    {u".ape", ps_Ape, kFormatApe}, {u".mac", ps_Ape, kFormatApe}, {u".ogg", ps_Ogg, kFormatOgg},
    {u".wma", ps_Wma, kFormatWma}, {u".aac", ps_Aac, kFormatAac},
};

struct ConfigMusicUnit {
  TCriticalSection* lock;
  std::array<TDllDec*, ps_Count> slots{};
  std::atomic<TFfmpegConverterHook> ffmpegConverter{nullptr};
  std::atomic<TFfmpegAudioProbeHook> ffmpegProbe{nullptr};

  ConfigMusicUnit() : lock(New<TCriticalSection>()) {
    SetConverterFactoryHook(&CreateConverter);
    SetMediaInfoHook(&MediaInfoByExtension);
  }
  ~ConfigMusicUnit() {
    for (TDllDec*& plugin : slots) cv::Free(std::exchange(plugin, nullptr));
    cv::Free(lock);
  }
};

// The priority has this object built before static objects without one, such as the unit in
// FFMpegConverter2.cpp that stores its hooks here. Built after it, the member initializers would
// set those hooks back to nullptr.
__attribute__((init_priority(320))) ConfigMusicUnit configMusicUnit;

// The slot's plug-in with a reference of the caller's, or nil.
TRef<TDllDec> PluginIn(TPluginSlot slot) {
  // The reference is taken under the lock, so an unload on another thread cannot free the plug-in
  // between the read and its use.
  TLockScope lock(configMusicUnit.lock);
  return TRef<TDllDec>(configMusicUnit.slots[slot]);
}

TWavConverter* CreateFfmpegConverter(const std::u16string& fileName) {
  // One load into a local, so the test and the call see the same hook even when it is cleared in
  // between.
  TFfmpegConverterHook hook = configMusicUnit.ffmpegConverter.load();
  return hook ? hook(fileName) : nullptr;
}

// The file of that name in the player's folder; empty when the path names
// no file.
std::u16string PluginFileInPlayerFolder(const std::u16string& path) {
  std::u16string name = GetLastPathComponent(path);
  if (name.empty() || name == u"." || name == u"..") return {};
  return JoinPath(ExeFolder(), name);
}

// The lock is held while the library loads, so two requests cannot both fill the slot. A plug-in
// that fails to load is let go on return and the slot stays empty, so a later call tries again.
bool LoadPlugin(const std::u16string& path, TPluginSlot slot) {
  TLockScope lock(configMusicUnit.lock);
  if (configMusicUnit.slots[slot]) return true;
  std::u16string file = PluginFileInPlayerFolder(path);
  if (file.empty()) return false;
  auto plugin = TRef<TDllDec>::Adopt(New<TDllDec>(file));
  if (!plugin->Loaded()) return false;
  configMusicUnit.slots[slot] = plugin.Detach();
  return true;
}

void UnloadPlugin(TPluginSlot slot) {
  TLockScope lock(configMusicUnit.lock);
  // Drops the slot's reference; a converter still playing through the plug-in holds its own.
  cv::Free(std::exchange(configMusicUnit.slots[slot], nullptr));
}

bool WindowsMediaPresent() {
  for (const char* name : kWindowsMediaLibraries) {
    HMODULE module = LoadLibraryA(name);
    if (!module) return false;
    FreeLibrary(module);
  }
  return true;
}

}  // namespace

TWavConverter* CreateConverter(TStream*, const std::u16string& fileName, const TMediaInfo& info) {
  switch (info.FormatCode) {
    case kFormatPcmWave:
    case kFormatFloatWave: return New<TWavConverter>();
    case kFormatAdpcmWave: return New<TAdpcmConverter>();
    case kFormatMpeg: return New<TMPG123Convertor2>(fileName);
    case kFormatFfmpeg: return CreateFfmpegConverter(fileName);
    case kFormatWma:
    case kFormatOgg:
    case kFormatApe:
    case kFormatAac: {
      const TPluginSlot slot = info.FormatCode == kFormatWma   ? ps_Wma
                               : info.FormatCode == kFormatOgg ? ps_Ogg
                               : info.FormatCode == kFormatApe ? ps_Ape
                                                               : ps_Aac;
      // Keeps the plug-in alive until the new converter has taken its own reference.
      TRef<TDllDec> plugin = PluginIn(slot);
      if (plugin) return New<TDllConverter>(plugin.Get());
      return CreateFfmpegConverter(fileName);
    }
    default: AssertFailure(u"", kUnitName, kNoConverterLine);
  }
}

bool MediaInfoByExtension(TStream* stream, const std::u16string& extension, TMediaInfo& info) {
  for (const auto& entry : kPluginExtensions) {
    if (!SameTextFolded(extension, entry.extension)) continue;
    TRef<TDllDec> plugin = PluginIn(entry.slot);
    // A refusal leaves the loop for the FFmpeg probe, with the info already zeroed by GetInfo.
    if (plugin && plugin->GetInfo(stream, info, &DecoderCallbacks)) {
      info.FormatCode = entry.formatCode;
      return true;
    }
    break;
  }
  TFfmpegAudioProbeHook probe = configMusicUnit.ffmpegProbe.load();
  int64_t durationUs = 0;
  // The extension ".ogg" is probed as "qwe.ogg".
  if (!probe || !probe(stream, kProbeBaseName + StripQuerySuffix(extension), durationUs)) return false;
  info.FormatCode = kFormatFfmpeg;
  // 2500400 microseconds become 2500 ms; the clamp keeps a huge duration from wrapping in the cast
  // to 32 bits.
  info.DurationMs = static_cast<int32_t>(
      std::clamp<int64_t>(RoundToInt64(static_cast<double>(durationUs) / kMicrosecondsPerMs), INT32_MIN, INT32_MAX));
  info.Format = StandardWaveFormat;
  return true;
}

bool LoadOggPlugin(const std::u16string& path) { return LoadPlugin(path, ps_Ogg); }

bool LoadWmaPlugin(const std::u16string& path) { return WindowsMediaPresent() && LoadPlugin(path, ps_Wma); }

void UnloadOggPlugin() { UnloadPlugin(ps_Ogg); }

void UnloadWmaPlugin() { UnloadPlugin(ps_Wma); }

void SetFfmpegAudioHooks(TFfmpegConverterHook converter, TFfmpegAudioProbeHook probe) {
  configMusicUnit.ffmpegConverter.store(converter);
  configMusicUnit.ffmpegProbe.store(probe);
}

}  // namespace cv
