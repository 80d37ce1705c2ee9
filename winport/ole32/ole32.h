// COM initialisation and object creation. No COM objects are served: a
// thread's initialisation is a count, so that calls pair up as the callers
// expect, and every class is unregistered.
#pragma once

#include "winport/wintypes.h"

// S_OK for the thread's first initialisation, S_FALSE for each further one.
HRESULT CoInitialize(LPVOID reserved);
// Undoes one CoInitialize of the calling thread; an unmatched call does nothing.
void CoUninitialize();

using CLSID = GUID;
using REFCLSID = const CLSID&;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

// REGDB_E_CLASSNOTREG for every class, with *object set to nil.
HRESULT CoCreateInstance(REFGUID classId, IUnknown* outer, DWORD context, REFIID interfaceId, void** object);
// Frees memory from the task allocator (the shell's IMalloc); nil is fine.
void CoTaskMemFree(LPVOID block);
