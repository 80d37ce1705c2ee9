// Video clips on slides: the shared frame extractor of a clip key, which
// the slide host hands out so that every object showing the same clip uses
// one decoder; the clip description of the project's "Tracks" section that
// several objects and slides share; and the video object, which maps the
// slide time to a clip time, has the frame of that time decoded ahead of
// drawing and draws it cropped, framed, keyed and graded.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/SysLock.h"
#include "core/SysObj.h"
#include "core/cvLists.h"
#include "effects/BorderParams.h"
#include "effects/ShadowGenerator2.h"
#include "imaging/cvFloatGeometry.h"
#include "media/OrvVideoExtractor.h"
#include "render3d/DrawManager3D3.h"
#include "slides/cvOrvObjects4.h"

namespace cv {

class TImage;
class TIniObject;

inline constexpr char16_t kVideoUnit[] = u"OrvVideoObject";
// "ImageIndex" when the object is not the slide's main picture.
inline constexpr int32_t kNoImageIndex = -2147483647;

// The extractor of one clip key: the file it shows, the frame source and
// the extractor decoding it ahead, the frame the drawing holds, and the
// clip descriptions of the key. Made only by TOrvSlideHost::GetExtractor;
// every object of the key holds one reference, and the last one to go
// takes the decoder with it.
class TExtractorWrapper : public TRefObject {
 public:
  enum : uint8_t { kStatusReady = 0, kStatusNoVideo = 1, kStatusNotFound = 2 };
  // How long the drawing waits for the frame it needs before it draws the
  // nearest one it has: the drawing thread is the user-interface thread.
  static constexpr uint32_t kFrameWaitMs = 2000;
  // The wait of every wrapper; tests that compare exact frames on a loaded
  // machine give the decoder longer.
  static void SetFrameWaitLimit(uint32_t ms);
  static uint32_t FrameWaitLimit();

  TExtractorWrapper(TOrvSlideHost* host, const std::u16string& key);

  // Not owned; nil once the host went.
  TOrvSlideHost* host;
  // Owned.
  TOrvVideoExtractor* extractor;
  // The extractor's.
  TFrameSource* source;
  std::u16string fileName;
  bool diskFile;
  uint8_t status;
  TVideoItem frame;
  int32_t holdCount;
  bool imagesPrepared;
  std::atomic<bool> started;
  // TVideoClip2 descriptions, owned: a description lives as long as the
  // extractor of its key, whichever object made it.
  TList* users;
  // The key after its first ":" (the clip GUID or the object's GUID).
  std::u16string clipName;
  std::u16string key;
  // Guards the users and the clip values, which the loader writes while
  // the engine draws another slide of the same key.
  TCriticalSection* lock;
  // Whether the images made hold Y, U and V planes.
  bool yuvImages;

  // Opens the file unless it is the current one; status and extractor
  // follow.
  void SetFileName(const std::u16string& name);
  // True when the images were made now.
  bool PrepareImages(T3DDrawer* drawer);
  void Start(double t, bool force);
  // The frame of t (ms of the clip), rate the drawing's frames per second;
  // nil when no decoded frame came within kFrameWaitMs.
  TVideoItem* LockFrame(double t, double rate);
  void UnlockFrame();
  void GetFrameTimes(int32_t index, double& start, double& end);
  // In ms; 0 without a source.
  double GetDuration();
  // Whether the frames are drawn from Y, U and V planes (the frame source
  // has no transparency, or the images made say so).
  bool DeliversYuv() const;

 protected:
  void Dispose() override;

 private:
  void ReleaseExtractor();
};

// The values of a clip that the clip-time mapping needs.
struct TClipTiming {
  double duration;
  double startTime;
  double startVideoTime;
  double speed;
  double startSlideTime;
};

// A clip of the "Tracks" section: one file with its start, duration and
// speed, shown by the objects that name its "ClipGUID".
class TVideoClip2 : public TRefObject {
 public:
  TVideoClip2(TOrvSlideHost* host, TExtractorWrapper* wrapper);

