// The objects of a slide: the common base of every object kind (its plane
// in 3-D, visibility in time and by side, drop-shadow and frame settings,
// hit testing and the change tracking that tells the engine whether to
// redraw), the per-object planning of picture sizes, and the slide that
// roots a tree with its timeline place, background and mouse handling.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/SysObj.h"
#include "core/cvLists.h"
#include "core/cvMethod.h"
#include "effects/BorderParams.h"
#include "core/SysLock.h"
#include "effects/ButtonGenerator2.h"
#include "effects/PresetMaskGenerator.h"
#include "effects/ShadowGenerator2.h"
#include "show/cvOrvFileAccessor2.h"
#include "ui/toolkit/cvDrawFrameUtils.h"
#include "text/cvOrvTextThread.h"
#include "text/cvTextProducer2.h"
#include "effects/cvOrvTypes2.h"
#include "imaging/cvFloatGeometry.h"
#include "imaging/cvPixelFormat.h"
#include "render3d/DrawManager3D3.h"
#include "slides/ActionCommands.h"
#include "slides/cvOrvObjectProps.h"

namespace cv {

class TColorGradeWrapper;
class TColorProfile;
class TCustomColorGradeTexture;
class TFileAccessor;
class TObjectFilter;
class TIniFile;
class TIniList;
class TIniObject;
class TOrvObject;
class TOrvSlide;
class TOrvSlideHost;
class TSysBitmap;

inline constexpr char16_t kObjectsUnit[] = u"cvOrvObjects4";

// The projection constant of every slide camera.
extern const double kSlideProjection;
// The magnification of an object at or in front of the camera plane, and
// the most any object gets.
inline constexpr double kMaxMagnification = 10.0;
// The depth factor before planning.
inline constexpr double kUnplannedDepth = 1000000.0;

enum TFitMode : uint8_t { fit_None, fit_PlaceInto, fit_Cover };
enum TPosMode : uint8_t { pos_Absolute, pos_Percent };

// A 3x3 matrix of doubles in row order.
struct TMatrix3D {
  double M[3][3];
};

// The grading the drawer applies to a picture: mode 0 none, 1 volume
// lookups, 2 two-dimensional lookups.
struct TColorGrading {
  float fraction;
  TCustomColoringTexture* table1;
  TCustomColoringTexture* table2;
  uint8_t mode;
};

// Accepts or refuses an object for ObjectAt.
using TObjectFilterProc = bool (*)(void* data, TOrvObject* object);

class TOrvParams : public TDrawItem {
 public:
  TOrvObjectProps* props;

  virtual double GetOpacity();
  virtual void UpdateGeometry(bool recurse) = 0;
  virtual double GetTime(int32_t kind) = 0;
};

class TOrvObject : public TOrvParams {
 public:
  TOrvObject(TOrvObject* parent, TOrvObjectProps* props);

  TList* children;
  std::u16string name;
  bool transpForClick;
  std::u16string actionText;
  bool shadowEnabled;
  float shadowDistance;
  double shadowAngle;
  TFColor shadowColor;
  float shadowOpacity;
  double largestWidth, largestHeight;
  double depthFactor;
  double sinX, cosX, sinY, cosY, sinZ, cosZ;
  double scaleX, scaleY;
  TFloatPoint requiredSize;
  bool hideFront, hideBack, childInvis, treeNode;
  bool isSplitter;
  TMatrix3D world;
  float width, height;
  float shadowSize;
  int32_t shadowSpreadIndex;
  bool shadow3D;
  TFColor drawShadowColor;
  TOrvObject* parent;
  float contentX, contentY;
  bool visible;
  float drawnOpacity, drawnBlur;
  TFloatRect drawnRect;
  double drawnColorFraction;
  TBasis3F plane;
  uint8_t mouseState;
  bool planeValid;
  bool hiddenByAncestor;
  TList* attached;
  // The task key and the host's image-task worker, kept from the last time
  // the object reached its slide: a disposed object has left its tree
  // already, and its slide may outlive the host (the slides window is
  // released after the producer that owned the host).
  std::u16string taskKey;
  TRef<TImageTaskWorker> taskWorker;
  // The "Shadow: " key of the shape shadow handed to the image-task worker
  // and not yet taken, so that each frame does not hand it again.
  std::u16string queuedShadow;
  TBorderParams border;
  TBorderParams drawBorder;
  TFloatPoint outerSize;
  TFloatRect visibleRect;
  TFitMode fitMode;
  TPosMode posMode;
  TPosMode centerMode;
  // The kinds with drop shadows fill their part before asking for one.
  effects::TShadowParams shadowParams;
  // TColorGradeWrapper by keyframe index, owned; nil entries until needed.
  TList* gradeWrappers;
  double drawnGradingFraction;

