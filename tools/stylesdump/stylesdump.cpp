// stylesdump [--styles FILE] [--pam DIR]: every visual state of a styles
// text (the built-in one unless a file is named) for both themes at the
// scales 1 and 1.5, as the controls would get it: the resolved colours and
// a hash of the 80 x 24 state picture, one line each, on standard output.
// With --pam the pictures are also written as PAM files of straight RGBA.
// The goldens of the styles tests are its output.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/cvIni.h"
#include "core/cvStream.h"
#include "core/cvUTF8.h"
#include "core/cxExceptions.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvImage.h"
#include "ui/toolkit/cvControlStyles.h"
#include "ui/toolkit/cvStageGenerators.h"

namespace {

constexpr int32_t kWidth = 80;
constexpr int32_t kHeight = 24;
constexpr float kScales[] = {1.0f, 1.5f};
// The standard offset basis and prime of the 64-bit FNV hash. Changing either one, or the picture
// size above, changes every hash in the output.
constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// Zero-padded to eight digits, so 0xFF gives "000000FF" and the columns keep their width.
std::string Hex(uint32_t color) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", color);
  return text;
}

std::string Utf8(std::u16string_view text) { return cv::Utf16ToUtf8(text); }

struct TPicture {
  std::vector<uint8_t> rgba;  // straight R, G, B, A
  int32_t width = 0, height = 0;
};

// The bitmap holds its bytes as B, G, R and perhaps A, and they are reordered here. Pixels without
// an alpha byte get 255, so that they compare as opaque. Without a bitmap the result is an empty
// picture of size 0 x 0.
TPicture PictureOf(cv::TImage* image) {
  TPicture picture;
  cv::TSysBitmap* bitmap = image->GetTextureBitmap(true, false, false);
  if (!bitmap) return picture;
  picture.width = bitmap->Width;
  picture.height = bitmap->Height;
  const bool alpha = bitmap->GetBytesPerPixel() == 4;
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    // The row pointer is fetched anew for each row, so padding between rows never gets into the
    // picture or its hash.
    const uint8_t* p = bitmap->ScanLines[static_cast<size_t>(y)];
    for (int32_t x = 0; x < bitmap->Width; ++x, p += bitmap->GetBytesPerPixel())
      picture.rgba.insert(picture.rgba.end(), {p[2], p[1], p[0], alpha ? p[3] : uint8_t{255}});
  }
  return picture;
}

// FNV-1a: the byte is mixed in before the multiplication, which wraps modulo 2^64. No bytes at all
// give the basis itself. The picture's dimensions are not hashed, which is why DumpState prints
// them beside the hash.
uint64_t HashOf(const std::vector<uint8_t>& bytes) {
  uint64_t hash = kFnvBasis;
  for (uint8_t b : bytes) hash = (hash ^ b) * kFnvPrime;
  return hash;
}

// A file that cannot be opened leaves the stream in its failed state, the writes then do nothing,
// and the result is false.
bool WritePam(const std::string& path, const TPicture& picture) {
  std::ofstream out(path, std::ios::binary);
  out << "P7\nWIDTH " << picture.width << "\nHEIGHT " << picture.height
      << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  out.write(reinterpret_cast<const char*>(picture.rgba.data()), static_cast<std::streamsize>(picture.rgba.size()));
  return static_cast<bool>(out);
}

// Knows just the two values of kScales: a scale added there needs its own name here, or its lines
// and files would be called "1.5" too. Both values are exact in binary, so the comparison is
// reliable.
std::string ScaleName(float scale) { return scale == 1.0f ? "1" : "1.5"; }

void DumpState(cv::TStylesStore* store, int32_t theme, float scale, const std::u16string& section,
               const std::u16string& name, const std::string& pamFolder) {
  cv::TStyleState* state = store->GetSectionState(section, name, scale);
  std::string line = "state " + std::to_string(theme) + " " + ScaleName(scale) + " " + Utf8(section) + "." +
                     Utf8(name) + " fone=" + Hex(state->Fone) + " color=" + Hex(state->Color) +
                     " framecolor=" + Hex(state->FrameColor) + " typ=" + std::to_string(state->Typ);
  // The view is held to the end of the function because the image read below is reached through
  // it.
  auto view = cv::TRef<cv::TStageView>::Adopt(state->GetView(kWidth, kHeight));
  cv::TImage* image = view ? view->GetImage() : nullptr;
  if (!image) {
    std::printf("%s picture=none\n", line.c_str());
    return;
  }
  const TPicture picture = PictureOf(image);
  char hash[24];
  // The cast fits the argument to the format on platforms where uint64_t is not unsigned long
  // long. The 16 digits and the terminator fit in the 24 bytes.
  std::snprintf(hash, sizeof hash, "%016llX", static_cast<unsigned long long>(HashOf(picture.rgba)));
  std::printf("%s picture=%dx%d hash=%s\n", line.c_str(), picture.width, picture.height, hash);
  if (!pamFolder.empty()) {
    const std::string path = pamFolder + "/" + std::to_string(theme) + "_" + ScaleName(scale) + "_" + Utf8(section) +
                             "." + Utf8(name) + ".pam";
    if (!WritePam(path, picture)) std::fprintf(stderr, "stylesdump: cannot write %s\n", path.c_str());
  }
}

