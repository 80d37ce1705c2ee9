// The process-wide current log. It is never nil: a TDumpLog, which discards
// everything, until the program installs another one at start-up.
#pragma once

#include "core/cxLog.h"

namespace cv {

TLog* GetCurrentLog();
// Takes over the caller's reference. The log that was current is released,
// unless it is the same; nil installs a new TDumpLog.
void SetCurrentLog(TLog* log);

}  // namespace cv
