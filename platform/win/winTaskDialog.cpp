/*
 * Points the two task-dialog slots at the entry points of the common controls library while the
 * program starts and back at the stubs when it ends. Callers can therefore call through a slot at
 * any time and need only handle E_NOTIMPL.
 */
#include "platform/win/winTaskDialog.h"

#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_modules.h"

namespace cv {

namespace {

constexpr const char* kLibrary = "comctl32.dll";
constexpr const char* kIndirectEntry = "TaskDialogIndirect";
constexpr const char* kDialogEntry = "TaskDialog";

HRESULT TaskDialogIndirectStub(const void*, int*, int*, BOOL*) { return E_NOTIMPL; }

HRESULT TaskDialogStub(HWND, HINSTANCE, LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPCWSTR, int*) { return E_NOTIMPL; }

struct TaskDialogUnit {
  HMODULE library = nullptr;
  TaskDialogUnit() {
    TaskDialogIndirectSlot = &TaskDialogIndirectStub;
    TaskDialogSlot = &TaskDialogStub;
    library = LoadLibraryA(kLibrary);
    if (!library) return;
    // Each entry is looked up by itself; one that is missing keeps its stub.
    if (FARPROC entry = GetProcAddress(library, kIndirectEntry))
      TaskDialogIndirectSlot = reinterpret_cast<TTaskDialogIndirectCall>(entry);
    if (FARPROC entry = GetProcAddress(library, kDialogEntry))
      TaskDialogSlot = reinterpret_cast<TTaskDialogCall>(entry);
  }
  ~TaskDialogUnit() {
    // The stubs return before the library is freed, so a late call cannot jump into unloaded code.
    TaskDialogIndirectSlot = &TaskDialogIndirectStub;
    TaskDialogSlot = &TaskDialogStub;
    if (library) FreeLibrary(library);
  }
};

}  // namespace

TTaskDialogIndirectCall TaskDialogIndirectSlot = &TaskDialogIndirectStub;
TTaskDialogCall TaskDialogSlot = &TaskDialogStub;

namespace {

TaskDialogUnit taskDialogUnit;

}  // namespace

}  // namespace cv