// The two colour sections and the icons hold no states, so their entries must not reach
// GetSectionState.
bool IsStateSection(std::u16string_view name) {
  return name != u"lightcolors" && name != u"darkcolors" && name != u"icons";
}

// Prints one theme line, then for each scale a colours line followed by the states in the order of
// the sections and their entries. That order is part of the output: moving a section in the styles
// text moves its lines.
void DumpStore(cv::TStylesStore* store, int32_t theme, const std::string& pamFolder) {
  std::printf("theme %d min=%s max=%s color=%s fone=%s dark=%d blend128=%s\n", theme, Hex(store->Min).c_str(),
              Hex(store->Max).c_str(), Hex(store->Color).c_str(), Hex(store->Fone).c_str(), store->Dark,
              Hex(store->BlendTable[128]).c_str());
  for (float scale : kScales) {
    // These styles serve the colours line alone; the states below come from the store, which is
    // given the scale itself.
    auto styles = cv::TRef<cv::TColorStyles>::Adopt(cv::New<cv::TColorStyles>(store, scale));
    std::printf(
        "colors %d %s def=%s/%s txt=%s/%s sel=%s/%s info=%s dlg=%s 3d=%s,%s,%s,%s blend=%s,%s muted=%02X%02X%02X\n",
        theme, ScaleName(scale).c_str(), Hex(styles->DefFone).c_str(), Hex(styles->DefColor).c_str(),
        Hex(styles->TxtFone).c_str(), Hex(styles->TxtColor).c_str(), Hex(styles->SelFone).c_str(),
        Hex(styles->SelColor).c_str(), Hex(styles->InfoFone).c_str(), Hex(styles->DlgFone).c_str(),
        Hex(styles->Light3D).c_str(), Hex(styles->HiLight3D).c_str(), Hex(styles->Shadow3D).c_str(),
        Hex(styles->DkShadow3D).c_str(), Hex(styles->BlendMinus02).c_str(), Hex(styles->BlendHalf).c_str(),
        styles->MutedFont.Color.R, styles->MutedFont.Color.G, styles->MutedFont.Color.B);
    cv::TSectionList* sections = store->Ini()->Sections();
    for (int32_t i = 0; i < sections->GetCount(); ++i) {
      cv::TIniSection* section = sections->GetSection(i);
      const std::u16string sectionName = section->GetName();
      if (!IsStateSection(sectionName)) continue;
      for (int32_t c = 0; c < section->Count(); ++c) {
        cv::TIniItem* item = section->Child(c);
        // States are the nested objects, and the keys that refer to one.
        const bool object = dynamic_cast<cv::TIniObject*>(item) != nullptr;
        // A key counts as a reference when its value contains a dot, as in "section.name"; a plain
        // value has none and is skipped. The state is printed under the key's own name, not under
        // the name it refers to.
        const bool reference = !object && item->IsKeyItem() && cv::GetValue(item).find(u'.') != std::u16string::npos;
        if (object || reference) DumpState(store, theme, scale, sectionName, item->GetName(), pamFolder);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string stylesFile, pamFolder;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that comes last, without its value, fails this test and ends in the usage message.
    if (arg == "--styles" && i + 1 < argc) {
      stylesFile = argv[++i];
    } else if (arg == "--pam" && i + 1 < argc) {
      pamFolder = argv[++i];
    } else {
      std::fprintf(stderr, "usage: stylesdump [--styles FILE] [--pam DIR]\n");
      return 2;
    }
  }
  std::string text = cv::BuiltInStylesText();
  if (!stylesFile.empty()) {
    // Binary mode hands the bytes to the parser unchanged, line ends included.
    std::ifstream in(stylesFile, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "stylesdump: cannot read %s\n", stylesFile.c_str());
      return 1;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  try {
    for (int32_t theme : {cv::kLightTheme, cv::kDarkTheme}) {
      // Each theme gets its own stream and store over the same text, so nothing read or resolved
      // for the light theme carries over to the dark one.
      auto stream = cv::TRef<cv::TStringStream>::Adopt(cv::New<cv::TStringStream>(text));
      auto store = cv::TRef<cv::TStylesStore>::Adopt(
          cv::New<cv::TStylesStore>(stream.Get(), theme == cv::kDarkTheme ? u"darkcolors" : u"lightcolors"));
      DumpStore(store.Get(), theme, pamFolder);
    }
  } catch (const cv::Exception& e) {
    // Lines printed before the exception stay on standard output, so a caller has to look at the
    // exit code to know that the dump is complete.
    std::fprintf(stderr, "stylesdump: %s\n", Utf8(e.Message()).c_str());
    return 1;
  }
  return 0;
}
