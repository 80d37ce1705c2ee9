// orveval: the animated values of a slide's objects at given times.
//   orveval [--in MS] [--out MS] [--reload PROJECT2] PROJECT SLIDE T...
// SLIDE is the number N of the section "Slide<N>"; T are slide-relative
// times in ms, evaluated in the order given, as frames would be. The span
// is the slide's length from "Times" plus the out-transition length; the
// transition lengths come from the options (default 0). With --reload the
// props are loaded from PROJECT and then reloaded from PROJECT2, and each
// line tells whether the object kept its props.
// One line per object and time: "t=T PATH TYPE", the 15 values as
// NAME=VALUE, then each group's time fraction as GROUP.T=FRACTION ("-"
// when no keyframe sets the group).
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "core/cvIni.h"
#include "core/cvUTF8.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "slides/cvOrvObjectProps.h"

namespace {

using namespace cv;

constexpr int32_t kValueDecimals = 6;

int Usage() {
  std::cerr << "usage: orveval [--in MS] [--out MS] [--reload PROJECT2] PROJECT SLIDE T...\n";
  return 2;
}

std::string Number(double v) { return Utf16ToUtf8(FloatToStrTrimmed(v, kValueDecimals)); }

std::string TypeName(TOrvObjectType type) {
  if (type == pot_AniImage) return "AniImage";
  const char16_t* name = ObjectTypeName(type);
  return name ? Utf16ToUtf8(name) : "Unknown";
}

// Holds every props of the tree, so that none of them is freed (and its
// memory handed to a new one) while a reload runs.
void Collect(TOrvObjectProps* props, std::vector<TRef<TOrvObjectProps>>& held, std::set<const TOrvObjectProps*>& seen) {
  held.emplace_back(props);
  seen.insert(props);
  for (int32_t i = 0; i < props->ChildCount(); ++i) Collect(props->Child(i), held, seen);
}

void Print(TOrvObjectProps* props, const std::string& parent, double t, const std::set<const TOrvObjectProps*>* before) {
  std::string path = parent.empty() ? std::string(props->NodeName.View()) : parent + "/" + std::string(props->NodeName.View());
  std::cout << "t=" << Number(t) << " " << path << " " << TypeName(props->Type);
  if (before) std::cout << (before->count(props) ? " kept" : " new");
  for (int32_t row = 0; row < kRowCount; ++row) {
    std::cout << " " << Utf16ToUtf8(AnimatedFieldDesk[row].Name) << "=" << Number(props->Values[row]);
  }
  for (int32_t g = 0; g < kGroupCount; ++g) {
    bool set = false;
    for (int32_t k = 0; k < props->KeyFrameCount() && !set; ++k) set = props->KeyFrame(k)->SetsGroup(g);
    std::cout << " " << Utf16ToUtf8(ParamGroupNames[g]) << ".T=" << (set ? Number(props->Cursors[g].Fraction) : "-");
  }
  std::cout << "\n";
  for (int32_t i = 0; i < props->ChildCount(); ++i) Print(props->Child(i), path, t, before);
}

// "opt_synchpos" N of the section, nil without it.
TIniItem* SyncPosition(TIniSection* section, int32_t number) {
  return section ? section->FindItemNumbered(u"opt_synchpos", number) : nullptr;
}

struct TSlide {
  TRef<TIniFile> project = TRef<TIniFile>::Adopt(New<TIniFile>());
  TIniObject* root = nullptr;
  TOrvTimes times;
};

bool OpenSlide(const std::string& file, int32_t number, int32_t in, int32_t out, TSlide& slide) {
  if (!slide.project->LoadFromFile(Utf8ToUtf16(file))) {
    std::cerr << "orveval: cannot read " << file << "\n";
    return false;
  }
  TIniSection* section = FindSection(slide.project.Get(), u"Slide" + IntToDecStr(number));
  if (!section) {
    std::cerr << "orveval: " << file << " has no section Slide" << number << "\n";
    return false;
  }
  for (TIniObject* o = section->FirstObject(); o && !slide.root; o = section->NextObject(o)) {
    if (o->ValueBytes().CompareText(u"Root") == 0) slide.root = o;
  }
  if (!slide.root) {
    std::cerr << "orveval: Slide" << number << " has no object of type Root\n";
    return false;
  }
  TIniSection* timesSection = FindSection(slide.project.Get(), u"Times");
  int32_t start = number > 1 ? GetInteger(SyncPosition(timesSection, number - 1), 0) : 0;
  int32_t end = GetInteger(SyncPosition(timesSection, number), start);
  slide.times = {end - start + out, in, out};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t in = 0, out = 0;
  std::string reload;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--in" || arg == "--out" || arg == "--reload") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--reload") {
        reload = value;
      } else {
        (arg == "--in" ? in : out) = std::atoi(value.c_str());
      }
    } else {
      args.push_back(arg);
    }
  }
  if (args.size() < 3) return Usage();
  const int32_t number = std::atoi(args[1].c_str());
  if (number < 1) return Usage();

  try {
    TSlide slide;
    if (!OpenSlide(args[0], number, in, out, slide)) return 1;
    TRef<TOrvObjectProps> props = TRef<TOrvObjectProps>::Adopt(New<TOrvObjectProps>());
    LoadObjectProps(props.Get(), slide.root, slide.times);

    TSlide second;
    std::set<const TOrvObjectProps*> before;
    std::vector<TRef<TOrvObjectProps>> held;
    if (!reload.empty()) {
      if (!OpenSlide(reload, number, in, out, second)) return 1;
      Collect(props.Get(), held, before);
      LoadObjectProps(props.Get(), second.root, second.times);
    }
    for (size_t i = 2; i < args.size(); ++i) {
      double t = std::strtod(args[i].c_str(), nullptr);
      EvaluateObjectProps(props.Get(), t, true);
      Print(props.Get(), "", t, reload.empty() ? nullptr : &before);
    }
  } catch (const Exception& e) {
    std::cerr << "orveval: " << Utf16ToUtf8(e.Message()) << "\n";
    return 1;
  }
  return 0;
}
