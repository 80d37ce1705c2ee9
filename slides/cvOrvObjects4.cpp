/*
 * Turns a tree of animated props into a tree of drawable slide objects and takes it from loading
 * to drawing. Loading reads each node and makes or reuses a child object per child props; an
 * update then evaluates the values at a time, builds planes and matrices from parent to child and
 * marks changes, and drawing shows the content and commits what was drawn so that the next check
 * finds only new changes. The slide is the root that supplies times, container size, camera and
 * background, and it plans picture sizes by running its objects through their keyframe times
 * before the first real geometry pass. A host shared by slides makes generated pictures by name
 * prefix and holds the worker that renders shadows off the updating thread. Geometry reads the
 * parent's results, so parents have to be updated before their children.
 */
#include "slides/cvOrvObjects4.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>
#include <utility>

#include "core/cvIni.h"
#include "core/cvUtils.h"
#include "core/cxExceptions.h"
#include "imaging/CustomNavBar.h"
#include "imaging/cvColorProfile.h"
#include "render3d/Dev3DApp2.h"
#include "show/cvOrvLoader2.h"
#include "core/cxLoadCallBack.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/SysImage.h"
#include "imaging/cvImage.h"
#include "show/cvOrvFileAccessor2.h"
#include "show/ColorGradeGenerator.h"
#include "show/cvOrvProjectUtils.h"
#include "show/cvProjectTreeLock.h"
#include "slides/cvOrvObjectFilters.h"
#include "slides/cvOrvObjects4Button.h"
#include "slides/cvOrvObjects4Text.h"
#include "text/cvGlyphCache.h"
#include "text/cvOrvTextThread.h"
#include "text/cvTextImage.h"

namespace cv {

// The tangent of 30 degrees, about 0.57735. Projection, unprojection and the magnification in
// ComputeRequiredSize all use this one value, so hit tests, drawn corners and planned sizes agree
// only while they share it.
const double kSlideProjection = std::tan(30.0 * 3.141592653589793 / 180.0);

namespace {

constexpr double kDegToRad = 3.141592653589793 / 180.0;
// Tolerance in ms at both ends of the visible interval, so that a time which rounding puts just
// outside a boundary still counts as inside.
constexpr double kVisibilityEpsilon = 0.00001;
constexpr float kAxisEpsilon = 0.000001f;
constexpr double kRequiredSizeEpsilon = 1e-6;
// ScreenToLocal of an object without a valid plane scales the slide's by
// this over its own pixel area.
constexpr double kInvalidPlaneScale = 1000000.0;

constexpr float kDefaultShadowSize = 16;
constexpr float kDefaultShadowOpacity = 59;
constexpr float kDefaultShadowDistance = 1.5f;
constexpr double kDefaultShadowAngle = 45;

// Set before any unit starts, so the units that put their factories in
// front of it may start in any order.
TObjectFactory objectFactory = &CreateObjectByType;

// Compares names exactly, case included, and answers -1 for a name the table does not have. TRows
// stores the result as an index into Values, so the names listed there have to match the parameter
// table.
int32_t RowOfName(std::u16string_view name) {
  for (int32_t row = 0; row < kRowCount; ++row)
    if (name == AnimatedFieldDesk[row].Name) return row;
  return -1;
}

// Row numbers looked up by name, so that the geometry code does not depend on the order of the
// parameter table. The frame rows are missing here because they have constants of their own.
struct TRows {
  int32_t opacity, posX, posY, posZ, scaleX, scaleY, angle, angleX, angleY, centerX, centerY, blur;
  TRows()
      : opacity(RowOfName(u"Opacity")),
        posX(RowOfName(u"Pos.X")),
        posY(RowOfName(u"Pos.Y")),
        posZ(RowOfName(u"Pos.Z")),
        scaleX(RowOfName(u"Scale.X")),
        scaleY(RowOfName(u"Scale.Y")),
        angle(RowOfName(u"Angle")),
        angleX(RowOfName(u"Angle.X")),
        angleY(RowOfName(u"Angle.Y")),
        centerX(RowOfName(u"Center.X")),
        centerY(RowOfName(u"Center.Y")),
        blur(RowOfName(u"Blur")) {}
};
// Built on the first call and kept, so the string search runs once and not for each object and
// frame.
const TRows& Rows() {
  static const TRows rows;
  return rows;
}

// Folds only the letters A to Z; other characters have to match exactly. The lengths are compared
// first, so the loop can index both texts with one counter.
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

// FindNodeItem gives nil for a missing key, and the default then stands. The item belongs to the
// project tree, so callers need the tree's lock, which Load takes around LoadFromNode.
bool ReadBool(TOrvObjectProps* props, std::u16string_view key, bool defaultValue) {
  return GetBool(props->FindNodeItem(key), defaultValue);
}

float ReadFloat(TOrvObjectProps* props, std::u16string_view key, float defaultValue) {
  return static_cast<float>(GetFloat(props->FindNodeItem(key), defaultValue));
}

// A row of an object's matrix is one of its axes in slide space, with the scale still in its
// length: row 0 is X, row 1 is Y, row 2 is Z.
T3DPoint RowOf(const TMatrix3D& m, int row) {
  return {static_cast<float>(m.M[row][0]), static_cast<float>(m.M[row][1]), static_cast<float>(m.M[row][2])};
}

T3DPoint UnitOrZero(T3DPoint v) {
  double length = std::sqrt(double(v.X) * v.X + double(v.Y) * v.Y + double(v.Z) * v.Z);
  // Written as a negated comparison so that a length that is not a number also ends here. An axis
  // scaled down to nothing gives the zero vector instead of a division by zero.
  if (!(length > kAxisEpsilon)) return {0, 0, 0};
  return {static_cast<float>(v.X / length), static_cast<float>(v.Y / length), static_cast<float>(v.Z / length)};
}

double EdgeLength(T3DPoint a, T3DPoint b) { return Distance3F(a, b); }

// The colour blend moves when the Color cursor spans two keyframes of which
// at least one carries a filter chain.
bool BlendSpansFilters(TOrvObjectProps* props) {
  // The bounds are tested against the current keyframe count because a cursor without keyframes
  // can hold indices that fit no keyframe. Equal ends mean that the value stands still, so the
  // fraction has no influence on the picture.
  const TGroupCursor& c = props->Cursors[kGroupColor];
  if (c.Start == c.End || c.Start < 0 || c.End < 0) return false;
  if (c.Start >= props->KeyFrameCount() || c.End >= props->KeyFrameCount()) return false;
  return props->KeyFrame(c.Start)->Filters || props->KeyFrame(c.End)->Filters;
}

}  // namespace

TObjectFactory GetObjectFactory() { return objectFactory; }

// Gives back the factory that was set before, so that a caller can put its own in front and pass
// on the types it does not know.
TObjectFactory SetObjectFactory(TObjectFactory factory) {
  TObjectFactory previous = objectFactory;
  objectFactory = factory;
  return previous;
}

double TOrvParams::GetOpacity() { return props->Values[Rows().opacity]; }

// ---------------------------------------------------------------------------
// TOrvObject

TOrvObject::TOrvObject(TOrvObject* parentObject, TOrvObjectProps* objectProps) {
  parent = parentObject;
  props = objectProps;
  // Props carry at most one object. The link is set here and cleared in Dispose, and
  // RebuildChildren relies on it to find the object of props it has seen before.
  CV_ASSERT(props && !props->Object, u"Props already have an object", kObjectsUnit);
  props->Object = this;
  children = New<TList>();
  attached = New<TList>();
  gradeWrappers = New<TList>();
  // A new object enters its parent's list by itself. RebuildChildren therefore adds only reused
  // objects to the list; adding a new one there as well would put it in twice.
  if (parent) parent->children->Add(this);
  fitMode = fit_PlaceInto;
  posMode = pos_Percent;
  centerMode = pos_Percent;
  shadowSize = kDefaultShadowSize;
  shadowOpacity = kDefaultShadowOpacity;
  shadowSpreadIndex = 0;
  shadowColor = {0, 0, 0};
  drawShadowColor = shadowColor;
  treeNode = true;
  depthFactor = kUnplannedDepth;
  border = DefaultBorderParams;
  drawBorder = DefaultBorderParams;
  SetShadowEnabled(false);
  SetShadowDistance(kDefaultShadowDistance);
  SetShadowAngle(kDefaultShadowAngle);
  InitDefaults();
}

// Takes the links apart from both sides. The own list is detached from the field and the children
// lose their parent pointer before they are released, so a child disposed in that loop does not
// reach back into a list that is being freed.
void TOrvObject::Dispose() {
  if (gradeWrappers) {
    gradeWrappers->FreeItemsDetached();
    gradeWrappers->Free();
    gradeWrappers = nullptr;
  }
  if (attached) {
    attached->FreeItemsDetached();
    attached->Free();
    attached = nullptr;
  }
  if (props && props->Object == this) props->Object = nullptr;
  if (children) {
    TList* list = children;
    children = nullptr;
    for (int32_t i = 0; i < list->Count(); ++i) static_cast<TOrvObject*>(list->GetItem(i))->parent = nullptr;
    list->FreeItemsDetached();
    list->Free();
  }
  // The parent's list is nil while the parent itself is being disposed, hence the test of both
  // pointers before the object takes itself out.
  if (parent && parent->children) parent->children->Remove(this);
  parent = nullptr;
  // The key and the worker kept when the object last queued: its slide's
  // host may be gone by now, and a stopped queue answers at once.
  if (taskWorker) CancelImageTask(taskWorker.Get(), taskKey);
  taskWorker = {};
  queuedShadow.clear();
  TOrvParams::Dispose();
}

// The key is the object's GUID, a "#" and the slide's instance number: GUID text "G" in instance 3
// gives "G#3". Two instances of one slide therefore do not cancel each other's tasks. The call
// also stores the key and a counted reference to the worker for Dispose. When the root is not a
// slide, the last stored key comes back unchanged.
std::u16string TOrvObject::TaskKey() {
  TOrvObject* root = this;
  while (root->parent) root = root->parent;
  if (auto* slide = dynamic_cast<TOrvSlide*>(root); slide && props) {
    taskKey = GetGUIDText() + u"#" + IntToDecStr(slide->instance);
    if (slide->host && slide->host->imageTasks && taskWorker.Get() != slide->host->imageTasks)
      taskWorker = TRef<TImageTaskWorker>(slide->host->imageTasks);
  }
  return taskKey;
}

void TOrvObject::CancelTasks() {
  // Called for its side effect: it brings taskKey and taskWorker up to date before they are used.
  // Clearing queuedShadow afterwards lets the same parameters be queued again.
  TaskKey();
  if (taskWorker) CancelImageTask(taskWorker.Get(), taskKey);
  queuedShadow.clear();
}

namespace {

// The shape shadow an object asks of the worker: what the render needs,
// held by the task.
class TShapeShadowRequest : public TRefObject {
 public:
  effects::TShadowParams params;
  // Either nil or a counted reference, taken in RequestShapeShadow and released with the request,
  // so the render does not depend on the host keeping its accessor.
  TFileAccessor* accessor;

