// The shell's open and save dialogs (IFileOpenDialog, IFileSaveDialog) for
// a TSaveDialog or TOpenDialog request.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "winport/wintypes.h"

namespace cv {

class TSaveDialog;

// The filter's (description, pattern) pairs; a description without a
// pattern gets an empty one.
std::vector<std::pair<std::u16string, std::u16string>> SplitFileDialogFilter(const std::u16string& filter);
// The options given to the shell dialog.
DWORD ShellFileDialogOptions(const TSaveDialog* dialog, DWORD extraFlags, bool preview);
// Runs the shell dialog; false (the request untouched) on any failure,
// the person's cancel included.
bool ExecuteShellFileDialog(TSaveDialog* dialog, bool open, DWORD extraFlags, bool preview);

}  // namespace cv
