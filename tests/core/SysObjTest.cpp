/*
 * Drives reference-counted objects from New to their last release and watches from outside what
 * teardown did. Small subclasses either count their teardown calls or break one rule of creation
 * and disposal, and the resulting assertions are compared by text. The later tests keep objects
 * live on purpose and check the leak report, first as text and then as a file in the working
 * directory. The live object count carries over between tests in one process, so tests compare it
 * with a value taken at their start or insist that it starts at zero.
 */
#include "core/SysObj.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/cvUTF8.h"
#include "core/cxExceptions.h"

namespace cv {
namespace {

// Kept outside the traced object, so the counts can still be read once the object is gone.
struct Trace {
  int beforeDestruction = 0;
  int dispose = 0;
};

class TTraced : public TRefObject {
 public:
  explicit TTraced(Trace* trace) : trace_(trace) {}

 protected:
  void BeforeDestruction() override { ++trace_->beforeDestruction; }
  void Dispose() override {
    ++trace_->dispose;
    // Leaving out the inherited call raises an assertion and keeps the object listed, as
    // TNoInheritedDispose shows.
    TRefObject::Dispose();
  }

 private:
  Trace* trace_;
};

class TNoCreate : public TRefObject {
 public:
  // The tag picks a base constructor that does not count as the inherited Create, which New then
  // reports.
  TNoCreate() : TRefObject(TSkipInheritedCreate{}) {}
};

class TNoInheritedDispose : public TRefObject {
 protected:
  void Dispose() override {}
};

class TThrowingDispose : public TRefObject {
 protected:
  void Dispose() override { throw std::runtime_error("boom"); }
};

class TFailingConstructor : public TRefObject {
 public:
  TFailingConstructor() { throw std::runtime_error("constructor failed"); }
};

// Catches just EAssertionFailed, so another exception type escapes and fails the test. Text()
// lacks the unit and line that what() adds, which keeps the expected strings stable.
std::string ExceptionText(const std::function<void()>& f) {
  try {
    f();
  } catch (const EAssertionFailed& e) {
    return Utf16ToUtf8(e.Text());
  }
  return "<no assertion>";
}

TEST(RefObject, NilIsHarmless) {
  EXPECT_EQ(AddRef(nullptr), 0);
  Free(nullptr);
  EXPECT_EQ(Release(nullptr), 0);
}

TEST(RefObject, SharedObjectIsTornDownOnceByTheLastFree) {
  Trace trace;
  size_t before = LiveObjectCount();
  auto* obj = New<TTraced>(&trace);
  EXPECT_EQ(obj->RefCount(), 1);
  EXPECT_EQ(obj->Flags(), TRefObject::kCreateRan | TRefObject::kAfterConstructionRan);
  EXPECT_EQ(LiveObjectCount(), before + 1);
  EXPECT_EQ(AddRef(obj), 2);
  // Drops the count from 2 to 1 without running a teardown hook, so obj may still be read.
  obj->Free();
  EXPECT_EQ(trace.beforeDestruction, 0);
  EXPECT_EQ(trace.dispose, 0);
  EXPECT_EQ(obj->RefCount(), 1);
  // The last reference goes here. From now on obj must not be touched; the checks read the trace
  // and the live count instead.
  obj->Free();
  EXPECT_EQ(trace.beforeDestruction, 1);
  EXPECT_EQ(trace.dispose, 1);
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST(RefObject, ReleaseReturnsWhatIsLeft) {
  Trace trace;
  auto* obj = New<TTraced>(&trace);
  AddRef(obj);
  AddRef(obj);
  EXPECT_EQ(Release(obj), 2);
  EXPECT_EQ(Release(obj), 1);
  EXPECT_EQ(trace.dispose, 0);
  EXPECT_EQ(Release(obj), 0);
  EXPECT_EQ(trace.dispose, 1);
  EXPECT_EQ(trace.beforeDestruction, 1);
}

TEST(RefObject, ComInterfaceSharesTheCount) {
  Trace trace;
  auto* obj = New<TTraced>(&trace);
  void* intf = nullptr;
  // A successful query adds a reference, 1 to 2, which the interface's Release below gives back
  // before Free drops the last one.
  ASSERT_EQ(obj->QueryInterface(IID_IUnknown, &intf), S_OK);
  EXPECT_EQ(intf, static_cast<IUnknown*>(obj));
  EXPECT_EQ(obj->RefCount(), 2);
  GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // A refused query has to clear the pointer left by the first one and take no reference; an extra
  // one would leave dispose at 0 at the end.
  EXPECT_EQ(obj->QueryInterface(other, &intf), E_NOINTERFACE);
  EXPECT_EQ(intf, nullptr);
  static_cast<IUnknown*>(obj)->Release();
  obj->Free();
  EXPECT_EQ(trace.dispose, 1);
}

TEST(RefObject, ProtocolChecks) {
  // A constructor that skips the inherited Create is caught when construction completes.
  EXPECT_EQ(ExceptionText([] { New<TNoCreate>(); }), "No Inherited Create call at TNoCreate");

  // A Dispose override that does not call the inherited one keeps the memory,
  // so the object stays listed; a further release is a double release.
  size_t before = LiveObjectCount();
  auto* leaky = New<TNoInheritedDispose>();
  EXPECT_EQ(ExceptionText([&] { leaky->Free(); }), "Error: inherited TNoInheritedDispose.Dispose not called!");
  EXPECT_EQ(LiveObjectCount(), before + 1);
  // Searches for a part of the report, because objects of other classes may be listed as well.
  EXPECT_NE(Utf16ToUtf8(BuildLeakReport()).find("TNoInheritedDispose: 1 ("), std::string::npos);
  EXPECT_EQ(ExceptionText([&] { leaky->Free(); }), "Dupliacte free or _release at TNoInheritedDispose");

  auto* throwing = New<TThrowingDispose>();
  // The runtime_error from Dispose reaches the caller as an assertion naming the class;
  // unconverted, it would pass through ExceptionText.
  EXPECT_EQ(ExceptionText([&] { throwing->Free(); }), "Unhandled Exception at \"TThrowingDispose\" Disposing");
  // The object whose Dispose threw stays counted too, so the test ends with two more live objects
  // than it began with.
  EXPECT_EQ(LiveObjectCount(), before + 2);
}

TEST(RefObject, AssertionMessageNamesTheUnitAndLine) {
  try {
    New<TNoCreate>();
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.UnitName(), u"SysObj");
    std::string message = e.what();
    // Searching backwards from position 0 tests for a prefix. The line number is left open, so
    // edits to the unit don't break the test.
    EXPECT_EQ(message.rfind("No Inherited Create call at TNoCreate (SysObj, line ", 0), 0u) << message;
  }
}

TEST(RefObject, ConstructionFailureTearsTheObjectDown) {
  size_t before = LiveObjectCount();
  // The caller sees the constructor's own exception type, and the half-built object no longer
  // counts as live.
  EXPECT_THROW(New<TFailingConstructor>(), std::runtime_error);
  EXPECT_EQ(LiveObjectCount(), before);
}

TEST(RefObject, ObjectsAreZeroFilled) {
  // The fields have no initialisers, so the zeros must come from the way New prepares the memory.
  struct TPlain : TRefObject {
    int32_t a;
    void* b;
    double c;
    uint8_t d[40];
  };
  // Fields are dirtied before Free, so a block handed out again in a later round would show 7 or
  // 0xAB if it were not cleared.
  for (int round = 0; round < 3; ++round) {
    auto* obj = New<TPlain>();
    EXPECT_EQ(obj->a, 0);
    EXPECT_EQ(obj->b, nullptr);
    EXPECT_EQ(obj->c, 0.0);
    for (uint8_t byte : obj->d) EXPECT_EQ(byte, 0);
    obj->a = 7;
    std::fill(std::begin(obj->d), std::end(obj->d), 0xAB);
    obj->Free();
  }
}

TEST(RefObject, TRefHoldsOneReference) {
  Trace trace;
  {
    // Adopt takes over the reference that New returned and adds none: 1 here, 2 with the copy, 1
    // after Reset, 0 when the scope ends.
    auto ref = TRef<TTraced>::Adopt(New<TTraced>(&trace));
    TRef<TTraced> copy = ref;
    EXPECT_EQ(ref->RefCount(), 2);
    copy.Reset();
    EXPECT_EQ(ref->RefCount(), 1);
  }
  EXPECT_EQ(trace.dispose, 1);
}

template <int N>
class TLeak : public TRefObject {};

// The comma fold runs from left to right, so TLeak<0> is created first and has the oldest object.
template <int... N>
void MakeLeaks(std::vector<TRefObject*>& out, std::integer_sequence<int, N...>) {
  (out.push_back(New<TLeak<N>>()), ...);
}

namespace first {
class TSameName : public TRefObject {};
}  // namespace first
namespace second {
class TSameName : public TRefObject {
  // Makes this class larger than its namesake, so the report's byte total shows whose size was
  // used.
  char extra[100];
};
}  // namespace second

// Splits at CR LF. A break at the very end adds no empty line, since the loop stops once pos
// reaches the size.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

TEST(LeakReport, GroupsByClassNewestFirst) {
  ASSERT_EQ(LiveObjectCount(), 0u);
  auto* a = New<first::TSameName>();
  auto* b = New<second::TSameName>();
  auto* c = New<TLeak<0>>();
  auto* d = New<first::TSameName>();
  std::string report = Utf16ToUtf8(BuildLeakReport());
  std::string size = std::to_string(3 * a->InstanceSize());
  // Classes are ranked by their oldest object: d is the newest of the four, yet its class comes
  // last. Both TSameName classes merge by name, and the total is 3 times the size of a, although b
  // is larger.
  EXPECT_EQ(report, "TLeak<0>: 1 (" + std::to_string(c->InstanceSize()) + " bytes)\r\nTSameName: 3 (" + size +
                        " bytes)\r\n");
  for (TRefObject* o : {static_cast<TRefObject*>(a), static_cast<TRefObject*>(b), static_cast<TRefObject*>(c),
                        static_cast<TRefObject*>(d)})
    o->Free();
  EXPECT_EQ(BuildLeakReport(), u"");
}

TEST(LeakReport, StopsAt128Classes) {
  ASSERT_EQ(LiveObjectCount(), 0u);
  std::vector<TRefObject*> objects;
  MakeLeaks(objects, std::make_integer_sequence<int, 130>{});
  std::vector<std::string> lines = Lines(Utf16ToUtf8(BuildLeakReport()));
  // 128 class lines plus the "..." line. Of the 130 classes, the two created last, TLeak<128> and
  // TLeak<129>, are left out.
  ASSERT_EQ(lines.size(), 129u);
  EXPECT_EQ(lines.back(), "...");
  EXPECT_EQ(lines.front().rfind("TLeak<127>: 1 (", 0), 0u);
  EXPECT_EQ(lines[127].rfind("TLeak<0>: 1 (", 0), 0u);
  for (auto* o : objects) o->Free();
}

// Gives each test its own working directory, because the report goes to a relative file name. The
// working directory belongs to the whole process, so these tests must not run beside others in
// threads.
class LeakFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("leaks-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Leaves the folder before it is deleted, so the process does not stay in a removed directory.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_, old_;
};

TEST_F(LeakFileTest, NothingIsWrittenWithoutLiveObjects) {
  ASSERT_EQ(LiveObjectCount(), 0u);
  EXPECT_FALSE(ReportLeaks());
  EXPECT_FALSE(std::filesystem::exists("memleaks.txt"));
}

TEST_F(LeakFileTest, ReportIsWrittenAndNotepadIsMissing) {
  auto* obj = New<TLeak<5>>();
  // True says that live objects were found; it does not depend on the viewer opening.
  EXPECT_TRUE(ReportLeaks());
  std::ifstream in("memleaks.txt", std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "Memory Leaks\r\n\r\nTLeak<5>: 1 (" + std::to_string(obj->InstanceSize()) + " bytes)\r\n");
  // There is no Notepad here, so opening the report fails.
  EXPECT_FALSE(WriteLeakReport(u"x"));
  obj->Free();
}

TEST_F(LeakFileTest, ReportDoesNotFollowALink) {
  // The link points to a file that does not exist, so a write through it would create target.txt.
  // Its absence is the real evidence, as false also comes back when just the opening fails.
  std::filesystem::create_symlink(dir_ / "target.txt", "memleaks.txt");
  EXPECT_FALSE(WriteLeakReport(u"TX: 1 (8 bytes)\r\n"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "target.txt"));
}

}  // namespace
}  // namespace cv
