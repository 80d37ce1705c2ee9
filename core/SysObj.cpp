/*
 * Gives the root class its reference count, its checked teardown and a list of all live instances
 * from which leaks are reported at exit. operator new puts a hidden link in front of each object
 * and appends it to the list; the constructor starts the count at 1. Release and Free lower the
 * count, and the last one runs TearDown, which calls BeforeDestruction and Dispose, checks the
 * flags they should have left, destroys the object, unlinks it and frees the block. DeferFree
 * splits that last step between two holders. The list is touched only under its critical section,
 * and its destructor writes the report.
 */
#include "core/SysObj.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/cvUTF8.h"
#include "core/cxExceptions.h"
#include "winport/kernel32/kernel32.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/shell/shell.h"

namespace cv {

namespace {

constexpr const char16_t* kUnit = u"SysObj";
constexpr size_t kMaxLeakClasses = 128;

// Every instance is preceded by its link in the live-object list and its
// size; the object itself starts at the next 16-byte boundary.
struct alignas(16) LiveLink {
  LiveLink* prev;
  LiveLink* next;
  // The size asked of operator new, without the link; InstanceSize and the leak report read it.
  size_t size;
};

// Steps back over the link, so the pointer must be the one operator new returned. A TRefObject
// pointer qualifies only while that base lies at the very start of the instance.
LiveLink* ObjectLink(const void* obj) {
  return reinterpret_cast<LiveLink*>(const_cast<char*>(static_cast<const char*>(obj))) - 1;
}
TRefObject* LinkObject(LiveLink* link) { return reinterpret_cast<TRefObject*>(link + 1); }

// The unit's process-wide state. It is made before any other static of
// the program and torn down after all of them, as the first unit of the
// library initialises first and finalises last.
struct LiveObjects {
  CRITICAL_SECTION lock;
  LiveLink* first = nullptr;
  LiveLink* last = nullptr;
  size_t count = 0;

  LiveObjects() {
    // Looked up at run time, so a missing module or function only skips the call.
    if (HMODULE user32 = GetModuleHandleA("user32.dll"))
      if (auto proc = reinterpret_cast<BOOL (*)()>(GetProcAddress(user32, "SetProcessDPIAware"))) proc();
    InitializeCriticalSection(&lock);
  }
  ~LiveObjects() {
    // Must come before the lock is deleted, because building the report enters it.
    ReportLeaks();
    DeleteCriticalSection(&lock);
  }
};

// 101 is the lowest priority open to programs, and the lock unit takes 102; destruction runs in
// reverse, so this list goes last.
__attribute__((init_priority(101))) LiveObjects liveObjects;

void LinkLiveObject(LiveLink* link) {
  EnterCriticalSection(&liveObjects.lock);
  if (liveObjects.last) {
    link->prev = liveObjects.last;
    liveObjects.last->next = link;
  } else {
    if (liveObjects.first) {
      // Left first, so AssertFailure runs without the lock; the fail helper in UnlinkLiveObject
      // does the same.
      LeaveCriticalSection(&liveObjects.lock);
      AssertFailure(u"Unknown ClassLeaks Engine Error", kUnit, __LINE__);
    }
    liveObjects.first = link;
    link->prev = nullptr;
  }
  link->next = nullptr;
  liveObjects.last = link;
  ++liveObjects.count;
  LeaveCriticalSection(&liveObjects.lock);
}

void UnlinkLiveObject(LiveLink* link, const std::type_info& type) {
  EnterCriticalSection(&liveObjects.lock);
  auto fail = [&](const std::u16string& text, int line) {
    LeaveCriticalSection(&liveObjects.lock);
    AssertFailure(text, kUnit, line);
  };
  if (liveObjects.first == link) {
    liveObjects.first = link->next;
  } else {
    // Only the first link may lack a predecessor. One that lacks it without being first is not in
    // the list, as after an earlier unlink.
    if (!link->prev) fail(u"Possible duplicate " + ClassNameOf(type) + u".Free ", __LINE__);
    link->prev->next = link->next;
  }
  if (liveObjects.last == link) {
    liveObjects.last = link->prev;
  } else {
    if (!link->next) fail(u"Possible duplicate " + ClassNameOf(type) + u".Free ", __LINE__);
    link->next->prev = link->prev;
  }
  link->prev = nullptr;
  link->next = nullptr;
  --liveObjects.count;
  // An empty list has neither end and a filled one has both; just one null end means the links are
  // damaged.
  if ((liveObjects.first == nullptr) != (liveObjects.last == nullptr)) fail(u"", __LINE__);
  LeaveCriticalSection(&liveObjects.lock);
}

std::u16string AsciiToText(const char* s) {
  std::u16string out;
  // Goes through unsigned char so that a byte such as 0xE9 becomes U+00E9 and is not sign-extended
  // to 0xFFE9.
  for (; *s; ++s) out += static_cast<char16_t>(static_cast<unsigned char>(*s));
  return out;
}

// Strips the namespaces of a demangled name, keeping template arguments.
std::u16string StripNamespaces(const std::string& name) {
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '<' || c == '(') ++depth;
    if (c == '>' || c == ')') --depth;
    // Only a "::" outside brackets moves the start: "cv::TList<cv::TItem>" becomes
    // "TList<cv::TItem>". Counting parentheses keeps "(anonymous namespace)::TPlanes" whole until
    // its closing "::", leaving "TPlanes".
    if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
      start = i + 2;
      ++i;
    }
  }
  return AsciiToText(name.c_str() + start);
}

