// Viewports: a content sub-tree seen through a mask sub-tree. A viewport
// object holds one mask stencil (its children draw the mask's shape) and
// one mask content (what shows through it); the drawer renders both into
// targets and composites them. The unit puts its factory in front of the
// object factory hook while it starts.
#pragma once

#include "slides/cvOrvObjects4.h"

namespace cv {

class TOrvMaskStencil : public TOrvObject {
 public:
  // The base constructor runs its own defaults only.
  TOrvMaskStencil(TOrvObject* parent, TOrvObjectProps* props) : TOrvObject(parent, props) { TOrvMaskStencil::InitDefaults(); }

  void InitDefaults() override;
  // The viewport's size.
  TFloatPoint GetContentSize() override;
};

class TOrvMaskContent : public TOrvObject {
 public:
  // The base constructor runs its own defaults only.
  TOrvMaskContent(TOrvObject* parent, TOrvObjectProps* props) : TOrvObject(parent, props) { TOrvMaskContent::InitDefaults(); }

  void InitDefaults() override;
  TFloatPoint GetContentSize() override;
};

class TOrvViewPort : public TOrvObject {
 public:
  // The base constructor runs its own defaults only.
  TOrvViewPort(TOrvObject* parent, TOrvObjectProps* props) : TOrvObject(parent, props) { TOrvViewPort::InitDefaults(); }

  // Tiled under an empty content part; not owned.
  TImage* picture;
  // Found again before each drawing; not owned.
  TOrvMaskStencil* stencil;
  TOrvMaskContent* content;
  // "Size": width, height.
  TFloatPoint size;

  void InitDefaults() override;
  void LoadFromNode(TOrvObjectProps* p, bool reload) override;
  TFloatPoint GetContentSize() override { return size; }
  // The children are never drawn one by one: only through the mask.
  void Draw(T3DDrawer* drawer) override;
  void DrawContent(T3DDrawer* drawer) override;
};

// Viewports, stencils and contents; every other type goes to the factory
// this one replaced.
TOrvObject* CreateMaskObjectByType(TOrvObjectType type, TOrvObject* parent, TOrvObjectProps* props);

}  // namespace cv
