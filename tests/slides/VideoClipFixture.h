// The clip of the video tests, made by the ffmpeg program: lossless H.264
// whose luma shows the frame number, with its frames as ffmpeg decodes them
// to RGB, so that a drawn picture tells which frame of the clip it shows.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace cv::testing {

inline constexpr int32_t kClipW = 64, kClipH = 48, kClipFrames = 50;
inline constexpr double kClipRate = 25;
// The luma 16 + 4 N shows the frame number N, the chroma grows to the right
// (U) and down (V), so that every part of a frame is told apart too.
inline constexpr char kFrameNumberPattern[] = "geq=lum='16+4*N':cb='64+2*X':cr='64+3*Y'";

// Writes the clip (kClipFrames frames of kClipW x kClipH at kClipRate,
// lossless, so the decoder's planes are ffmpeg's) to clip, and ffmpeg's RGB
// of every frame, one after the other, to rgb; returns those bytes, empty
// when the ffmpeg program failed.
inline std::string MakeFrameNumberClip(const std::string& clip, const std::string& rgb) {
  const std::string make = "ffmpeg -v error -y -f lavfi -i \"nullsrc=s=" + std::to_string(kClipW) + "x" +
                           std::to_string(kClipH) + ":r=25:d=2,format=yuv420p," + kFrameNumberPattern +
                           "\" -c:v libx264 -qp 0 -g 10 -pix_fmt yuv420p '" + clip + "'";
  const std::string decode = "ffmpeg -v error -y -i '" + clip +
                             "' -sws_flags accurate_rnd+full_chroma_int+bilinear -f rawvideo -pix_fmt rgb24 '" + rgb +
                             "'";
  if (std::system(make.c_str()) != 0 || std::system(decode.c_str()) != 0) return {};
  std::ifstream in(rgb, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline const uint8_t* ClipFrame(const std::string& frames, int32_t n) {
  return reinterpret_cast<const uint8_t*>(frames.data()) + size_t(n) * kClipW * kClipH * 3;
}

// The frame whose RGB the kClipW x kClipH rectangle of a picture at (left,
// top) is nearest to; at(x, y) gives a pixel as 0xAARRGGBB.
template <class At>
int32_t NearestClipFrame(const std::string& frames, At at, int32_t left = 0, int32_t top = 0) {
  int32_t best = -1;
  double bestSum = 1e300;
  for (int32_t n = 0; n < kClipFrames && size_t(n + 1) * kClipW * kClipH * 3 <= frames.size(); ++n) {
    const uint8_t* frame = ClipFrame(frames, n);
    double sum = 0;
    for (int32_t y = 0; y < kClipH; ++y)
      for (int32_t x = 0; x < kClipW; ++x) {
        const uint32_t c = at(left + x, top + y);
        const uint8_t* ref = frame + (size_t(y) * kClipW + x) * 3;
        sum += std::abs(int(c >> 16 & 0xFF) - ref[0]) + std::abs(int(c >> 8 & 0xFF) - ref[1]) +
               std::abs(int(c & 0xFF) - ref[2]);
      }
    if (sum < bestSum) {
      bestSum = sum;
      best = n;
    }
  }
  return best;
}

}  // namespace cv::testing
