// The task-dialog calls of "comctl32.dll" (version 6), as two slots that
// start-up fills with the library's entry points when it finds them. Until
// then, and on systems without them, the slots hold stubs that answer
// E_NOTIMPL.
#pragma once

#include "winport/user32/user32_windows.h"

namespace cv {

// The config is the system's TASKDIALOGCONFIG record.
using TTaskDialogIndirectCall = HRESULT (*)(const void* config, int* button, int* radioButton,
                                            BOOL* verificationChecked);
using TTaskDialogCall = HRESULT (*)(HWND owner, HINSTANCE instance, LPCWSTR title, LPCWSTR mainInstruction,
                                    LPCWSTR content, DWORD commonButtons, LPCWSTR icon, int* button);

extern TTaskDialogIndirectCall TaskDialogIndirectSlot;
extern TTaskDialogCall TaskDialogSlot;

}  // namespace cv