std::string DecimalText(int64_t v) { return std::to_string(v); }

}  // namespace

std::u16string ClassNameOf(const std::type_info& type) {
  int status = 0;
  // The demangler returns a malloc block, hence std::free; if it fails, the mangled name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  if (status != 0 || !demangled) return AsciiToText(type.name());
  return StripNamespaces(demangled.get());
}

void* TRefObject::operator new(size_t size) {
  void* block = std::malloc(sizeof(LiveLink) + size);
  if (!block) throw std::bad_alloc();
  std::memset(block, 0, sizeof(LiveLink) + size);
  auto* link = static_cast<LiveLink*>(block);
  link->size = size;
  // Linked before the constructor runs, so an object under construction already counts as live; if
  // the constructor raises, operator delete takes it out again.
  LinkLiveObject(link);
  return link + 1;
}

// The type serves only the failure text, and the real class can no longer be asked for here.
void TRefObject::operator delete(void* p) {
  // Reached when a constructor raised: the language has already destroyed
  // what was constructed.
  if (p) FreeInstance(p, typeid(TRefObject));
}

void TRefObject::FreeInstance(void* p, const std::type_info& type) {
  LiveLink* link = ObjectLink(p);
  UnlinkLiveObject(link, type);
  std::free(link);
}

TRefObject::TRefObject() : refCount_(1), flags_(kCreateRan) {}

// Leaves the count and the flags at 0, by which AfterConstruction and TearDown recognise that the
// normal constructor was skipped.
TRefObject::TRefObject(TSkipInheritedCreate) : refCount_(0), flags_(0) {}

TRefObject::~TRefObject() = default;

size_t TRefObject::InstanceSize() const { return ObjectLink(this)->size; }

void TRefObject::AfterConstruction() {
  if (RefCount() > 0)
    flags_ |= kAfterConstructionRan;
  else
    AssertFailure(u"No Inherited Create call at " + ClassName(), kUnit, __LINE__);
}

// The flag proves to TearDown that each override passed the call on up to the root.
void TRefObject::Dispose() { flags_ |= kDisposeRan; }

HRESULT TRefObject::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown)) {
    *ppvObject = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  *ppvObject = nullptr;
  return E_NOINTERFACE;
}

ULONG TRefObject::AddRef() { return static_cast<ULONG>(__atomic_add_fetch(&refCount_, 1, __ATOMIC_SEQ_CST)); }

