// The clipboard on a virtual X server: text copied in the player reaches
// another program, and text another program copies reaches the player,
// with one change notice.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "core/cvEvents.h"
#include "platform/win/winApplication.h"
#include "platform/win/winClipbrd.h"
#include "tests/winport/video/xvfb_server.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_testing.h"

namespace cv {
namespace {

constexpr int kMaxTurns = 400;

class TCountingHandler : public TEventHandler {
 public:
  int calls = 0;
  void HandleEvent(TRefObject*, int32_t, void*) override { ++calls; }
};

void Turn() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Runs an X tool while the loop goes on, since the player must answer the
// tool's requests for the selection it owns.
std::string RunWhileTurning(const std::vector<std::string>& argv, bool* ok) {
  auto done = std::async(std::launch::async, [&] { return xvfb::Run(argv, ok); });
  for (int i = 0; i < kMaxTurns && done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready; ++i)
    Turn();
  return done.get();
}

TEST(ClipboardOnTheDesktop, TextRoundTripsThroughAnotherProgram) {
  xvfb::Server server;
  if (!xvfb::HaveProgram("xclip") || !server.Start(640, 480) || !winport::StartVideo())
    GTEST_SKIP() << "no Xvfb or xclip";
  ApplicationFactory();
  auto* app = static_cast<TWinApplication*>(GetApplication());
  ASSERT_NE(app, nullptr);
  auto handler = TRef<TCountingHandler>::Adopt(New<TCountingHandler>());
  GetClipbrd()->Subscribe(kClipbrdChangedEvent, handler.Get());

  const std::u16string mine = u"copied in the player \u00E9\u00FC";
  ASSERT_TRUE(GetClipbrd()->SetText(mine));
  bool ok = false;
  std::string pasted = RunWhileTurning({"xclip", "-selection", "clipboard", "-o"}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(pasted, "copied in the player \xC3\xA9\xC3\xBC");

  int before = handler->calls;
  RunWhileTurning({"sh", "-c", "printf %s 'from xclip' | xclip -selection clipboard -i >/dev/null 2>&1"}, &ok);
  ASSERT_TRUE(ok);
  for (int i = 0; i < kMaxTurns && handler->calls == before; ++i) {
    // Opening the clipboard also looks at the desktop's text.
    if (i % 20 == 19) GetClipbrd()->TextEquals(u"", false);
    Turn();
  }
  EXPECT_EQ(handler->calls, before + 1);
  std::u16string text;
  GetClipbrd()->GetText(text);
  EXPECT_EQ(text, u"from xclip");
  for (int i = 0; i < 20; ++i) Turn();
  EXPECT_EQ(handler->calls, before + 1) << "one notice for one change";

  GetClipbrd()->UnsubscribeAll(handler.Get());
  app->Terminate();
  app->Run();
  app->Free();
  winport::StopVideo();
}

}  // namespace
}  // namespace cv
