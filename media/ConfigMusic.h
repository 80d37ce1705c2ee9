// Which converter plays a sound: the converter factory by format code, the
// media-information hook that asks the decoder plug-ins and FFmpeg what a
// file holds, and the registry of loaded decoder plug-ins.
#pragma once

#include <cstdint>
#include <string>

#include "core/cvStream.h"
#include "media/MediaInfo.h"
#include "media/WavConverter.h"

namespace cv {

// Installed as the converter factory hook when the unit starts. The caller
// sets the converter's stream and opens it. nil when the format's converter
// is not available (FFmpeg media without FFmpeg); a format code without a
// converter fails an assertion.
TWavConverter* CreateConverter(TStream* stream, const std::u16string& fileName, const TMediaInfo& info);

// Installed as the media-information hook when the unit starts: the loaded
// plug-in for the extension (".ape" and ".mac", ".ogg", ".wma", ".aac", in
// any case), else an FFmpeg probe.
bool MediaInfoByExtension(TStream* stream, const std::u16string& extension, TMediaInfo& info);

// A plug-in is loaded only from the player's own folder: of the path only
// the file name counts, so nothing that a show carries is ever loaded as
// code. A slot is filled once; a second request answers true at once.
bool LoadOggPlugin(const std::u16string& path);
// Also needs the system's Windows Media libraries.
bool LoadWmaPlugin(const std::u16string& path);
void UnloadOggPlugin();
void UnloadWmaPlugin();

// The FFmpeg half of the factory, installed by the FFmpeg audio units; nil
// while FFmpeg is not part of the program, and FFmpeg media do not play.
using TFfmpegConverterHook = TWavConverter* (*)(const std::u16string& fileName);
// Opens the stream under probeName, whose extension only tells the
// container; true, with the container's duration, when it holds audio.
using TFfmpegAudioProbeHook = bool (*)(TStream* stream, const std::u16string& probeName, int64_t& durationUs);
void SetFfmpegAudioHooks(TFfmpegConverterHook converter, TFfmpegAudioProbeHook probe);

}  // namespace cv