bool TRefObject::AddRefUnlessReleased() {
  int32_t n = RefCount();
  // A failed exchange loads the current count into n, so the test is repeated with fresh data and
  // a count that has reached 0 is never raised again.
  while (n > 0)
    if (__atomic_compare_exchange_n(&refCount_, &n, n + 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return true;
  return false;
}

ULONG TRefObject::Release() {
  int32_t n = __atomic_sub_fetch(&refCount_, 1, __ATOMIC_SEQ_CST);
  if (n == 0) {
    // Free lowers the count itself, so the share just dropped is put back first: 1 goes to 0, back
    // to 1, and in Free to 0 again. The result comes from the local n, as the object may be gone
    // by then.
    __atomic_add_fetch(&refCount_, 1, __ATOMIC_SEQ_CST);
    Free();
  }
  return static_cast<ULONG>(n);
}

void TRefObject::Free() {
  int32_t n = __atomic_sub_fetch(&refCount_, 1, __ATOMIC_SEQ_CST);
  // Other holders remain, so Free only gives up the caller's share.
  if (n > 0) return;
  if (n < 0) AssertFailure(u"Dupliacte free or _release at " + ClassName(), kUnit, __LINE__);
  TearDown(true);
}

void TRefObject::TearDown(bool withBeforeDestruction) {
  if (withBeforeDestruction) BeforeDestruction();
  try {
    Dispose();
  } catch (...) {
    AssertFailure(u"Unhandled Exception at \"" + ClassName() + u"\" Disposing", kUnit, __LINE__);
  }
  if (!(flags_ & kCreateRan))
    AssertFailure(u"Error: inherited " + ClassName() + u".Create not called!", kUnit, __LINE__);
  if (!(flags_ & kDisposeRan))
    AssertFailure(u"Error: inherited " + ClassName() + u".Dispose not called!", kUnit, __LINE__);
  // Read after Dispose, so DeferFree has to be called by then, from Dispose or BeforeDestruction,
  // to have an effect.
  if (flags_ & kFreeDeferred) {
    ReleaseDeferredShare();
    return;
  }
  // Taken before the destructor ends the object's dynamic type; the type_info itself outlives the
  // object.
  const std::type_info& type = typeid(*this);
  this->~TRefObject();
  FreeInstance(this, type);
}

// The teardown and the user of the object hold one share each; whichever
// lets go last frees, so neither touches freed memory.
void TRefObject::DeferFree() {
  flags_ |= kFreeDeferred;
  // One share for TearDown and one for FinishDeferredFree: the first to finish takes the count
  // from 2 to 1 and returns, the second reaches 0 and frees.
  __atomic_store_n(&refCount_, 2, __ATOMIC_SEQ_CST);
}

void TRefObject::FinishDeferredFree() { ReleaseDeferredShare(); }

void TRefObject::ReleaseDeferredShare() {
  if (__atomic_sub_fetch(&refCount_, 1, __ATOMIC_SEQ_CST) > 0) return;
  const std::type_info& type = typeid(*this);
  this->~TRefObject();
  FreeInstance(this, type);
}

int32_t AddRef(TRefObject* obj) { return obj ? static_cast<int32_t>(obj->AddRef()) : 0; }

int32_t Release(TRefObject* obj) { return obj ? static_cast<int32_t>(obj->Release()) : 0; }

void Free(TRefObject* obj) {
  if (obj) obj->Free();
}

size_t LiveObjectCount() {
  EnterCriticalSection(&liveObjects.lock);
  size_t n = liveObjects.count;
  LeaveCriticalSection(&liveObjects.lock);
  return n;
}

std::u16string BuildLeakReport() {
  struct Entry {
    std::u16string name;
    int32_t count;
    uint32_t size;
  };
  std::vector<Entry> table;
  bool truncated = false;
  // Threads left running at exit may still free objects while the list is read.
  EnterCriticalSection(&liveObjects.lock);
  for (LiveLink* link = liveObjects.first; link; link = link->next) {
    std::u16string name = LinkObject(link)->ClassName();
    Entry* found = nullptr;
    for (auto& e : table)
      if (e.name == name) {
        found = &e;
        break;
      }
    if (found) {
      ++found->count;
    } else if (table.size() < kMaxLeakClasses) {
      table.push_back({name, 1, static_cast<uint32_t>(link->size)});
    } else {
      // Class number 129 and later are dropped and shown as "..."; classes already in the table
      // are still counted.
      truncated = true;
    }
  }
  LeaveCriticalSection(&liveObjects.lock);
  std::u16string text;
  // Backwards, so the class met last in the list comes first. Three 40-byte objects of a class
  // TItem give "TItem: 3 (120 bytes)".
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    // Multiplied unsigned, so a huge total wraps instead of overflowing a signed int.
    int32_t bytes = static_cast<int32_t>(static_cast<uint32_t>(it->count) * it->size);
    text += it->name + u": " + AsciiToText(DecimalText(it->count).c_str()) + u" (" +
            AsciiToText(DecimalText(bytes).c_str()) + u" bytes)\r\n";
  }
  if (truncated) text += u"...";
  return text;
}

bool WriteLeakReport(const std::u16string& text) {
  HANDLE file = CreateFileW(u"memleaks.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // The report is ANSI text; class names are plain ASCII.
  std::string bytes = "Memory Leaks\r\n\r\n";
  for (char16_t c : text) bytes += c < 0x100 ? static_cast<char>(c) : '?';
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
  // CloseHandle stands first so that the file is closed even after a failed write. It was opened
  // without sharing, so it must be closed before Notepad can read it.
  ok = CloseHandle(file) && ok;
  if (!ok) return false;
  HINSTANCE result = ShellExecuteW(nullptr, u"open", u"notepad.exe", u"memleaks.txt", nullptr, SW_SHOW);
  // ShellExecute reports success by a value above 32.
  return reinterpret_cast<uintptr_t>(result) > 32;
}

bool ReportLeaks() {
  std::u16string text = BuildLeakReport();
  // An empty text means nothing leaked. Otherwise the result is true even if the file could not be
  // written or shown.
  if (text.empty()) return false;
  WriteLeakReport(text);
  return true;
}

}  // namespace cv
