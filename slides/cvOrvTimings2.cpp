#include "slides/cvOrvTimings2.h"
