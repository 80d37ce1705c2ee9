/*
 * Checks the table of message hooks kept per owner, and its numbering of private messages. A
 * recorder bound as a hook writes each call into a string, and the tests compare that string after
 * sending a record through the manager. Owners are plain addresses that serve as keys. Each
 * fixture test gets a manager of its own, so registrations and message numbers start afresh.
 */
#include "platform/win/winHooks.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cxExceptions.h"

namespace {

struct Hooks : cv::TRefObject {
  std::string calls;
  char tag = 'a';
  bool setHandled = false;
  cv::THookManager* manager = nullptr;
  const void* owner = nullptr;
  // When not empty, the next call of the hook removes it from these messages while the manager is
  // still walking its hooks.
  std::vector<UINT> removeOnCall;
  void Hook(HWND, cv::THookMessage& message, bool& handled) {
    // An entry is the tag, the decimal message number and a space, so message 0x0110 seen by tag a
    // reads "a272 ".
    calls += tag;
    calls += std::to_string(message.message);
    calls += ' ';
    if (setHandled) handled = true;
    if (!removeOnCall.empty()) {
      manager->RemoveMessageHooks(owner, removeOnCall, Method());
      // Emptied so that the removal happens once; a second one would find no hook and raise the
      // assertion.
      removeOnCall.clear();
    }
  }
  void After(HWND, cv::THookMessage& message) { calls += "after" + std::to_string(message.message) + " "; }
  // Builds a new value on each call. Adding with one and removing with another works because the
  // manager matches hooks by object and method.
  cv::TMsgHookMethod Method() { return cv::TMsgHookMethod::Of<&Hooks::Hook>(this); }
};

class HooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = cv::New<cv::TPrivateHookManager>();
    hooks = cv::New<Hooks>();
    hooks->manager = manager;
    hooks->owner = &ownerA;
  }
  // The manager goes first, so it never holds a method bound to a freed recorder.
  void TearDown() override {
    manager->Free();
    hooks->Free();
  }
  // Clears and returns only the fixture's own recorder; other recorders keep what they gathered
  // over several calls.
  std::string Call(const void* owner, UINT message, bool* handledOut = nullptr) {
    hooks->calls.clear();
    cv::THookMessage record{message, 0, 0, 0};
    bool handled = false;
    manager->CallHooks(owner, nullptr, record, handled);
    if (handledOut) *handledOut = handled;
    return hooks->calls;
  }
  cv::TPrivateHookManager* manager;
  Hooks* hooks;
  int ownerA = 0, ownerB = 0;
};

// The three numbers share the low byte 0x10 and differ above it. 0x0310 was never registered, so a
// lookup that compared only the low byte would wrongly call the hook.
TEST_F(HooksTest, HooksOfOneBucketRunOnlyForTheirOwnMessageAndOwner) {
  manager->AddMessageHooks(&ownerA, {0x0110, 0x0210}, hooks->Method());
  struct Case {
    const void* owner;
    UINT message;
    std::string expected;
  } cases[] = {
      {&ownerA, 0x0110, "a272 "},
      {&ownerA, 0x0210, "a528 "},
      {&ownerA, 0x0310, ""},
      {&ownerB, 0x0110, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.owner, c.message), c.expected) << c.message;
  manager->RemoveMessageHooks(&ownerA, {0x0110, 0x0210}, hooks->Method());
  EXPECT_EQ(Call(&ownerA, 0x0110), "");
}

TEST_F(HooksTest, WindowHooksRunFirstAndHandledDoesNotStopTheWalk) {
  manager->AddMessageHooks(&ownerA, {5}, hooks->Method());
  auto* early = cv::New<Hooks>();
  early->tag = 'w';
  early->setHandled = true;
  // A window hook is added without a message list, so it also sees message 5.
  manager->AddWindowHook(&ownerA, early->Method());
  bool handled = false;
  hooks->calls.clear();
  cv::THookMessage record{5, 0, 0, 0};
  manager->CallHooks(&ownerA, nullptr, record, handled);
  EXPECT_EQ(early->calls, "w5 ");
  EXPECT_EQ(hooks->calls, "a5 ") << "the later hook ran too";
  // The flag set by the first recorder is still true at the end, because the other hook leaves it
  // as it finds it.
  EXPECT_TRUE(handled);
  manager->RemoveWindowHook(&ownerA, early->Method());
  EXPECT_THROW(manager->RemoveWindowHook(&ownerA, early->Method()), cv::EAssertionFailed);
  early->Free();
}

TEST_F(HooksTest, AHookThatRemovesItselfDoesNotBreakTheWalk) {
  auto* other = cv::New<Hooks>();
  other->tag = 'b';
  manager->AddMessageHooks(&ownerA, {7}, other->Method());
  manager->AddMessageHooks(&ownerA, {7}, hooks->Method());  // newest, so called first
  hooks->removeOnCall = {7};
  Call(&ownerA, 7);
  EXPECT_EQ(hooks->calls, "a7 ");
  EXPECT_EQ(other->calls, "b7 ");
  EXPECT_EQ(Call(&ownerA, 7), "") << "removed for good";
  // The other hook is still registered and was called a second time just above; it has to leave
  // the manager before its object is freed.
  manager->RemoveMessageHooks(&ownerA, {7}, other->Method());
  other->Free();
}

TEST_F(HooksTest, RemovingAMissingMessageHookIsAnUnhookError) {
  try {
    manager->RemoveMessageHooks(&ownerA, {9}, hooks->Method());
    FAIL() << "no assertion";
  } catch (const cv::EAssertionFailed& e) {
    EXPECT_EQ(e.Text(), u"UnHook error");
  }
}

TEST_F(HooksTest, AfterHooksAreCalledPerOwner) {
  manager->AddAfterHook(&ownerA, cv::TAfterHookMethod::Of<&Hooks::After>(hooks));
  cv::THookMessage record{3, 0, 0, 0};
  manager->CallAfterHooks(&ownerB, nullptr, record);
  EXPECT_EQ(hooks->calls, "");
  manager->CallAfterHooks(&ownerA, nullptr, record);
  EXPECT_EQ(hooks->calls, "after3 ");
  manager->RemoveAfterHook(&ownerA, cv::TAfterHookMethod::Of<&Hooks::After>(hooks));
}

// Allocated and named messages draw from one counter. Asking for a known name uses up no number,
// so the second name gets 5123, right after 5122.
TEST_F(HooksTest, UserMessagesCountFrom5120AndNamesKeepTheirNumber) {
  EXPECT_EQ(manager->AllocUserMessage(), 5120u);
  EXPECT_EQ(manager->RegisterUserMessage(u"first"), 5121u);
  EXPECT_EQ(manager->AllocUserMessage(), 5122u);
  EXPECT_EQ(manager->RegisterUserMessage(u"first"), 5121u);
  EXPECT_EQ(manager->RegisterUserMessage(u"second"), 5123u);
}

TEST(HookManager, TheApplicationsPostedEventMessageIsTheFirstPrivateNumber) {
  // The shared manager has already given out 5120. Other code may have taken more numbers before
  // this test runs, so only a lower bound can be checked.
  EXPECT_GE(cv::GetHookManager()->AllocUserMessage(), 5121u);
}

}  // namespace
