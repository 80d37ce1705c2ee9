/*
 * Packs ten named point lists into the byte form of a stored curve and feeds the chosen one to the
 * curve's own readers, so that presets pass the same checks and table building as other stored
 * curves. The byte strings are built on first use and shared by later calls.
 */
#include "effects/ContourPresets.h"

#include <array>
#include <string>
#include <vector>

namespace cv::effects {

namespace {

struct TPreset {
  const char* Name;
  std::vector<TCurvePoint> Points;
};

void AppendWordBE(std::string& out, int32_t value) {
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
  out.push_back(static_cast<char>(value & 0xFF));
}

// The name length takes 32 bits, low byte first, while the point count and the coordinates take 16
// bits each, high byte first. "Cone" with its three points comes to 4 + 4 + 2 + 12 = 22 bytes.
std::string StoredForm(const TPreset& preset) {
  const std::string name = preset.Name;
  const auto length = static_cast<uint32_t>(name.size());
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
  out += name;
  AppendWordBE(out, static_cast<int32_t>(preset.Points.size()));
  for (const TCurvePoint& p : preset.Points) {
    AppendWordBE(out, p.X);
    AppendWordBE(out, p.Y);
  }
  return out;
}

const std::array<std::string, kContourPresetCount>& StoredPresets() {
  static const std::array<std::string, kContourPresetCount> stored = [] {
    // The position in this list is the index that selects a preset, so reordering it would change
    // existing selections.
    const TPreset presets[kContourPresetCount] = {
        {"Linear", {{0, 0}, {255, 255}}},
        {"Cone", {{0, 0}, {128, 255}, {255, 0}}},
        {"Cone - Inverted", {{0, 255}, {128, 0}, {255, 255}}},
        {"Cove - Deep", {{1, 63}, {148, 110}, {192, 255}}},
        {"Cove - Shallow", {{0, 127}, {83, 174}, {128, 255}}},
        {"Gaussian", {{0, 0}, {63, 11}, {113, 63}, {146, 194}, {191, 241}, {255, 255}}},
        {"Half Round", {{0, 0}, {27, 84}, {81, 178}, {173, 236}, {255, 255}}},
        {"Ring", {{0, 0}, {86, 255}, {172, 0}, {255, 255}}},
        {"Ring - Double", {{0, 0}, {48, 255}, {105, 0}, {158, 253}, {214, 1}, {255, 255}}},
        {"Tooth", {{0, 0}, {64, 127}, {128, 1}, {193, 127}, {255, 0}}},
    };
    std::array<std::string, kContourPresetCount> forms;
    for (int32_t i = 0; i < kContourPresetCount; ++i) forms[i] = StoredForm(presets[i]);
    return forms;
  }();
  return stored;
}

}  // namespace

void LoadContourPreset(TCurvesData& curve, int32_t index) {
  curve.Index = index;
  if (index < 0 || index >= kContourPresetCount) {
    curve.Index = TCurvesData::kNoIndex;
    curve.Name.clear();
    return;
  }
  // Both readers share one stream, so the name has to be read before the points that follow it.
  TRef<TStream> stream = TRef<TStream>::Adopt(New<TStringStream>(StoredPresets()[index]));
  curve.ReadCurveName(stream.Get());
  curve.ReadCurve(stream.Get());
}

}  // namespace cv::effects
