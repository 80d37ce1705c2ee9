/*
 * Runs the player window: input callbacks from the viewer and the mouse monitor become actions,
 * and ExecuteAction carries them out on the viewer. OpenShow loads and checks a show before it
 * becomes the current one; Source then hands its slide data to the methods that work out slide
 * times. The run stack holds the command lines of calling shows, pushed when a nested show has
 * opened and popped when it closes. CloseQuery decides between closing, starting another show and
 * returning to a caller. It reads the flags Closing and EndedCloses, so they are set before a
 * close is asked for.
 */
#include "engine/MainUnit.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/SysLock.h"
#include "core/cvIni.h"
#include "core/cvLists.h"
#include "core/cvLog.h"
#include "core/cxCommandLine.h"
#include "core/cxExceptions.h"
#include "core/cvUtils.h"
#include "core/cxFileUtils.h"
#include "engine/cvFormUtils.h"
#include "engine/cvOrvDialogUtils.h"
#include "engine/cvOrvEngine2.h"
#include "engine/cvOrvInputMapping.h"
#include "engine/cvOrvShowViewer.h"
#include "engine/cvOrvStartup.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "platform/win/cvApplication.h"
#include "platform/win/cvScreenSaver.h"
#include "platform/win/cxFileUtilsEx.h"
#include "platform/win/cxScreen.h"
#include "show/cvOrvLoader2.h"
#include "show/cvOrvUnpack.h"
#include "show/cvProjectTreeLock.h"
#include "slides/cvOrvSource2.h"
#include "ui/toolkit/cvDrawFormServices.h"
#include "winport/winmm/winmm.h"

