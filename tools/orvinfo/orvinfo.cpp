// Prints a project as the show source reads it: the options, the slide
// spans with their end actions and programs, each slide's transition, and
// the answers of the timeline for the times and slide indexes asked.
//   orvinfo PROJECT [--at TIME]... [--span INDEX]...
// A copy of the tool named with the extension ".scr" reads the project as
// the screen saver does. Errors go to standard error; the exit code is 1.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvIni.h"
#include "core/cvIniParser2.h"
#include "core/cvUTF8.h"
#include "core/cxExceptions.h"
#include "effects/cvOrvTypes2.h"
#include "show/cvOrvFileAccessor2.h"
#include "slides/cvOrvSource2.h"

using namespace cv;

namespace {

// Indexed by EffectType, so the order has to follow the effect constants and the last entry has to
// be the one for kEffectSlideMade, the upper bound PrintTransition tests before the lookup.
const char* const kTypeNames[] = {"none",  "dissolve", "hourhand", "shapes", "gates", "page", "mosaic",
                                  "push",  "slide",    "curling",  "flip",   "swap",  "slide-made"};

// Without a precision, to_chars gives the shortest text that reads back as the same value of type
// T, whatever the locale. A float 0.1 therefore prints as 0.1 and not with the digits it would
// have as a double, while a double 100000 prints as 1e+05, which is shorter than 100000. The text
// has no terminating zero, so its end comes from result.ptr.
template <class T>
std::string Number(T value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

std::string Text(const std::u16string& text) { return Utf16ToUtf8(text); }

// A span from 0 to 5000 with transitions of 1000 and 500 reads "[0, 5000] in 1000 next 500".
std::string SpanText(const TSlideSpan& span) {
  return "[" + Number(span.Start) + ", " + Number(span.End) + "] in " + Number(span.InTransition) + " next " +
         Number(span.NextTransition);
}

void PrintOptions(TOrvSource* source) {
  TORVEffectManager* manager = source->GetEffectManager();
  const TFColor hider = source->GetHiderColor();
  std::printf("size %d x %d\n", manager->GetWidth(), manager->GetHeight());
  std::printf("screensaver %d\n", source->IsScreenSaver() ? 1 : 0);
  std::printf("repeat %d\n", source->GetRepeatMode());
  std::printf("pausewheninactive %d\n", source->PausesWhenInactive() ? 1 : 0);
  std::printf("hidercolor %d %d %d\n", hider.R, hider.G, hider.B);
  std::printf("unsharpamount %s\n", Number(source->GetUnsharpAmount()).c_str());
  std::printf("motionblur %d %d\n", source->GetMotionBlurFrames(), source->GetMotionBlurFade());
  std::printf("defaultlength %s\n", Number(source->GetDefaultLength()).c_str());
  std::printf("defaulttransitions %zu\n", source->GetDefaultEffects().size());
  std::printf("slides %d\n", source->GetSlideCount());
  std::printf("length %s\n", Number(source->GetShowLength()).c_str());
}

// One digit for each flag, with every nonzero value shown as 1: the flags 1, 0, 2 give "101". The
// "-" for an empty list keeps the number of fields in the line constant.
std::string FlagsText(const TOrvEffect& effect) {
  std::string text;
  for (uint8_t flag : effect.Flags) text += flag ? '1' : '0';
  return text.empty() ? "-" : text;
}

void PrintTransition(TOrvSource* source, int32_t index) {
  double length = 0;
  float softness = 0;
  // The call hands length and softness back beside the effect. They are printed as "length" and
  // "softness", while the effect's own Softness goes out as "edge".
  TRef<TOrvEffect> effect = TRef<TOrvEffect>::Adopt(ReadSlideTransition(source, index, length, softness));
  if (!effect) {
    std::printf("transition %d none\n", index);
    return;
  }
  const int32_t type = effect->EffectType;
  // The range test guards the table lookup; a type outside it is printed as "unknown", and its
  // number still follows in the line.
  const char* name = type >= 0 && type <= kEffectSlideMade ? kTypeNames[type] : "unknown";
  std::string ints;
  for (size_t i = 0; i < effect->IntParams.size(); ++i) {
    // The mosaic seed is drawn anew each time.
    const bool seed = type == kEffectMosaic && i == 3;
    // Commas go before each value but the first. The fourth value of a mosaic is replaced by the
    // word, as in "8,6,0,seed", so that a random number does not make the output of two runs
    // differ.
    ints += (i ? "," : "") + (seed ? std::string("seed") : Number(effect->IntParams[i]));
  }
  std::string floats;
  for (size_t i = 0; i < effect->FloatParams.size(); ++i) floats += (i ? "," : "") + Number(effect->FloatParams[i]);
  std::printf("transition %d %s type %d variants %d length %s softness %s edge %s flags %s ints %s floats %s",
              index, name, type, effect->VariantCount, Number(length).c_str(), Number(softness).c_str(),
              Number(effect->Softness).c_str(), FlagsText(*effect).c_str(), ints.empty() ? "-" : ints.c_str(),
              floats.empty() ? "-" : floats.c_str());
  // This field is optional, so it stands last, where its absence shifts no other field.
  if (effect->CustomEffect) std::printf(" section %s", Text(effect->CustomEffect->GetName()).c_str());
  std::printf("\n");
}

void PrintSlides(TOrvSource* source) {
  const TSlideInfoList& slides = source->GetSlides();
  for (int32_t i = 0; i < source->GetSlideCount(); ++i) {
    const TSlideInfo& slide = slides[static_cast<size_t>(i)];
    double value = 0;
    // The value is printed only when the answer is true; the program below is treated the same
    // way.
    const bool waits = source->GetEndAction(i, value);
    std::u16string program;
    const bool runs = source->GetRunApp(i, program);
    // The string built for "waits" is a temporary that lives until the end of the whole printf
    // statement, so its c_str() stays valid for the call.
    std::printf("slide %d id \"%s\" %s %s", i, Text(slide.SlideId).c_str(), SpanText(slide).c_str(),
                waits ? ("waits " + Number(value)).c_str() : "goes on");
    if (runs) std::printf(" runs \"%s\"", Text(program).c_str());
    std::printf("\n");
  }
  // A second pass, so that the transitions form a block of their own after all slide lines.
  for (int32_t i = 0; i < source->GetSlideCount(); ++i) PrintTransition(source, i);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "orvinfo: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: orvinfo PROJECT [--at TIME]... [--span INDEX]...\n");
    return 2;
  }
  // Each question is a flag, true for --at and false for --span, with its value still as text.
  // They are answered in the order given, after the project itself has been printed.
  std::vector<std::pair<bool, std::string>> questions;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    // All options are checked before the project is loaded, so a wrong one ends with code 2 and
    // nothing on standard output. An option without a value after it is refused here too.
    if ((option != "--at" && option != "--span") || i + 1 >= argc) {
      std::fprintf(stderr, "orvinfo: unknown option %s\n", argv[i]);
      return 2;
    }
    questions.emplace_back(option == "--at", argv[++i]);
  }
  try {
    const std::u16string name = ValidUtf8Bytes(argv[1]).ToUnicode();
    TRef<TIniFile> tree = TRef<TIniFile>::Adopt(New<TIniFile>());
    if (!tree->LoadFromFile(name)) return Fail(std::string("cannot read ") + argv[1]);
    TRef<TRealFileSource> files = TRef<TRealFileSource>::Adopt(New<TRealFileSource>());
    TRef<TFileAccessor> accessor = TRef<TFileAccessor>::Adopt(New<TFileAccessor>(files.Get()));
    // The source is made over the accessor and the tree, and the accessor over the files. As
    // locals they let go in reverse order, the source first.
    TRef<TOrvSource> source = TRef<TOrvSource>::Adopt(CreateOrvSource(accessor.Get(), tree.Get(), false));
    PrintOptions(source.Get());
    PrintSlides(source.Get());
    for (const auto& [at, value] : questions) {
      if (at) {
        // The time is echoed as parsed, so "1e3" is shown as 1000.
        const double time = std::strtod(value.c_str(), nullptr);
        std::printf("at %s slide %d\n", Number(time).c_str(), source->FindSlideAtTime(time));
      } else {
        const int32_t index = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
        TSlideSpan span;
        // A statement of its own, because the call fills the span: inside the printf, the order of
        // this call and SpanText would not be fixed.
        const int32_t loop = source->GetSlideSpan(index, span);
        std::printf("span %d loop %d %s\n", index, loop, SpanText(span).c_str());
      }
    }
  } catch (const EAssertionFailed& e) {
    // Without the line, which says nothing to a reader of the project.
    return Fail(Text(e.Text()) + " (" + Text(e.UnitName()) + ")");
  } catch (const Exception& e) {
    // Lines printed before the exception remain on standard output, so exit code 1 can follow a
    // partial listing.
    return Fail(Text(e.Message()));
  }
  return 0;
}
