// Slide sections by slide index, and the random order of value-key pairs
// that play lists use. Slide i of a project lives in the section "Slide"
// followed by i + 1; every reader of slide sections asks here.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"

namespace cv {

class TIniFile;
class TIniSection;

struct TPair {
  int32_t Value;
  int32_t Key;
};

// The order of a project's slides: values are section numbers minus one.
// Made per project file path as the identity over "opt_slidescount".
class TSlideRandomList : public TRefObject {
 public:
  std::vector<TPair> Order;
};

// The section of slide index i ("Slide" + (i + 1)), nil when absent. The
// tree must be given (an assertion otherwise).
TIniSection* GetSlideNode(TIniFile* project, int32_t index);

// Gives every pair a random key and sorts the pairs by it; the values are
// carried along.
void ShuffleSlideOrder(TPair* pairs, int32_t count);

// The index of the largest key among the first count pairs: the first pair
// wins a tie it takes part in, else the highest tied index.
int32_t FindMaxPairKey(const TPair* pairs, int32_t count);

}  // namespace cv
