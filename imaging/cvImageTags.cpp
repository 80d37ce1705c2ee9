/*
 * Attaches a new tile tag to its store, if given one.
 */
#include "imaging/cvImageTags.h"

namespace cv {

TTilesTag::TTilesTag(TBitmapStore* store) {
  if (store) store->AddTag(this);
}

}  // namespace cv
