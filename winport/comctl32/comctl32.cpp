/*
 * The empty body keeps no state, so repeated calls change nothing.
 */
#include "winport/comctl32/comctl32.h"

void InitCommonControls() {}
