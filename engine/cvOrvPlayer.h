// The player's main block: prepares the process, opens the show named on
// the command line in the main window, runs the message loop and answers
// the process exit code.
#pragma once

#include <cstdint>

namespace cv {

// 0 after a show that played to its end or was closed; 1 when the show
// could not be opened (after its error box) or action 16 ended it.
int32_t RunPlayer();

}  // namespace cv