namespace cv {

namespace {

constexpr int kSlideshowNotAssignedLine = 277;
constexpr int32_t kMainFormKind = 0;
constexpr uint32_t kMainFormColor = 0x000000;
constexpr int32_t kCursorNone = -1;
constexpr int32_t kCursorArrow = 0;
constexpr int32_t kCursorHand = 4;
constexpr int32_t kHideCursorAlways = 1;
constexpr int32_t kHideCursorWhenIdle = 2;
constexpr int32_t kRunAppOnExitOpenShow = 2;
// One below the int32 maximum, so that NextSlideTime can add 1 to an index limited by it without
// overflow.
constexpr int32_t kNoLastSlide = 2147483646;
constexpr uint32_t kCtrlOnly = 8;
constexpr uint16_t kKeyEnter = 13;
constexpr uint16_t kKeyEscape = 27;
constexpr uint16_t kKeyF1 = 0x70;
constexpr const char16_t* kNavPanelHoverName = u"NavPanel";
constexpr const char16_t* kDefaultPackedExtension = u".ovshow";

// The keys that release a show held at a barrier when the project does not
// let the keyboard control a synchronised show.
constexpr uint16_t kHoldReleaseKeys[] = {0x13, 0x20, 0x22, 0x27, 0xA7, 0xB0, 0xB3};

// Positions are added up in 64 bits and cut here to what the viewer takes: 3000000000 ms becomes
// 2147483647 instead of wrapping to a negative time.
int32_t Saturated(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Positive infinity becomes half the int64 maximum, so two such times can still be added; NaN and
// negative infinity become 0. Finite values are cut to 9.0e15, below 2^53, where a double still
// holds whole milliseconds exactly.
int64_t RoundedMs(double value) {
  if (!std::isfinite(value)) return value > 0 ? INT64_MAX / 2 : 0;
  return std::llround(std::clamp(value, -9.0e15, 9.0e15));
}

std::u16string Quoted(const std::u16string& text) { return u"\"" + text + u"\""; }

void Log(const std::u16string& line) { GetCurrentLog()->WriteText(line); }

// The first token that is no switch, and the start position of the text's
// "slide" and "time" switches.
std::u16string ParseShowCommand(const std::u16string& text, int32_t& start, bool& startIsTime) {
  TStringList* tokens = New<TStringList>();
  TCommandsStorage* storage = New<TCommandsStorage>();
  ParseCommandLine(text, tokens, storage);
  std::u16string name;
  for (int32_t i = 0; i < tokens->GetCount(); ++i) {
    std::u16string token = tokens->GetString(i);
    if (!token.empty() && token[0] != u'-') {
      name = token;
      break;
    }
  }
  GetStartPositionOf(storage, start, startIsTime);
  storage->Free();
  tokens->Free();
  return name;
}

}  // namespace

TMainForm* CreateMainForm() {
  TFormServices* services = AllocDrawFormServices(kMainFormKind, kMainFormColor);
  return CreateComponent<TMainForm>(services->RootControl, true, true, true);
}

TMainForm::TMainForm(TFrameControl* owner) : TFormComponent(owner) {
  if (Services) {
    Services->OnCloseQuery = TMethod<bool(TFormServices*)>::Of<&TMainForm::CloseQuery>(this);
    POINT ppi = GetScreen()->GetPixelsPerInch();
    // The minimum is given for 96 pixels per inch and scaled to the screen: at 144 the 320 by 180
    // become 480 by 270.
    Services->SetMinSize(TSize{kMinFormWidth * std::max<int32_t>(ppi.x, 1) / 96,
                               kMinFormHeight * std::max<int32_t>(ppi.y, 1) / 96});
  }
  RunStack = New<TList>();
  Viewer = CreateComponent<TOrvShowViewer>(this, true, true, true);
  Viewer->OnMouse = TViewerMouseMethod::Of<&TMainForm::OnViewerMouse>(this);
  Viewer->OnWheel = TViewerWheelMethod::Of<&TMainForm::OnViewerWheel>(this);
  Viewer->OnKey = TViewerKeyMethod::Of<&TMainForm::OnViewerKey>(this);
  Viewer->OnPosition = TViewerPositionMethod::Of<&TMainForm::OnViewerPosition>(this);
  Viewer->OnAction = TViewerActionMethod::Of<&TMainForm::OnViewerAction>(this);
  Viewer->OnPicture = TViewerPictureMethod::Of<&TMainForm::OnViewerPicture>(this);
  // The monitor needs a drawn form to watch. With other services it is not made here, which is why
  // the rest of the class tests MouseMonitor before using it.
  if (auto* services = dynamic_cast<TDrawFormServices*>(Services)) {
    MouseMonitor = New<TMouseMonitor>(services->Form, true);
    MouseMonitor->SetOnEnter(TMouseMonitorMethod::Of<&TMainForm::OnMouseEnterLeave>(this));
    MouseMonitor->SetOnLeave(TMouseMonitorMethod::Of<&TMainForm::OnMouseEnterLeave>(this));
    MouseMonitor->OnIdle = TMouseMonitorMethod::Of<&TMainForm::OnIdleChanged>(this);
    MouseMonitor->OnPoll = TMouseMonitorMethod::Of<&TMainForm::OnPoll>(this);
    MouseMonitor->OnActivation = TMouseActivationMethod::Of<&TMainForm::OnActivation>(this);
  }
  StartTime = ReadMsClock();
  timeBeginPeriod(1);
}

void TMainForm::Dispose() {
  if (MouseMonitor) MouseMonitor->Detach();
  MouseMonitor = nullptr;
  cv::Free(InputMapping);
  InputMapping = nullptr;
  if (RunStack) RunStack->FreeItems();
  cv::Free(RunStack);
  RunStack = nullptr;
  TFormComponent::Dispose();
}

// Borrowed result: the locator reference is given back before the return, so the pointer must not
// be kept across OpenShow. It is null with no show or with a source of another type, and the slide
// methods below test for that.
TOrvSource* TMainForm::Source() {
  TOrvShowLocator* locator = GetCurrentShowLocator();
  TOrvSource* source = locator ? dynamic_cast<TOrvSource*>(locator->GetSource()) : nullptr;
  cv::Free(locator);
  return source;
}

bool TMainForm::OpenFromCommandLine() {
  Startup = HasRawArgument(u"-startup");
  SetPlayerCover(CommandLineStorage()->GetCommand(u"cover") != nullptr);
  SetEngineCover(PlayerCover());
  std::u16string name;
  // A name given as -filename is a project; without it the show is packed, taken from -exename or
  // from the player's own file. ArgumentShowName keeps the project's full name so that
  // OpenAnotherShow can recognise it and open it as a project again.
  FromFilename = GetSwitchValue(u"filename", 0, name);
  if (!FromFilename && !GetSwitchValue(u"exename", 0, name)) name = ModuleFileName();
  name = ResolveRelativePath(ExeFolder(), name, u'\\');
  ArgumentShowName = FromFilename ? name : u"";
  int32_t start;
  bool startIsTime;
  GetStartPosition(start, startIsTime);
  if (!OpenShow(name, !FromFilename, start, startIsTime)) return false;
  TOrvShowLocator* locator = GetCurrentShowLocator();
  // OpenAnotherShow refuses a packed show of a different version. OpenShow does not change this
  // value, so later shows are measured against the first one.
  if (locator) ShowVersion = locator->Version;
  cv::Free(locator);
  Viewer->SetPause(false);
  return true;
}

bool TMainForm::OpenShow(const std::u16string& name, bool isPackedShow, int32_t start, bool startIsTime) {
  const bool wasPlaying = !Viewer->Paused;
  if (wasPlaying) Viewer->SetPause(true);
  // Every failure gives the pause of the running show back and leaves its
  // locator and input mapping as they were.
  TOrvShowLocator* locator = nullptr;
  auto fail = [&]() {
    cv::Free(locator);
    if (wasPlaying) Viewer->SetPause(false);
    return false;
  };
  if (!isPackedShow) {
    PrepareFFmpegFolder(nullptr);
    locator = OpenProjectShow(NormalizeSlashes(name));
    if (!locator) {
      ShowErrorBox(Services, std::u16string(kCantLoadProjectText) + u"\r" + Quoted(name));
      return fail();
    }
  } else {
    std::u16string errorText;
    // The located name is tried first, then the same name with the default extension. The message
    // gives the error of the first try, as secondError is dropped.
    locator = OpenPackedShow(LocateShowFile(name), errorText);
    const std::u16string besideName = ReplaceExtension(name, kDefaultPackedExtension);
    if (!locator) {
      std::u16string secondError;
      locator = OpenPackedShow(besideName, secondError);
    }
    if (!locator) {
      ShowErrorBox(Services, (errorText.empty() ? std::u16string(kCantLoadShowText) : errorText) + u"\r" +
                                 Quoted(name) + u" or " + Quoted(besideName));
      return fail();
    }
  }
  PrepareShowEnvironment(locator);
  if (!locator) AssertFailure(u"Slideshow not Assigned", kMainUnit, kSlideshowNotAssignedLine);
  if (!CanStartShow(Services, locator)) return fail();
  // A show whose source cannot be made, or that has no slide, is refused
  // here, before it replaces the running one.
  try {
    auto* source = dynamic_cast<TOrvSource*>(locator->GetSource());
    if (!source || source->GetSlideCount() < 1) {
      ShowErrorBox(Services, kNoSlidesText);
      return fail();
    }
  } catch (const Exception& e) {
    ShowErrorBox(Services, e.Message());
    return fail();
  }
  TIniFile* tree = locator->ProjectTree;
  // Started as a screen saver with /s, the player must get saver mode for itself and gives up if
  // one is already running. In the ordinary case the system's saver is held off until CloseQuery
  // resumes it.
  if (IsScreenSaverFileName(ModuleFileName()) && (HasRawArgument(u"/s") || HasRawArgument(u"/S"))) {
    TScreenSaverUtils* saver = GetScreenSaverUtils();
    if (saver->IsAlreadyRunning() || !saver->EnterSaverMode()) return fail();
  } else {
    GetScreenSaverUtils()->SuspendSaver();
  }
  SetCurrentShowLocator(locator);
  cv::Free(InputMapping);
  InputMapping = New<TInputMappingClass>(tree);
  std::u16string caption, exeName;
  int32_t hideCursor, hideInterval;
  {
    TProjectTreeRead scope(tree);
    WheelEnabled = !IniReadBool(tree, u"Main", u"opt_lockwheel", false);
    IniReadString(tree, caption, u"Main", u"opt_scr_caption", kDefaultCaption);
    hideCursor = IniReadInteger(tree, u"Main", u"opt_hidecursor", 0);
    hideInterval = IniReadInteger(tree, u"Main", u"opt_hc2_hideinterval", 0);
    IniReadString(tree, exeName, u"Main", u"opt_exefn", u"");
  }
  if (Services) Services->SetCaption(caption);
  if (MouseMonitor) {
    if (hideCursor == kHideCursorAlways) {
      MouseMonitor->SetIdleInterval(0);
      MouseMonitor->SetIdle(true);
    } else if (hideCursor == kHideCursorWhenIdle) {
      // The option is multiplied in 64 bits and cut to the int32 range: 5 gives 5000, 3000000
      // gives 2147483647 and a negative value gives 0.
      MouseMonitor->SetIdleInterval(static_cast<int32_t>(std::clamp<int64_t>(int64_t(hideInterval) * 1000, 0, INT32_MAX)));
      MouseMonitor->SetIdle(true);
    } else {
      MouseMonitor->SetIdleInterval(0);
      MouseMonitor->SetIdle(false);
    }
  }
  try {
    Viewer->OpenShow(locator->Accessor, tree, 0);
  } catch (const Exception& e) {
    ShowErrorBox(Services, e.Message());
    return fail();
  }
  // A slide start is an index from zero here, and index 0 needs no jump. A time start is applied
  // even when it is 0.
  if (start > 0 || startIsTime) Viewer->SetPosition(startIsTime ? start : SlideStartTime(start));
  if (wasPlaying) Viewer->SetPause(false);
  ShowFile = name;
  if (!isPackedShow && !exeName.empty()) {
    ShowFile = exeName;
    SetPreviewReplacement(TReplacePair{exeName, name});
  }
  ShowFolder = ExtractFolder(ShowFile, false);
  cv::Free(locator);
  return true;
}

// An index below 0 counts as 0. A slide without an opening transition is entered 1 ms after its
// start, so a start of 5000 gives 5001, or 5000 when it has a transition. A position past the last
// slide gets no extra millisecond.
int32_t TMainForm::SlideStartTime(int32_t index) {
  TOrvSource* source = Source();
  if (!source) return 0;
  if (index < 0) index = 0;
  TSlideSpan span{};
  source->GetSlideSpan(index, span);
  int64_t start = RoundedMs(span.Start);
  if (span.InTransition <= 0 && !IsPastLastSlide(index)) start += 1;
  return Saturated(start);
}

bool TMainForm::IsPastLastSlide(int32_t index) {
  TOrvSource* source = Source();
  return source && source->GetRepeatMode() != kRepeatModeRepeat && index >= source->GetSlideCount();
}

int32_t TMainForm::NextSlideTime(int32_t time, bool paused) {
  TOrvSource* source = Source();
  if (!source) return time;
  // In repeat mode there is no last slide. Otherwise a show already on its last slide goes one
  // index further, to the start of the span behind it.
  const int32_t last = source->GetRepeatMode() != kRepeatModeRepeat ? source->GetSlideCount() - 1 : kNoLastSlide;
  int32_t i = std::min(last, source->FindSlideAtTime(time));
  TSlideSpan span{};
  int64_t d;
  // Steps on until a slide starts after the given time. With starts at 0, 5000 and 10000 and a
  // time of 6000 the search begins at index 1 and stops at 2. Without a transition that gives
  // 10001; with one of 1000 ms it gives 10000, or 11000 when paused, where the transition is over.
  do {
    ++i;
    source->GetSlideSpan(i, span);
    d = RoundedMs(span.Start);
  } while (!(d > time || i >= last));
  if (span.InTransition > 0 || IsPastLastSlide(i)) return Saturated(paused ? d + RoundedMs(span.InTransition) : d);
  return Saturated(d + 1);
}

// Inside slide k the target is slide k - 1, at the point where its opening transition is over.
// With slides at 0, 5000 and 10000 and no transitions, 12000 goes to 5000, and a time within the
// first two slides goes to 0. When the target itself began less than kPreviousSlideGraceMs ago,
// because it is very short, the slide before it is taken instead.
int32_t TMainForm::PrevSlideTime(int32_t time) {
  TOrvSource* source = Source();
  if (!source) return 0;
  int32_t k = source->FindSlideAtTime(time);
  TSlideSpan span{};
  source->GetSlideSpan(k, span);
  if (time < span.End) {
    if (k < 2) return 0;
    --k;
    source->GetSlideSpan(k, span);
  }
  const int64_t r = RoundedMs(span.Start + span.InTransition);
  if (int64_t(time) - r >= kPreviousSlideGraceMs) return Saturated(r);
  if (k == 1) return 0;
  source->GetSlideSpan(k - 1, span);
  return Saturated(RoundedMs(span.Start + span.InTransition));
}

// The match is exact. When two slides share a name the first one wins.
int32_t TMainForm::FindSlideByName(const std::u16string& name) {
  TOrvSource* source = Source();
  if (!source) return -1;
  const TSlideInfoList& slides = source->GetSlides();
  for (size_t i = 0; i < slides.size(); ++i)
    if (slides[i].SlideId == name) return static_cast<int32_t>(i);
  return -1;
}

int32_t TMainForm::CurrentSlideIndex() {
  TOrvSource* source = Source();
  return source ? source->FindSlideAtTime(Viewer->Position) : 0;
}

void TMainForm::AskToClose() {
  if (auto* services = dynamic_cast<TDrawFormServices*>(Services))
    if (services->Form) services->Form->Close();
}

void TMainForm::ReleaseHold() {
  // A set-position request at the held time clears the hold.
  Viewer->SetPosition(Saturated(RoundedMs(Viewer->Engine->GetLoaderTime())));
}

bool TMainForm::ExecuteAction(const TOrvActionInfo& action) {
  if (!Viewer) return false;
  TOrvEngine* engine = Viewer->Engine;
  const bool paused = Viewer->Paused;
  switch (action.Kind) {
    case ak_Exit:
      Closing = true;
      AskToClose();
      return true;
    case ak_PrevSlide:
      Viewer->SetPositionAndPause(PrevSlideTime(Viewer->Position), paused);
      return true;
    case ak_NextSlide:
      // A show held at a barrier is let go by "next slide" and by the pause action; the usual jump
      // or pause change is then left out.
      if (engine && engine->Held())
        ReleaseHold();
      else
        Viewer->SetPositionAndPause(NextSlideTime(Viewer->Position, paused), paused);
      return true;
    case ak_Pause:
      if (engine && engine->Held())
        ReleaseHold();
      else
        Viewer->SetPause(!paused);
      return true;
    case ak_Print:
      Viewer->CapturePicture();
      return true;
    case ak_GotoSlide: {
      // Slides are numbered from 1 here and -1 stands for a search by name: number 3 goes to index
      // 2. An unknown name is logged and still counts as handled.
      int32_t number = action.Number;
      if (number == -1) {
        int32_t index = FindSlideByName(action.Text);
        if (index < 0) {
          Log(u"Go to slide: no slide is named " + action.Text);
          return true;
        }
        number = index + 1;
      }
      Viewer->SetPosition(SlideStartTime(number - 1));
      return true;
    }
    case ak_OpenWebsite: {
      std::u16string address = action.Text;
      if (address.rfind(u"http://", 0) != 0 && address.rfind(u"https://", 0) != 0) address = u"http://" + address;
      OpenAddressFromForm(Services, address);
      return true;
    }
    case ak_WriteEmail: {
      std::u16string address = action.Text;
      if (address.rfind(u"mailto:", 0) != 0) address = u"mailto:" + address;
      OpenAddressFromForm(Services, address);
      return true;
    }
    case ak_RunApp:
      OpenDocumentFromForm(Services, action.Text, ExeFolder());
      return true;
    case ak_RunAppAndExit:
      Closing = true;
      AskToClose();
      OpenDocumentFromForm(Services, action.Text, ExeFolder());
      return true;
    case ak_RunPresentation:
      return OpenAnotherShow(action.Text, false);
    case ak_Stop:
      Viewer->SetPause(true);
      Viewer->SetPosition(0);
      return true;
    case ak_RunPresentationAndReturn:
      return OpenAnotherShow(action.Text, true);
    case ak_CloseDialog:
      Closing = true;
      SetPlayerExitCode(kExitFailure);
      AskToClose();
      return true;
    case kSeekActionKind:
      Viewer->SetPositionAndPause(action.Number, paused);
      return true;
    default:
      return false;
  }
}

bool TMainForm::OpenAnotherShow(const std::u16string& commandLine, bool returnHere) {
  int32_t start = 0;
  bool startIsTime = false;
  std::u16string name = NormalizeSlashes(ParseShowCommand(commandLine, start, startIsTime));
  TOrvShowLocator* current = GetCurrentShowLocator();
  std::u16string exeName;
  if (current && current->ProjectTree) {
    TProjectTreeRead scope(current->ProjectTree);
    IniReadString(current->ProjectTree, exeName, u"Main", u"opt_exefn", u"");
  }
  cv::Free(current);
  // When the named file is missing, its path is worked out afresh from where this show now lies.
  // If the project's exe path was D:\out\main.exe and the target D:\out\sub\b.exe, a show now in
  // E:\tour looks for E:\tour\sub\b.exe and then for E:\tour\b.exe. If neither exists the name
  // stays as it was.
  if (!IsFilePresent(LocateShowFile(name)) && !exeName.empty()) {
    const std::u16string last = GetLastPathComponent(name);
    const std::u16string relativeFolder = MakeRelativePath(ExtractFolder(exeName, true), ExtractFolder(name, true));
    const std::u16string candidate =
        AddTrailingBackslash(ResolveRelativePath(AddTrailingBackslash(ShowFolder), relativeFolder, u'\\')) + last;
    if (IsFilePresent(LocateShowFile(candidate)))
      name = candidate;
    else if (IsFilePresent(AddTrailingBackslash(ShowFolder) + last))
      name = AddTrailingBackslash(ShowFolder) + last;
  }
  const bool isProject = !ArgumentShowName.empty() && name == ArgumentShowName;
  if (!isProject) {
    std::u16string version;
    const std::u16string located = LocateShowFile(name);
    std::u16string refusal;
    if (!ProbePackedShowVersion(located, version))
      refusal = std::u16string(IsFilePresent(located) ? kNotAShowText : kShowNotFoundText) + u"\r" + name;
    else if (version != ShowVersion)
      refusal = std::u16string(kVersionMismatchText) + u"\r" + name;
    if (!refusal.empty()) {
      ShowErrorBox(Services, refusal);
      // A show the closing player was to open instead: the player ends
      // with it unopened.
      if (InClose) SetPlayerExitCode(kExitFailure);
      return false;
    }
  }
  Log(u"Open show: " + name);
  // Built before OpenShow, which replaces ShowFile and the position. Slides count from 1 in the
  // command, so index 2 is stored as -slide 3.
  TRunStackItem* item = nullptr;
  if (returnHere)
    item = New<TRunStackItem>(Quoted(ShowFile) + u" -slide " + IntToDecStr(CurrentSlideIndex() + 1));
  const bool wasPaused = Viewer->Paused;
  if (!OpenShow(name, !isProject, start, startIsTime)) {
    // Without a return item the player ends with a failure code. With one, the calling show is
    // kept and gets its pause state back.
    if (!item) {
      SetPlayerExitCode(kExitFailure);
      Closing = true;
      AskToClose();
    } else {
      item->Free();
      Viewer->SetPause(wasPaused);
    }
    return false;
  }
  if (item) RunStack->Add(item);
  Viewer->SetPause(false);
  return true;
}

bool TMainForm::ReopenFromRunStack() {
  // The caller must make sure the stack is not empty. The entry is removed before the show is
  // opened, and the command line is copied out before the item is freed. It runs as
  // ak_RunPresentation, which pushes no new entry, so returning does not make the stack grow.
  auto* item = static_cast<TRunStackItem*>(RunStack->GetItem(RunStack->Count() - 1));
  RunStack->Delete(RunStack->Count() - 1);
  std::u16string commandLine = item->CommandLine;
  item->Free();
  return ExecuteAction(TOrvActionInfo{ak_RunPresentation, 0, commandLine});
}

bool TMainForm::CloseQuery(TFormServices*) {
  // Actions run from here can ask for a close again through AskToClose; that inner query is
  // answered with no, and the outer one decides.
  if (InClose) return false;
  InClose = true;
  bool allow = true;
  TOrvShowLocator* locator = GetCurrentShowLocator();
  if (locator) {
    int32_t mode;
    bool onlyAtLastSlide;
    std::u16string program;
    {
      TProjectTreeRead scope(locator->ProjectTree);
      mode = IniReadInteger(locator->ProjectTree, u"Main", u"opt_runapponexit", 0);
      onlyAtLastSlide = IniReadBool(locator->ProjectTree, u"Main", u"opt_runapponexitiflastslide", true);
      IniReadString(locator->ProjectTree, program, u"Main", u"opt_runapponexitfn", u"");
    }
    // By default the exit program starts just when the show has run to its end: OnViewerPosition
    // sets EndedCloses, so leaving by ak_Exit in mid-show makes mode 0. Both flags are used up
    // here and cannot influence the next close.
    if (onlyAtLastSlide && !EndedCloses) mode = 0;
    EndedCloses = false;
    const bool byAction = Closing;
    // A close that no action asked for starts nothing and, through byAction, does not return to a
    // calling show.
    if (!Closing) mode = 0;
    Closing = false;
    if (mode > 0 && !program.empty()) {
      // If the other show opens, it takes over this window and the close is refused. A plain
      // program is started beside the player, and closing goes on.
      if (mode == kRunAppOnExitOpenShow) {
        if (ExecuteAction(TOrvActionInfo{ak_RunPresentation, 0, program})) allow = false;
      } else {
        ExecuteAction(TOrvActionInfo{ak_RunApp, 0, program});
      }
    }
    if (allow && byAction && RunStack->Count() > 0 && ReopenFromRunStack()) allow = false;
    if (allow) {
      Viewer->OnPosition = TViewerPositionMethod();
      Viewer->OnAction = TViewerActionMethod();
      Viewer->OnPicture = TViewerPictureMethod();
    }
  }
  cv::Free(locator);
  InClose = false;
  if (allow) {
    Viewer->SetPause(true);
    // The show is over: the desktop may blank the screen again.
    GetScreenSaverUtils()->ResumeSaver();
    if (TApplication* application = GetApplication()) application->Terminate();
  }
  return allow;
}

void TMainForm::OnViewerPosition(TOrvShowViewer*, int32_t, bool ended) {
  if (InClose || !ended) return;
  TOrvSource* source = Source();
  if (!source || source->GetRepeatMode() != kRepeatModeClose) return;
  EndedCloses = true;
  Closing = true;
  AskToClose();
}

// An action can make the viewer raise another one before it returns; the inner one is dropped. The
// flag is reset on an exception too, or no later viewer action would run.
void TMainForm::OnViewerAction(TOrvShowViewer*, const TOrvActionInfo& action) {
  if (InAction) return;
  InAction = true;
  try {
    ExecuteAction(action);
  } catch (...) {
    InAction = false;
    throw;
  }
  InAction = false;
}

void TMainForm::OnViewerKey(TOrvShowViewer*, uint32_t shift, uint16_t& key, int32_t kind) { HandleKey(shift, key, kind); }

// A key from the viewer has been through OnViewerKey already and is known by its address; without
// this test it would run its action twice. KeyPassedOn is cleared at once so that a later event at
// the same address is not mistaken for it.
void TMainForm::ChildKeyEvent(TKeyboardData* key) {
  const bool fromViewer = Viewer && Viewer->KeyPassedOn == key;
  if (Viewer) Viewer->KeyPassedOn = nullptr;
  if (!fromViewer && !key->Handled) HandleKey(key->Shift, key->Code, key->Kind);
  TFormComponent::ChildKeyEvent(key);
}

void TMainForm::HandleKey(uint32_t shift, uint16_t key, int32_t kind) {
  if (Startup && key == kKeyEnter && kind == kKeyDown) {
    ExecuteAction(TOrvActionInfo{ak_CloseDialog, 0, u""});
    return;
  }
  TOrvEngine* engine = Viewer->Engine;
  if (engine && engine->IsDialogOpen()) {
    if (key == kKeyEscape && kind == kKeyDown) Viewer->CloseDialog();
    if (key != kKeyF1) return;
  }
  if (!InputMapping) return;
  if (TKeyMap* entry = InputMapping->FindKey(shift, key, kind)) {
    if (entry->Action.Kind == ak_Help && engine) {
      Viewer->RequestHelp();
      return;
    }
    ExecuteAction(entry->Action);
  }
  if (!InputMapping->SynchronisedControl && kind == kKeyDown && engine && engine->Held() &&
      std::find(std::begin(kHoldReleaseKeys), std::end(kHoldReleaseKeys), key) != std::end(kHoldReleaseKeys))
    ReleaseHold();
}

void TMainForm::OnViewerMouse(TOrvShowViewer*, uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t event) {
  if (static_cast<int32_t>(ReadMsClock() - StartTime) < kMouseStartDelayMs) return;
  UpdateCursor();
  TOrvActionInfo action = InputMapping ? InputMapping->GetMouseAction(shift, x, y, button, event) : EmptyActionInfo;
  // While the mouse is idle the viewer gets no mouse events, Help apart, so objects are not
  // hovered or clicked under a hidden cursor; a mapped action still runs.
  const bool idle = MouseMonitor && MouseMonitor->Idle();
  if (!idle || action.Kind == ak_Help)
    Viewer->HandleMouse(shift, x, y, button, event, action);
  else if (action.Kind != ak_None)
    ExecuteAction(action);
}

// With Ctrl and no other key the wheel steps by slides, forwards for a negative delta; otherwise
// it moves by kWheelStepMs a notch, so delta 1 at 5000 gives 4300 and at 500 gives 0.
void TMainForm::OnViewerWheel(TOrvShowViewer*, uint32_t shift, int32_t, int32_t, int32_t delta) {
  if (!WheelEnabled) return;
  const bool paused = Viewer->Paused;
  if (shift == kCtrlOnly) {
    if (delta < 0)
      Viewer->SetPositionAndPause(NextSlideTime(Viewer->Position, paused), paused);
    else
      Viewer->SetPositionAndPause(PrevSlideTime(Viewer->Position), paused);
    return;
  }
  // Within the first notches of the show the wheel would ask for a time
  // before it: the start is as far back as it goes.
  Viewer->SetPosition(Saturated(std::max<int64_t>(0, int64_t(Viewer->Position) - int64_t(delta) * kWheelStepMs)));
}

// The early return matters because OnPoll comes here again and again and would otherwise refresh
// the mouse on polls that change nothing.
void TMainForm::SetCursor(int32_t kind) {
  if (CursorKind == kind && Viewer->Cursor == kind) return;
  CursorKind = kind;
  Viewer->Cursor = kind;
  Viewer->RefreshMouse();
}

void TMainForm::UpdateCursor() {
  if (CursorKind == kCursorNone) return;
  TOrvEngine* engine = Viewer->Engine;
  SetCursor(engine && engine->HoverActive() ? kCursorHand : kCursorArrow);
}

void TMainForm::OnPoll(TMouseMonitor*) { UpdateCursor(); }

void TMainForm::OnIdleChanged(TMouseMonitor* monitor) {
  if (monitor->Idle()) {
    TOrvEngine* engine = Viewer->Engine;
    if (engine && engine->HoverName() == kNavPanelHoverName)
      monitor->SetIdle(false);
    else
      SetCursor(kCursorNone);
  } else {
    SetCursor(kCursorArrow);
  }
}

void TMainForm::OnMouseEnterLeave(TMouseMonitor* monitor) {
  if (!monitor->Inside()) Viewer->HandleMouse(0, kMouseOutside, kMouseOutside, kButtonNone, kMouseMove, EmptyActionInfo);
}

// Losing activation pauses the show; the former state is kept so that a show paused by the user
// does not start when the window comes back.
void TMainForm::OnActivation(TMouseMonitor*, int32_t on, void*) {
  if (!on) {
    SavedPause = Viewer->Paused;
    Viewer->SetPause(true);
  } else {
    Viewer->SetPause(SavedPause);
  }
}

void TMainForm::OnViewerPicture(TOrvShowViewer*, TSysBitmap* picture) {
  const bool paused = Viewer->Paused;
  Viewer->SetPause(true);
  TImage* image = picture ? WrapBitmapAsImage(picture, false, u"capture") : nullptr;
  try {
    PrintPicture(image);
  } catch (...) {
    cv::Free(image);
    Viewer->SetPause(paused);
    throw;
  }
  cv::Free(image);
  Viewer->SetPause(paused);
}

}  // namespace cv
