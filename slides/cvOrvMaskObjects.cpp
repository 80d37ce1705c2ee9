#include "slides/cvOrvMaskObjects.h"

#include "imaging/CustomNavBar.h"

namespace cv {

namespace {

TObjectFactory previousFactory = nullptr;

const bool factoryInstalled = (previousFactory = SetObjectFactory(&CreateMaskObjectByType), true);

TFloatPoint ParentSize(TOrvObject* parent) { return parent ? parent->GetContentSize() : TFloatPoint{0, 0}; }

// The last child of the class, or one derived from it.
template <class T>
T* LastChildOf(TOrvObject* object) {
  for (int32_t i = object->ChildCount() - 1; i >= 0; --i)
    if (auto* found = dynamic_cast<T*>(object->Child(i))) return found;
  return nullptr;
}

}  // namespace

TOrvObject* CreateMaskObjectByType(TOrvObjectType type, TOrvObject* parent, TOrvObjectProps* props) {
  switch (type) {
    case pot_MaskRoot:
      return New<TOrvViewPort>(parent, props);
    case pot_MaskStencil:
      return New<TOrvMaskStencil>(parent, props);
    case pot_MaskContent:
      return New<TOrvMaskContent>(parent, props);
    default:
      return previousFactory ? previousFactory(type, parent, props) : nullptr;
  }
}

// Clicks pass through mask parts unless the project says "0"; the common
// keys read "TranspForClick" with the default they find.
void TOrvMaskStencil::InitDefaults() {
  TOrvObject::InitDefaults();
  transpForClick = true;
}

TFloatPoint TOrvMaskStencil::GetContentSize() { return ParentSize(parent); }

void TOrvMaskContent::InitDefaults() {
  TOrvObject::InitDefaults();
  transpForClick = true;
}

TFloatPoint TOrvMaskContent::GetContentSize() { return ParentSize(parent); }

void TOrvViewPort::InitDefaults() {
  TOrvObject::InitDefaults();
  size = {1, 1};
}

void TOrvViewPort::LoadFromNode(TOrvObjectProps* p, bool reload) {
  TPoint read = IniValueToPoint(p->FindNodeItem(u"Size"), TPoint{0, 0});
  size = {float(read.X), float(read.Y)};
  TOrvObject::LoadFromNode(p, reload);
}

void TOrvViewPort::Draw(T3DDrawer* drawer) {
  stencil = LastChildOf<TOrvMaskStencil>(this);
  content = LastChildOf<TOrvMaskContent>(this);
  if (!stencil || !content) return;
  TOrvSlideHost* host = GetHost();
  picture = content->ChildCount() == 0 && host ? host->viewportPicture : nullptr;
  if (visible && SideShown() && !hiddenByAncestor) {
    DrawContent(drawer);
    CommitDrawnState(false);
  } else {
    CommitDrawnState(true);
  }
}

void TOrvViewPort::DrawContent(T3DDrawer* drawer) {
  if (!stencil || !content) return;
  drawer->DrawMaskedLayer(stencil, content, picture, float(GetOpacity()));
}

}  // namespace cv