 protected:
  void Dispose() override {
    cv::Free(accessor);
    TRefObject::Dispose();
  }
};

// Works from the request alone and does not touch the object, whose fields may change while the
// shadow is being rendered.
void RenderShapeShadowTask(void*, TImageTask* task) {
  auto* request = static_cast<TShapeShadowRequest*>(task->Result2);
  if (request) task->Result1 = effects::TShadowGenerator::CreateShadow(request->params, request->accessor);
}

void CompleteShapeShadowTask(void* data, TImageTask* task) {
  auto* object = static_cast<TOrvObject*>(data);
  // Cleared before the result is handed over, so that the next parameter change can queue a new
  // render. The exchange empties the task's slot, which leaves the shadow with a single owner, the
  // object that takes it.
  object->queuedShadow.clear();
  object->TakeShadow(static_cast<effects::TShadow*>(std::exchange(task->Result1, nullptr)));
}

}  // namespace

// With a shadow already present and a worker at hand, the new one is rendered in the background
// and the old one stays in use until TakeShadow replaces it. Without a shadow there is nothing to
// show in the meantime, so the first one is made at once, as it also is without a worker.
void TOrvObject::RequestShapeShadow(effects::TShadow*& current) {
  TOrvSlideHost* host = GetHost();
  TFileAccessor* accessor = host ? host->accessor : nullptr;
  TImageTaskWorker* worker = host ? host->imageTasks : nullptr;
  if (!current || !worker) {
    // A task still queued for this object would deliver older parameters later and overwrite the
    // shadow made here.
    if (worker) CancelTasks();
    effects::TShadow* made = effects::TShadowGenerator::CreateShadow(shadowParams, accessor);
    cv::Free(current);
    current = made;
    return;
  }
  const std::u16string key = effects::TShadowParams::ToKey(shadowParams);
  // The same parameters are already on their way. Without this test a caller asking on each frame
  // would queue the same render again and again until the first one arrives.
  if (key == queuedShadow) return;
  auto* request = New<TShapeShadowRequest>();
  request->params = shadowParams;
  request->accessor = accessor;
  if (accessor) accessor->AddRef();
  TOrvSlide* slide = GetSlide();
  QueueImageTask(worker, RenderShapeShadowTask, nullptr, TaskKey(), u"", key, 0, [&](TImageTask* task) {
    task->Result2 = request;
    // The slide collects its finished tasks by this owner in its Update, and the completion then
    // runs with the object as its data.
    task->Owner = slide;
    task->Complete = CompleteShapeShadowTask;
    task->CompleteData = this;
  });
  queuedShadow = key;
}

// The base keeps no shadow, so a result that arrives here is released. A kind that draws shadows
// overrides this and takes the shadow over.
void TOrvObject::TakeShadow(effects::TShadow* made) { cv::Free(made); }

void TOrvObject::InitDefaults() {}

// The three shadow setters raise changedA only on a real difference, so a reload with the same
// values does not by itself ask for a redraw.
void TOrvObject::SetShadowEnabled(bool value) {
  if (shadowEnabled == value) return;
  shadowEnabled = value;
  changedA = 1;
}

void TOrvObject::SetShadowDistance(float value) {
  if (shadowDistance == value) return;
  shadowDistance = value;
  changedA = 1;
}

void TOrvObject::SetShadowAngle(double value) {
  if (shadowAngle == value) return;
  shadowAngle = value;
  changedA = 1;
}

// A missing or unknown text means fit_PlaceInto, the same value the constructor sets.
TFitMode TOrvObject::ReadFitMode(TOrvObjectProps* props) {
  std::u16string text = GetValue(props->FindNodeItem(u"FitMode"));
  if (SameText(text, u"None")) return fit_None;
  if (SameText(text, u"Cover")) return fit_Cover;
  return fit_PlaceInto;
}

TPosMode TOrvObject::ReadPosMode(TOrvObjectProps* props, std::u16string_view key) {
  std::u16string text = GetValue(props->FindNodeItem(key));
  return SameText(text, u"Absolute") ? pos_Absolute : pos_Percent;
}

void TOrvObject::LoadFromNode(TOrvObjectProps* p, bool) {
  name = p->NodeName.ToUnicode();
  fitMode = ReadFitMode(p);
  posMode = ReadPosMode(p, u"PosMode");
  centerMode = ReadPosMode(p, u"CenterMode");
  // The current value is the default here, as it is for ShadowEnable below: without the key the
  // object keeps what it had. The other keys fall back to fixed defaults on each load.
  transpForClick = ReadBool(p, u"TranspForClick", transpForClick);
  treeNode = ReadBool(p, u"TreeNode", true);
  SetShadowEnabled(ReadBool(p, u"ShadowEnable", shadowEnabled));
  shadowSize = ReadFloat(p, u"ShadowSize", kDefaultShadowSize);
  shadowColor = IniValueToRGB(p->FindNodeItem(u"ShadowColor"), TFColor{0, 0, 0});
  shadowOpacity = ReadFloat(p, u"ShadowOpacity", kDefaultShadowOpacity);
  SetShadowDistance(ReadFloat(p, u"ShadowDistance", kDefaultShadowDistance));
  SetShadowAngle(ReadFloat(p, u"ShadowAngle", static_cast<float>(kDefaultShadowAngle)));
  shadowSpreadIndex = GetInteger(p->FindNodeItem(u"ShadowSpreadIndex"), 0);
  shadow3D = ReadBool(p, u"3DShadow", false);
  int32_t hideMode = GetInteger(p->FindNodeItem(u"HideMode"), 0);
  // Hide modes 0 to 3 read as: 0 hides nothing, 1 the back, 2 the front, 3 both. Mode 3 is at
  // least 2 and odd, so both flags are set.
  hideFront = hideMode >= 2;
  hideBack = (hideMode & 1) != 0;
  childInvis = ReadBool(p, u"ChildInvis", false);
  actionText = GetValue(p->FindNodeItem(u"Action"));
  // shadowColor stays as the project wrote it; drawShadowColor is the copy for the output profile.
  // Converting from the authored colour each time keeps a reload from converting a colour twice.
  drawShadowColor = shadowColor;
  if (shadowEnabled && ShowColorManagementActive()) {
    TOrvSlideHost* host = GetHost();
    TColorProfile::TransformColor(host ? host->outputProfile : nullptr, drawShadowColor, shadowColor);
  }
}

void TOrvObject::Load(TOrvObjectProps* p, bool reload) {
  // The kinds read their nodes, and some write back (a clip's description):
  // a writer from the start.
  TProjectTreeWrite scope(ProjectTreeOf(p ? p->Node : nullptr));
  // LoadFromNode is virtual and reads this object's own settings first; the children are built
  // afterwards, when their parent is complete.
  LoadFromNode(p, reload);
  RebuildChildren();
}

void TOrvObject::RebuildChildren() {
  CV_ASSERT(children, u"No children list", kObjectsUnit);
  // The list is refilled in the order of the props, which is also the drawing order and, read
  // backwards, the order of hit testing. Objects whose props are still there are found again
  // through props->Object and not made anew.
  children->Clear();
  for (int32_t i = 0; i < props->ChildCount(); ++i) {
    TOrvObjectProps* child = props->Child(i);
    CV_ASSERT(child, u"Nil child props", kObjectsUnit);
    if (child->Object) {
      auto* object = dynamic_cast<TOrvObject*>(child->Object);
      CV_ASSERT(object, u"Child object is not a TOrvObject", kObjectsUnit);
      // The props may have moved to another parent since the last load, so the link is set again
      // even for an object that already has one.
      object->parent = this;
      children->Add(object);
      object->Load(child, true);
    } else if (objectFactory) {
      // A factory may answer nil for a type it does not make. Such a child gets no object, and as
      // its subtree is built by its own Load, nothing below it gets one either.
      if (TOrvObject* object = objectFactory(child->Type, this, child)) object->Load(child, false);
    }
  }
}

double TOrvObject::GetTime(int32_t kind) { return GetSlide()->GetTime(kind); }

// The animated opacity in percent, scaled by the slide's fade percentage: a value of 80 on a slide
// faded to 50 gives 40.
double TOrvObject::GetOpacity() { return TOrvParams::GetOpacity() * GetSlide()->GetFadePercent() / 100; }

float TOrvObject::GetBlur() {
  // A keyframe's blur is any number: not a number draws plainly (and would
  // never equal the drawn blur, redrawing every frame), and a huge one stays
  // a finite single, which the drawer bounds by the largest blur and sharpen
  // its passes draw.
  const double blur = props->Values[Rows().blur] * GetSlide()->GetContainerSize().X;
  if (std::isnan(blur)) return 0;
  constexpr double kLargest = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(blur, -kLargest, kLargest));
}

// Reads the parent's size as its last UpdateGeometry left it. A root has no parent, which is why
// TOrvSlide overrides both this and GetContainerPlane.
TFloatPoint TOrvObject::GetContainerSize() { return {parent->width, parent->height}; }

TBasis3F TOrvObject::GetContainerPlane() { return parent->plane; }

TFloatPoint TOrvObject::GetContentSize() { return {0, 0}; }

TOrvSlideHost* TOrvObject::GetHost() { return parent ? parent->GetHost() : nullptr; }

// Climbs to the top of the tree and asserts that a slide is there. Times, camera and fade all come
// from it, so an object outside a slide's tree cannot be evaluated or drawn.
TOrvSlide* TOrvObject::GetSlide() {
  TOrvObject* root = this;
  while (root->parent) root = root->parent;
  auto* slide = dynamic_cast<TOrvSlide*>(root);
  CV_ASSERT(slide, u"The root is not a slide", kObjectsUnit);
  return slide;
}

bool TOrvObject::QueryHost() {
  TOrvSlideHost* host = GetHost();
  return host && host->queryObject && host->queryObject(host->queryData, this);
}

void TOrvObject::DrawContent(T3DDrawer*) {}

TSysBitmap* TOrvObject::GetImage() { return nullptr; }

TFloatPoint TOrvObject::GetFrameSize(float& pixelAspect) {
  pixelAspect = 1.0f;
  return GetContentSize();
}

void TOrvObject::SetMouseState(uint8_t state) { mouseState = state ? 1 : 0; }

int32_t TOrvObject::IndexInParent() const { return parent ? parent->children->IndexOf(this) : -1; }

std::u16string TOrvObject::GetGUIDText() const { return props->Guid.ToUnicode(); }

void TOrvObject::SetTime(double t, bool recurse) {
  TOrvSlide* slide = GetSlide();
  // The evaluation does not recurse by itself, because each child also has to work out its
  // visibility; the loop below goes through the children's own SetTime.
  EvaluateObjectProps(props, t - slide->start, false);
  if (recurse)
    for (int32_t i = 0; i < ChildCount(); ++i) Child(i)->SetTime(t, true);
  // The object shows from the slide's start plus DeltaTime1 until the end of the out-transition
  // minus DeltaTime2. With start 1000, end 5000, an out-transition of 800 and deltas of 200 and
  // 300 that is 1200 to 5500, both ends included.
  double begin = GetTime(0) + props->DeltaTime1;
  double end = GetTime(3) - props->DeltaTime2;
  bool now = t - begin > -kVisibilityEpsilon && t - end < kVisibilityEpsilon;
  if (now != visible) changedB = 1;
  visible = now;
}

// The geometry is computed from the values SetTime has just evaluated, so the order cannot be
// turned round.
void TOrvObject::Update(double t, bool recurse) {
  SetTime(t, recurse);
  UpdateGeometry(recurse);
}

// An unrotated plane has its Z axis pointing away from the camera, which stands at negative Z.
// That is the side to keep in mind when reading which of the two flags answers for which result.
bool TOrvObject::SideShown() {
  T3DPoint camera = GetSlide()->Camera();
  return IsPlaneBackFacing(plane, camera) ? !hideFront : !hideBack;
}

