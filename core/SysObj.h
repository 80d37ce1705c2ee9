// TRefObject, the root of every class of the system: an intrusive reference
// count, the construction and teardown protocol with its checks, and the
// process-wide list of live objects that becomes the leak report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <utility>

#include "winport/wintypes.h"

namespace cv {

// The class name of a type as the system shows it: the demangled name
// without its namespaces, so equal names of different units are equal.
std::u16string ClassNameOf(const std::type_info& type);

// Passed by a class that models a constructor which does not call the
// inherited Create: the root leaves the count at 0 and flag bit 0 clear.
struct TSkipInheritedCreate {};

class TRefObject : public IUnknown {
 public:
  // Flag bits of the protocol.
  static constexpr uint8_t kCreateRan = 0x01;
  static constexpr uint8_t kAfterConstructionRan = 0x02;
  static constexpr uint8_t kDisposeRan = 0x04;
  static constexpr uint8_t kFreeDeferred = 0x08;

  // The root constructor Create: count 1 and flag bit 0.
  TRefObject();
  TRefObject(const TRefObject&) = delete;
  TRefObject& operator=(const TRefObject&) = delete;

  // Allocation zero-fills the instance and appends it to the live-object
  // list; deallocation unlinks it.
  static void* operator new(size_t size);
  static void operator delete(void* p);

  // Runs after the outermost constructor (New does this); checks that the
  // inherited Create ran.
  void AfterConstruction();

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // Releases one reference; the last one tears the object down.
  void Free();

  int32_t RefCount() const { return __atomic_load_n(&refCount_, __ATOMIC_SEQ_CST); }
  // Adds a reference unless the count already reached 0, so that a cache
  // which finds an object being torn down on another thread cannot revive it.
  bool AddRefUnlessReleased();
  uint8_t Flags() const { return flags_; }
  std::u16string ClassName() const { return ClassNameOf(typeid(*this)); }
  size_t InstanceSize() const;

 protected:
  explicit TRefObject(TSkipInheritedCreate);
  virtual ~TRefObject();

  // Teardown. Every override releases what its class owns and calls the
  // inherited Dispose.
  virtual void Dispose();
  // Runs once, at the last release, before Dispose.
  virtual void BeforeDestruction() {}
  // For an object that something beyond the program's references (a thread
  // left running) may still use when it is released: called from Dispose,
  // it keeps the memory after the teardown until FinishDeferredFree has
  // been called once; then the object is destroyed and freed.
  void DeferFree();
  void FinishDeferredFree();

 private:
  void TearDown(bool withBeforeDestruction);
  // Drops one of the two shares of a deferred free; the last one frees.
  void ReleaseDeferredShare();
  // The type names the object in the failure texts; it is only read when one
  // is raised, since naming a class on every free costs a demangling.
  static void FreeInstance(void* p, const std::type_info& type);

  int32_t refCount_;
  uint8_t flags_;
};

// Creates an object and completes its construction. A constructor that
// raises has already been torn down by the language when this returns.
template <class T, class... Args>
T* New(Args&&... args) {
  T* obj = new T(std::forward<Args>(args)...);
  obj->AfterConstruction();
  return obj;
}

// nil gives 0; otherwise the new count.
int32_t AddRef(TRefObject* obj);
// Drops one reference; returns what is left (0 when the object went away).
int32_t Release(TRefObject* obj);
// nil does nothing; otherwise releases one reference.
void Free(TRefObject* obj);

// An owning holder of one reference.
template <class T>
class TRef {
 public:
  TRef() = default;
  // Takes over a reference the caller holds (as New returns it).
  static TRef Adopt(T* obj) {
    TRef r;
    r.obj_ = obj;
    return r;
  }
  // Adds a reference of its own.
  explicit TRef(T* obj) : obj_(obj) { cv::AddRef(obj_); }
  TRef(const TRef& other) : obj_(other.obj_) { cv::AddRef(obj_); }
  TRef(TRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  ~TRef() { cv::Free(obj_); }
  TRef& operator=(TRef other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
  }
  T* Get() const { return obj_; }
  T* operator->() const { return obj_; }
  T& operator*() const { return *obj_; }
  explicit operator bool() const { return obj_ != nullptr; }
  // Gives up the reference to the caller.
  T* Detach() { return std::exchange(obj_, nullptr); }
  void Reset() { cv::Free(std::exchange(obj_, nullptr)); }

 private:
  T* obj_ = nullptr;
};

// The leak report of the live objects (empty when none is alive), and its
// writer: "memleaks.txt" in the current directory, then opened in Notepad.
std::u16string BuildLeakReport();
bool WriteLeakReport(const std::u16string& text);
// The finalisation step: builds the report and writes it when not empty.
// Returns whether there was anything to report.
bool ReportLeaks();

// The number of objects in the live-object list.
size_t LiveObjectCount();

}  // namespace cv