  bool NeedsRedraw() override;
  float GetBlur() override;
  void AfterDraw() override;
  void Draw(T3DDrawer* drawer) override;
  double GetOpacity() override;
  void UpdateGeometry(bool recurse) override;
  double GetTime(int32_t kind) override;

  virtual TFloatPoint GetContainerSize();
  virtual TBasis3F GetContainerPlane();
  virtual bool ScreenToLocal(TFloatPoint screen, float& x, float& y);
  virtual void DrawContent(T3DDrawer* drawer);
  // The object's colour lookup (a 32 x 1024 cube bitmap): the picture's
  // profile-to-display table of picture kinds, nil for the others.
  virtual TSysBitmap* GetImage();
  // The picture kinds cut their frame from this size, whose pixels are
  // pixelAspect wide: the content size with square pixels unless the kind
  // knows better.
  virtual TFloatPoint GetFrameSize(float& pixelAspect);
  virtual void RebuildChildren();
  virtual void LoadFromNode(TOrvObjectProps* props, bool reload);
  virtual void Load(TOrvObjectProps* props, bool reload);
  virtual void SetTime(double t, bool recurse);
  virtual void InitDefaults();
  virtual TFloatPoint GetContentSize();
  // The size the geometry places and fits: the content size, or a picture
  // kind's size with its border.
  virtual TFloatPoint GetOwnSize() { return GetContentSize(); }
  virtual void SetMouseState(uint8_t state);
  virtual TOrvSlideHost* GetHost();
  virtual TOrvSlide* GetSlide();
  virtual bool QueryHost();
  virtual void PrepareTextures(T3DScreen* screen);
  virtual void UpdateFrame(T3DScreen* screen, double t);
  virtual TOrvObject* ObjectAt(TFloatPoint screen, TFloatPoint& local, TObjectFilterProc filter, void* data);
  virtual TOrvObject* HitTest(TFloatPoint screen, TFloatPoint& local, bool deep);
  virtual void Update(double t, bool recurse);
  virtual void CommitDrawnState(bool recurse);

  int32_t ChildCount() const { return children->Count(); }
  TOrvObject* Child(int32_t index) const { return static_cast<TOrvObject*>(children->GetItem(index)); }
  int32_t IndexInParent() const;
  // The content rectangle's corners (top-left, top-right, bottom-right,
  // bottom-left) in slide space, each moved out by margin along the plane's
  // unit axes.
  void GetCorners(float margin, T3DPoint corners[4]) const;
  void GetScreenCorners(float margin, TFloatPoint corners[4]);
  // The side of the plane the camera sees is not hidden.
  bool SideShown();
  // The object's GUID as text.
  std::u16string GetGUIDText() const;

  void SetShadowEnabled(bool value);
  void SetShadowDistance(float value);
  void SetShadowAngle(double value);

  // The key of the object's tasks on the image-task worker: the GUID text
  // and the slide's instance, so that one slide alive twice keeps its
  // tasks apart.
  std::u16string TaskKey();
  // Cancels the object's tasks on its host's image-task worker.
  void CancelTasks();
  // The shape shadow of shadowParams (box and video): made at once without
  // a shadow yet or without a worker, otherwise handed to the worker, whose
  // result arrives through TakeShadow; current is the shadow the object
  // shows.
  void RequestShapeShadow(effects::TShadow*& current);
  // The completion of a queued shadow: the new shadow replaces the old.
  // The kinds with drop shadows keep it; others have none to replace.
  virtual void TakeShadow(effects::TShadow* made);

