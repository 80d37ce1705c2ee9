// A clip or a sound is read from the show's own stream and nothing else:
// playlists, concatenations and the references they hold fail to open,
// and no address is fetched and no file outside the show is opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/FFMpegConverter2.h"
#include "media/FFMpegDll2.h"
#include "media/MediaInfo.h"
#include "media/MusicTypes.h"
#include "tests/media/ContainmentWatch.h"
#include "tests/media/MediaTestSupport.h"

namespace cv::testing {
namespace {

struct THostileClip {
  const char* what;
  std::string content;
  // The name the clip is opened under; relative references resolve
  // against it.
  std::string name;
};

// Hostile clips whose references name the server and the files of the
// outside folder.
std::vector<THostileClip> HostileClips(TRecordingHttpServer& server, const std::string& outside) {
  const std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\n";
  const std::string end = "\n#EXT-X-ENDLIST\n";
  const std::string inOutside = outside + "/clip.m3u8";
  return {
      {"http segment", media + server.Url("seg.ts") + end, "clip.m3u8"},
      {"absolute file:// segment", media + "file://" + outside + "/secret.ts" + end, "clip.m3u8"},
      {"absolute path segment", media + outside + "/secret.ts" + end, "clip.m3u8"},
      {"relative segment", media + "secret.ts" + end, inOutside},
      {"concat: segment", media + "concat:" + outside + "/secret.ts|" + server.Url("cat.ts") + end, "clip.m3u8"},
      {"playlist inside a playlist",
       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\n" + server.Url("inner.m3u8") +
           "\n#EXT-X-STREAM-INF:BANDWIDTH=2000\ninner.m3u8\n",
       inOutside},
      {"concat script",
       "ffconcat version 1.0\nfile '" + outside + "/secret.ts'\nfile '" + server.Url("part.ts") + "'\n",
       "clip.ffconcat"},
      {"an address as the clip's name", media + server.Url("seg.ts") + end, server.Url("clip.m3u8")},
  };
}

class FFmpegContainment : public MediaTest {};

TEST_F(FFmpegContainment, HostileClipsAndSoundsFailWithoutFetchingOrOpeningAnything) {
  TRecordingHttpServer server;
  ASSERT_NE(server.Port(), 0);
  const std::string outside = (dir_ / "outside").string();
  MakeFile("outside/secret.ts", std::string(4096, 'G'));
  MakeFile("outside/inner.m3u8", "#EXTM3U\n#EXTINF:1.0,\nsecret.ts\n#EXT-X-ENDLIST\n");
  TOpenWatch watch(outside);
  ASSERT_TRUE(watch.Watching());

  for (const THostileClip& clip : HostileClips(server, outside)) {
    SCOPED_TRACE(clip.what);
    const Bytes bytes(clip.content.begin(), clip.content.end());
    auto videoStream = StreamOf(bytes);
    auto video = Hold(New<TFFMpegVideo>());
    EXPECT_FALSE(video->Open(videoStream.Get(), U16(clip.name)));
    EXPECT_FALSE(video->Demux()->ErrorText().empty()) << "the failure of a clip that cannot be opened";

    auto soundStream = StreamOf(bytes);
    TRef<TWavConverter> converter = TRef<TWavConverter>::Adopt(CreateFfmpegConverter2(U16(clip.name)));
    ASSERT_TRUE(converter);
    converter->SetStream(soundStream.Get());
    TMediaInfo info{};
    info.FormatCode = kFormatFfmpeg;
    info.Format = StandardWaveFormat;
    EXPECT_FALSE(converter->Open(info));

    EXPECT_EQ(server.Requests(), std::vector<std::string>());
    EXPECT_EQ(watch.Opened(), std::vector<std::string>());
  }
}

}  // namespace
}  // namespace cv::testing
