// orvslide: a slide of a project as the player builds it, stepped through
// times and mouse events.
//   orvslide [--size WxH] [--out MS] PROJECT SLIDE STEP...
// SLIDE is N of the section "Slide<N>"; the slide measures 1920 x 1080
// unless --size says otherwise. A STEP is "t=MS" (show time: the slide is
// updated and every object printed, then drawn as far as its change flags
// go) or "move:X,Y", "down:X,Y", "up:X,Y" (a left-button event at a screen
// point; "held" before the colon, as in "held-move:X,Y", adds the held
// left button), printing the hit object and the action record.
// Object lines: "PATH plane o=(X,Y,Z) x=(..) y=(..) z=(..) content=(X,Y)
// required=(W,H) mag=M visible=V side=S hidden=H redraw=R".
#include <cstdio>
#include <iostream>
#include <string>

#include "core/cvIni.h"
#include "core/cvUTF8.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "slides/cvOrvObjects4.h"

namespace {

using namespace cv;

int Usage() {
  std::cerr << "usage: orvslide [--size WxH] [--out MS] PROJECT SLIDE STEP...\n";
  return 2;
}

std::string Number(double v) {
  std::string text = Utf16ToUtf8(FloatToStrTrimmed(v, 3));
  return text == "-0" ? "0" : text;
}

std::string Point(T3DPoint p) { return "(" + Number(p.X) + "," + Number(p.Y) + "," + Number(p.Z) + ")"; }

struct TSlideSize {
  TSize size{1920, 1080};
  TSize Get() { return size; }
  TIniList* Section(std::u16string_view) { return nullptr; }
};

void PrintObject(TOrvObject* o, const std::string& path) {
  std::cout << path << " plane o=" << Point(o->plane.Origin) << " x=" << Point(o->plane.AxisX)
            << " y=" << Point(o->plane.AxisY) << " z=" << Point(o->plane.AxisZ) << " content=(" << Number(o->contentX)
            << "," << Number(o->contentY) << ") required=(" << Number(o->requiredSize.X) << ","
            << Number(o->requiredSize.Y) << ") mag=" << Number(o->depthFactor) << " visible=" << int(o->visible)
            << " side=" << int(o->SideShown()) << " hidden=" << int(o->hiddenByAncestor)
            << " redraw=" << int(o->NeedsRedraw()) << "\n";
  for (int32_t i = 0; i < o->ChildCount(); ++i) PrintObject(o->Child(i), path + "/" + Utf16ToUtf8(o->Child(i)->name));
}

bool ParsePoint(const std::string& text, TFloatPoint& p) {
  return std::sscanf(text.c_str(), "%f,%f", &p.X, &p.Y) == 2;
}

int Run(int argc, char** argv) {
  TSlideSize size;
  double out = 0;
  int a = 1;
  for (; a + 1 < argc && std::string(argv[a]).rfind("--", 0) == 0; a += 2) {
    std::string option = argv[a];
    if (option == "--size") {
      if (std::sscanf(argv[a + 1], "%dx%d", &size.size.cx, &size.size.cy) != 2) return Usage();
    } else if (option == "--out") {
      out = std::atof(argv[a + 1]);
    } else {
      return Usage();
    }
  }
  if (argc - a < 3) return Usage();
  TRef<TIniFile> tree = TRef<TIniFile>::Adopt(New<TIniFile>());
  if (!tree->LoadFromFile(Utf8ToUtf16(argv[a]))) {
    std::cerr << "orvslide: cannot read " << argv[a] << "\n";
    return 1;
  }
  const int32_t n = std::atoi(argv[a + 1]);
  TIniSection* slideSection = FindSection(tree.Get(), u"Slide" + Utf8ToUtf16(std::to_string(n)));
  if (!slideSection) {
    std::cerr << "orvslide: no slide " << n << "\n";
    return 1;
  }
  TRef<TOrvSlideHost> host = TRef<TOrvSlideHost>::Adopt(New<TOrvSlideHost>(
      nullptr, false, u"", TOrvSlideHost::TSlideSizeProc::Of<&TSlideSize::Get>(&size),
      TOrvSlideHost::TSectionProc::Of<&TSlideSize::Section>(&size), TOrvSlideHost::TEffectResourceProc{}));
  TRef<TOrvSlide> slide = TRef<TOrvSlide>::Adopt(New<TOrvSlide>(host.Get(), 1, nullptr));
  // The slide of the section "Slide<N>" has the index N - 1: it starts at
  // the end of slide N - 1 and ends at "opt_synchpos<N>".
  slide->Load(FindSection(tree.Get(), u"Main"), slideSection, FindSection(tree.Get(), u"Times"), false, n - 1, 0, out,
              false);
  for (int i = a + 2; i < argc; ++i) {
    std::string step = argv[i];
    if (step.rfind("t=", 0) == 0) {
      const double t = std::atof(step.c_str() + 2);
      slide->Update(t, true);
      std::cout << "t=" << Number(t) << " slide start=" << Number(slide->start) << " end=" << Number(slide->end)
                << "\n";
      for (int32_t c = 0; c < slide->ChildCount(); ++c)
        PrintObject(slide->Child(c), Utf16ToUtf8(slide->Child(c)->name));
      slide->CommitDrawnState(true);
      continue;
    }
    uint32_t shift = 0;
    if (step.rfind("held-", 0) == 0) {
      shift = kShiftLeftHeld;
      step = step.substr(5);
    }
    const size_t colon = step.find(':');
    TFloatPoint p;
    if (colon == std::string::npos || !ParsePoint(step.substr(colon + 1), p)) return Usage();
    const std::string kind = step.substr(0, colon);
    const int32_t event = kind == "move" ? kMouseMove : kind == "down" ? kMouseDown : kind == "up" ? kMouseUp : -1;
    if (event < 0) return Usage();
    TOrvActionInfo action;
    TOrvObject* hit = TOrvSlide::HitTestAndButtonState(slide.Get(), shift, p, kLeftButton, event, action, true);
    std::cout << argv[i] << " hit=" << (hit ? Utf16ToUtf8(hit->name) : "-") << " action=" << action.Kind << ","
              << action.Number << "," << Utf16ToUtf8(action.Text) << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "orvslide: " << e.what() << "\n";
    return 1;
  }
}
