#include "engine/cvOrvStartup.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/cvIni.h"
#include "core/cvLog.h"
#include "core/cxCommandLine.h"
#include "core/cxFileUtils.h"
#include "core/cxLog.h"
#include "core/cxStringUtils.h"
#include "imaging/cvColorProfile.h"
#include "media/FFMpegDll2.h"
#include "platform/win/cxScreen.h"
#include "platform/win/winDisplayProfile.h"
#include "render3d/DXDev3D.h"
#include "show/cvOrvLoader2.h"
#include "show/cvProjectTreeLock.h"
#include "ui/controls/cvFrameMessageBox.h"
#include "winport/user32/user32_dialogs.h"

namespace cv {

namespace {

std::atomic<int32_t> exitCode{kExitOk};
std::atomic<bool> cover{false};
bool ffmpegPrepared = false;

// The FFmpeg libraries and the hundred libraries they bring load on a
// thread of their own once the show's first frame is on the screen: neither
// the window nor the first slide needs them, and whoever needs FFmpeg
// before then loads it in EnsureFFmpegLoaded. The load holds the dynamic
// loader's lock for tens of milliseconds, and every thread that the start
// makes meanwhile, and every library it loads, would wait for it. A
// process that ends normally waits here for a load under way, and one not
// yet let go does not happen.
struct TFFmpegLoadThread {
  std::thread thread;
  std::mutex lock;
  std::condition_variable released;
  bool go = false;
  bool ending = false;

