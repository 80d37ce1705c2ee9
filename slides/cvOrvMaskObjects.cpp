#include "slides/cvOrvMaskObjects.h"

#include "core/cvIni.h"
#include "core/cxStringUtils.h"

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
  const std::u16string text = GetValue(p->FindNodeItem(u"Size")) + u",";
  const size_t comma = text.find(u',');
  const std::u16string rest = text.substr(comma + 1);
  size = {float(UStrToIntDef(std::u16string_view(text).substr(0, comma), 0)),
          float(UStrToIntDef(std::u16string_view(rest).substr(0, rest.find(u',')), 0))};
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
    // Children other than the two parts are never drawn; left uncommitted
    // they would ask for a redraw of the slide on every frame.
    for (int32_t i = 0; i < ChildCount(); ++i)
      if (Child(i) != stencil && Child(i) != content) Child(i)->CommitDrawnState(true);
  } else {
    CommitDrawnState(true);
  }
}

void TOrvViewPort::DrawContent(T3DDrawer* drawer) {
  if (!stencil || !content) return;
  drawer->DrawMaskedLayer(stencil, content, picture, float(GetOpacity()));
}

}  // namespace cv
