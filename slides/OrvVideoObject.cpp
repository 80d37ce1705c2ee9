/*
 * Plays video clips as slide objects. The host hands out one TExtractorWrapper per key, which owns
 * the decoder and the frame currently held; a TVideoClip2 keeps the timing read from the project
 * tree for the objects that share that wrapper; TOrvVideo works out geometry and draws.
 * UpdateFrame asks for a frame ahead of time, DrawContent locks one for the current clip time, and
 * AfterDraw gives it back and marks the object changed when the frame was too far from the one
 * wanted. At start-up the unit puts its factory and main image finder in front of those already
 * set.
 */
#include "slides/OrvVideoObject.h"

#include <algorithm>
#include <cmath>

#include "core/cvIni.h"
#include "core/cvLog.h"
#include "core/cxExceptions.h"
#include "imaging/CustomNavBar.h"
#include "imaging/cvColorProfile.h"
#include "imaging/cvImage.h"
#include "show/ColorGradeGenerator.h"
#include "show/cvOrvFileAccessor2.h"
#include "show/cvOrvLoader2.h"
#include "show/cvOrvProjectUtils.h"
#include "show/cvProjectTreeLock.h"
#include "slides/cvOrvObjectFilters.h"

namespace cv {

namespace {

constexpr int32_t kNoFrame = TOrvVideoExtractor::kNoFrame;
// In milliseconds, as are the clip times below: GetDuration multiplies seconds by 1000.
constexpr double kDefaultDuration = 10000;
constexpr double kDrawingRate = 60.0;
constexpr uint8_t kFrameFillMode = 8;
// One limit for the whole process; LockFrame reads it at each wait, so a change takes effect from
// the next one.
std::atomic<uint32_t> frameWaitLimit{TExtractorWrapper::kFrameWaitMs};

// Folds the letters A to Z and no others, which is enough for the fixed ASCII words it is compared
// with.
bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

TIniItem* Key(TOrvObjectProps* p, std::u16string_view key) { return p->FindNodeItem(key); }

// A speed that is not a number plays at 1; one at or below 0 holds the
// clip on its start (the limit of ever slower play).
double SaneSpeed(double speed) {
  if (!std::isfinite(speed)) return 1.0;
  return speed > 0 ? speed : 0.0;
}

// An absent or unknown word gives dm_Auto, which FieldAt later settles from the source's own
// interlace flags.
TDeinterlaceMode ReadDeinterlace(const std::u16string& text) {
  if (SameText(text, u"Wave")) return dm_Wave;
  if (SameText(text, u"BobEven")) return dm_BobEven;
  if (SameText(text, u"BobOdd")) return dm_BobOdd;
  return dm_Auto;
}

TBorderParams ReadBorder(TOrvObjectProps* p) {
  TBorderParams b = DefaultBorderParams;
  b.BorderEnabled = GetBool(Key(p, u"EnableBorder"), false);
  b.CropEnabled = GetBool(Key(p, u"EnableCrop"), false);
  b.AspectEnabled = GetBool(Key(p, u"EnableAspect"), false);
  b.BorderWidth = static_cast<float>(GetFloat(Key(p, u"BorderWidth"), kDefaultBorderWidth));
  b.BorderColor = IniValueToColor(Key(p, u"BorderColor"), kDefaultBorderColor);
  TFloatRect crop = IniValueToRectF(Key(p, u"CropRect"), TFloatRect{0, 0, 0, 0});
  b.CropLeft = crop.Left;
  b.CropTop = crop.Top;
  b.CropRight = crop.Right;
  b.CropBottom = crop.Bottom;
  b.Aspect = static_cast<float>(GetFloat(Key(p, u"Aspect"), 0));
  // Zoom and offsets are not read from the node; they are set to fixed values, so a border from
  // here is at full zoom and not shifted.
  b.Zoom = kFullBorderZoom;
  b.OffsetX = 0;
  b.OffsetY = 0;
  return b;
}

// Walks the whole subtree and refreshes the videos that share the clip name or the image index,
// since a new file changes their frame size too. The excepted video is skipped itself, but its
// children are still visited.
void RecomputeMatching(TOrvObject* object, const std::u16string& clipName, int32_t imageIndex, TOrvVideo* except) {
  for (int32_t i = 0; i < object->ChildCount(); ++i) {
    TOrvObject* child = object->Child(i);
    if (auto* video = dynamic_cast<TOrvVideo*>(child); video && video != except) {
      if (video->clipGuid == clipName || video->imageIndex == imageIndex) {
        video->UpdateVideoGeometry();
        video->UpdateGeometry(false);
      }
    }
    RecomputeMatching(child, clipName, imageIndex, except);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The host's extractors

TExtractorWrapper* TOrvSlideHost::GetExtractor(const std::u16string& key) {
  // The search and the adding share one hold of the lock, so two threads asking for the same key
  // cannot make two wrappers. The caller receives a reference and has to free it; the wrapper
  // leaves this list in its own Dispose.
  TLockScope<TCriticalSection> scope(extractorLock);
  for (int32_t i = 0; i < extractors->Count(); ++i) {
    auto* wrapper = static_cast<TExtractorWrapper*>(extractors->GetItem(i));
    // One whose last reference is going on another thread is not revived.
    if (wrapper->key == key && wrapper->AddRefUnlessReleased()) return wrapper;
  }
  auto* wrapper = New<TExtractorWrapper>(this, key);
  extractors->Add(wrapper);
  return wrapper;
}

void TOrvSlideHost::RemoveExtractor(TExtractorWrapper* wrapper) {
  // The lock is gone once ForgetExtractors has run, and there is no list left to remove from.
  if (!extractorLock) return;
  TLockScope<TCriticalSection> scope(extractorLock);
  if (extractors) extractors->Remove(wrapper);
}

// Cuts the wrappers that outlive the host loose from it, so that their Dispose does not call back
// into it. The list goes while the lock is held, and the lock itself is freed after the inner
// scope has left it, because the scope still has to release it.
void TOrvSlideHost::ForgetExtractors() {
  if (!extractorLock) return;
  {
    TLockScope<TCriticalSection> scope(extractorLock);
    for (int32_t i = 0; i < extractors->Count(); ++i)
      static_cast<TExtractorWrapper*>(extractors->GetItem(i))->host = nullptr;
    cv::Free(extractors);
    extractors = nullptr;
  }
  cv::Free(extractorLock);
  extractorLock = nullptr;
}

// ---------------------------------------------------------------------------
// TExtractorWrapper

TExtractorWrapper::TExtractorWrapper(TOrvSlideHost* owner, const std::u16string& clipKey) {
  // The key is what GetExtractor compares; clipName, the part after the first colon, is the name
  // that clip nodes are searched by.
  host = owner;
  key = clipKey;
  clipName = TextAfterFirstColon(clipKey);
  users = New<TList>();
  lock = New<TCriticalSection>();
  frame = {nullptr, kNoFrame, kNoFrame};
}

// Leaves the host's list first, so that GetExtractor no longer comes across a wrapper whose
// decoder is being taken down.
void TExtractorWrapper::Dispose() {
  if (host) host->RemoveExtractor(this);
  host = nullptr;
  ReleaseExtractor();
  if (users) {
    // The users list is what keeps the clips. The member is emptied before they are freed because
    // TVideoClip2::Dispose tests it: with null there, a clip does not try to remove itself from
    // the list that is just being emptied.
    TList* list = std::exchange(users, nullptr);
    list->FreeItemsDetached();
    list->Free();
  }
  cv::Free(lock);
  lock = nullptr;
  TRefObject::Dispose();
}

// The held frame goes back while its extractor still exists, and the extractor is shut down before
// it is freed. The hold count is dropped to 0 along with it, so earlier locks do not carry over to
// the next file.
void TExtractorWrapper::ReleaseExtractor() {
  if (!extractor) return;
  if (frame.Image) extractor->ReturnFrame(frame);
  frame = {nullptr, kNoFrame, kNoFrame};
  holdCount = 0;
  extractor->Shutdown();
  cv::Free(extractor);
  extractor = nullptr;
  source = nullptr;
}

void TExtractorWrapper::SetFileName(const std::u16string& name) {
  // A name that already failed is not tried again, and one with a running extractor is not
  // reopened. The same name is opened again only when the status says ready but no extractor
  // exists.
  if (name == fileName && (extractor || status != kStatusReady)) return;
  fileName = name;
  TStream* stream = nullptr;
  TFrameSource* opened = nullptr;
  TFileAccessor* accessor = host ? host->accessor : nullptr;
  if (accessor && !name.empty()) {
    std::u16string resolved = name;
    accessor->ResolveDiskFileName(resolved);
    // diskFile picks the way of opening, so it has to be set before this method is called. The
    // resolved name is passed to OpenVideoSource alone; the accessor gets the name as given.
    stream = diskFile ? accessor->OpenDiskFile(name) : accessor->OpenStream(name);
    if (stream) {
      // The stream stays ours whatever the openers do with it and goes with
      // the source that reads it.
      opened = OpenVideoSource(stream, false, resolved, host->frameSourceFlags[0], host->frameSourceFlags[1]);
      if (opened)
        opened->Attached()->Add(stream);
      else
        stream->Free();
    }
  }
  // The old extractor stays until the new file has been tried. Its images go with it, hence both
  // flags are reset and the next drawing prepares a new pool.
  ReleaseExtractor();
  imagesPrepared = false;
  started.store(false);
  // The stream may already have been freed above, so here it serves as a mere sign that the file
  // was found. No host, no accessor or an empty name also ends as not found.
  if (!stream) {
    status = kStatusNotFound;
  } else if (!opened) {
    status = kStatusNoVideo;
  } else {
    status = kStatusReady;
    source = opened;
    extractor = New<TOrvVideoExtractor>(opened, true);
  }
}

bool TExtractorWrapper::PrepareImages(T3DDrawer* drawer) {
  // Needs a drawer to create the images, so it runs at the first drawing rather than when the file
  // is opened. It does its work once per file: an image that could not be made is skipped and not
  // tried again until SetFileName clears the flag.
  if (imagesPrepared || !extractor || !source || !drawer) return false;
  const TVideoParams& p = source->Params();
  for (int i = 0; i < 2; ++i) {
    T3DYUV* image = drawer->CreateYUVImage(p.Width, p.Height, p.HasTransparency != 0);
    if (!image) continue;
    yuvImages = image->Layout == TYUVImage::kLayoutYuv;
    extractor->AddImage(image);
    image->Free();
  }
  imagesPrepared = true;
  return true;
}

bool TExtractorWrapper::DeliversYuv() const {
  // Once images exist, their real layout decides; before that, the answer is a forecast from the
  // source, where transparency means no YUV.
  if (imagesPrepared) return yuvImages;
  return source && !source->Params().HasTransparency;
}

void TExtractorWrapper::Start(double t, bool force) {
  if (!extractor) return;
  // Without force only the first call after opening a file asks for a frame; later ones leave the
  // decoder alone. The request does not wait for the result, unlike the one in LockFrame.
  if (started.load() && !force) return;
  extractor->RequestFrameAt(t, false);
  started.store(true);
}

void TExtractorWrapper::SetFrameWaitLimit(uint32_t ms) { frameWaitLimit.store(ms); }

uint32_t TExtractorWrapper::FrameWaitLimit() { return frameWaitLimit.load(); }

TVideoItem* TExtractorWrapper::LockFrame(double t, double rate) {
  CV_ASSERT(extractor, u"LockFrame without extractor", kObjectsUnit);
  // Only the first hold picks a frame. Further holds, as when two objects show the same clip, get
  // that same frame whatever their t and rate are, until the last UnlockFrame. A null result adds
  // no hold and must not be unlocked.
  if (holdCount == 0) {
    bool exact = extractor->TakeFrameAt(t, rate, frame);
    // Without an image in the pool nothing can be decoded to wait for.
    if (!frame.Image) return nullptr;
    // The first try does not wait. When it yields no frame or not the right one, it is handed
    // back, the right one is requested with a wait up to the limit, and the pool is asked once
    // more.
    if (!exact || frame.Frame < 0) {
      extractor->ReturnFrame(frame);
      extractor->RequestFrameAt(t, true, frameWaitLimit.load());
      exact = extractor->TakeFrameAt(t, rate, frame);
      // A decoder slower than the wait, or one that stopped, shows the
      // nearest frame it has; the show goes on instead of ending here.
      if (!exact && frame.Frame < 0) {
        extractor->ReturnFrame(frame);
        return nullptr;
      }
    }
    if (!frame.Image) return nullptr;
  }
  ++holdCount;
  return &frame;
}

void TExtractorWrapper::UnlockFrame() {
  CV_ASSERT(extractor, u"UnlockFrame without extractor", kObjectsUnit);
  CV_ASSERT(holdCount > 0, u"UnlockFrame without lock", kObjectsUnit);
  if (--holdCount == 0) extractor->ReturnFrame(frame);
}

void TExtractorWrapper::GetFrameTimes(int32_t index, double& start, double& end) {
  start = end = 0;
  if (extractor) extractor->FrameTimeRange(index, start, end);
}

double TExtractorWrapper::GetDuration() {
  if (!source) return 0;
  const TVideoParams& p = source->Params();
  // Written as a negation so that a rate that is not a number also gives 0. A source of 250 frames
  // at 25 per second lasts 250 / 25 * 1000 = 10000.
  if (!(p.FrameRate > 0) || p.FrameCount <= 0) return 0;
  return p.FrameCount / p.FrameRate * 1000.0;
}

// ---------------------------------------------------------------------------
// TVideoClip2

TVideoClip2::TVideoClip2(TOrvSlideHost* owner, TExtractorWrapper* clipWrapper) {
  host = owner;
  wrapper = clipWrapper;
  speed = 1.0;
  // Joins the users list under the wrapper's lock, since AttachExtractor may be searching that
  // list for a clip to share.
  TLockScope<TCriticalSection> scope(wrapper->lock);
  wrapper->users->Add(this);
}

void TVideoClip2::Dispose() {
  if (wrapper && wrapper->users) {
    TLockScope<TCriticalSection> scope(wrapper->lock);
    wrapper->users->Remove(this);
  }
  wrapper = nullptr;
  TRefObject::Dispose();
}

TIniObject* TVideoClip2::FindNode() {
  TIniList* tracks = host && host->findSection.Assigned() ? host->findSection(u"Tracks") : nullptr;
  if (!tracks) return nullptr;
  TProjectTreeRead scope(ProjectTreeOf(tracks));
  return FindVideoClipNode(tracks, wrapper->clipName);
}

// Reads the clip's node, opens its file and fits the times to that file. False when the tree has
// no such node. It may end in Save, which takes the tree for writing, so the caller must not hold
// a read on the tree.
bool TVideoClip2::Load() {
  TIniObject* node = FindNode();
  if (!node) return false;
  std::u16string fileName;
  {
    TProjectTreeRead scope(ProjectTreeOf(node));
    // The tree is held first and the wrapper's lock second, the same order as in Save, where
    // Timing locks the wrapper inside the write scope. Turning the order round in one place could
    // make two threads wait for each other.
    TLockScope<TCriticalSection> hold(wrapper->lock);
    loadFromDisk = GetBool(node->FindItem(u"LoadFromDisk"), false);
    fileName = GetValue(node->FindItem(u"FileName"));
    duration = GetFloat(node->FindItem(u"Duration"), 0);
    startVideoTime = GetFloat(node->FindItem(u"StartVideoTime"), 0);
    startTime = GetFloat(node->FindItem(u"StartORVTime"), 0);
    speed = GetFloat(node->FindItem(u"FPSMultiplier"), 1.0);
    caption = GetValue(node->FindItem(u"ClipCaption"));
    startSlideIndex = GetInteger(node->FindItem(u"StartSlideIdx"), 0);
    mute = GetBool(node->FindItem(u"Mute"), false);
    masterId = GetValue(node->FindItem(u"MasterID"));
  }
  // Looked up with the wrapper's lock released, because this needs a hold on the tree again and
  // that must not be taken inside the wrapper's lock.
  double slideTime = 0;
  if (startSlideIndex != 0) {
    TIniList* times = host->findSection.Assigned() ? host->findSection(u"Times") : nullptr;
    if (times) {
      TProjectTreeRead scope(ProjectTreeOf(times));
      slideTime = GetFloat(times->FindItemNumbered(u"opt_synchpos", startSlideIndex), 0);
    }
  }
  {
    TLockScope<TCriticalSection> hold(wrapper->lock);
    startSlideTime = slideTime;
  }
  // Cleared before the setters, so that afterwards it tells whether they had to change a value.
  // With a file of 10000 and a stored duration of 12000, the duration becomes 10000 and is written
  // back. The file must be open by then, since its length is the bound.
  dirty_ = false;
  wrapper->diskFile = loadFromDisk;
  wrapper->SetFileName(fileName);
  SetStartVideoTime(startVideoTime);
  SetDuration(duration);
  if (dirty_) Save();
  return true;
}

void TVideoClip2::Save() {
  TIniObject* node = FindNode();
  if (!node) return;
  TProjectTreeWrite scope(ProjectTreeOf(node));
  // Copies the times in one short hold of the wrapper's lock, so the values written belong
  // together.
  TClipTiming t = Timing();
  SetValue(node->FindOrAddItem(u"FileName"), wrapper->fileName);
  SetFloat(node->FindOrAddItem(u"Duration"), t.duration);
  SetFloat(node->FindOrAddItem(u"StartVideoTime"), t.startVideoTime);
  SetFloat(node->FindOrAddItem(u"StartORVTime"), t.startTime);
  SetFloat(node->FindOrAddItem(u"FPSMultiplier"), t.speed);
  SetBool(node->FindOrAddItem(u"LoadFromDisk"), loadFromDisk);
  SetValue(node->FindOrAddItem(u"ClipCaption"), caption);
  SetBool(node->FindOrAddItem(u"Mute"), mute);
  SetValue(node->FindOrAddItem(u"ClipGUID"), wrapper->clipName);
  dirty_ = false;
}

void TVideoClip2::SetFileName(const std::u16string& name) {
  if (name == wrapper->fileName) return;
  wrapper->SetFileName(name);
  dirty_ = true;
  // The kept times are checked against the new file: those that fit stay, the others fall back to
  // the start or to the full length.
  SetStartVideoTime(startVideoTime);
  SetDuration(duration);
  Save();
}

void TVideoClip2::SetDuration(double value) {
  const double file = wrapper->GetDuration();
  // Out of range, and not a number as well, means the whole file; the start time below falls back
  // to 0 instead.
  if (!(value >= 0 && value <= file)) value = file;
  TLockScope<TCriticalSection> hold(wrapper->lock);
  if (value != duration) dirty_ = true;
  duration = value;
}

void TVideoClip2::SetStartVideoTime(double value) {
  const double file = wrapper->GetDuration();
  if (!(value >= 0 && value <= file)) value = 0;
  TLockScope<TCriticalSection> hold(wrapper->lock);
  if (value != startVideoTime) dirty_ = true;
  startVideoTime = value;
}

TClipTiming TVideoClip2::Timing() {
  // Returns copies taken under one hold, so a drawing thread does not see half of a Load.
  TLockScope<TCriticalSection> hold(wrapper->lock);
  return {duration, startTime, startVideoTime, speed, startSlideTime};
}

// ---------------------------------------------------------------------------
// TOrvVideo

TOrvVideo::TOrvVideo(TOrvObject* parentObject, TOrvObjectProps* objectProps) : TOrvObject(parentObject, objectProps) {
  // The base's constructor cannot reach this class's defaults.
  InitDefaults();
}

void TOrvVideo::InitDefaults() {
  duration = kDefaultDuration;
  startTime = 0;
  startVideoTime = 0;
  speed = 1.0;
  antialiasedBorder = true;
  border = DefaultBorderParams;
  drawBorder = DefaultBorderParams;
  pixelAspect = 1.0;
  borderOffset = {0, 0};
  deinterlace = dm_Auto;
  frameRateReference = kDrawingRate;
  chroma.tolerance = 0;
  imageIndex = kNoImageIndex;
  heldAsked = heldGot = kNoFrame;
}

// The held frame is given back before the reference to its wrapper is dropped. The clip is only
// forgotten, not freed, because the wrapper's users list keeps it.
void TOrvVideo::Dispose() {
  ReleaseHeldFrame();
  cv::Free(extractor);
  extractor = nullptr;
  clip = nullptr;
  cv::Free(placeholder);
  placeholder = nullptr;
  cv::Free(shadow);
  shadow = nullptr;
  TOrvObject::Dispose();
}

void TOrvVideo::ReleaseHeldFrame() {
  // UnlockFrame asserts a live extractor, so it is skipped when the wrapper has none; the object's
  // own marks are cleared either way.
  if (holding && extractor && extractor->extractor) extractor->UnlockFrame();
  holding = false;
  heldAsked = heldGot = kNoFrame;
}

TClipTiming TOrvVideo::Timing() {
  if (clip) return clip->Timing();
  return {duration, startTime, startVideoTime, speed, 0};
}

void TOrvVideo::LoadFromNode(TOrvObjectProps* p, bool reload) {
  TOrvSlideHost* host = GetHost();
  clipGuid = GetValue(Key(p, u"ClipGUID"));
  if (!clipGuid.empty()) {
    TIniList* tracks = host && host->findSection.Assigned() ? host->findSection(u"Tracks") : nullptr;
    TIniObject* node = nullptr;
    if (tracks) {
      TProjectTreeRead scope(ProjectTreeOf(tracks));
      node = FindVideoClipNode(tracks, clipGuid);
    }
    // A clip name without a node in the tracks is dropped, and the object then plays from its own
    // keys under its own GUID.
    if (!node) clipGuid.clear();
  }
  mute = GetBool(Key(p, u"Mute"), false);
  startTime = GetFloat(Key(p, u"StartORVTime"), 0);
  speed = GetFloat(Key(p, u"FPSMultiplier"), 1.0);
  loadFromDisk = GetBool(Key(p, u"LoadFromDisk"), false);
  const std::u16string fileName = GetValue(Key(p, u"FileName"));
  const double durationKey = GetFloat(Key(p, u"Duration"), 0);
  const double startVideoKey = GetFloat(Key(p, u"StartVideoTime"), 0);
  antialiasedBorder = GetBool(Key(p, u"AntialiasedBorder"), true);
  border = ReadBorder(p);
  // The stored colour stays as read, so SetBorderParams can compare like with like; the one
  // converted for the output profile is kept beside it for drawing, with its alpha byte unchanged.
  borderDisplayColor = border.BorderColor;
  if (border.BorderEnabled && ShowColorManagementActive()) {
    const uint32_t c = border.BorderColor;
    TFColor in{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)}, out = in;
    TColorProfile::TransformColor(host ? host->outputProfile : nullptr, out, in);
    borderDisplayColor = (c & 0xFF000000u) | uint32_t(out.R) << 16 | uint32_t(out.G) << 8 | out.B;
  }
  deinterlace = ReadDeinterlace(GetValue(Key(p, u"DeinterlaceType")));
  waitForConvert = GetBool(Key(p, u"WaitForConvert"), false);
  chroma.enabled = GetBool(Key(p, u"ChromaEnable"), false);
  chroma.key = IniValueToPoint3F(Key(p, u"Chromakey"), T3DPoint{0, 0, 0});
  chroma.tolerance = static_cast<float>(GetFloat(Key(p, u"ChromaDelta"), 0));
  imageIndex = GetInteger(Key(p, u"ImageIndex"), kNoImageIndex);
  changedA = 1;

  // Comes before the setters because they need the extractor: the disk flag must reach it before
  // the file is opened, and both times are bounded by the file's length. SetFileName also resets
  // the duration to the full file, so SetDuration has to follow it. With a clip, its own times
  // count and these keys are left unused.
  AttachExtractor(reload);
  if (!clip) {
    SetLoadFromDisk(loadFromDisk);
    SetFileName(fileName);
    SetDuration(durationKey);
    SetStartVideoTime(startVideoKey);
  } else {
    AfterNewFile();
  }
  TOrvObject::LoadFromNode(p, reload);
}

void TOrvVideo::AttachExtractor(bool reload) {
  TOrvSlideHost* host = GetHost();
  TOrvSlide* slide = GetSlide();
  // Videos with the same clip in the same slide instance get one key and thus share a decoder and
  // its frame; another instance has its own, so it can stand at a different time.
  const std::u16string key =
      JoinIndexAndName(clipGuid.empty() ? GetGUIDText() : clipGuid, slide ? slide->instance : 0);
  // A reload with an unchanged key keeps the wrapper, which spares closing and reopening the file.
  if (!(reload && extractor && extractor->key == key)) {
    ReleaseHeldFrame();
    cv::Free(extractor);
    extractor = nullptr;
    clip = nullptr;
    if (host) extractor = host->GetExtractor(key);
  }
  if (!extractor) return;
  if (clipGuid.empty()) {
    clip = nullptr;
    return;
  }
  TVideoClip2* found = nullptr;
  {
    // The first clip found among the users is shared, so its objects have common timing. A new
    // clip enters the list in its constructor, which takes this lock itself; the pointer kept here
    // is borrowed.
    TLockScope<TCriticalSection> hold(extractor->lock);
    for (int32_t i = 0; i < extractor->users->Count() && !found; ++i)
      found = dynamic_cast<TVideoClip2*>(static_cast<TRefObject*>(extractor->users->GetItem(i)));
  }
  if (!found) found = New<TVideoClip2>(host, extractor);
  clip = found;
  clip->Load();
}

void TOrvVideo::SetFileName(const std::u16string& name) {
  if (clip) {
    clip->SetFileName(name);
    AfterNewFile();
    return;
  }
  if (!extractor) return;
  extractor->SetFileName(name);
  duration = extractor->GetDuration();
  AfterNewFile();
  // Other videos of the show's object tree may use the same clip or image, and their sizes depend
  // on the new file too. The search therefore starts at the topmost parent.
  if (imageIndex != kNoImageIndex || !clipGuid.empty()) {
    const std::u16string clipName = extractor->clipName;
    TOrvObject* root = this;
    while (root->parent) root = root->parent;
    RecomputeMatching(root, clipName, imageIndex, this);
  }
}

void TOrvVideo::AfterNewFile() {
  cv::Free(placeholder);
  placeholder = nullptr;
  if (extractor && extractor->status != TExtractorWrapper::kStatusReady) {
    placeholder = MakeMissingFilePicture(extractor->fileName, extractor->status == TExtractorWrapper::kStatusNoVideo,
                                         true);
  }
  // Runs after the placeholder is settled, because without a source the content size is taken from
  // it.
  UpdateVideoGeometry();
  changedA = 1;
}

void TOrvVideo::SetLoadFromDisk(bool value) {
  if (clip)
    clip->loadFromDisk = value;
  else
    loadFromDisk = value;
  // Only notes how the next file is opened; a file already open is not touched.
  if (extractor) extractor->diskFile = value;
}

void TOrvVideo::SetDuration(double value) {
  if (clip) {
    clip->SetDuration(value);
    return;
  }
  const double file = extractor ? extractor->GetDuration() : 0;
  duration = value >= 0 && value <= file ? value : file;
}

void TOrvVideo::SetStartVideoTime(double value) {
  if (clip) {
    clip->SetStartVideoTime(value);
    return;
  }
  const double file = extractor ? extractor->GetDuration() : 0;
  startVideoTime = value >= 0 && value <= file ? value : 0;
}

void TOrvVideo::SetBorderParams(const TBorderParams& params) {
  if (TBorderParams::Equals(params, border)) return;
  border = params;
  changedA = 1;
  UpdateVideoGeometry();
}

void TOrvVideo::SetChromaKey(const TChromaKey& value) {
  chroma = value;
  changedA = 1;
}

void TOrvVideo::SetAntialiasedBorder(bool value) {
  if (antialiasedBorder == value) return;
  antialiasedBorder = value;
  changedA = 1;
}

// Maps a slide time to a position in the file, held between the start position and start plus
// duration: before the object appears or the clip begins it stays on the first frame, after the
// end on the last.
double TOrvVideo::GetClipTime(double t) {
  const TClipTiming c = Timing();
  // For a shared clip begun at 1000 on a slide that started at 5000, seen from a slide starting at
  // 8000, this becomes 1000 - (8000 - 5000) = -2000: at time 0 the clip has already run for 2000.
  double s = c.startTime;
  // A clip begun on an earlier slide runs on from where it is: its start
  // moves into this slide's time before anything is compared with it.
  if (clip) s -= GetSlide()->start - c.startSlideTime;
  if (std::max(props->DeltaTime1, s) > t) return c.startVideoTime;
  // (t - s + a) f with a = start video time / f and the duration d / f,
  // written without the divisions so that a speed of 0 holds the start.
  const double f = SaneSpeed(c.speed);
  // With s 1000, speed 2, start position 500 and duration 3000, time 2000 has played 2000 and
  // gives 2500; time 3000 would have played 4000 and is held at 3500.
  const double played = (t - s) * f;
  if (played <= c.duration) return played + c.startVideoTime;
  return c.startVideoTime + c.duration;
}

void TOrvVideo::UpdateVideoGeometry() {
  TFrameSource* source = extractor ? extractor->source : nullptr;
  if (!source) {
    pixelAspect = 1.0;
    borderOffset = {0, 0};
    contentSize = placeholder ? TFloatPoint{float(placeholder->Params.Size.cx), float(placeholder->Params.Size.cy)}
                              : TFloatPoint{0, 0};
    return;
  }
  const TVideoParams& p = source->Params();
  pixelAspect = 1.0;
  if (p.Width > 0 && p.Height > 0) {
    // The factor that widens stored pixels to a 4:3 picture, or 16:9 below. A 720 by 576 frame of
    // kind 1 gets 576 * 1.333333 / 720, about 1.0667, and is shown 768 wide.
    if (p.AspectKind == 1) pixelAspect = p.Height * 1.333333 / p.Width;
    if (p.AspectKind == 2) pixelAspect = p.Height * 1.777778 / p.Width;
  }
  TFloatRect visible{};
  float bw = 0;
  ComputeBorderCropRect(border, p.Width, p.Height, float(pixelAspect), visible, bw);
  // Only the width is stretched by the pixel aspect, and the border is added on both sides: 720 by
  // 576 uncropped with that aspect and a border of 4 gives 776 by 584.
  contentSize = {float(RectFWidth(visible) * pixelAspect + 2 * bw), RectFHeight(visible) + 2 * bw};
  borderOffset = {bw, bw};
}

TFloatPoint TOrvVideo::GetContentSize() { return contentSize; }

TFloatPoint TOrvVideo::GetFrameSize(float& aspect) {
  TFrameSource* source = extractor ? extractor->source : nullptr;
  aspect = float(pixelAspect);
  if (!source) {
    aspect = 1.0f;
    return contentSize;
  }
  return {float(source->Params().Width), float(source->Params().Height)};
}

TSysBitmap* TOrvVideo::GetImage() {
  TOrvSlideHost* host = GetHost();
  // The colour table has to suit the layout the shader receives, so it follows what the extractor
  // delivers.
  const bool yuv = extractor && extractor->DeliversYuv();
  return GetProfileColorLUT(yuv, host ? host->outputProfile : nullptr);
}

void TOrvVideo::SetTime(double t, bool recurse) {
  // LastTime counts from the slide's start and t does not, so the start is added before they are
  // compared. A repeated time thus does not mark the object changed.
  if (t != props->LastTime + GetSlide()->start) changedB = 1;
  TOrvObject::SetTime(t, recurse);
}

void TOrvVideo::UpdateFrame(T3DScreen* screen, double t) {
  if (!screen || !screen->IsDeviceReady()) return;
  // Forced, because each new time needs its own frame; the request returns at once and lets
  // decoding run while the rest is prepared.
  if (extractor && extractor->extractor) extractor->Start(GetClipTime(t), true);
  TOrvObject::UpdateFrame(screen, t);
}

uint8_t TOrvVideo::FieldAt(double start, double end, double now) {
  TDeinterlaceMode mode = deinterlace;
  TFrameSource* source = extractor ? extractor->source : nullptr;
  if (mode == dm_Auto) {
    const TVideoParams* p = source ? &source->Params() : nullptr;
    if (!p || !p->Interlaced)
      mode = dm_Wave;
    else
      mode = p->TopFieldFirst ? dm_BobEven : dm_BobOdd;
  }
  // The frame's time is split in the middle, one field for each half. For a frame from 40 to 80,
  // dm_BobEven gives 1 at time 50 and 2 at time 70, dm_BobOdd the reverse; other modes give 0.
  const double mid = (start + end) / 2;
  switch (mode) {
    case dm_BobEven:
      return now < mid ? 1 : 2;
    case dm_BobOdd:
      return now < mid ? 2 : 1;
    default:
      return 0;
  }
}

void TOrvVideo::UpdateShadow() {
  if (!shadowEnabled || !(shadowSize > 0) || !(width > 0) || !(height > 0)) return;
  // The area inside the border, which lies on both sides; the border itself goes in as the margin.
  shadowParams.Rect = {0, 0, width - 2 * borderOffset.X, height - 2 * borderOffset.Y};
  shadowParams.Margin = borderOffset;
  shadowParams.BackAlpha = uint8_t(borderDisplayColor >> 24);
  shadowParams.Size = shadowSize;
  shadowParams.Contour = shadowSpreadIndex;
  shadowParams.InPlane = shadow3D;
  shadowParams.MipLevel = 0;
  shadowParams.FillAlphaFrom = 255;
  shadowParams.FillAlphaTo = 255;
  shadowParams.FillMode = kFrameFillMode;
  // An unchanged shadow is kept. Otherwise a new one is requested, and the present one stays in
  // use until TakeShadow replaces it.
  if (shadow && shadow->SameParams(shadowParams)) return;
  RequestShapeShadow(shadow);
}

void TOrvVideo::TakeShadow(effects::TShadow* made) {
  // Takes over the new shadow, so the caller must not free it.
  cv::Free(shadow);
  shadow = made;
  changedA = 1;
}

void TOrvVideo::DrawContent(T3DDrawer* drawer) {
  const double opacity = GetOpacity();
  if (!(opacity > 0)) return;
  T3DPoint c[4];
  GetCorners(0, c);
  // Corner 1 lies along the X axis from corner 0 and corner 3 along the Y axis. The shadow is
  // drawn first and ends up beneath the frame and the picture.
  const T3DPoint axisX = Point3FDelta(c[0], c[1]), axisY = Point3FDelta(c[0], c[3]);
  UpdateShadow();
  if (shadowEnabled && shadow) {
    const TFloatRect& r = shadow->Params.Rect;
    // The geometric mean of the sides: 400 by 100 gives 200.
    shadow->SizeRef = std::sqrt((r.Right - r.Left) * (r.Bottom - r.Top));
    shadow->Draw(drawer, c[0], {0, 0}, axisX, axisY, shadowDistance, float(shadowAngle),
                 float(shadowOpacity * opacity / 100), drawShadowColor);
  }
  TExtractorWrapper* w = extractor;
  if (!w || !w->extractor || !w->source) {
    if (placeholder) {
      TPictureParams params{};
      params.opacity = float(opacity);
      params.smooth = 1;
      drawer->DrawPicture(placeholder, plane.Origin, {-contentX, -contentY}, plane.AxisX, plane.AxisY, params);
    }
    return;
  }
  // Must precede LockFrame, which finds no frame while the pool has no image.
  w->PrepareImages(drawer);
  const double tc = GetClipTime(props->LastTime);
  // A frame stays held from the first drawing until AfterDraw, so drawing again in between shows
  // the same picture. When no frame can be had, neither border nor video is drawn.
  if (!holding) {
    // A captured frame is read back at once: its frame must be there.
    if (drawer->captureFlag) w->Start(tc, true);
    TVideoItem* item = w->LockFrame(tc, frameRateReference);
    if (!item) return;
    holding = true;
    // The number asked for and the one received may differ; AfterDraw compares the two.
    heldAsked = item->Aux;
    heldGot = item->Frame;
  }
  double start = 0, end = 0;
  w->GetFrameTimes(heldGot, start, end);
  const double now = GetClipTime(props->LastTime);

  TVideoParams3D params{};
  params.opacity = float(opacity);
  params.softEdges = antialiasedBorder;
  params.deinterlace = FieldAt(start, end, now);
  params.sourceRect = visibleRect;
  params.chromaKey = chroma.enabled;
  // Only Y and Z of the key are handed on, so its X has no effect on what is keyed out.
  params.key[0] = chroma.key.Y;
  params.key[1] = chroma.key.Z;
  params.threshold = chroma.tolerance;
  TColorGrading grading;
  GetColorGrading(grading, drawer);
  params.gradingAmount = grading.fraction;
  params.gradingTable1 = grading.table1;
  params.gradingTable2 = grading.table2;
  params.gradingMode = grading.mode;

  // The scale from the natural outer size to the present one; an empty outer size counts as 1 to
  // avoid dividing by zero.
  const double fx = outerSize.X > 0 ? width / outerSize.X : 1.0;
  const double fy = outerSize.Y > 0 ? height / outerSize.Y : 1.0;
  // One texel is a picture pixel widened by the pixel aspect.
  const double sx = fx * pixelAspect, sy = fy;
  const bool framed = border.BorderEnabled != 0;
  // Measured in texels, hence the division by the texel's drawn size: without a border, a left
  // edge of 10, contentX 4 and sx 2 give 10 - 4 / 2 = 8.
  const TFloatPoint shift = {
      float(visibleRect.Left - (contentX + (framed ? borderOffset.X : 0)) / sx),
      float(visibleRect.Top - (contentY + (framed ? borderOffset.Y : 0)) / sy)};
  if (framed) {
    TFloatPoint widths = {float(borderOffset.X * fx), float(borderOffset.Y * fy)};
    uint32_t colour = borderDisplayColor;
    // Fades the border with the object: an alpha of 200 at opacity 50 becomes 100. The clamp keeps
    // the result within one byte before it is shifted back.
    const uint32_t alpha = uint32_t(std::lround(std::clamp(double(colour >> 24) * opacity / 100, 0.0, 255.0)));
    colour = (colour & 0x00FFFFFFu) | alpha << 24;
    drawer->DrawFrame(plane, {-contentX, -contentY}, widths, {width, height}, colour, kFrameFillMode,
                      antialiasedBorder);
    if (drawer->screen && drawer->screen->renderer) drawer->screen->renderer->SetDefaultStates();
  }
  const T3DPoint u = ScaleVector3F(plane.AxisX, float(sx)), v = ScaleVector3F(plane.AxisY, float(sy));
  drawer->DrawVideo(w->frame.Image, plane.Origin, shift, u, v, params);
}

void TOrvVideo::AfterDraw() {
  if (holding) {
    TFrameSource* source = extractor ? extractor->source : nullptr;
    const double rate = source ? source->Params().FrameRate : 0;
    // The tolerated gap in frames grows with the ratio of the source's rate to the drawing rate.
    // At 60 drawings a second, 25 frames give 0.42, rounded to 0, so one frame off marks the
    // object changed; 120 frames give 2, and a gap of two passes.
    const double allowed = std::nearbyint(frameRateReference > 0 ? rate / frameRateReference : 0);
    if (std::fabs(double(heldAsked) - double(heldGot)) > allowed) changedB = 1;
    // Follows the comparison because it resets both frame numbers.
    ReleaseHeldFrame();
  }
  TOrvObject::AfterDraw();
}

// ---------------------------------------------------------------------------
// Factory and main image

namespace {

TObjectFactory previousFactory = nullptr;
TMainImageFinder previousFinder = nullptr;

struct TVideoUnitStart {
  TVideoUnitStart() {
    // Units start in no fixed order: the base goes in first whichever
    // starts first, and then takes no place in front of this one.
    if (!GetObjectFactory()) SetObjectFactory(&CreateObjectByType);
    if (!GetMainImageFinder()) SetMainImageFinder(&FindMainImage);
    // What was set before is kept and called for everything that is not a video, so the hooks form
    // a chain.
    previousFactory = SetObjectFactory(&CreateVideoObject);
    previousFinder = SetMainImageFinder(&FindVideoMainImage);
  }
} videoUnitStart;

}  // namespace

TOrvObject* CreateVideoObject(TOrvObjectType type, TOrvObject* parent, TOrvObjectProps* props) {
  if (type == pot_Video) return New<TOrvVideo>(parent, props);
  return previousFactory ? previousFactory(type, parent, props) : nullptr;
}

TOrvObject* FindVideoMainImage(TOrvObject* object, std::u16string& name, TSize& size) {
  // A video counts as a main image only with an image index; other objects go to the finder set
  // before. Without an open source, size is left as the caller passed it.
  if (auto* video = dynamic_cast<TOrvVideo*>(object); video && video->imageIndex != kNoImageIndex) {
    TExtractorWrapper* w = video->extractor;
    name = w ? w->fileName : std::u16string();
    if (w && w->source) size = {w->source->Params().Width, w->source->Params().Height};
    return video;
  }
  return previousFinder ? previousFinder(object, name, size) : nullptr;
}

}  // namespace cv