  void Release() {
    {
      std::lock_guard<std::mutex> guard(lock);
      go = true;
    }
    released.notify_all();
  }
  // False when the process ends before the load is let go.
  bool WaitForRelease() {
    std::unique_lock<std::mutex> held(lock);
    released.wait(held, [this] { return go || ending; });
    return go;
  }
  ~TFFmpegLoadThread() {
    {
      std::lock_guard<std::mutex> guard(lock);
      ending = true;
    }
    released.notify_all();
    if (thread.joinable()) thread.join();
  }
};

TFFmpegLoadThread& FFmpegLoad() {
  // Made after the loader's own state, so it is joined before that state
  // goes at the end of a process.
  FFmpegSettings();
  static TFFmpegLoadThread load;
  return load;
}

struct TBuiltInProfile {
  const char16_t* Name;
  TColorProfile* const* Profile;
};

const TBuiltInProfile kBuiltInProfiles[] = {
    {u"sRGB", &ProfileSRGB},
    {u"AdobeRGB", &ProfileAdobeRGB},
    {u"FunkyRGB", &ProfileFunkyRGB},
};

bool HasSwitch(const std::u16string& name) { return CommandLineStorage()->GetCommand(name) != nullptr; }

TColorProfile* ProfileFromFile(const std::u16string& fileName) {
  if (!IsFilePresent(fileName)) return nullptr;
  if (TColorProfile* profile = LoadIccProfileFile(fileName)) return profile;
  // A file that exists but cannot be read as a profile gives sRGB.
  AddRef(ProfileSRGB);
  return ProfileSRGB;
}

}  // namespace

int32_t PlayerExitCode() { return exitCode.load(); }
void SetPlayerExitCode(int32_t code) { exitCode.store(code); }
bool PlayerCover() { return cover.load(); }
void SetPlayerCover(bool on) { cover.store(on); }

void ShowErrorBox(TFormServices* form, const std::u16string& text) {
  FrameMessageBox(form, text, kErrorBoxCaption, {u"OK"}, TIconImageInfo(), 0, 0);
}

bool CheckDisplayColorDepth() {
  if (GetScreen()->GetDisplayBitsPerPixel() >= kMinDisplayBitsPerPixel) return true;
  MessageBoxW(nullptr, kLowColorDepthText, kErrorBoxCaption, kLowColorBoxType);
  return false;
}

void SetUpLogAndColour() {
  if (HasSwitch(u"filelog"))
    SetCurrentLog(New<TFileLog>(u"", false, ModuleFileName()));
  else if (HasSwitch(u"log"))
    SetCurrentLog(New<TStdLog>());
  GetCurrentLog()->WriteHeader(ModuleFileName());
  ChooseColorManagement();
}

void ChooseColorManagement() {
  std::u16string displayProfile = GetDisplayProfileName(0);
  SetDefaultProfileName(displayProfile);
  if (HasSwitch(u"noicc")) {
    SetColorManagementDisabled(true);
    return;
  }
  if (!HasSwitch(u"icc")) return;
  std::u16string value;
  GetSwitchValue(u"icc", 0, value);
  if (value.empty() || value == u"auto") value = displayProfile;
  TColorProfile* profile = nullptr;
  bool builtIn = false;
  for (const TBuiltInProfile& p : kBuiltInProfiles) {
    if (LowerCaseW(value) == LowerCaseW(p.Name)) {
      profile = *p.Profile;
      AddRef(profile);
      builtIn = true;
      break;
    }
  }
  if (!builtIn && !value.empty()) profile = ProfileFromFile(value);
  SetForcedOutputProfile(profile);
  Free(profile);
}

bool HasRawArgument(const std::u16string& text) {
  TStringList* tokens = CommandLineTokens();
  for (int32_t i = 0; i < tokens->GetCount(); ++i)
    if (tokens->GetString(i) == text) return true;
  return false;
}

bool GetSwitchValueOf(TCommandsStorage* storage, const std::u16string& name, int32_t index, std::u16string& text) {
  TCommand* command = storage ? storage->GetCommand(name) : nullptr;
  TCommandItem* item = command ? command->GetItem(index) : nullptr;
  if (!item) return false;
  text = item->Text();
  return true;
}

bool GetSwitchValue(const std::u16string& name, int32_t index, std::u16string& text) {
  return GetSwitchValueOf(CommandLineStorage(), name, index, text);
}

void GetStartPositionOf(TCommandsStorage* storage, int32_t& start, bool& isTime) {
  start = 0;
  isTime = false;
  std::u16string text;
  if (!GetSwitchValueOf(storage, u"slide", 0, text)) {
    if (!GetSwitchValueOf(storage, u"time", 0, text)) return;
    isTime = true;
  }
  int32_t number = UStrToIntDef(text, 0);
  start = number >= 1 ? number - 1 : 0;
}

void GetStartPosition(int32_t& start, bool& isTime) { GetStartPositionOf(CommandLineStorage(), start, isTime); }

std::u16string NormalizeSlashes(const std::u16string& path) {
  std::u16string result = path;
  for (char16_t& c : result)
    if (c == u'/') c = u'\\';
  return result;
}

std::u16string LocateShowFile(const std::u16string& name) {
  TReplacePair replacement = GetPreviewReplacement();
  if (!replacement.ProjectPath.empty() && replacement.ExeName == name) return name;
  if (ExtractExtension(name) != u".app") return name;
  std::u16string bundled = name + u"\\Contents\\Resources\\slideshow.dat";
  if (IsFilePresent(bundled)) return bundled;
  return ReplaceExtension(name, u".ovshow");
}

void PrepareFFmpegFolder(TOrvShowLocator* locator) {
  if (locator && locator->Packed && locator->ProjectTree) {
    TProjectTreeRead scope(locator->ProjectTree);
    if (FindSection(locator->ProjectTree, kShowFFmpegSection))
      GetCurrentLog()->WriteText(u"The show's own FFmpeg libraries are not loaded: FFmpeg comes from the system");
  }
  if (ffmpegPrepared) return;
  ffmpegPrepared = true;
  FFmpegSettings().Folder.clear();
  TFFmpegLoadThread& load = FFmpegLoad();
  load.thread = std::thread([&load] {
    if (!load.WaitForRelease()) return;
    if (!EnsureFFmpegLoaded()) GetCurrentLog()->WriteText(u"FFmpeg is not installed: video and other sounds stay silent");
  });
}

void ReleaseFFmpegLoad() { FFmpegLoad().Release(); }

void PrepareShowEnvironment(TOrvShowLocator* locator) {
  PrepareFFmpegFolder(locator);
  bool noExclusive = false;
  if (locator && locator->ProjectTree) {
    TProjectTreeRead scope(locator->ProjectTree);
    noExclusive = IniReadBool(locator->ProjectTree, u"main", u"opt_scr_noexclusive", false);
  }
  AllowExclusiveFullScreen.store(!IsDwmCompositionEnabled() && !noExclusive);
}

}  // namespace cv