  // The planning pass's steps for this object and its children.
  void AccumulateScreenExtent();
  void ComputeRequiredSize(bool compare, bool& changed);
  // The two lookup textures and the blend between them for the drawer.
  void GetColorGrading(TColorGrading& grading, T3DDrawer* drawer);
  bool GradingChanged();

  // Called when the planning pass changed the object's required size or
  // that of an ancestor; the text kinds re-render.
  virtual void RequiredSizeChanged() {}

 protected:
  void Dispose() override;
  // Enumerations, booleans and colours of the common keys.
  static TFitMode ReadFitMode(TOrvObjectProps* props);
  static TPosMode ReadPosMode(TOrvObjectProps* props, std::u16string_view key);
};

class TExtractorWrapper;

// The per-show services of all slides. The generators of pseudo file names
// are added by their own resolver.
class TOrvSlideHost : public TRefObject {
 public:
  using TSlideSizeProc = TMethod<TSize()>;
  using TSectionProc = TMethod<TIniList*(std::u16string_view name)>;
  using TEffectResourceProc = TMethod<TRefObject*(int32_t index)>;

  TOrvSlideHost(TFileAccessor* accessor, bool ownsAccessor, const std::u16string& buttonPath,
                TSlideSizeProc slideSize, TSectionProc findSection, TEffectResourceProc effectResource);

  TSlideSizeProc slideSize;
  TEffectResourceProc effectResource;
  int32_t slideCount;
  double pictureScale;
  TSize screenSize;
  bool frameSourceFlags[2];
  TFileAccessor* accessor;
  bool ownsAccessor;
  std::u16string buttonPath;
  // Asked by ScreenToLocal of objects without a valid plane.
  bool (*queryObject)(void* data, TOrvObject* object);
  void* queryData;
  TSectionProc findSection;
  // Nil: the program's output profile.
  TColorProfile* outputProfile;
  // The extractors of the video clip keys in use, not held: an extractor
  // leaves the list when its last object lets it go.
  TList* extractors;
  TCriticalSection* extractorLock;

  // The generators of pseudo-file pictures that the host keeps, used one
  // name at a time under generatorLock: the loader, the user-interface
  // thread and the image-task worker all ask.
  TCriticalSection* generatorLock;
  effects::TButtonProducerHost* buttonHost;
  effects::TMaskGenerator* maskGenerator;
  TTextProducer* textProducer;
  TCallbackHandle* registration;
  // Shown by viewports whose content part is empty; owned.
  TImage* viewportPicture;
  // Renders text pictures and picture shadows in the background; nil until
  // started, and then objects queue their work there. Owned.
  TImageTaskWorker* imageTasks;

  // Starts the image-task worker (a test may instead step it itself).
  void StartImageTasks(bool withThread);

  TSize GetSlideSize() { return slideSize(); }
  // The theme's producer; callers that load or read it hold generatorLock.
  effects::TButtonProducer* GetButtonProducer(const std::u16string& theme);
  // The button path joined to a name below it.
  std::u16string ButtonPath(const std::u16string& name) const;
  // False when the program's load callback asks to stop.
  bool CheckLoadAbort();
  // The generated picture of a pseudo file name, nil for other names.
  TImage* ResolveGeneratedResource(TFileSource* source, const std::u16string& name);
  // The placeholder of a "TextWithSize:" name.
  TImage* MakeSizedTextPicture(const std::u16string& text, TSize size);
  // The extractor of a video clip key with one reference for the caller,
  // made when none is in use.
  TExtractorWrapper* GetExtractor(const std::u16string& key);
  void RemoveExtractor(TExtractorWrapper* wrapper);

  // Pictures from pseudo names are at most this wide and high.
  static constexpr int32_t kMaxGeneratedSide = 4096;
  // An "ExeGUID" entry holds at most this many characters.
  static constexpr int32_t kMaxIdentityLength = 4096;

 protected:
  void Dispose() override;