// Computes size, matrix, plane, content offset, crop and the change mark from the current values.
// It reads the parent's width, world matrix, plane and hidden flag, so the recursion into the
// children comes last.
void TOrvObject::UpdateGeometry(bool recurse) {
  const TRows& r = Rows();
  const float* v = props->Values;
  TFloatPoint container = GetContainerSize();
  TFloatPoint own = GetContentSize();
  TFloatPoint placed = GetOwnSize();
  width = placed.X;
  height = placed.Y;
  const double W = container.X, H = container.Y, w = width, h = height;

  // PlaceInto takes the smaller ratio so that the whole content fits, Cover the larger so that no
  // gap is left. Content of 800 by 600 in a container of 1600 by 900 gives min(2, 1.5) = 1.5 for
  // PlaceInto and 1 / min(0.5, 0.667) = 2 for Cover. A content side of zero gives 0 instead of a
  // division by zero.
  double fit = 1.0;
  switch (fitMode) {
    case fit_PlaceInto:
      fit = (w == 0 || h == 0) ? 0.0 : std::fmin(W / w, H / h);
      break;
    case fit_Cover:
      // A zero side on either part leaves nothing to cover.
      fit = (w == 0 || h == 0 || W == 0 || H == 0) ? 0.0 : 1.0 / std::fmin(w / W, h / H);
      break;
    case fit_None:
      break;
  }
  // The scale rows are percentages on top of the fit: a value of 50 with a fit of 1.5 gives 0.75.
  scaleX = v[r.scaleX] * fit * 0.01;
  scaleY = v[r.scaleY] * fit * 0.01;

  sinX = std::sin(v[r.angleX] * kDegToRad);
  cosX = std::cos(v[r.angleX] * kDegToRad);
  sinY = std::sin(v[r.angleY] * kDegToRad);
  cosY = std::cos(v[r.angleY] * kDegToRad);
  sinZ = std::sin(v[r.angle] * kDegToRad);
  cosZ = std::cos(v[r.angle] * kDegToRad);
  // The rows are the object's axes after rotation by the three angles, each already scaled. With
  // all angles at zero the matrix is diagonal with scaleX, scaleY and scaleY: the depth axis has
  // no scale of its own and follows Y.
  TMatrix3D local = {{{scaleX * cosY * cosZ, scaleX * cosY * sinZ, scaleX * sinY},
                      {scaleY * (sinX * sinY * cosZ - cosX * sinZ), scaleY * (cosX * cosZ + sinX * sinY * sinZ),
                       scaleY * -sinX * cosY},
                      {scaleY * -(sinX * sinZ + cosX * sinY * cosZ), scaleY * (sinX * cosZ - cosX * sinY * sinZ),
                       scaleY * cosX * cosY}}};
  if (parent) {
    // Local times parent, so rotation and scale are inherited down the tree. The matrix holds no
    // translation; positions go through the container's plane below.
    const TMatrix3D& p = parent->world;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        world.M[i][j] = local.M[i][0] * p.M[0][j] + local.M[i][1] * p.M[1][j] + local.M[i][2] * p.M[2][j];
  } else {
    world = local;
  }

  T3DPoint position;
  // Positions count from the origin of the container's plane, and 100 percent is half its side: 50
  // in a container 1600 wide is 1600 * 50 * 0.005 = 400 to the right. Absolute values are taken as
  // they are.
  if (posMode == pos_Absolute)
    position = {v[r.posX], v[r.posY], 0};
  else
    position = {static_cast<float>(W * v[r.posX] * 0.005), static_cast<float>(H * v[r.posY] * 0.005), 0};
  // Depth is relative to the container's height in both position modes: 10 with a height of 900
  // gives 45.
  position.Z = static_cast<float>(v[r.posZ] * H / 200);
  TBasis3F previousPlane = plane;
  TBasis3F containerPlane = GetContainerPlane();
  // The old plane was saved above because Init overwrites it and the change test at the end
  // compares the two. planeValid decides later how ScreenToLocal treats the object.
  planeValid = plane.Init(containerPlane.ToWorld(position), RowOf(world, 0), RowOf(world, 1), RowOf(world, 2));

  float previousX = contentX, previousY = contentY;
  // The left upper corner of the content relative to the plane's origin, which is the point the
  // object turns and scales about. In percent mode a centre of 0 puts the origin in the middle;
  // with a width of 800 a centre of 100 gives -400 - 400 = -800, so the origin lies on the right
  // edge.
  if (centerMode == pos_Absolute) {
    contentX = static_cast<float>(-v[r.centerX] - w * 0.5);
    contentY = static_cast<float>(-v[r.centerY] - h * 0.5);
  } else {
    contentX = static_cast<float>(-w * v[r.centerX] * 0.005 - w * 0.5);
    contentY = static_cast<float>(-h * v[r.centerY] * 0.005 - h * 0.5);
  }

  if (props->Type == pot_StaticImage || props->Type == pot_AniImage || props->Type == pot_Video) {
    // Works on a copy, so that the animated zoom and pan of a frame do not flow into the border
    // the object was given.
    drawBorder = border;
    if (!border.AspectEnabled) drawBorder.Aspect = 0;
    // The frame zoom row is inverted into the share of the picture that stays visible: 200 gives
    // 50, and 100 gives the whole picture.
    drawBorder.Zoom = static_cast<float>(100 / (v[kRowFrameS] * 0.01));
    drawBorder.OffsetX = v[kRowFrameX];
    drawBorder.OffsetY = v[kRowFrameY];
    // The crop also has to run for a zoom or a pan without a border aspect. The aspect was set to
    // 0 above for that case.
    drawBorder.AspectEnabled =
        border.AspectEnabled || drawBorder.Zoom != 100 || drawBorder.OffsetX != 0 || drawBorder.OffsetY != 0;
    float borderWidth = 0;
    float pixelAspect = 1.0f;
    TFloatPoint frame = GetFrameSize(pixelAspect);
    ComputeBorderCropRect(drawBorder, static_cast<int32_t>(frame.X), static_cast<int32_t>(frame.Y), pixelAspect,
                          visibleRect, borderWidth);
    // The width is brought from frame pixels to display units by the pixel aspect, and the border
    // is added on both sides.
    outerSize = {RectFWidth(visibleRect) * pixelAspect + 2 * borderWidth, RectFHeight(visibleRect) + 2 * borderWidth};
  }

  // Needs the new plane, because SideShown looks at it. The flag also covers the object itself,
  // but its point is the subtree: each child takes it over from its parent, so one hidden ancestor
  // hides all levels below.
  hiddenByAncestor = (childInvis && !SideShown()) || (parent && parent->hiddenByAncestor);

  // Opacity, blur, crop and colour fraction are compared with what was last drawn, plane and
  // content offset with the previous geometry pass. changedB is only ever raised here and stays up
  // until CommitDrawnState, so several updates between two draws lose no change.
  bool blendMoved = BlendSpansFilters(props) && props->Cursors[kGroupColor].Fraction != drawnColorFraction;
  if (changedB || GetOpacity() != drawnOpacity || GetBlur() != drawnBlur || blendMoved ||
      !SameBasis3F(plane, previousPlane) || contentX != previousX || contentY != previousY ||
      !SameRectF(visibleRect, drawnRect))
    changedB = 1;

  if (recurse)
    for (int32_t i = 0; i < ChildCount(); ++i) Child(i)->UpdateGeometry(true);
}

// Makes the present state the reference for the next comparison and lowers both change flags. It
// belongs to the draw itself; called without drawing, it would swallow a pending change.
void TOrvObject::CommitDrawnState(bool recurse) {
  drawnOpacity = static_cast<float>(GetOpacity());
  drawnBlur = GetBlur();
  drawnRect = visibleRect;
  drawnColorFraction = props->Cursors[kGroupColor].Fraction;
  changedA = 0;
  changedB = 0;
  props->SeenCounter = props->ChangeCounter;
  if (recurse)
    for (int32_t i = 0; i < ChildCount(); ++i) Child(i)->CommitDrawnState(true);
}

// Asks the whole subtree and stops at the first change. It does not look at visibility, since an
// object that has just disappeared needs a redraw as well.
bool TOrvObject::NeedsRedraw() {
  if (changedA || changedB) return true;
  for (int32_t i = 0; i < ChildCount(); ++i)
    if (Child(i)->NeedsRedraw()) return true;
  return false;
}

void TOrvObject::Draw(T3DDrawer* drawer) {
  // The own content comes first, so children lie on top of their parent. The children are passed
  // on even when this object is not visible: each one tests its own times, and only
  // hiddenByAncestor carries hiding downwards.
  if (visible && !hiddenByAncestor && SideShown()) DrawContent(drawer);
  // Committed even if nothing was drawn, because otherwise the flag raised by disappearing would
  // stay up and keep asking for redraws.
  CommitDrawnState(false);
  for (int32_t i = 0; i < ChildCount(); ++i) drawer->DrawItem(Child(i), drawer->currentView);
}

void TOrvObject::AfterDraw() {
  for (int32_t i = 0; i < ChildCount(); ++i) Child(i)->AfterDraw();
}

void TOrvObject::PrepareTextures(T3DScreen* screen) {
  if (!screen || !screen->IsDeviceReady()) return;
  for (int32_t i = 0; i < ChildCount(); ++i) Child(i)->PrepareTextures(screen);
}

void TOrvObject::UpdateFrame(T3DScreen* screen, double t) {
  if (!screen || !screen->IsDeviceReady()) return;
  for (int32_t i = 0; i < ChildCount(); ++i) Child(i)->UpdateFrame(screen, t);
}

