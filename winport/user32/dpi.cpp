/*
 * Accepts the DPI awareness request without changing any state.
 */
#include "winport/user32/user32.h"

BOOL SetProcessDPIAware() { return TRUE; }