 private:
  void ReadShowIdentity();
  // The extractors still in use forget the host.
  void ForgetExtractors();
  void YieldCheck(TRefObject* sender, bool& abort);
  void ButtonYieldCheck(effects::TButtonProducer* producer, bool& abort);
  TImage* OpenThemePicture(const std::u16string& name);
};

// The picture factor of the host, from a single-precision constant.
inline constexpr float kHostPictureScale = 1.3333f;

// One background of a slide.
struct TSlideBackground {
  // 0 colour, 1 gradient of pattern 6, 2 gradient of pattern 5, 3 picture.
  uint8_t style;
  std::u16string fileName;
  float size;
  TFColor color1, color2;
  TFColor drawColor1, drawColor2;
};

enum : uint8_t {
  kBackColor = 0,
  kBackGradient6 = 1,
  kBackGradient5 = 2,
  kBackPicture = 3,
};

// The mouse shift set of a held left button, and the mouse events of
// HitTestAndButtonState: the toolkit's kMouseMove, kMouseDown and kMouseUp.
inline constexpr uint32_t kShiftLeftHeld = 16;
inline constexpr int32_t kLeftButton = 1;

// The root of a slide's object tree.
class TOrvSlide : public TOrvObject {
 public:
  TOrvSlide(TOrvSlideHost* host, int32_t instance, TRefObject* owner);

  TOrvSlideHost* host;
  TRefObject* owner;
  TIniList* mainNode;
  TIniList* slideNode;
  TIniList* timesNode;
  bool ownsNodes;
  double slideTime;
  T3DScreen* preparedScreen;
  bool planned;
  // At most kMaxBackgroundPictures, owned, and beside them the cache keys
  // they are found by ("SlideBg: " size ":" file name), which a picture
  // that needed no reduction does not carry as its own name.
  TList* backgroundPictures;
  std::vector<std::u16string> backgroundKeys;
  TSlideBackground background;
  TSlideBackground transitionBackground;
  float fade;
  bool planning;
  double savedTime;
  double lastUpdated;
  TList* keyTimes;
  int32_t instance;
  TList* outgoingObjects;
  TList* incomingObjects;
  int32_t index;
  double start, end, inLength, outLength;
  // The incoming transition, owned; set by the producer.
  TOrvFilter* transition;
  // Set while a slide-made transition draws the slide.
  bool transparentBackground;
  bool alwaysUpdate;
  bool transitionLayer;
  void (*drawCallback)(void* data, TOrvSlide* slide, T3DDrawer* drawer);
  void* drawData;
  // The background picture's profile into the output profile (32 x 1024,
  // owned), and the wrapper of its lookup texture (one of the attached
  // objects); nil without colour management or a profile to convert.
  TSysBitmap* backgroundTable;
  TColorGradeWrapper* backgroundGrade;

  // Loads times, scaling, background and the object tree.
  void Load(TIniList* main, TIniList* slide, TIniList* times, bool clone, int32_t n, double inTransition,
            double outTransition, bool keepTimes);
  // The background of another slide's node, for the slide before the show.
  void LoadBackground(TIniList* main, TIniList* slide);
  virtual double GetFadePercent() { return 100.0; }
  // Copies another slide's background (file, size, colours, style) into
  // the background or the transition background, converted for this
  // slide's host; a changed value marks the slide changed.
  void TakeBackground(const TSlideBackground& from, bool asTransition);
  // Keeps a background picture (its reference is handed over) under its
  // cache key; the oldest goes when the list is full.
  void AddBackgroundPicture(TImage* picture, const std::u16string& key);
  void PlanSizes(bool rerender);
  T3DPoint Camera();
  // The hit object, and in action the parsed action of a completed click.
  static TOrvObject* HitTestAndButtonState(TOrvSlide* slide, uint32_t shift, TFloatPoint point, int32_t button,
                                           int32_t event, TOrvActionInfo& action, bool enabled);

  double GetTime(int32_t kind) override;
  void SetTime(double t, bool recurse) override;
  void Update(double t, bool recurse) override;
  void UpdateGeometry(bool recurse) override;
  TFloatPoint GetContainerSize() override;
  TFloatPoint GetContentSize() override;
  TBasis3F GetContainerPlane() override;
  bool ScreenToLocal(TFloatPoint screen, float& x, float& y) override;
  TOrvSlide* GetSlide() override { return this; }
  TOrvSlideHost* GetHost() override { return host; }
  void PrepareTextures(T3DScreen* screen) override;
  void Draw(T3DDrawer* drawer) override;