  TOrvSlideHost* host;
  TExtractorWrapper* wrapper;
  double duration;
  double startTime;
  double startVideoTime;
  double speed;
  bool mute;
  std::u16string caption;
  std::u16string masterId;
  int32_t startSlideIndex;
  double startSlideTime;
  bool loadFromDisk;

  // From the "VideoClip" node of the clip GUID; false without one.
  bool Load();
  // Into the node, in memory.
  void Save();
  void SetFileName(const std::u16string& name);
  void SetDuration(double value);
  void SetStartVideoTime(double value);
  TClipTiming Timing();

 protected:
  void Dispose() override;

 private:
  TIniObject* FindNode();
  bool dirty_;
};

enum TDeinterlaceMode : uint8_t { dm_Auto, dm_Wave, dm_BobEven, dm_BobOdd };

struct TChromaKey {
  bool enabled;
  // Y, U and V of the key colour (0..1).
  T3DPoint key;
  float tolerance;
};

class TOrvVideo : public TOrvObject {
 public:
  TOrvVideo(TOrvObject* parent, TOrvObjectProps* props);

  // Shared through the extractor; nil without "ClipGUID".
  TVideoClip2* clip;
  std::u16string clipGuid;
  double duration;
  double startTime;
  double startVideoTime;
  double speed;
  bool mute;
  // One reference.
  TExtractorWrapper* extractor;
  double frameRateReference;
  TDeinterlaceMode deinterlace;
  bool antialiasedBorder;
  TChromaKey chroma;
  int32_t imageIndex;
  // The frame locked for the draw under way: the frame asked for and the
  // frame got, -2 and -2 when none.
  int32_t heldAsked, heldGot;
  bool holding;
  // Shown when the file is missing or gives no video; owned.
  TImage* placeholder;
  double pixelAspect;
  bool waitForConvert;
  effects::TShadow* shadow;
  // The frame fields of the picture kinds.
  uint32_t borderDisplayColor;
  TFloatPoint borderOffset;
  // The object's size: the visible part widened by the pixel aspect, with
  // the border around it.
  TFloatPoint contentSize;
  bool loadFromDisk;

  void SetFileName(const std::u16string& name);
  void SetLoadFromDisk(bool value);
  void SetDuration(double value);
  void SetStartVideoTime(double value);
  void SetBorderParams(const TBorderParams& params);
  void SetChromaKey(const TChromaKey& value);
  void SetAntialiasedBorder(bool value);
  // Slide ms to clip ms.
  double GetClipTime(double t);
  // The field drawn of a frame whose times are start..end at clip time now.
  uint8_t FieldAt(double start, double end, double now);
  // The aspect, crop and border of the frame and the size they give.
  void UpdateVideoGeometry();

  void InitDefaults() override;
  void LoadFromNode(TOrvObjectProps* p, bool reload) override;
  void SetTime(double t, bool recurse) override;
  void UpdateFrame(T3DScreen* screen, double t) override;
  void DrawContent(T3DDrawer* drawer) override;
  void AfterDraw() override;
  TSysBitmap* GetImage() override;
  TFloatPoint GetContentSize() override;
  TFloatPoint GetFrameSize(float& aspect) override;

 protected:
  void Dispose() override;

 private:
  void AttachExtractor(bool reload);
  void AfterNewFile();
  void UpdateShadow();
  void TakeShadow(effects::TShadow* made) override;
  TClipTiming Timing();
  void ReleaseHeldFrame();
};

// The video unit's factory and main-image lookup, in front of the ones
// they replaced.
TOrvObject* CreateVideoObject(TOrvObjectType type, TOrvObject* parent, TOrvObjectProps* props);
TOrvObject* FindVideoMainImage(TOrvObject* object, std::u16string& name, TSize& size);

}  // namespace cv