// The corners run round the rectangle from (x0, y0) over (x1, y0) and (x1, y1) to (x0, y1);
// callers take edges 0-1 and 0-3 as the X and Y axes. The margin goes along unit axes, so it keeps
// its length in slide units whatever the object's scale. An axis without length gets no margin.
void TOrvObject::GetCorners(float margin, T3DPoint corners[4]) const {
  float x0 = contentX, y0 = contentY, x1 = contentX + width, y1 = contentY + height;
  TFloatPoint local[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  T3DPoint ux = UnitOrZero(plane.AxisX), uy = UnitOrZero(plane.AxisY);
  const float signX[4] = {-1, 1, 1, -1}, signY[4] = {-1, -1, 1, 1};
  for (int i = 0; i < 4; ++i) {
    T3DPoint p = plane.ToWorld({local[i].X, local[i].Y, 0});
    if (margin != 0) {
      p = AddVector3F(p, ScaleVector3F(ux, signX[i] * margin));
      p = AddVector3F(p, ScaleVector3F(uy, signY[i] * margin));
    }
    corners[i] = p;
  }
}

void TOrvObject::GetScreenCorners(float margin, TFloatPoint corners[4]) {
  T3DPoint c[4];
  GetCorners(margin, c);
  T3DPoint camera = GetSlide()->Camera();
  for (int i = 0; i < 4; ++i) corners[i] = ProjectPointToScreen(c[i], camera, kSlideProjection);
}

bool TOrvObject::ScreenToLocal(TFloatPoint screen, float& x, float& y) {
  TOrvSlide* slide = GetSlide();
  T3DPoint camera = slide->Camera();
  TBasis3F basis = plane;
  if (!planeValid) {
    // Without a valid plane the host decides whether the object can be hit at all. If it agrees,
    // only the inverse determinant is replaced: a slide of 1920 by 1080 at scale 100 gives 1000000
    // / (1920 * 1080), about 0.48.
    if (!QueryHost()) return false;
    const TRows& r = Rows();
    const float* sv = slide->props->Values;
    TFloatPoint size = slide->GetContainerSize();
    basis.InvDet = kInvalidPlaneScale / ((sv[r.scaleY] * ((sv[r.scaleX] * size.X) / 100) * size.Y) / 100);
  }
  T3DPoint hit = UnprojectPointToPlane(screen, basis, camera, kSlideProjection);
  T3DPoint local = basis.ToLocalScaled(hit, static_cast<float>(kSlideProjection));
  x = local.X;
  y = local.Y;
  // All four edges count as inside. x and y are set even when the point lies outside, but not on
  // the early return above, so callers use them only after True.
  return contentX <= x && x <= contentX + width && contentY <= y && y <= contentY + height;
}

TOrvObject* TOrvObject::ObjectAt(TFloatPoint screen, TFloatPoint& localPoint, TObjectFilterProc filter, void* data) {
  // Runs from the last child to the first, because the last is drawn on top, and asks the children
  // before the object itself. The filter rejects just the object it is asked about; its children
  // were tried already and the objects beneath it still get their turn.
  for (int32_t i = ChildCount() - 1; i >= 0; --i)
    if (TOrvObject* hit = Child(i)->ObjectAt(screen, localPoint, filter, data)) return hit;
  float x, y;
  if (ScreenToLocal(screen, x, y) && (!filter || filter(data, this))) {
    localPoint = {x, y};
    return this;
  }
  return nullptr;
}

TOrvObject* TOrvObject::HitTest(TFloatPoint screen, TFloatPoint& localPoint, bool deep) {
  if (deep) return ObjectAt(screen, localPoint, nullptr, nullptr);
  float x, y;
  if (!ScreenToLocal(screen, x, y)) return nullptr;
  localPoint = {x, y};
  return this;
}

// ---------------------------------------------------------------------------
// Colour grading

namespace {

// One slot per keyframe, with the list growing on demand and wrappers made on first use. With
// setChain false an existing wrapper keeps its chain, and the chain argument counts only for a
// wrapper that has to be made.
TColorGradeWrapper* WrapperAt(TList* wrappers, int32_t index, TObjectFilter* chain, bool setChain) {
  if (wrappers->Count() <= index) wrappers->SetCount(index + 1);
  auto* wrapper = static_cast<TColorGradeWrapper*>(wrappers->GetItem(index));
  if (!wrapper) {
    wrapper = New<TColorGradeWrapper>(chain);
    wrappers->SetItem(index, wrapper);
  } else if (setChain) {
    wrapper->SetChain(chain);
  }
  return wrapper;
}

}  // namespace

void TOrvObject::GetColorGrading(TColorGrading& grading, T3DDrawer* drawer) {
  TSysBitmap* lut = GetImage();
  const TGroupCursor& cursor = props->Cursors[kGroupColor];
  const bool active = cursor.Last >= 0;
  const int32_t count = props->KeyFrameCount();
  // Refreshes the chains on each call so that edited filters reach the wrappers. With a picture's
  // own lookup each keyframe needs a wrapper, even one without filters, because the lookup has to
  // be applied there too.
  for (int32_t i = 0; i < count; ++i) {
    TOrvKeyFrame* kf = props->KeyFrame(i);
    if (kf->Filters || lut) WrapperAt(gradeWrappers, i, active ? kf->Filters : nullptr, true);
  }
  grading = {0, nullptr, nullptr, 0};
  int32_t s = cursor.Start, e = cursor.End;
  if (!(s >= 0 && s < count && e >= 0 && e < count)) {
    // Without a keyframe the cursor points nowhere; a picture's own lookup
    // still applies, from one wrapper without a chain.
    if (!lut) return;
    s = e = 0;
  } else if (!active && !lut) {
    return;
  }
  // A lookup table always takes the cross kind. Without one, the higher kind of the two chains is
  // used for both ends, so the two tables have the same form and can be blended.
  int32_t kind = kFilterKindCross;
  if (!lut) {
    TObjectFilter* a = s < gradeWrappers->Count() && gradeWrappers->GetItem(s)
                           ? static_cast<TColorGradeWrapper*>(gradeWrappers->GetItem(s))->chain
                           : nullptr;
    TObjectFilter* b = e < gradeWrappers->Count() && gradeWrappers->GetItem(e)
                           ? static_cast<TColorGradeWrapper*>(gradeWrappers->GetItem(e))->chain
                           : nullptr;
    kind = std::max(a ? GetFilterChainKind(a) : kFilterKindNone, b ? GetFilterChainKind(b) : kFilterKindNone);
  }
  T3DScreen* screen = drawer ? drawer->screen : nullptr;
  // Kinds up to kFilterKindValue need no table texture, and without a screen none can be made. The
  // grading then stays at the neutral values set above.
  if (kind <= kFilterKindValue || !screen) return;
  grading.table1 = WrapperAt(gradeWrappers, s, nullptr, false)->GetTexture(screen, kind, lut);
  grading.table2 = WrapperAt(gradeWrappers, e, nullptr, false)->GetTexture(screen, kind, lut);
  grading.fraction = static_cast<float>(cursor.Fraction);
  grading.mode = kind == kFilterKindCross ? 1 : 2;
  // Remembered separately from drawnColorFraction: GradingChanged compares with the fraction last
  // handed out here, not with the last commit.
  drawnGradingFraction = cursor.Fraction;
}

bool TOrvObject::GradingChanged() {
  return BlendSpansFilters(props) && props->Cursors[kGroupColor].Fraction != drawnGradingFraction;
}

// ---------------------------------------------------------------------------
// Planning of picture sizes

void TOrvObject::AccumulateScreenExtent() {
  // Keeps the largest edge lengths and the smallest Z over all calls since ResetExtent. Opposite
  // edges are both measured and the longer one counts. A frame zoom of 200 doubles the result,
  // since only half of the picture then fills the same area.
  T3DPoint c[4];
  GetCorners(0, c);
  double zoom = props->Values[kRowFrameS] * 0.01;
  largestWidth = std::fmax(largestWidth, zoom * std::fmax(EdgeLength(c[0], c[1]), EdgeLength(c[3], c[2])));
  largestHeight = std::fmax(largestHeight, zoom * std::fmax(EdgeLength(c[0], c[3]), EdgeLength(c[1], c[2])));
  for (const T3DPoint& p : c) depthFactor = std::fmin(depthFactor, double(p.Z));
  for (int32_t i = 0; i < ChildCount(); ++i) Child(i)->AccumulateScreenExtent();
}

// Converts the collected extents into the pixel size a picture needs at its nearest point. The
// factor is 1 / (1 - z / e): on a slide 1000 high e is about -1732, so z = 0 gives 1 and z = -866
// gives 2.
void TOrvObject::ComputeRequiredSize(bool compare, bool& changed) {
  const double e = -GetSlide()->GetContainerSize().Y / kSlideProjection;
  // Just in front of the camera plane the magnification would grow without
  // end; it is capped there as it is at and behind the plane.
  double m = kMaxMagnification;
  if (e < depthFactor) m = std::fmin(kMaxMagnification, 1.0 / (1.0 - depthFactor / e));
  // From here on the field holds the magnification and no longer a depth. A new planning therefore
  // has to start with ResetExtent, or the minimum would be taken against a value of the other
  // meaning.
  depthFactor = m;
  TFloatPoint size = {static_cast<float>(largestWidth * m), static_cast<float>(largestHeight * m)};
  // Without compare the caller's flag stays as it is, so the new size is stored without notifying
  // anyone. With it, differences below the tolerance do not count.
  if (compare && !changed) {
    changed = std::fabs(double(size.X) - requiredSize.X) > kRequiredSizeEpsilon ||
              std::fabs(double(size.Y) - requiredSize.Y) > kRequiredSizeEpsilon;
  }
  requiredSize = size;
  if (changed) RequiredSizeChanged();
  for (int32_t i = 0; i < ChildCount(); ++i) {
    // Each child starts with its parent's result in a copy of its own: a change is passed down to
    // the whole subtree, but one child's change does not spread to its siblings.
    bool childChanged = changed;
    Child(i)->ComputeRequiredSize(compare, childChanged);
  }
}

}  // namespace cv