  // The tiles of a picture background per side from the centre, at most;
  // a tiny drawn size from the project would otherwise ask for millions.
  static constexpr int32_t kMaxBackgroundTiles = 64;
  static constexpr int32_t kMaxBackgroundPictures = 2;

 protected:
  void Dispose() override;

 private:
  void ReadBackground();
  void ConvertBackgroundColors(TSlideBackground& b);
  void DrawBackground(T3DDrawer* drawer, const TSlideBackground& b, uint8_t opacity, const TFloatPoint corners[4]);
  TImage* BackgroundPicture(const TSlideBackground& b, TFloatPoint& drawnSize);
};

// A dialog slide: only its objects are drawn, and they fade with it.
class TOrvDialog : public TOrvSlide {
 public:
  using TOrvSlide::TOrvSlide;

  // 0 .. 100; the overlay moves it while the dialog opens and closes.
  float fadePercent;
  bool dialogPause;
  std::u16string dialogName;
  // Drawn at least once: the overlay starts its fade from then on.
  bool drawn;

  double GetFadePercent() override { return fadePercent; }
  void Draw(T3DDrawer* drawer) override;
};

// The object factory hook: the newest unit that makes object kinds puts
// itself in front and passes on what it does not make.
using TObjectFactory = TOrvObject* (*)(TOrvObjectType type, TOrvObject* parent, TOrvObjectProps* props);
TObjectFactory GetObjectFactory();
// Returns the factory it replaced.
TObjectFactory SetObjectFactory(TObjectFactory factory);
// The base factory: boxes, frames and splitters; nil for the kinds other
// units make.
TOrvObject* CreateObjectByType(TOrvObjectType type, TOrvObject* parent, TOrvObjectProps* props);

// The main-image hook: the object holding a slide's main picture, its
// picture name and size.
using TMainImageFinder = TOrvObject* (*)(TOrvObject* object, std::u16string& name, TSize& size);
TMainImageFinder GetMainImageFinder();
TMainImageFinder SetMainImageFinder(TMainImageFinder finder);
// The image kinds answer for themselves in front of it; this base asks
// the children in order through the hook, depth first.
TOrvObject* FindMainImage(TOrvObject* object, std::u16string& name, TSize& size);

// An object's colour-grading lookup texture and the colour-filter chain it
// was filled from; rebuilt only for a new chain, a new key text of the
// chain or a change between a 2-D and a volume texture.
class TColorGradeWrapper : public TRefObject {
 public:
  explicit TColorGradeWrapper(TObjectFilter* chain);

  TCustomColorGradeTexture* texture;
  std::u16string key;
  // One reference held.
  TObjectFilter* chain;
  bool dirty;

  void SetChain(TObjectFilter* newChain);
  // Kind 3 asks for the volume texture. table: the colour-management
  // table to start from, or nil.
  TCustomColorGradeTexture* GetTexture(T3DScreen* screen, int32_t kind, TSysBitmap* table);

 protected:
  void Dispose() override;
};

enum TBoxFillMode : uint8_t { bfm_Solid, bfm_HGradient, bfm_VGradient, bfm_TLBRGradient, bfm_TRBLGradient };

// Frames, boxes and splitters: one colour or a two-colour gradient, each
// colour with its own alpha, optionally with soft edges and a drop shadow
// shaped like the box. Splitters are never drawn.
class TOrvBox : public TOrvObject {
 public:
  using TOrvObject::TOrvObject;

  effects::TShadow* shadow;
  TBoxFillMode boxFill;
  TFColor color1;
  uint8_t alpha1;
  TFColor color2;
  uint8_t alpha2;
  uint32_t displayColor1, displayColor2;
  bool antialiased;
  TPoint size;
  TBoxParams fill;

  void LoadFromNode(TOrvObjectProps* p, bool reload) override;
  TFloatPoint GetContentSize() override;
  void PrepareTextures(T3DScreen* screen) override;
  void DrawContent(T3DDrawer* drawer) override;
  // The drawer's fill mode of a box fill mode.
  static int32_t DrawerFillMode(TBoxFillMode mode);
  bool IsInvisible();
  void BuildFill();
  void UpdateShadow();
  void TakeShadow(effects::TShadow* made) override;

 protected:
  void Dispose() override;
};

}  // namespace cv
