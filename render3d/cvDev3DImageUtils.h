// Image textures: one tiled texture per picture and screen, kept in a tag
// of the picture's store so that it lives as long as the picture; the form
// drawer draws pictures through them.
#pragma once

#include <cstdint>

#include "core/cvLists.h"
#include "imaging/cvImage.h"
#include "render3d/Dev3DExt2.h"

namespace cv {

class TImageTex;

// The image textures of one picture (its items, owned).
class TImageTexStore : public TList {
 protected:
  void Dispose() override;
};

class TImageTex : public TMultiTexture6 {
 public:
  TImageTex(TImageTexStore* store, TTextureManager6* manager);

  TImageTexStore* store;
  int32_t storeIndex;

 protected:
  void Dispose() override;
};

// The picture's image-texture store; made and attached when missing and
// create is set, else nil.
TImageTexStore* GetImageTexStore(TImage* picture, bool create);
// The store's texture for the manager, made from the picture's level 0
// when missing; borrowed from the store.
TImageTex* GetImageTex(TImageTexStore* store, TTextureManager6* manager, TImage* picture);

}  // namespace cv