namespace cv {

// ---------------------------------------------------------------------------
// TOrvSlideHost

namespace {

constexpr char16_t kShadowPrefix[] = u"Shadow: ";
constexpr char16_t kTextPrefix[] = u"Text: ";
constexpr char16_t kMaskPrefix[] = u"Mask: ";
constexpr char16_t kEffectBufferPrefix[] = u"SlideEffectBuffer:";
constexpr char16_t kEffectResourcePrefix[] = u"EffectResource:";
constexpr char16_t kTextWithSizePrefix[] = u"TextWithSize:";
constexpr char16_t kIdentityEntry[] = u"ExeGUID";
constexpr char16_t kEffectBufferName[] = u"zaglushka for slide-effect buffer";
constexpr char16_t kEffectResourceName[] = u"effect resource";
constexpr char16_t kSizedTextName[] = u"Sized Text Zaglushka";
constexpr uint8_t kFrameGrey = 170;
constexpr uint8_t kInnerGrey = 100;

bool StartsWith(const std::u16string& name, std::u16string_view prefix) {
  return name.size() >= prefix.size() && std::u16string_view(name).substr(0, prefix.size()) == prefix;
}

int32_t BoundSide(int32_t side) { return std::min(side, TOrvSlideHost::kMaxGeneratedSide); }

// Right and bottom are exclusive, and the rectangle is clipped to the bitmap, so a rectangle that
// reaches outside or is empty does no harm. The rows are written as three bytes per pixel.
void FillRect24(TSysBitmap* bitmap, const TRect& r, uint8_t grey) {
  for (int32_t y = std::max(r.Top, 0); y < std::min(r.Bottom, bitmap->Height); ++y) {
    TFColor* row = bitmap->Lines24(y);
    for (int32_t x = std::max(r.Left, 0); x < std::min(r.Right, bitmap->Width); ++x) row[x] = {grey, grey, grey};
  }
}

}  // namespace

TOrvSlideHost::TOrvSlideHost(TFileAccessor* fileAccessor, bool owns, const std::u16string& path,
                             TSlideSizeProc sizeProc, TSectionProc sectionProc, TEffectResourceProc resourceProc) {
  CV_ASSERT(sizeProc.Assigned() && sectionProc.Assigned(), u"Slide host without callbacks", kObjectsUnit);
  accessor = fileAccessor;
  ownsAccessor = owns;
  buttonPath = path;
  slideSize = sizeProc;
  findSection = sectionProc;
  effectResource = resourceProc;
  generatorLock = New<TCriticalSection>();
  extractors = New<TList>();
  extractorLock = New<TCriticalSection>();
  textProducer = New<TTextProducer>();
  buttonHost = New<effects::TButtonProducerHost>();
  buttonHost->pictureLoader = effects::TButtonPictureLoader::Of<&TOrvSlideHost::OpenThemePicture>(this);
  buttonHost->progress = effects::TButtonProgress::Of<&TOrvSlideHost::ButtonYieldCheck>(this);
  maskGenerator = New<effects::TMaskGenerator>();
  maskGenerator->Progress = effects::TMaskProgress::Of<&TOrvSlideHost::YieldCheck>(this);
  pictureScale = kHostPictureScale;
  if (accessor) {
    // The resolver is registered after the lock and the generators exist, because from this moment
    // on an opened name can lead into ResolveGeneratedResource.
    registration = accessor->Source->AddResolver(TResolverMethod::Of<&TOrvSlideHost::ResolveGeneratedResource>(this));
    ReadShowIdentity();
  }
}

void TOrvSlideHost::StartImageTasks(bool withThread) {
  // A second call changes nothing, so a worker with tasks in it is not replaced.
  if (imageTasks) return;
  imageTasks = New<TImageTaskWorker>();
  if (withThread) imageTasks->Start();
}

void TOrvSlideHost::Dispose() {
  cv::Free(buttonHost);
  buttonHost = nullptr;
  if (imageTasks) {
    // The queue is stopped before the worker is released and before the accessor goes further
    // down, since the tasks read through an accessor while they render.
    StopImageTaskQueue(imageTasks);
    cv::Free(imageTasks);
    imageTasks = nullptr;
  }
  cv::Free(textProducer);
  cv::Free(registration);
  cv::Free(viewportPicture);
  viewportPicture = nullptr;
  cv::Free(maskGenerator);
  textProducer = nullptr;
  registration = nullptr;
  maskGenerator = nullptr;
  if (ownsAccessor) cv::Free(accessor);
  accessor = nullptr;
  ForgetExtractors();
  cv::Free(generatorLock);
  generatorLock = nullptr;
  TRefObject::Dispose();
}

// The load callback answers True to go on; the generators and the planning want to know whether to
// stop, hence the negation.
bool TOrvSlideHost::CheckLoadAbort() { return !LoadCallback(this); }

void TOrvSlideHost::YieldCheck(TRefObject*, bool& abort) { abort = CheckLoadAbort(); }

void TOrvSlideHost::ButtonYieldCheck(effects::TButtonProducer*, bool& abort) { abort = CheckLoadAbort(); }

// Adds a backslash only if the folder does not end in a separator: "Themes" and "a.png" give
// "Themes\a.png". An empty folder leaves the name as it is.
std::u16string TOrvSlideHost::ButtonPath(const std::u16string& name) const {
  std::u16string path = buttonPath;
  if (!path.empty() && path.back() != u'\\' && path.back() != u'/') path += u'\\';
  return path + name;
}

TImage* TOrvSlideHost::OpenThemePicture(const std::u16string& name) {
  // Theme and file names come from the show and its themes: they may not
  // leave the folder of the themes.
  if (!accessor || !effects::IsSafeThemePath(name)) return nullptr;
  return accessor->OpenImage(ButtonPath(name));
}

effects::TButtonProducer* TOrvSlideHost::GetButtonProducer(const std::u16string& theme) {
  // Guarded by the same lock as button rendering in ResolveGeneratedResource, because both ask the
  // one button host for its producers.
  TLockScope<TCriticalSection> scope(generatorLock);
  return buttonHost->GetProducer(theme);
}

// The entry is a 32-bit count followed by that many 16-bit characters. An entry of 24 bytes can
// hold at most (24 - 4) / 2 = 10 of them. A missing, short or contradictory entry leaves the font
// cache's identity untouched, while a count of zero sets an empty one.
void TOrvSlideHost::ReadShowIdentity() {
  TStream* stream = accessor->OpenStream(kIdentityEntry);
  if (!stream) return;
  TRef<TStream> owned = TRef<TStream>::Adopt(stream);
  const int64_t size = stream->GetSize();
  int32_t count = 0;
  if (size < 4 || stream->ReadBytes(&count, 4) != 4) return;
  // The count comes from the show: it must fit the entry and stay small.
  if (count < 0 || count > kMaxIdentityLength || int64_t(count) * 2 > size - 4) return;
  std::u16string text(size_t(count), u'\0');
  if (count > 0 && stream->ReadBytes(text.data(), count * 2) != count * 2) return;
  GetFontCache()->SetIdentity(text);
}

// Draws a grey frame with a darker field and the text centred in it. The text producer is shared
// by the whole host, so the caller has to hold generatorLock.
TImage* TOrvSlideHost::MakeSizedTextPicture(const std::u16string& text, TSize size) {
  // A width or height below one has nothing to show the text in.
  if (size.cx < 1 || size.cy < 1) return nullptr;
  const int32_t W = BoundSide(size.cx), H = BoundSide(size.cy);
  TRef<TStringList> lines = TRef<TStringList>::Adopt(New<TStringList>());
  lines->Add(text);
  textProducer->SetVectorText(CreateSimpleVectorText(DefaultVectorFont(), lines.Get()), true);
  TSysBitmap* bitmap = CreateSysBitmap(W, H, R8G8B8);
  FillRect24(bitmap, {0, 0, W, H}, kFrameGrey);
  // The frame is two percent of the height on all four sides: 6 pixels for a height of 300.
  const int32_t inset = int32_t(std::nearbyint(H * 0.02));
  FillRect24(bitmap, {inset, inset, W - inset, H - inset}, kInnerGrey);
  if (textProducer->Source) {
    TVectorTextSize measured = MeasureVectorText(textProducer->Source, 1.0, textProducer->LineSpacing);
    const double tw = measured.Width, th = measured.Height;
    // The text is to fit into 90 percent of the width and 20 percent of the height, and the
    // tighter side decides. For 400 by 300 that box is 360 by 60; a text of 200 by 20 is
    // relatively wider, so s = 360 / 200 = 1.8 and the text becomes 36 high.
    const double s = (W * 0.9) / (H * 0.2) <= tw / th ? W * 0.9 / tw : H * 0.2 / th;
    const uint32_t light = 0xFF000000u | kFrameGrey * 0x010101u, dark = 0xFF000000u | kInnerGrey * 0x010101u;
    TRef<TImage> rendered =
        TRef<TImage>::Adopt(textProducer->RenderTextEx(light, dark, s, false, false, {0, 0}, u""));
    TSysBitmap* glyphs = rendered ? rendered->GetTextureBitmap(false, false, false) : nullptr;
    if (glyphs) {
      const int32_t w = glyphs->Width, h = glyphs->Height;
      const int32_t left = (W - w) / 2, top = (H - h) / 2;
      // Copies pixel by pixel with bounds tests, because rounding or a larger rendering can put
      // the text partly outside the bitmap.
      for (int32_t y = 0; y < h; ++y) {
        if (top + y < 0 || top + y >= H) continue;
        const TFColor* from = glyphs->Lines24(y);
        TFColor* to = bitmap->Lines24(top + y);
        for (int32_t x = 0; x < w; ++x)
          if (left + x >= 0 && left + x < W) to[left + x] = from[x];
      }
    }
  }
  return WrapBitmapAsImage(bitmap, true, kSizedTextName);
}

TImage* TOrvSlideHost::ResolveGeneratedResource(TFileSource*, const std::u16string& name) {
  // Only the generators the host keeps are used under its lock. A name that
  // opens another generated one (a shadow of a text picture, a mask of a
  // picture) holds that entry's lock, and taking the host's lock inside it
  // could wait for a thread that holds the host's lock and waits for the
  // entry; a button opens only its theme's files.
  if (StartsWith(name, effects::kButtonPrefix)) {
    TLockScope<TCriticalSection> scope(generatorLock);
    std::u16string theme;
    uint8_t state = 0;
    int32_t width = 0, hue = 0, saturation = 0, lightness = 0;
    effects::ParseButtonName(name, theme, state, width, hue, saturation, lightness);
    effects::TButtonProducer* producer = buttonHost->GetProducer(theme);
    // A theme that could not be loaded yields no picture, before any rendering starts.
    if (!producer->loaded) return nullptr;
    return producer->RenderButton(state, std::clamp(width, 1, kMaxGeneratedSide), hue, saturation, lightness);
  }
  if (StartsWith(name, kShadowPrefix)) {
    effects::TShadowParams params{};
    effects::TShadowParams::FromKey(params, name);
    // The generator is made for this one call, which is why it needs no lock of the host.
    TRef<effects::TShadowGenerator> generator = TRef<effects::TShadowGenerator>::Adopt(
        New<effects::TShadowGenerator>(effects::TAbortProgress::Of<&TOrvSlideHost::YieldCheck>(this)));
    return generator->RenderShadow(params, accessor);
  }
  if (StartsWith(name, kTextPrefix)) return CreateTextPicture(name, accessor);
  if (StartsWith(name, kMaskPrefix)) {
    // The prefix has six characters, so "Mask: a.png" opens "a.png". The rest may itself be a
    // generated name, which then comes back through this method.
    TRef<TImage> picture = TRef<TImage>::Adopt(accessor ? accessor->OpenImage(name.substr(6)) : nullptr);
    if (!picture) return nullptr;
    TSysBitmap* source = picture->GetTextureBitmap(true, false, false);
    if (!source || source->Width <= 0 || source->Height <= 0) return nullptr;
    TSysBitmap* mask = CreateSysBitmap(source->Width, source->Height, A8R8G8B8);
    // Four-byte sources keep their alpha; others get 255, so that the test for opacity below also
    // works for them.
    const bool withAlpha = source->GetBytesPerPixel() == 4;
    for (int32_t y = 0; y < source->Height; ++y) {
      TFColorA* to = mask->Lines32(y);
      for (int32_t x = 0; x < source->Width; ++x)
        if (withAlpha) {
          to[x] = source->Lines32(y)[x];
        } else {
          const TFColor c = source->Lines24(y)[x];
          to[x] = {c.B, c.G, c.R, 255};
        }
    }
    // A picture without usable transparency, whether its format has no alpha or each pixel is
    // opaque, serves as a mask by its brightness. A picture with real transparency keeps its own
    // alpha.
    if (!source->PixelFormat->HasAlpha || IsOpaqueBitmap(mask)) BrightnessToAlpha32(mask);
    return WrapBitmapAsImage(mask, true, name);
  }
  if (StartsWith(name, effects::kPresetMaskPrefix)) {
    effects::TPresetMaskParams params{};
    effects::ParseMaskName(name, params);
    TLockScope<TCriticalSection> scope(generatorLock);
    return maskGenerator->Generate(params);
  }
  if (StartsWith(name, kEffectBufferPrefix)) {
    TSize size = GetSlideSize();
    // At least one pixel per side, as a slide size of zero would otherwise ask for an empty
    // bitmap, and at most kMaxGeneratedSide.
    TSysBitmap* buffer = CreateSysBitmap(std::clamp(size.cx, 1, kMaxGeneratedSide),
                                         std::clamp(size.cy, 1, kMaxGeneratedSide), R8G8B8);
    return WrapBitmapAsImage(buffer, true, kEffectBufferName);
  }
  if (StartsWith(name, kEffectResourcePrefix)) {
    const size_t at = std::u16string_view(kEffectResourcePrefix).size();
    // The first character after the prefix is a digit that selects the resource:
    // "EffectResource:3" asks for number 3. Characters after that digit are ignored.
    if (name.size() <= at || name[at] < u'0' || name[at] > u'9' || !effectResource.Assigned()) return nullptr;
    TRefObject* holder = effectResource(int32_t(name[at] - u'0'));
    auto* picture = dynamic_cast<TImage*>(holder);
    TSysBitmap* source = picture ? picture->GetTextureBitmap(false, false, false) : nullptr;
    if (!source) return nullptr;
    TSize size = GetSlideSize();
    TSysBitmap* resized = CreateSysBitmap(std::clamp(size.cx, 1, kMaxGeneratedSide),
                                          std::clamp(size.cy, 1, kMaxGeneratedSide), R8G8B8);
    ResizeBitmapBilinear(resized, source);
    return WrapBitmapAsImage(resized, true, kEffectResourceName);
  }
  if (StartsWith(name, kTextWithSizePrefix)) {
    std::u16string text;
    TSize size{0, 0};
    ParseTextWithSizeKey(name, text, size);
    TLockScope<TCriticalSection> scope(generatorLock);
    return MakeSizedTextPicture(text, size);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// TOrvSlide

namespace {

constexpr char16_t kSlideBgPrefix[] = u"SlideBg: ";
constexpr int32_t kBackgroundMargin = 2;
constexpr int32_t kGradientPattern6 = 6;
constexpr int32_t kGradientPattern5 = 5;

TFColor ColorOfInt(int32_t value) {
  TRGBTriple t = IntToRGBTriple(value);
  return {t.Blue, t.Green, t.Red};
}

int32_t IntOf(TIniList* node, std::u16string_view key, int32_t defaultValue) {
  return GetInteger(FindItem(node, key), defaultValue);
}

uint32_t Argb(TFColor c, uint8_t alpha) {
  return uint32_t(alpha) << 24 | uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | c.B;
}

bool SameColor(TFColor a, TFColor b) { return a.R == b.R && a.G == b.G && a.B == b.B; }

}  // namespace

TOrvSlide::TOrvSlide(TOrvSlideHost* slideHost, int32_t instanceNumber, TRefObject* slideOwner)
    : TOrvObject(nullptr, New<TOrvObjectProps>()) {
  // The slide makes its own root props in the call of the base constructor and releases them in
  // Dispose; other objects get theirs from the tree.
  CV_ASSERT(slideHost, u"Slide without host", kObjectsUnit);
  host = slideHost;
  owner = slideOwner;
  instance = instanceNumber;
  posMode = pos_Absolute;
  keyTimes = New<TList>();
  backgroundPictures = New<TList>();
  outgoingObjects = New<TList>();
  incomingObjects = New<TList>();
  background.size = 100;
  transitionBackground.size = 100;
  lastUpdated = -1;
}

void TOrvSlide::Dispose() {
  // The props are remembered because they have to go after the base has cleared their link to this
  // object; props released with the link still set would release the object again.
  TOrvObjectProps* rootProps = props;
  cv::Free(backgroundTable);
  backgroundTable = nullptr;
  // Only forgotten here: the wrapper is in the attached list, which the base releases.
  backgroundGrade = nullptr;
  cv::Free(transition);
  transition = nullptr;
  if (backgroundPictures) backgroundPictures->FreeItemsDetached();
  cv::Free(backgroundPictures);
  backgroundKeys.clear();
  cv::Free(outgoingObjects);
  cv::Free(incomingObjects);
  cv::Free(keyTimes);
  backgroundPictures = outgoingObjects = incomingObjects = keyTimes = nullptr;
  TOrvObject::Dispose();
  cv::Free(rootProps);
  // The nodes go last, since the props point into them, and only when they are the slide's own
  // clones.
  if (ownsNodes) {
    cv::Free(mainNode);
    cv::Free(slideNode);
    cv::Free(timesNode);
  }
}

// Kinds 0 to 3 are the start, the end of the in-transition, the slide's end and the end of the
// out-transition. With start 1000, in 500, end 5000 and out 800 they are 1000, 1500, 5000 and
// 5800.
double TOrvSlide::GetTime(int32_t kind) {
  switch (kind) {
    case 0:
      return start;
    case 1:
      return start + inLength;
    case 2:
      return end;
    case 3:
      return end + outLength;
  }
  AssertFailure(u"Unknown time point", kObjectsUnit, __LINE__);
  return 0;
}

TFloatPoint TOrvSlide::GetContainerSize() {
  TSize size = host->GetSlideSize();
  return {static_cast<float>(size.cx), static_cast<float>(size.cy)};
}

TFloatPoint TOrvSlide::GetContentSize() { return GetContainerSize(); }

// The origin is the middle of the slide, so object positions count from there. It uses width and
// height, which UpdateGeometry has set a few steps before it asks for this plane.
TBasis3F TOrvSlide::GetContainerPlane() {
  TBasis3F basis;
  basis.Init({width * 0.5f, height * 0.5f, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  return basis;
}

// The slide's own area cannot be hit; a click beside all objects finds nothing.
bool TOrvSlide::ScreenToLocal(TFloatPoint, float&, float&) { return false; }

// Over the middle of the slide, one slide height in front of it: (960, 540, -1080) for 1920 by
// 1080.
T3DPoint TOrvSlide::Camera() {
  TFloatPoint size = GetContainerSize();
  return {size.X * 0.5f, size.Y * 0.5f, -size.Y};
}

namespace {

bool ClickableObject(void*, TOrvObject* object) { return !object->transpForClick; }

}  // namespace

namespace {

// Every button and text of the tree back to the normal state.
void ResetVisualStates(TOrvObject* object) {
  // The exact type is compared, so a class derived from a button or a text is passed over here and
  // in HitTestAndButtonState alike.
  if (typeid(*object) == typeid(cvOrvObjects4::TOrvButton))
    static_cast<cvOrvObjects4::TOrvButton*>(object)->SetState(0);
  else if (typeid(*object) == typeid(cvOrvObjects4::TOrvText))
    static_cast<cvOrvObjects4::TOrvText*>(object)->SetColorState(0);
  for (int32_t i = 0; i < object->ChildCount(); ++i) ResetVisualStates(object->Child(i));
}

}  // namespace

TOrvObject* TOrvSlide::HitTestAndButtonState(TOrvSlide* slide, uint32_t shift, TFloatPoint point, int32_t button,
                                             int32_t event, TOrvActionInfo& action, bool enabled) {
  // The action is emptied and the visual states are reset before the early returns, so that hover
  // and pressed looks also vanish when input is disabled or another key is held.
  action = EmptyActionInfo;
  if (slide) ResetVisualStates(slide);
  if (!slide || !enabled) return nullptr;
  if (shift != 0 && shift != kShiftLeftHeld) return nullptr;
  TFloatPoint local;
  TOrvObject* hit = slide->ObjectAt(point, local, &ClickableObject, nullptr);
  if (!hit) return nullptr;
  const bool isButton = typeid(*hit) == typeid(cvOrvObjects4::TOrvButton);
  const bool isText = typeid(*hit) == typeid(cvOrvObjects4::TOrvText);
  if ((isButton || isText) && !hit->actionText.empty()) {
    // Buttons and texts with an action show the mouse: hover, pressed.
    auto show = [&](uint8_t state) {
      if (isButton) {
        auto* b = static_cast<cvOrvObjects4::TOrvButton*>(hit);
        b->SetState(state);
        if (b->caption) b->caption->SetColorState(state);
      } else {
        static_cast<cvOrvObjects4::TOrvText*>(hit)->SetColorState(state);
      }
    };
    if (event == kMouseMove) {
      show(shift == kShiftLeftHeld ? 2 : 1);
    } else if (event == kMouseDown && button == kLeftButton) {
      // The mouse state first: a text shows it in its colour, the visual
      // state then has the last word.
      hit->SetMouseState(1);
      show(2);
    } else if (event == kMouseUp && button == kLeftButton) {
      // The action runs on release, and only if the press was noted on this same object. A release
      // after a press elsewhere leaves the action empty.
      if (hit->mouseState) action = ActionToInfo(hit->actionText);
      hit->SetMouseState(0);
      show(1);
    }
    return hit;
  }
  if (event == kMouseDown) {
    hit->SetMouseState(1);
  } else if (event == kMouseUp) {
    if (hit->mouseState) action = ActionToInfo(hit->actionText);
    hit->SetMouseState(0);
  }
  return hit;
}

void TOrvSlide::Load(TIniList* main, TIniList* slide, TIniList* times, bool clone, int32_t n, double inTransition,
                     double outTransition, bool keepTimes) {
  // The load reads the shared sections and may give the slide its missing
  // "Root": a writer of the tree from the start.
  TProjectTreeWrite scope(ProjectTreeOf(slide ? slide : main));
  // New nodes can bring new keyframes and sizes, so the picture sizes are planned again on the
  // next geometry pass.
  planned = false;
  if (clone) {
    if (ownsNodes) {
      cv::Free(mainNode);
      cv::Free(slideNode);
      cv::Free(timesNode);
    }
    mainNode = main ? static_cast<TIniList*>(main->Clone()) : nullptr;
    slideNode = slide ? static_cast<TIniList*>(slide->Clone()) : nullptr;
    timesNode = times ? static_cast<TIniList*>(times->Clone()) : nullptr;
    ownsNodes = true;
  } else if (!ownsNodes) {
    // Borrowed nodes replace borrowed ones only. A slide that once cloned its nodes keeps the
    // clones when a later load does not ask for cloning.
    mainNode = main;
    slideNode = slide;
    timesNode = times;
  }
  index = n;
  if (!keepTimes) {
    // Slide n runs from sync point n to sync point n + 1, counted from 1. The last slide has no
    // next point, so its end equals its start; a missing next point does the same.
    int32_t count = IntOf(timesNode, u"opt_slidescount", 0);
    start = (n >= 1 && n <= count) ? GetInteger(timesNode ? timesNode->FindItemNumbered(u"opt_synchpos", n) : nullptr, 0) : 0;
    end = (n >= 0 && n < count) ? GetInteger(timesNode ? timesNode->FindItemNumbered(u"opt_synchpos", n + 1) : nullptr, int32_t(start))
                                : start;
  }
  inLength = inTransition;
  outLength = outTransition;
  TOrvTimes record;
  // Start to end plus the out-transition, each rounded by itself: start 1000, end 5000 and out 800
  // give 4800.
  record.Span = int32_t(std::nearbyint(end - start) + std::nearbyint(outLength));
  record.InLength = int32_t(std::nearbyint(inLength));
  record.OutLength = int32_t(std::nearbyint(outLength));

  int32_t scaleMode = IntOf(slideNode, u"ScaleMode", 0);
  double factor = 0;
  TOrvTimes authored = record;
  if (scaleMode == 1 || scaleMode == 2) {
    // The added comma closes the last number, so that one loop reads all three. Missing or
    // unreadable items stay 0 and a fourth one is ignored.
    std::u16string text = GetValue(FindItem(slideNode, u"ScaleTimes")) + u",";
    int32_t t[3] = {0, 0, 0};
    size_t from = 0;
    for (int i = 0; i < 3; ++i) {
      size_t comma = text.find(u',', from);
      if (comma == std::u16string::npos) break;
      TByteString item;
      item.SetUnicode(std::u16string_view(text).substr(from, comma - from));
      t[i] = item.ToIntDef(0);
      from = comma + 1;
    }
    // The three numbers are the authored length, in- and out-transition. For "4000,500,1000" on a
    // slide now 5000 long with an out-transition of 1000, mode 1 gives 6000 / 5000 = 1.2 and mode
    // 2 gives 5000 / 4000 = 1.25. A denominator of zero leaves the factor at 0, which means no
    // scaling.
    double denominator = scaleMode == 1 ? double(t[0]) + t[2] : double(t[0]);
    double numerator = scaleMode == 1 ? double(record.Span) : double(record.Span) - outLength;
    if (denominator != 0) {
      factor = numerator / denominator;
      authored = {t[0] + t[2], t[1], t[2]};
    }
  }
  ReadBackground();
  if (slideNode) name = slideNode->GetName();
  TIniObject* rootNode = slideNode ? GetRootContainer(slideNode) : nullptr;
  if (rootNode) {
    if (factor != 0) {
      // Loaded with the authored times first, because keyframes can be measured from the slide's
      // end or from a neighbour and have to be placed on the old timeline before everything is
      // multiplied to the new one.
      LoadObjectProps(props, rootNode, authored);
      props->ScaleTimes(record, factor, true);
    } else {
      LoadObjectProps(props, rootNode, record);
    }
  }
  TOrvObject::LoadFromNode(props, false);
  // Comes after the props tree is loaded, as the objects are made from its children.
  RebuildChildren();
}

void TOrvSlide::LoadBackground(TIniList* main, TIniList* slide) {
  // A slide with cloned nodes keeps its own background and ignores the sections offered here.
  if (ownsNodes) return;
  mainNode = main;
  slideNode = slide;
  TProjectTreeRead scope(ProjectTreeOf(slide ? slide : main));
  ReadBackground();
}

void TOrvSlide::ReadBackground() {
  background = {};
  background.size = 100;
  // Style 0 on the slide means that the show's background applies: the same keys are then read
  // from the main section with the prefix "opt_", for example "opt_bcolor" instead of "bcolor".
  int32_t ownStyle = IntOf(slideNode, u"bstyle", 0);
  TIniList* node = ownStyle == 0 ? mainNode : slideNode;
  const std::u16string prefix = ownStyle == 0 ? u"opt_" : u"";
  auto item = [&](const char16_t* key) { return FindItem(node, prefix + key); };
  int32_t style = ownStyle == 0 ? GetInteger(item(u"bstyle"), 0) : ownStyle;
  switch (style) {
    case 1:
      background.color1 = ColorOfInt(GetInteger(item(u"bcolor"), 0));
      break;
    case 2: {
      TIniItem* nameItem = item(u"bfn");
      if (nameItem) background.fileName = GetValue(nameItem);
      background.size = static_cast<float>(GetFloat(item(u"bsize"), background.size));
      // Without a file name the style stays at its default, so an unfinished picture setting does
      // not lead to an attempt to open an empty name.
      if (!background.fileName.empty()) background.style = kBackPicture;
      break;
    }
    case 3: {
      int32_t colorStyle = GetInteger(item(u"bcolorstyle"), 0);
      if (colorStyle == 1)
        background.style = kBackGradient5;
      else if (colorStyle == 2)
        background.style = kBackGradient6;
      else
        break;
      background.color1 = ColorOfInt(GetInteger(item(u"bcolor1"), 0));
      background.color2 = ColorOfInt(GetInteger(item(u"bcolor2"), 0));
      break;
    }
  }
  ConvertBackgroundColors(background);
}

void TOrvSlide::TakeBackground(const TSlideBackground& from, bool asTransition) {
  TSlideBackground& to = asTransition ? transitionBackground : background;
  // The new values go into a copy, including the converted colours, and are compared with the old
  // ones before they are stored. Taking over an equal background thus causes no redraw.
  TSlideBackground copy = to;
  copy.fileName = from.fileName;
  copy.size = from.size;
  copy.color1 = from.color1;
  copy.color2 = from.color2;
  copy.style = from.style;
  ConvertBackgroundColors(copy);
  if (copy.fileName != to.fileName || copy.size != to.size || !SameColor(copy.color1, to.color1) ||
      !SameColor(copy.color2, to.color2) || copy.style != to.style || !SameColor(copy.drawColor1, to.drawColor1) ||
      !SameColor(copy.drawColor2, to.drawColor2))
    changedB = 1;
  to = copy;
}

void TOrvSlide::ConvertBackgroundColors(TSlideBackground& b) {
  b.drawColor1 = b.color1;
  b.drawColor2 = b.color2;
  if (!ShowColorManagementActive()) return;
  TColorProfile::TransformColor(host->outputProfile, b.drawColor1, b.color1);
  // The second colour is converted only when it can differ on screen. Otherwise it takes the first
  // result, which saves a transform and keeps two equal colours equal.
  if (b.style != kBackColor && !SameColor(b.color1, b.color2))
    TColorProfile::TransformColor(host->outputProfile, b.drawColor2, b.color2);
  else
    b.drawColor2 = b.drawColor1;
}

void TOrvSlide::SetTime(double t, bool recurse) {
  slideTime = t - start;
  TOrvObject::SetTime(t, recurse);
}

void TOrvSlide::Update(double t, bool recurse) {
  // The results of the image-task worker arrive on the thread that updates
  // the slide.
  if (host && host->imageTasks && !planning) host->imageTasks->CollectFinished(this);
  if (t == lastUpdated && !alwaysUpdate && !NeedsRedraw()) return;
  TOrvObject::Update(t, recurse);
  lastUpdated = t;
}

void TOrvSlide::UpdateGeometry(bool recurse) {
  // Planning itself runs Update and comes back here. The planning flag lets those inner calls
  // through to the plain geometry.
  if (!planning) PlanSizes(true);
  TOrvObject::UpdateGeometry(recurse);
}

namespace {

// Gathers each distinct keyframe time of the whole tree once, so that planning evaluates a moment
// shared by many objects a single time.
void CollectKeyTimes(TOrvObjectProps* props, std::vector<double>& times) {
  for (int32_t i = 0; i < props->KeyFrameCount(); ++i) {
    double t = props->KeyFrame(i)->Time;
    bool seen = false;
    for (double u : times) seen = seen || u == t;
    if (!seen) times.push_back(t);
  }
  for (int32_t i = 0; i < props->ChildCount(); ++i) CollectKeyTimes(props->Child(i), times);
}

void ResetExtent(TOrvObject* object) {
  object->largestWidth = 0;
  object->largestHeight = 0;
  object->depthFactor = kUnplannedDepth;
  for (int32_t i = 0; i < object->ChildCount(); ++i) ResetExtent(object->Child(i));
}

}  // namespace

// Runs the tree through the keyframe times, records how large each object gets and turns that into
// required sizes. It works once per load; the flag is set first so that the updates inside do not
// start it again.
void TOrvSlide::PlanSizes(bool rerender) {
  if (planned) return;
  planned = true;
  planning = true;
  // LastTime counts from the slide's start while Update takes show time, hence the addition. The
  // keyframe times below are shifted in the same way.
  savedTime = props->LastTime + start;
  std::vector<double> times;
  CollectKeyTimes(props, times);
  for (int32_t i = 0; i < ChildCount(); ++i) ResetExtent(Child(i));
  for (double t : times) {
    TOrvObject::Update(t + start, true);
    // An abort ends the measuring early, but the saved time is still restored and the sizes come
    // from the moments seen so far.
    if (host->CheckLoadAbort()) break;
    for (int32_t i = 0; i < ChildCount(); ++i) Child(i)->AccumulateScreenExtent();
  }
  TOrvObject::Update(savedTime, true);
  planning = false;
  const float* v = props->Values;
  requiredSize = {static_cast<float>(v[Rows().scaleX] * width * 0.01), static_cast<float>(v[Rows().scaleY] * height * 0.01)};
  for (int32_t i = 0; i < ChildCount(); ++i) {
    bool changed = false;
    Child(i)->ComputeRequiredSize(rerender, changed);
  }
}

void TOrvSlide::PrepareTextures(T3DScreen* screen) {
  // A screen is prepared once; the same screen again returns at once, for the children too.
  if (!screen || !screen->IsDeviceReady() || screen == preparedScreen) return;
  UpdateGeometry(true);
  if (background.style == kBackPicture) {
    TFloatPoint drawn;
    if (TImage* picture = BackgroundPicture(background, drawn)) {
      TRef<T3DDrawer> drawer = TRef<T3DDrawer>::Adopt(New<T3DDrawer>(screen));
      TPictureParams params = {};
      params.opacity = 100;
      drawer->InvalidateTexture(picture, params);
    }
  }
  TOrvObject::PrepareTextures(screen);
  if (transition && transition->Effect && transition->Effect->EffectType == kEffectSlideMade) {
    TView3D view;
    screen->GetView(view);
    const TRect viewport = {int32_t(std::lround(view.visible.Left)), int32_t(std::lround(view.visible.Top)),
                            int32_t(std::lround(view.visible.Right)), int32_t(std::lround(view.visible.Bottom))};
    if (!transition->DrawFilter) {
      transition->DrawFilter = CreateTransitionFilter(viewport, transition->Effect, transition->Duration,
                                                      transition->Softness, this);
      // As the drawer places the filters it makes: the hook may answer with
      // a plain filter (a cross-fade without an effect node), whose
      // triangles map into the rectangle it is shown in.
      if (transition->DrawFilter) transition->DrawFilter->DrawRect = transition->DrawFilter->Rect = viewport;
    }
    if (transition->DrawFilter && transition->DrawFilter->Kind() == TDrawFilterKind::SlideEffect) {
      auto* filter = static_cast<TSlideEffFilter*>(transition->DrawFilter);
      filter->Rect = viewport;
      // A filter without a duration stands at progress 0 instead of dividing by zero.
      filter->SetProgress(filter->Duration > 0 ? filter->Time / filter->Duration : 0.0f);
      filter->PrepareTextures(screen);
    }
  }
  preparedScreen = screen;
}

TImage* TOrvSlide::BackgroundPicture(const TSlideBackground& b, TFloatPoint& drawnSize) {
  // The size is part of the key because the stored picture may be reduced for exactly that size;
  // the same file at another size is a separate entry. The list owns the picture that is returned.
  std::u16string key = kSlideBgPrefix + FloatToText6(b.size) + u":" + b.fileName;
  TImage* picture = nullptr;
  for (int32_t i = 0; i < backgroundPictures->Count() && !picture; ++i)
    if (size_t(i) < backgroundKeys.size() && backgroundKeys[size_t(i)] == key)
      picture = static_cast<TImage*>(backgroundPictures->GetItem(i));
  if (!picture) {
    TImage* opened = host->accessor ? host->accessor->OpenImage(b.fileName) : nullptr;
    if (!opened) return nullptr;
    TSize size = opened->Params.Size;
    if (size.cx <= 0 || size.cy <= 0) {
      opened->Free();
      return nullptr;
    }
    double aspect = double(size.cx) / size.cy;
    double w, h;
    // At size 100 the picture covers the slide, as the relatively shorter side is fitted: a square
    // picture on 1920 by 1080 is drawn 1920 by 1920. Smaller sizes shrink both sides and leave
    // room for tiles.
    if (aspect <= double(width) / height) {
      w = b.size / 100.0 * width;
      h = w / aspect;
    } else {
      h = b.size / 100.0 * height;
      w = h * aspect;
    }
    TSize reduced = size;
    // Halves while both sides are at least twice what is needed, so the result never falls below
    // the drawn size. A picture of 8000 by 8000 needed at 1920 by 1920 goes to 4000 and then 2000.
    while (reduced.cx >= 2 * w && reduced.cy >= 2 * h && reduced.cx > 1 && reduced.cy > 1) {
      reduced.cx = (reduced.cx + 1) / 2;
      reduced.cy = (reduced.cy + 1) / 2;
    }
    if (!IsColorManagementOff()) {
      // The table follows the picture that was opened last.
      cv::Free(backgroundTable);
      backgroundTable = nullptr;
      TColorProfile* profile = opened->Store ? opened->Store->ColorProfile : nullptr;
      if (TColorTransform* transform = CreateColorTransform(profile, host->outputProfile)) {
        backgroundTable = CreateSysBitmap(kColorCubeWidth, kColorCubeHeight, R8G8B8);
        // An identity table sent through the colour transform becomes the lookup for that
        // transform, so the picture itself stays unconverted and the drawer applies the table.
        FillIdentityColorLUT(backgroundTable);
        transform->TransformBitmap(backgroundTable);
        transform->Free();
      }
    }
    picture = opened;
    if (reduced.cx != size.cx || reduced.cy != size.cy) {
      TSysBitmap* copy = CreateSysBitmapOfSize(reduced, R8G8B8);
      TSysBitmap* source = opened->GetTextureBitmap(false, false, false);
      // On success the wrapped copy takes the original's place and copy is set to nil, so the
      // release below does nothing. If the reduction fails, the original stays in use and the
      // unused copy is released.
      if (copy && source && ResizeBitmapBilinear(copy, source)) {
        picture = WrapBitmapAsImage(copy, true, key);
        copy = nullptr;
        opened->Free();
      }
      cv::Free(copy);
    }
    AddBackgroundPicture(picture, key);
  }
  TSize size = picture->Params.Size;
  double aspect = double(size.cx) / size.cy;
  if (aspect <= double(width) / height) {
    drawnSize.X = static_cast<float>(b.size / 100.0 * width);
    drawnSize.Y = static_cast<float>(drawnSize.X / aspect);
  } else {
    drawnSize.Y = static_cast<float>(b.size / 100.0 * height);
    drawnSize.X = static_cast<float>(drawnSize.Y * aspect);
  }
  return picture;
}

void TOrvSlide::AddBackgroundPicture(TImage* picture, const std::u16string& key) {
  // The oldest picture makes room for the new one. Pictures and keys are two lists joined by their
  // index, so both have to lose and gain entries together.
  if (backgroundPictures->Count() >= kMaxBackgroundPictures) {
    static_cast<TRefObject*>(backgroundPictures->Extract(0))->Free();
    if (!backgroundKeys.empty()) backgroundKeys.erase(backgroundKeys.begin());
  }
  backgroundPictures->Add(picture);
  backgroundKeys.push_back(key);
}

void TOrvSlide::DrawBackground(T3DDrawer* drawer, const TSlideBackground& b, uint8_t opacity,
                               const TFloatPoint corners[4]) {
  if (opacity == 0) return;
  // The quad grows by the margin on every side so that no seam shows.
  TFloatPoint p0 = corners[0], p1 = corners[1], p3 = corners[3];
  // The quad is taken from three of its corners, which also carries a slide that is turned or
  // scaled on screen. For an upright quad from (0, 0) and 1920 wide, the margin moves the origin
  // to (-2, -2) and makes the U axis 1924 long.
  TFloatPoint u = {p1.X - p0.X, p1.Y - p0.Y}, v = {p3.X - p0.X, p3.Y - p0.Y};
  float lu = LengthPointF(u), lv = LengthPointF(v);
  TFloatPoint du = lu > 0 ? ScalePointF(u, kBackgroundMargin / lu) : TFloatPoint{0, 0};
  TFloatPoint dv = lv > 0 ? ScalePointF(v, kBackgroundMargin / lv) : TFloatPoint{0, 0};
  T3DPoint origin = {p0.X - du.X - dv.X, p0.Y - du.Y - dv.Y, 0};
  T3DPoint axisU = {u.X + 2 * du.X, u.Y + 2 * du.Y, 0};
  T3DPoint axisV = {v.X + 2 * dv.X, v.Y + 2 * dv.Y, 0};
  if (b.style == kBackColor) {
    drawer->FillQuad(origin, AddVector3F(origin, axisU), AddVector3F(origin, axisV), Argb(b.color1, opacity));
    return;
  }
  if (b.style == kBackGradient6 || b.style == kBackGradient5) {
    TBoxParams box = DefaultBoxParams();
    box.fillMode = b.style == kBackGradient6 ? kGradientPattern6 : kGradientPattern5;
    box.color1 = Argb(b.drawColor1, 255);
    box.color2 = Argb(b.drawColor2, 255);
    // Opacity arrives as 0 to 255 and the drawer's parameters take percent: 128 becomes about
    // 50.2.
    box.opacity = opacity / 255.0f * 100;
    drawer->DrawBox(origin, {0, 0}, axisU, axisV, box);
    return;
  }
  TFloatPoint drawn;
  TImage* picture = BackgroundPicture(b, drawn);
  if (!picture || !(drawn.X > 0) || !(drawn.Y > 0)) return;
  TFloatPoint tile = {axisU.X * drawn.X / width, axisU.Y * drawn.X / width};
  TFloatPoint tileV = {axisV.X * drawn.Y / height, axisV.Y * drawn.Y / height};
  // Tiles on each side of the middle one. A picture drawn 960 wide on a slide of 1920 gives ceil(2
  // * 0.5) = 1, so i runs from -1 to 1 and three tiles cover 2880. The limit is applied before the
  // conversion to an integer, so a tiny tile cannot overflow it.
  double nx = std::ceil(double(width) / drawn.X * 0.5), ny = std::ceil(double(height) / drawn.Y * 0.5);
  int32_t n = static_cast<int32_t>(std::fmin(nx, kMaxBackgroundTiles));
  int32_t m = static_cast<int32_t>(std::fmin(ny, kMaxBackgroundTiles));
  T3DPoint centre = {origin.X + (axisU.X + axisV.X) / 2, origin.Y + (axisU.Y + axisV.Y) / 2, 0};
  TPictureParams params = {};
  params.opacity = opacity / 255.0f * 100;
  params.smooth = 1;
  if (backgroundTable && drawer->screen) {
    // Made on first use and put into the attached list, which owns it from then on.
    if (!backgroundGrade) {
      backgroundGrade = New<TColorGradeWrapper>(nullptr);
      attached->Add(backgroundGrade);
    }
    TCustomColorGradeTexture* table = backgroundGrade->GetTexture(drawer->screen, kFilterKindCross, backgroundTable);
    params.gradingTable1 = params.gradingTable2 = table;
    params.gradingMode = table ? 1 : 0;
    // The graded colour is multiplied by the tint.
    params.tintColor = {255, 255, 255};
  }
  for (int32_t i = -n; i <= n; ++i)
    for (int32_t j = -m; j <= m; ++j) {
      T3DPoint at = {centre.X + (i - 0.5f) * tile.X + (j - 0.5f) * tileV.X,
                     centre.Y + (i - 0.5f) * tile.Y + (j - 0.5f) * tileV.Y, 0};
      drawer->DrawPicture(picture, at, {0, 0}, {tile.X, tile.Y, 0}, {tileV.X, tileV.Y, 0}, params);
    }
}

void TOrvSlide::Draw(T3DDrawer* drawer) {
  TFloatPoint corners[4];
  GetScreenCorners(0, corners);
  TView3D saved = drawer->currentView;
  // The drawer marks the two slides it renders for a slide-made transition
  // that asks for transparent backgrounds.
  const bool transparent = transparentBackground || transitionMode != 0;
  if (!transparent) {
    // The share of the outgoing picture: a fade of 0.25 gives 191, and the incoming side is drawn
    // with 255 - 191 = 64.
    uint8_t u = static_cast<uint8_t>((1 - fade) * 255);
    TRenderTargetTexture* layer = nullptr;
    // The incoming background and objects are drawn into a layer of their own before anything of
    // the outgoing side. The layer is then laid over the outgoing picture as one image, so
    // overlapping incoming objects do not shine through each other during the fade.
    if (incomingObjects->Count() > 0) {
      layer = drawer->BeginLayer();
      // The layer is a target of its own: the background takes its view,
      // as the objects drawn into it do.
      const TView3D inLayer = drawer->MakeTargetView(saved);
      drawer->screen->SetView(inLayer);
      drawer->currentView = inLayer;
      DrawBackground(drawer, transitionBackground, 255, corners);
      for (int32_t i = 0; i < incomingObjects->Count(); ++i)
        drawer->DrawItem(static_cast<TDrawItem*>(incomingObjects->GetItem(i)), drawer->MakeTargetView(saved));
      drawer->EndLayer();
      drawer->screen->SetView(saved);
      drawer->currentView = saved;
    }
    DrawBackground(drawer, background, 255, corners);
    for (int32_t i = 0; i < outgoingObjects->Count(); ++i)
      drawer->DrawItem(static_cast<TDrawItem*>(outgoingObjects->GetItem(i)), drawer->MakeCenteredView(saved));
    if (layer)
      drawer->DrawLayer(layer, static_cast<uint8_t>(255 - u), saved);
    else if (transitionLayer)
      DrawBackground(drawer, transitionBackground, static_cast<uint8_t>(255 - u), corners);
  }
  // Called between the background and the slide's own objects, so whatever it draws lies beneath
  // them.
  if (drawCallback) drawCallback(drawData, this, drawer);
  CommitDrawnState(false);
  int32_t first = 0;
  if (drawer->transitionFlag && transparent) {
    // For a transparent slide in a transition, drawing starts behind the first splitter: with a
    // splitter at index 2 the first object drawn is index 3. Without a splitter all children are
    // drawn.
    for (int32_t i = 0; i < ChildCount(); ++i)
      if (Child(i)->isSplitter) {
        first = i + 1;
        break;
      }
  }
  for (int32_t i = first; i < ChildCount(); ++i) drawer->DrawItem(Child(i), drawer->currentView);
}

}  // namespace cv

namespace cv {

void TOrvDialog::Draw(T3DDrawer* drawer) {
  // A dialog draws its children and nothing else: no background and no transition parts.
  for (int32_t i = 0; i < ChildCount(); ++i) drawer->DrawItem(Child(i), drawer->currentView);
  CommitDrawnState(false);
}

// ---------------------------------------------------------------------------
// Factory and main image

namespace {

TMainImageFinder mainImageFinder = &FindMainImage;

}  // namespace

// The last factory in the chain. It makes boxes for three types and answers nil for the others,
// which RebuildChildren accepts as a child without an object.
TOrvObject* CreateObjectByType(TOrvObjectType type, TOrvObject* parent, TOrvObjectProps* props) {
  switch (type) {
    case pot_Frame:
    case pot_Box:
    case pot_Splitter:
      return New<TOrvBox>(parent, props);
    default:
      return nullptr;
  }
}

TMainImageFinder GetMainImageFinder() { return mainImageFinder; }

TMainImageFinder SetMainImageFinder(TMainImageFinder finder) {
  TMainImageFinder previous = mainImageFinder;
  mainImageFinder = finder;
  return previous;
}

// Looks through the children only and asks the hook about each one. A finder put in front can
// recognise its own kinds and call this for the rest, which walks the tree depth first in drawing
// order. If nothing is found, name and size stay untouched.
TOrvObject* FindMainImage(TOrvObject* object, std::u16string& name, TSize& size) {
  if (!object || !mainImageFinder) return nullptr;
  for (int32_t i = 0; i < object->ChildCount(); ++i)
    if (TOrvObject* found = mainImageFinder(object->Child(i), name, size)) return found;
  return nullptr;
}

// ---------------------------------------------------------------------------
// TColorGradeWrapper

TColorGradeWrapper::TColorGradeWrapper(TObjectFilter* newChain) {
  dirty = true;
  SetChain(newChain);
}

void TColorGradeWrapper::Dispose() {
  cv::Free(texture);
  cv::Free(chain);
  texture = nullptr;
  chain = nullptr;
  TRefObject::Dispose();
}

// Notices two kinds of change: another chain, and the same chain with edited settings, which shows
// only in its key. The new chain gets its reference before the old one loses its own, as the two
// may share filters.
void TColorGradeWrapper::SetChain(TObjectFilter* newChain) {
  std::u16string newKey = GetFilterChainKey(newChain);
  if (newChain != chain) {
    if (newChain) cv::AddRef(newChain);
    cv::Free(chain);
    chain = newChain;
    key = newKey;
    dirty = true;
  } else if (newKey != key) {
    key = newKey;
    dirty = true;
  }
}

TCustomColorGradeTexture* TColorGradeWrapper::GetTexture(T3DScreen* screen, int32_t kind, TSysBitmap* table) {
  const bool volume = kind == kFilterKindCross;
  // A cross chain needs a volume texture and the other kinds a flat one, so a change between them
  // makes a new texture, which then has to be filled whatever the flag said.
  if (!texture || texture->volume != volume) {
    cv::Free(texture);
    texture = New<TCustomColorGradeTexture>(screen, volume);
    dirty = true;
  }
  // A new table (a picture of another profile, say) is a new start for the
  // texture; the texture holds the one it reads.
  if (texture->baseBitmap != table) dirty = true;
  if (dirty) {
    texture->SetBaseBitmap(table, false);
    texture->SetSource(chain);
    dirty = false;
  }
  return texture;
}

// ---------------------------------------------------------------------------
// TOrvBox

namespace {

constexpr float kInvisibleOpacity = 0.00196f;
constexpr int32_t kDrawerSolid = 8;
constexpr int32_t kDrawerHGradient = 6;
constexpr int32_t kDrawerVGradient = 5;
constexpr int32_t kDrawerTLBR = 0;
constexpr int32_t kDrawerTRBL = 1;

// The position in this list is cast to TBoxFillMode, so the order has to follow that enumeration.
const std::u16string_view kBoxFillNames[] = {u"Solid", u"HGradient", u"VGradient", u"TLBRGradient",
                                             u"TRBLGradient"};

uint32_t DisplayColor(TFColor color, uint8_t alpha, TColorProfile* profile) {
  TFColor out = color;
  // A fully transparent colour is not seen, so the transform is skipped for it.
  if (alpha != 0) TColorProfile::TransformColor(profile, out, color);
  return Argb(out, alpha);
}

}  // namespace

void TOrvBox::Dispose() {
  cv::Free(shadow);
  shadow = nullptr;
  TOrvObject::Dispose();
}

void TOrvBox::LoadFromNode(TOrvObjectProps* p, bool reload) {
  size = IniValueToPoint(p->FindNodeItem(u"Size"), TPoint{0, 0});
  std::u16string mode = GetValue(p->FindNodeItem(u"FillMode"));
  boxFill = bfm_Solid;
  // A missing or unknown name leaves the solid fill set above.
  for (size_t i = 0; i < std::size(kBoxFillNames); ++i)
    if (SameText(mode, kBoxFillNames[i])) boxFill = static_cast<TBoxFillMode>(i);
  color1 = IniValueToRGB(p->FindNodeItem(u"Color1"), TFColor{0, 0, 0});
  color2 = IniValueToRGB(p->FindNodeItem(u"Color2"), TFColor{0, 0, 0});
  // Only the low eight bits count: -1 becomes 255 and 300 becomes 44.
  alpha1 = static_cast<uint8_t>(GetInteger(p->FindNodeItem(u"Alpha1"), 255) & 0xFF);
  alpha2 = static_cast<uint8_t>(GetInteger(p->FindNodeItem(u"Alpha2"), 255) & 0xFF);
  antialiased = GetBool(p->FindNodeItem(u"Antialiased"), false);
  isSplitter = p->Type == pot_Splitter;
  if (ShowColorManagementActive()) {
    TOrvSlideHost* host = GetHost();
    TColorProfile* profile = host ? host->outputProfile : nullptr;
    displayColor1 = DisplayColor(color1, alpha1, profile);
    // With one colour for both ends, the converted first colour is reused and only the alpha is
    // exchanged, since the two ends can still differ in transparency.
    displayColor2 = (boxFill == bfm_Solid || SameColor(color1, color2))
                        ? (displayColor1 & 0x00FFFFFFu) | uint32_t(alpha2) << 24
                        : DisplayColor(color2, alpha2, profile);
  } else {
    displayColor1 = Argb(color1, alpha1);
    displayColor2 = Argb(color2, alpha2);
  }
  TOrvObject::LoadFromNode(p, reload);
}

TFloatPoint TOrvBox::GetContentSize() { return {float(size.X), float(size.Y)}; }

int32_t TOrvBox::DrawerFillMode(TBoxFillMode mode) {
  switch (mode) {
    case bfm_HGradient:
      return kDrawerHGradient;
    case bfm_VGradient:
      return kDrawerVGradient;
    case bfm_TLBRGradient:
      return kDrawerTLBR;
    case bfm_TRBLGradient:
      return kDrawerTRBL;
    case bfm_Solid:
      break;
  }
  return kDrawerSolid;
}

// A solid box depends on the first alpha alone; a gradient disappears only when both ends are
// fully transparent.
bool TOrvBox::IsInvisible() {
  if (GetOpacity() <= kInvisibleOpacity) return true;
  if (boxFill == bfm_Solid) return alpha1 == 0;
  return alpha1 == 0 && alpha2 == 0;
}

void TOrvBox::BuildFill() {
  fill = DefaultBoxParams();
  fill.softLeft = fill.softTop = fill.softRight = fill.softBottom = antialiased;
  fill.color1 = displayColor1;
  fill.color2 = displayColor2;
  fill.opacity = static_cast<float>(GetOpacity());
  fill.fillMode = DrawerFillMode(boxFill);
}

// Brings the shadow's parameters up to the box's present size, alphas and fill, and asks for a new
// shadow only if they differ from those of the one at hand. It is called before drawing as well as
// during it, so equal parameters have to be cheap.
void TOrvBox::UpdateShadow() {
  if (!shadowEnabled || !(width > 0) || !(height > 0)) return;
  shadowParams.Rect = {0, 0, width, height};
  shadowParams.Margin = {0, 0};
  shadowParams.MipLevel = 0;
  shadowParams.BackAlpha = 255;
  shadowParams.FillAlphaFrom = alpha1;
  shadowParams.FillAlphaTo = alpha2;
  shadowParams.FillMode = static_cast<uint8_t>(DrawerFillMode(boxFill));
  if (shadow && shadow->SameParams(shadowParams)) return;
  RequestShapeShadow(shadow);
}

void TOrvBox::TakeShadow(effects::TShadow* made) {
  cv::Free(shadow);
  shadow = made;
  // The finished shadow arrives outside a draw, and this flag makes the slide's next update see
  // that there is something new to show.
  changedA = 1;
}

void TOrvBox::PrepareTextures(T3DScreen* screen) {
  UpdateShadow();
  TOrvObject::PrepareTextures(screen);
}

void TOrvBox::DrawContent(T3DDrawer* drawer) {
  if (isSplitter || IsInvisible()) return;
  T3DPoint c[4];
  GetCorners(0, c);
  BuildFill();
  UpdateShadow();
  // The axes are taken from the corners in slide space, so they already contain scale, rotation
  // and the parents' transforms.
  T3DPoint axisX = Point3FDelta(c[0], c[1]), axisY = Point3FDelta(c[0], c[3]);
  if (shadowEnabled && shadow) {
    // Uses the rectangle the shadow was rendered for, not the box's current size, because an older
    // shadow may still be in use while a new one is rendered. For 400 by 100 the reference is 200.
    const TFloatRect& r = shadow->Params.Rect;
    shadow->SizeRef = std::sqrt((r.Right - r.Left) * (r.Bottom - r.Top));
    // Drawn before the box so that it lies beneath. Its opacity follows the box: the default of 59
    // on a box at 50 percent gives 29.5.
    shadow->Draw(drawer, c[0], {0, 0}, axisX, axisY, shadowDistance, float(shadowAngle),
                 float(shadowOpacity * GetOpacity() / 100), drawShadowColor);
  }
  drawer->DrawBox(c[0], {0, 0}, axisX, axisY, fill);
}

}  // namespace cv
